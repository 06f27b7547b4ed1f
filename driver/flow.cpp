// One picture: identify the input, name the output, settle an overwrite and
// hand the work to the reader and writer of the two kinds.
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "fileio/fileio.h"
#include "gif/gif.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"

namespace {

constexpr char OPEN_INPUT_FAILURE[] = "could not open input file %s.\n";
constexpr char LOAD_INPUT_FAILURE[] = "could not load input file %s.\n";
constexpr char OPEN_OUTPUT_FAILURE[] = "could not open output file %s.\n";
constexpr char SAVE_FAILURE[] = "could not save output file %s.\n";

}  // namespace

const InputKind input_kinds[5] = {
    {KIND_V2, is_v2, "%s is a Vellumark 2.x file.\n", KIND_PICTURE, true, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_v2, false},
    {KIND_PICTURE, is_picture, "%s is a Vellumark 3.0 file.\n", KIND_PCX, false, FileAccess::checked,
     LOAD_INPUT_FAILURE, from_picture, true},
    {KIND_PNG, is_png, "%s is a PNG file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_png, false},
    {KIND_GIF, is_gif, "%s is a GIF file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_gif, false},
    {KIND_PCX, is_pcx, "%s is a PCX file.\n", KIND_PICTURE, true, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_pcx, false},
};

const OutputKind output_kinds[5] = {
    {KIND_PICTURE, "Vellumark 3.0", ".st", to_picture, FileAccess::checked, nullptr, SAVE_FAILURE, SAVE_FAILURE,
     false},
    {KIND_PCX, "PaintBrush", ".pcc", to_pcx, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE,
     "could not write PCX file %s.\n", true},
    {KIND_PNG, "PNG", ".png", to_png, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write PNG file %s.\n",
     true},
    {KIND_GIF, "GIF", ".gif", to_gif, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write GIF file %s.\n",
     true},
    {KIND_TIFF, "TIFF", ".tif", to_tif, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE,
     "could not write TIFF file %s.\n", true},
};

const InputKind* find_input_kind(int kind) {
  for (const InputKind& row : input_kinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

const OutputKind* find_output_kind(int kind) {
  for (const OutputKind& row : output_kinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

int choose_output_kind(int input_kind, int to_kind, const std::string& output_spec) {
  if (to_kind >= 0) return to_kind;
  const int named = kind_of_extension(output_spec);
  if (named >= 0) return named;
  const InputKind* input = find_input_kind(input_kind);
  return input != nullptr ? input->output_kind : KIND_PICTURE;
}

namespace {

Result identify_input(const char* name, const InputKind** kind) {
  bool is_directory = false;
  if (dos_path_status(name, &is_directory) == 0 && is_directory)
    return fail(Status::format, "Could not identify file %s.\n", name);
  // A pipe is read once, into a file of the run's own, so that the second
  // open (the reader's) sees the same bytes; a device is no picture.
  const uint16_t spooled = dos_spool_input(name);
  if (spooled == DOS_INVALID_ACCESS) return fail(Status::argument, "%s is not a file.\n", name);
  if (spooled == DOS_NO_MEMORY) return fail(Status::memory, "%s is too large to be read from a pipe.\n", name);
  Stream* input = stream_open(name, "rb");
  if (input == nullptr) {
    con_report_open_error(name);
    return fail(Status::io, "Could not open input file.\n");
  }
  uint8_t start[IDENT_BYTES];
  const bool whole = stream_read(start, IDENT_BYTES, 1, input) == 1;
  stream_close(input);
  if (!whole) return fail(Status::format, "Could not identify file %s.\n", name);
  for (const InputKind& row : input_kinds) {
    if (row.detect(start)) {
      con_out(row.identified, name);
      *kind = &row;
      return ok();
    }
  }
  return fail(Status::format, "Could not identify file %s.\n", name);
}

// A name that was free when looked at is never replaced by this run's file;
// one the user agreed to overwrite is replaced in one step.
Result settle_overwrite(const char* output_name, Existing existing, bool by_line, bool* skipped) {
  uint16_t attributes = 0;
  if (dos_get_attributes(output_name, &attributes) != DOS_OK) {
    dos_refuse_replace(output_name);
    return ok();
  }
  if (existing == Existing::overwrite) return ok();
  if (existing == Existing::keep) {
    con_err("Output file %s already exists; kept.\n", output_name);
    *skipped = true;
    return ok();
  }
  con_err("Output file %s already exists.\nOK to overwrite? (Y/N): ", output_name);
  int answer = con_getchar();
  for (int rest = answer; by_line && rest != '\n' && rest != -1;) rest = con_getchar();
  if (answer != 'y' && answer != 'Y') {
    return fail(Status::argument, "%s: access denied.\nPlease choose another output file name.", output_name);
  }
  return ok();
}

void announce(const OutputKind& output, const char* output_name) {
  con_out("converting to %s in %s format.\n", output_name, output.format_name);
}

}  // namespace

namespace {

CodecOptions codec_options(const char* name, const ConvertOptions& options) {
  CodecOptions codec = program_options(name);
  codec.color_option = options.color_option;
  codec.max_pixels = options.max_pixels;
  return codec;
}

Result write_output(const OutputKind& output, const char* path, const ImageRows& rows, const ColorMap* map,
                    const ConvertOptions& options) {
  const CodecOptions codec = codec_options(path, options);
  const OutputFile file = {path, output.access, output.mode, output.open_failure, output.write_failure};
  return publish_output(file, [&](ByteSink* sink) { return output.write(rows, map, sink, codec); });
}

// A picture file's image a band of rows at a time, straight to a writer that
// takes rows, so that the image is never held whole; the dialogue is a
// read's and a write's.
Result convert_by_rows(const InputKind& input, const OutputKind& output, const char* input_name,
                       const char* output_name, const ConvertOptions& options) {
  FileSource file;
  if (!file_source_open(&file, input_name, input.access)) return fail(Status::io, input.open_failure, input_name);
  PictureRows rows;
  ColorMap* map = nullptr;
  Result result = picture_rows_open(&file.source, codec_options(input_name, options), &rows, &map);
  if (!failed(result)) {
    announce(output, output_name);
    result = write_output(output, output_name, picture_rows(&rows), map, options);
    // A row the second pass could not give: the read's message.
    if (failed(result) && failed(rows.failure)) result = rows.failure;
    picture_rows_close(&rows);
    colormap_destroy(dos_memory(), map);
  }
  file_source_close(&file);
  return result;
}

}  // namespace

Result read_input(const InputKind& input, const char* path, const ConvertOptions& options, Image** image_slot,
                  ColorMap** map_slot) {
  return read_file(path, input.access, input.open_failure, input.read, codec_options(path, options), image_slot,
                   map_slot);
}

Result dispatch_conversion(int input_kind, int output_kind, const char* input_name,
                           const char* output_name, const ConvertOptions& options) {
  const InputKind* input = find_input_kind(input_kind);
  const OutputKind* output = find_output_kind(output_kind);
  if (input == nullptr || output == nullptr) return fail(Status::argument, "unknown conversion.\n");
  if (input->gives_rows && output->takes_rows)
    return convert_by_rows(*input, *output, input_name, output_name, options);
  if (input->announce_before_reading) announce(*output, output_name);
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = read_input(*input, input_name, options, &image, &map);
  if (failed(result)) return result;
  if (!input->announce_before_reading) announce(*output, output_name);
  result = write_output(*output, output_name, image_rows(image), map, options);
  image_destroy(dos_memory(), image);
  colormap_destroy(dos_memory(), map);
  return result;
}

Result convert_picture(const Job& job, std::string* output_name, bool* skipped) {
  *skipped = false;
  const InputKind* input = nullptr;
  if (Result found = identify_input(job.input_open.c_str(), &input); failed(found)) return found;
  const int output_kind = choose_output_kind(input->kind, job.to_kind, job.output_spec);
  *output_name = job.output_spec;
  if (Result named = make_output_name(output_name, job.input_name, output_kind); failed(named)) return named;
  const char* output = output_name->c_str();
  if (job.written != nullptr && job.written->count(dos_resolved_name(output)) != 0)
    return fail(Status::argument, "%s was written by this run from an input of the same name; not overwritten.\n", output);
  if (Result settled = settle_overwrite(output, job.existing, job.answer_by_line, skipped); failed(settled) || *skipped)
    return settled;
  return dispatch_conversion(input->kind, output_kind, job.input_open.c_str(), output, job.convert);
}

namespace {

// The file the user named: as typed when a file of exactly that name exists,
// else the lower-cased name, matched ignoring case.
std::string name_to_open(const NameArg& name) {
  return dos_exists_exactly(name.typed.c_str()) ? name.typed : name.name;
}

[[noreturn]] void end_with(const Result& result) {
  if (failed(result)) exit_formatted(RunEnd::failure, result.message.c_str());
  exit_msg(RunEnd::done, "\nDone.\n");
}

}  // namespace

void run_vmconvrt(int argc, char** argv) {
  dos_start();
  install_hooks();
  LongOptions options;
  if (Result taken = take_long_options(&argc, argv, &options); failed(taken)) end_with(taken);
  if (options.help) {
    print_help();
    dos_exit(0);
  }
  if (options.version) {
    con_out("vmconvrt %s\n", VMCONVRT_VERSION);
    dos_exit(0);
  }
  if (!options.into.empty()) {
    std::vector<NameArg> inputs;
    int color_option = 0;
    collect_args(argc, argv, &inputs, &color_option);
    run_many(options, inputs, color_option);
  }
  if (options.force || options.skip) end_with(fail(Status::argument, "--force and --skip go with --into=DIR.\n"));
  RunArgs args;
  parse_args(argc, argv, &args);
  Job job;
  job.input_name = args.input_name;
  job.input_open = name_to_open({args.input_name, args.input_typed});
  job.output_spec = args.output_spec;
  job.convert = {args.color_option, options.max_pixels};
  job.to_kind = options.to_kind;
  std::string output_name;
  bool skipped = false;
  end_with(convert_picture(job, &output_name, &skipped));
}
