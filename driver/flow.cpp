// One picture: identify the input, name the output, settle an overwrite and
// hand the work to the reader and writer of the two kinds.
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "gif/gif.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"

namespace {

// The readers that know no colour option.
template <Result (*read)(const char*, Image**, ColorMap**)>
Result read_without_option(const char* path, Image** image_slot, ColorMap** map_slot, int) {
  return read(path, image_slot, map_slot);
}

}  // namespace

const InputKind input_kinds[5] = {
    {KIND_V2, is_v2, "%s is a Vellumark 2.x file.\n", KIND_PICTURE, true, true, from_v2},
    {KIND_PICTURE, is_picture, "%s is a Vellumark 3.0 file.\n", KIND_PCX, false, false,
     read_without_option<from_picture>},
    {KIND_PNG, is_png, "%s is a PNG file.\n", KIND_PICTURE, false, false, read_without_option<from_png>},
    {KIND_GIF, is_gif, "%s is a GIF file.\n", KIND_PICTURE, false, false, read_without_option<from_gif>},
    {KIND_PCX, is_pcx, "%s is a PCX file.\n", KIND_PICTURE, true, false, read_without_option<from_pcx>},
};

const OutputKind output_kinds[5] = {
    {KIND_PICTURE, "Vellumark 3.0", ".st", to_picture},
    {KIND_PCX, "PaintBrush", ".pcc", to_pcx},
    {KIND_PNG, "PNG", ".png", to_png},
    {KIND_GIF, "GIF", ".gif", to_gif},
    {KIND_TIFF, "TIFF", ".tif", to_tif},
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
    return fail("Could not identify file %s.\n", name);
  // A pipe is read once, into a file of the run's own, so that the second
  // open (the reader's) sees the same bytes; a device is no picture.
  const uint16_t spooled = dos_spool_input(name);
  if (spooled == DOS_INVALID_ACCESS) return fail("%s is not a file.\n", name);
  if (spooled == DOS_NO_MEMORY) return fail("%s is too large to be read from a pipe.\n", name);
  Stream* input = stream_open(name, "rb");
  if (input == nullptr) {
    con_report_open_error(name);
    return fail("Could not open input file.\n");
  }
  uint8_t start[IDENT_BYTES];
  const bool whole = stream_read(start, IDENT_BYTES, 1, input) == 1;
  stream_close(input);
  if (!whole) return fail("Could not identify file %s.\n", name);
  for (const InputKind& row : input_kinds) {
    if (row.detect(start)) {
      con_out(row.identified, name);
      *kind = &row;
      return ok();
    }
  }
  return fail("Could not identify file %s.\n", name);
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
    return fail("%s: access denied.\nPlease choose another output file name.", output_name);
  }
  return ok();
}

void announce(const OutputKind& output, const char* output_name) {
  con_out("converting to %s in %s format.\n", output_name, output.format_name);
}

}  // namespace

namespace {

// A picture file to PCX a band of rows at a time, without the whole image
// in memory; the dialogue is a read's and a write's.
Result picture_to_pcx(const char* input_name, const OutputKind& output, const char* output_name,
                      ColorMap** map_slot) {
  PictureRows rows;
  const Result read = picture_rows_open(input_name, &rows, map_slot);
  if (failed(read)) return read;
  announce(output, output_name);
  Result written = to_pcx_rows(picture_rows(&rows), *map_slot, output_name);
  if (failed(written) && failed(rows.failure)) written = rows.failure;
  picture_rows_close(&rows);
  return written;
}

// Conversions that take the rows straight from the reader to the writer.
struct DirectRoute {
  int input_kind;
  int output_kind;
  Result (*convert)(const char* input_name, const OutputKind& output, const char* output_name,
                    ColorMap** map_slot);
};
const DirectRoute direct_routes[] = {
    {KIND_PICTURE, KIND_PCX, picture_to_pcx},
};

}  // namespace

Result dispatch_conversion(int input_kind, int output_kind, const char* input_name,
                           const char* output_name, int color_option, Image** image_slot,
                           ColorMap** map_slot) {
  const InputKind* input = find_input_kind(input_kind);
  const OutputKind* output = find_output_kind(output_kind);
  if (input == nullptr || output == nullptr) return fail("unknown conversion.\n");
  for (const DirectRoute& route : direct_routes) {
    if (route.input_kind == input_kind && route.output_kind == output_kind)
      return route.convert(input_name, *output, output_name, map_slot);
  }
  if (input->announce_before_reading) announce(*output, output_name);
  const Result read = input->read(input_name, image_slot, map_slot, color_option);
  if (failed(read)) return read;
  if (!input->announce_before_reading) announce(*output, output_name);
  return output->write(*image_slot, *map_slot, output_name);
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
    return fail("%s was written by this run from an input of the same name; not overwritten.\n", output);
  if (Result settled = settle_overwrite(output, job.existing, job.answer_by_line, skipped); failed(settled) || *skipped)
    return settled;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Result result = dispatch_conversion(input->kind, output_kind, job.input_open.c_str(), output,
                                            job.color_option, &image, &map);
  image_destroy(image);
  if (!input->shares_map) colormap_destroy(map);
  return result;
}

namespace {

// The file the user named: as typed when a file of exactly that name exists,
// else the lower-cased name, matched ignoring case.
std::string name_to_open(const NameArg& name) {
  return dos_exists_exactly(name.typed.c_str()) ? name.typed : name.name;
}

[[noreturn]] void end_with(const Result& result) {
  if (failed(result)) exit_formatted(result.format, result.message.c_str());
  exit_msg("\nDone.\n");
}

}  // namespace

void run_vmconvrt(int argc, char** argv) {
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
  set_pixel_limit(options.max_pixels);
  if (!options.into.empty()) {
    std::vector<NameArg> inputs;
    int color_option = 0;
    collect_args(argc, argv, &inputs, &color_option);
    run_many(options, inputs, color_option);
  }
  if (options.force || options.skip) end_with(fail("--force and --skip go with --into=DIR.\n"));
  RunArgs args;
  parse_args(argc, argv, &args);
  Job job;
  job.input_name = args.input_name;
  job.input_open = name_to_open({args.input_name, args.input_typed});
  job.output_spec = args.output_spec;
  job.color_option = args.color_option;
  job.to_kind = options.to_kind;
  std::string output_name;
  bool skipped = false;
  end_with(convert_picture(job, &output_name, &skipped));
}
