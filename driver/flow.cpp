// One picture: identify the input, name the output, settle an overwrite and
// hand the work to the reader and writer of the two kinds.
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "fileio/fileio.h"
#include "bmp/bmp.h"
#include "gif/gif.h"
#include "jpeg/jpeg.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"
#include "webp/webp.h"

namespace {

constexpr char OPEN_INPUT_FAILURE[] = "could not open input file %s.\n";
constexpr char LOAD_INPUT_FAILURE[] = "could not load input file %s.\n";
constexpr char OPEN_OUTPUT_FAILURE[] = "could not open output file %s.\n";
constexpr char SAVE_FAILURE[] = "could not save output file %s.\n";

}  // namespace

// identify_input takes the first row whose detector accepts the start of the file, so the order
// matters wherever two detectors could accept the same bytes. A new kind needs its row here, and
// the array size in driver.h must follow.
const InputKind input_kinds[9] = {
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
    {KIND_BMP, is_bmp, "%s is a BMP file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_bmp, false},
    {KIND_JPEG, is_jpeg, "%s is a JPEG file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_jpeg, false},
    {KIND_WEBP, is_webp, "%s is a WebP file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_webp, false},
    // libtiff seeks and asks the file's length: the stream's access.
    {KIND_TIFF, is_tif, "%s is a TIFF file.\n", KIND_PICTURE, false, FileAccess::stream, OPEN_INPUT_FAILURE,
     from_tif, false},
};

// Kinds that can be read but have no row here, such as KIND_BMP or KIND_JPEG, cannot be written:
// find_output_kind gives null for them. The Vellumark 3.0 row takes no rows, so its writer needs
// the whole image in memory.
const OutputKind output_kinds[5] = {
    {KIND_PICTURE, "Vellumark 3.0", ".st", to_picture, FileAccess::checked, nullptr, SAVE_FAILURE, SAVE_FAILURE,
     false, false},
    {KIND_PCX, "PaintBrush", ".pcc", to_pcx, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE,
     "could not write PCX file %s.\n", true, true},
    {KIND_PNG, "PNG", ".png", to_png, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write PNG file %s.\n",
     true, true},
    {KIND_GIF, "GIF", ".gif", to_gif, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write GIF file %s.\n",
     true, true},
    {KIND_TIFF, "TIFF", ".tif", to_tif, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE,
     "could not write TIFF file %s.\n", true, true},
};

// The pointer goes into the constant table, so the caller frees nothing; null means no reader for
// that kind.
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

// For example, --to=png with an outspec of "a.gif" gives KIND_PNG; without --to the same outspec
// gives KIND_GIF; with neither, a PCX input becomes KIND_PICTURE. The tests are >= 0 because
// KIND_PCX is 0 and -1 stands for nothing chosen.
int choose_output_kind(int input_kind, int to_kind, const std::string& output_spec) {
  if (to_kind >= 0) return to_kind;
  const int named = kind_of_extension(output_spec);
  if (named >= 0) return named;
  const InputKind* input = find_input_kind(input_kind);
  return input != nullptr ? input->output_kind : KIND_PICTURE;
}

Result check_input_file(const char* name) {
  bool is_directory = false;
  if (dos_path_status(name, &is_directory) == 0 && is_directory) return fail(Status::argument, "%s is a directory.\n", name);
  // A pipe is read once, into a file of the run's own, so that the second
  // open (the reader's) sees the same bytes; a device is no picture.
  const uint16_t spooled = dos_spool_input(name);
  if (spooled == DOS_INVALID_ACCESS) return fail(Status::argument, "%s is not a file.\n", name);
  if (spooled == DOS_NO_MEMORY) return fail(Status::memory, "%s is too large to be read from a pipe.\n", name);
  // The two codes with messages of their own are dealt with above, so what remains is reported
  // with the platform layer's reason.
  if (spooled != DOS_OK)
    return fail(Status::io, "%s could not be copied from its pipe: %s.\n", name, dos_failure_reason());
  return ok();
}

namespace {

// Reads the first IDENT_BYTES bytes and offers them to each detector in table order. On success
// *kind points to a row of input_kinds; on failure it is left untouched.
Result identify_input(const char* name, const Showing& showing, const InputKind** kind) {
  // A conversion tells a directory as it always has; --info names it one.
  bool is_directory = false;
  // Must come before check_input_file, which would answer the same directory with "is a
  // directory".
  if (dos_path_status(name, &is_directory) == 0 && is_directory)
    return fail(Status::format, "Could not identify file %s.\n", name);
  if (Result plain = check_input_file(name); failed(plain)) return plain;
  Stream* input = stream_open(name, "rb");
  if (input == nullptr) {
    con_report_open_error(name);
    return fail(Status::io, "Could not open input file.\n");
  }
  uint8_t start[IDENT_BYTES];
  // Asks for one item of 16 bytes, not 16 items of one, so the result is 1 or 0: a file of 15
  // bytes is not identified, and no detector sees a partly filled buffer.
  const bool whole = stream_read(start, IDENT_BYTES, 1, input) == 1;
  // Closed before the outcome is looked at, so no return below leaves it open; the reader opens
  // the file again by name.
  stream_close(input);
  if (!whole) return fail(Status::format, "Could not identify file %s.\n", name);
  for (const InputKind& row : input_kinds) {
    if (row.detect(start)) {
      if (showing.dialogue) con_out(row.identified, name);
      *kind = &row;
      return ok();
    }
  }
  return fail(Status::format, "Could not identify file %s.\n", name);
}

// A name that was free when looked at is never replaced by this run's file;
// one the user agreed to overwrite is replaced in one step.
Result settle_overwrite(const char* output_name, const Job& job, bool* skipped) {
  // Has three outcomes: success with *skipped untouched means go on and write, success with
  // *skipped set means leave the file alone, and a failure ends this picture. The caller has to
  // look at both.
  uint16_t attributes = 0;
  if (dos_get_attributes(output_name, &attributes) != DOS_OK) {
    dos_refuse_replace(output_name);
    return ok();
  }
  if (job.existing == Existing::overwrite) return ok();
  if (job.existing == Existing::ask) {
    // The question would otherwise start in the middle of the progress line still standing on the
    // terminal.
    if (job.showing.folder_line != nullptr) folder_line_clear(job.showing.folder_line);
    // The question is asked whatever else the run keeps to itself.
    std::string* kept = con_capture_errors(nullptr);
    con_err("Output file %s already exists.\nOK to overwrite? (Y/N): ", output_name);
    int answer = con_getchar();
    // With answer_by_line, "yes" and its newline give the answer 'y' and the other three
    // characters are dropped, so the next question starts on a fresh line. The loop begins with
    // the answer itself: an empty line or the end of input reads nothing more.
    for (int rest = answer; job.answer_by_line && rest != '\n' && rest != -1;) rest = con_getchar();
    // Put back before the answer is judged, so that each return below leaves the error capture as
    // it was found.
    con_capture_errors(kept);
    // Anything else counts as no, the end of input included.
    if (answer == 'y' || answer == 'Y') return ok();
    if (!job.declined_is_skip)
      return fail(Status::argument, "%s: access denied.\nPlease choose another output file name.", output_name);
  }
  *skipped = true;
  return ok();
}

// Called before the read for kinds that show progress while reading, and after it for the others,
// so a read that fails there leaves no "converting to" line.
void announce(const OutputKind& output, const char* output_name, const Showing& showing) {
  if (showing.dialogue) con_out("converting to %s in %s format.\n", output_name, output.format_name);
}

// A conversion's share of the one progress line: percent from + rows done
// of span, so that a read and a write in turn never take the line back.
struct Progress {
  // Borrowed, not owned: the callbacks follow this pointer, so the Showing must outlast the codec
  // call.
  const Showing* showing;
  uint32_t from = 0;
  uint32_t span = 100;
};

// What a reader did to the picture's colours and frames, as it happened, or
// gathered for a folder run's line.
void show_decoded(void* user, const DecodeReport& report) {
  const auto* progress = static_cast<const Progress*>(user);
  std::string said;
  char line[160];
  if (report.colors_reduced > 0) {
    std::snprintf(line, sizeof line, "reduced %u colours to %u.\n", report.colors_found, report.colors_reduced);
    said += line;
  }
  if (report.transparent) said += "transparent pixels put on the background.\n";
  // Frames count from 0, so a picture of 12 frames offers 0 to 11.
  if (report.frames > 1) {
    std::snprintf(line, sizeof line, "frame %u of %u read; --frame=N (0 to %u) reads another.\n", report.frame,
                  report.frames, report.frames - 1);
    said += line;
  }
  if (said.empty()) return;
  // Gathered notes come first, whatever the dialogue says; with neither, as under --quiet, the
  // text is dropped.
  if (progress->showing->notes != nullptr) *progress->showing->notes += said;
  else if (progress->showing->dialogue) con_out("%s", said.c_str());
}

int show_progress(void* user, uint32_t rows_done, uint32_t rows) {
  const auto* progress = static_cast<const Progress*>(user);
  // Keeps the division below from dividing by zero.
  if (rows == 0) return 0;
  // The added 1 lets the last row, counted from 0, reach the end of the share. With from 50, span
  // 50 and 200 rows, row 99 gives 50 + 100 * 50 / 200 = 75 and row 199 gives 100.
  const uint32_t percent = progress->from + (rows_done + 1) * progress->span / rows;
  if (progress->showing->folder_line != nullptr)
    folder_line_show(progress->showing->folder_line, static_cast<int>(percent));
  else con_out("converting: %d%%\r", static_cast<int>(percent));
  return 0;
}

// Starts from the program's own settings and lays the run's options over them. A null progress
// means no callbacks, as for read_input; otherwise the codec keeps a bare pointer to it, so the
// Progress must live until the codec is done.
CodecOptions codec_options(const char* name, const ConvertOptions& options, const Progress* progress) {
  CodecOptions codec = program_options(name);
  apply_convert_options(options, &codec);
  // A folder run may have the dialogue off and still show its line, so either one is enough.
  const bool shown = progress != nullptr && (progress->showing->dialogue || progress->showing->folder_line != nullptr);
  codec.progress = shown ? show_progress : nullptr;
  // Set even when no progress is shown, since a folder run still gathers notes; show_decoded
  // decides where they go.
  codec.decoded = progress != nullptr ? show_decoded : nullptr;
  // The const is cast off just to fit the field; both callbacks cast it back to const and write
  // nothing to the Progress itself.
  codec.user = const_cast<Progress*>(progress);
  return codec;
}

Result write_output(const OutputKind& output, const char* path, const ImageRows& rows, const ColorMap* map,
                    const ConvertOptions& options, const Progress& progress) {
  const CodecOptions codec = codec_options(path, options, &progress);
  const OutputFile file = {path, output.access, output.mode, output.open_failure, output.write_failure};
  // The writer sees a sink and not the path; opening the file and putting it in place belong to
  // publish_output, which gets the failure messages through file.
  return publish_output(file, [&](ByteSink* sink) { return output.write(rows, map, sink, codec); });
}

// A picture file's image a band of rows at a time, straight to a writer that
// takes rows, so that the image is never held whole; the dialogue is a
// read's and a write's.
Result convert_by_rows(const InputKind& input, const OutputKind& output, const char* input_name,
                       const char* output_name, const ConvertOptions& options, const Showing& showing) {
  FileSource file;
  if (!file_source_open(&file, input_name, input.access)) return fail(Status::io, input.open_failure, input_name);
  PictureRows rows;
  ColorMap* map = nullptr;
  // No progress is given here, so the writer alone moves the percentage, from 0 to 100.
  Result result = picture_rows_open(&file.source, codec_options(input_name, options, nullptr), &rows, &map);
  if (!failed(result)) {
    announce(output, output_name, showing);
    // The rows are fetched from the input while the writer runs, so the source stays open and the
    // PictureRows alive until this returns. The temporary Progress lasts to the end of the
    // statement, which covers the callbacks.
    result = write_output(output, output_name, picture_rows(&rows), map, options, Progress{&showing});
    // A row the second pass could not give: the read's message.
    if (failed(result) && failed(rows.failure)) result = rows.failure;
    // Rows first, then the source beneath them.
    picture_rows_close(&rows);
    colormap_destroy(dos_memory(), map);
  }
  file_source_close(&file);
  return result;
}

}  // namespace

// Carries over what a codec needs to know. The other settings, such as --to, --force and --quiet,
// steer the run and travel in the Job instead.
ConvertOptions convert_options(const LongOptions& options, int color_option) {
  ConvertOptions convert;
  convert.color_option = color_option;
  convert.max_pixels = options.max_pixels;
  convert.colors = options.colors;
  convert.dither = options.dither;
  convert.background = options.background;
  convert.frame = options.frame;
  return convert;
}

void apply_convert_options(const ConvertOptions& convert, CodecOptions* codec) {
  codec->color_option = convert.color_option;
  codec->max_pixels = convert.max_pixels;
  codec->colors = convert.colors;
  codec->dither = convert.dither;
  codec->background = convert.background;
  codec->frame = convert.frame;
}

// Reads without progress or notes, as no Progress is passed; the caller owns both results.
Result read_input(const InputKind& input, const char* path, const ConvertOptions& options, Image** image_slot,
                  ColorMap** map_slot) {
  return read_file(path, input.access, input.open_failure, input.read, codec_options(path, options, nullptr),
                   image_slot, map_slot);
}

Result dispatch_conversion(int input_kind, int output_kind, const char* input_name,
                           const char* output_name, const ConvertOptions& options, const Showing& showing) {
  const InputKind* input = find_input_kind(input_kind);
  const OutputKind* output = find_output_kind(output_kind);
  if (input == nullptr || output == nullptr) return fail(Status::argument, "unknown conversion.\n");
  // A Vellumark 3.0 file to PNG goes by rows; the same file to .st does not, since to_picture
  // needs the whole image.
  if (input->gives_rows && output->takes_rows)
    return convert_by_rows(*input, *output, input_name, output_name, options, showing);
  // PCX to PNG shares the line: reading fills 0 to 50 and writing 50 to 100. PCX to .st gives the
  // read the full 0 to 100, and BMP to PNG gives it to the write.
  const bool halves = input->reads_with_progress && output->writes_with_progress;
  const Progress reading{&showing, 0, halves ? 50u : 100u};
  const Progress writing{&showing, halves ? 50u : 0u, halves ? 50u : 100u};
  if (input->reads_with_progress) announce(*output, output_name, showing);
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = read_file(input_name, input->access, input->open_failure, input->read,
                            codec_options(input_name, options, &reading), &image, &map);
  // Nothing to free here: a reader that fails leaves both slots null.
  if (failed(result)) return result;
  if (!input->reads_with_progress) announce(*output, output_name, showing);
  result = write_output(*output, output_name, image_rows(image), map, options, writing);
  // Freed whether or not the write succeeded, and not before it, as the rows are made from this
  // image.
  image_destroy(dos_memory(), image);
  colormap_destroy(dos_memory(), map);
  return result;
}

// The order matters: the kind of the input decides the output kind, that decides the extension,
// and just the finished name can be compared with the input, with earlier outputs and with files
// on disk. *output_name is filled even for a skipped picture, so the caller can name the file that
// was kept.
Result convert_picture(const Job& job, std::string* output_name, bool* skipped) {
  *skipped = false;
  const InputKind* input = nullptr;
  if (Result found = identify_input(job.input_open.c_str(), job.showing, &input); failed(found)) return found;
  const int output_kind = choose_output_kind(input->kind, job.to_kind, job.output_spec);
  *output_name = job.output_spec;
  if (Result named = make_output_name(output_name, job.input_name, output_kind); failed(named)) return named;
  // Points into *output_name, which must not be changed from here on.
  const char* output = output_name->c_str();
  // Before anything is read or asked: the user's picture is never written over by its own conversion.
  if (dos_same_file(job.input_open.c_str(), output))
    return fail(Status::argument, "%s is the input file; choose another output name.\n", output);
  // The set holds resolved names, so the output has to be resolved before the lookup; the plain
  // spelling could miss a match.
  if (job.written != nullptr && job.written->count(dos_resolved_name(output)) != 0)
    return fail(Status::argument, "%s was written by this run from an input of the same name; not overwritten.\n", output);
  // A skip returns here too, with a success, so the conversion is not started.
  if (Result settled = settle_overwrite(output, job, skipped); failed(settled) || *skipped) return settled;
  return dispatch_conversion(input->kind, output_kind, job.input_open.c_str(), output, job.convert, job.showing);
}

// For a typed "Cat.PIC", a file spelled exactly so wins; if there is none, "cat.pic" is returned.
std::string name_to_open(const NameArg& name) {
  return dos_exists_exactly(name.typed.c_str()) ? name.typed : name.name;
}

namespace {

[[noreturn]] void end_with(const Result& result, bool quiet = false) {
  // quiet has no say here: a failure prints its message and ends with status 1, while a success
  // drops just the "Done." line.
  if (failed(result)) exit_formatted(RunEnd::failure, result.message.c_str());
  exit_formatted(RunEnd::done, quiet ? "" : "\nDone.\n");
}

}  // namespace

void run_vmconvrt(int argc, char** argv) {
  dos_start();
  install_hooks();
  LongOptions options;
  // Comes before the names are collected, so that the old option scan does not see the long
  // options. A wrong one ends the run here, even beside --help.
  if (Result taken = take_long_options(&argc, argv, &options); failed(taken)) end_with(taken);
  if (options.help) {
    print_help();
    dos_exit(0);
  }
  if (options.version) {
    con_out("vmconvrt %s\n", VMCONVRT_VERSION);
    dos_exit(0);
  }
  if (options.info != Info::none) {
    std::vector<NameArg> inputs;
    int color_option = 0;
    collect_args(argc, argv, &inputs, &color_option);
    // Does not return, and neither does run_many below; past both blocks the run is a single
    // conversion.
    run_info(options, inputs, color_option);
  }
  if (!options.into.empty()) {
    std::vector<NameArg> inputs;
    int color_option = 0;
    collect_args(argc, argv, &inputs, &color_option);
    run_many(options, inputs, color_option);
  }
  RunArgs args;
  parse_args(argc, argv, &args);
  Job job;
  job.input_name = args.input_name;
  // The lowered name goes to input_name for naming the output, while the file opened may be the
  // one spelled as typed.
  job.input_open = name_to_open({args.input_name, args.input_typed});
  job.output_spec = args.output_spec;
  job.convert = convert_options(options, args.color_option);
  job.to_kind = options.to_kind;
  // If both flags are set, --force is tested first and wins.
  job.existing = options.force ? Existing::overwrite : options.skip ? Existing::keep : Existing::ask;
  job.showing.dialogue = !options.quiet;
  std::string output_name;
  bool skipped = false;
  const Result result = convert_picture(job, &output_name, &skipped);
  // Tested before the result, because a skip is also a success and would otherwise end with
  // "Done.".
  if (skipped) {
    // This path calls dos_exit directly, so it takes the hooks off itself, as exit_formatted does
    // for the other endings.
    remove_hooks();
    if (!options.quiet) con_err("Output file %s already exists; kept.\n", output_name.c_str());
    dos_exit(0);
  }
  end_with(result, options.quiet);
}
