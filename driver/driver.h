// The conversion driver: command line, identification, output naming, the
// overwrite question and the dispatch of one conversion. The way out and the
// interrupt hooks are in driver/exit.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "driver/exit.h"
#include "fileio/fileio.h"
#include "image/image.h"

enum FileKind : int {
  KIND_PCX = 0,
  KIND_TIFF = 1,
  KIND_V2 = 2,
  KIND_PICTURE = 3,
  KIND_GIF = 4,
  KIND_PNG = 5,
  KIND_BMP = 6,
  KIND_JPEG = 7,
  KIND_WEBP = 8,
};

// ---- Long options ----
enum class Info : uint8_t { none, text, json };  // --info, --info=text, --info=json
struct LongOptions {
  int to_kind = -1;     // --to=FORMAT; -1 when not given
  std::string into;     // --into=DIR; empty when not given
  bool force = false;   // --force
  bool skip = false;    // --skip
  bool quiet = false;   // --quiet
  uint16_t colors = 0;  // --colors=N: 2, 4, 16 or 256; 0 when not given
  bool dither = true;   // --dither=none turns it off
  Rgb background = {255, 255, 255};  // --background=COLOR
  uint32_t frame = 0;   // --frame=N, 0 the first
  bool help = false;    // --help
  bool version = false; // --version
  Info info = Info::none;
  uint64_t max_pixels = DEFAULT_PIXEL_LIMIT;  // --max-pixels=N
};
// Takes every argument that begins with "--" out of argv, the others keeping
// their order, into options; or the failure for one that is wrong. A "--"
// alone ends them: later arguments are names or the old options.
Result take_long_options(int* argc, char** argv, LongOptions* options);
// The output kind the name's extension names (".st", ".pcc", ".pcx", ".png",
// ".gif", ".tif", ".tiff", in any case), or -1.
int kind_of_extension(const std::string& name);

// ---- The conversions, by kind ----

// A reader fills both slots or, failing, leaves them null; a writer writes
// the rows to the sink, which the driver publishes whole or not at all.
using Reader = Decode;
using Writer = Result (*)(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

struct InputKind {
  int kind;
  int (*detect)(const uint8_t* start);  // on the first IDENT_BYTES bytes
  const char* identified;               // "%s is ...\n", with the input's name
  int output_kind;                      // what it becomes when nothing else is said
  // The reader shows progress: the "converting to" line comes before the
  // read, so that the reader's progress lines follow it; else after a
  // successful read.
  bool reads_with_progress;
  FileAccess access;
  const char* open_failure;  // one %s, the input's name
  Reader read;
  // The reader can hand a writer that takes rows its picture a band of rows
  // at a time (picture_rows), instead of the whole image.
  bool gives_rows;
};
struct OutputKind {
  int kind;
  const char* format_name;  // for "converting to %s in %s format.\n"
  const char* extension;    // added to an output name without one
  Writer write;
  FileAccess access;
  const char* mode;           // of the output stream
  const char* open_failure;   // one %s, the output's name
  const char* write_failure;  // one %s
  bool takes_rows;  // false: the writer needs the whole image in memory
  bool writes_with_progress;
};
// In the order identification tries them.
extern const InputKind input_kinds[9];
extern const OutputKind output_kinds[5];
const InputKind* find_input_kind(int kind);
const OutputKind* find_output_kind(int kind);

// What a conversion is told besides the names.
struct ConvertOptions {
  int color_option = 0;
  uint64_t max_pixels = DEFAULT_PIXEL_LIMIT;
  // Today's full-colour and animated inputs (CodecOptions has their meaning).
  uint16_t colors = 0;
  bool dither = true;
  Rgb background = {255, 255, 255};
  uint32_t frame = 0;
};
// The options of a run for each picture: the colour option and the rest.
ConvertOptions convert_options(const LongOptions& options, int color_option);
// The run's options into a codec's, whatever else its host sets.
void apply_convert_options(const ConvertOptions& convert, CodecOptions* codec);

// ---- Command line and conversion flow ----

// An argument that names a file: as lower-cased by the old command line,
// and as typed, which is opened when a file of exactly that name exists.
struct NameArg {
  std::string name;
  std::string typed;
};
struct RunArgs {
  std::string input_name;
  std::string input_typed;
  std::string output_spec;
  int color_option = 0;
  int output_kind = KIND_PCX;
};
// Lower-cases every argument in place, keeps the first option's choice and
// gives the names in order.
void collect_args(int argc, char** argv, std::vector<NameArg>* names, int* color_option);
// The file the user named: as typed when a file of exactly that name exists,
// else the lower-cased name, matched ignoring case.
std::string name_to_open(const NameArg& name);
void parse_args(int argc, char** argv, RunArgs* args);
[[noreturn]] void print_usage();
// --help: the usage lines and the long options, on the standard output.
void print_help();

// What a picture shows while it is converted.
struct Showing {
  // The old dialogue on the standard output: the identification and
  // "converting to" lines and "converting: N%\r" (false: --quiet, or one
  // line a picture in a folder run).
  bool dialogue = true;
  // A folder run's progress line on a terminal: label and percentage.
  struct FolderLine* folder_line = nullptr;
  // A folder run: what a reader did to the colours and frames, for the
  // picture's one line (else it is printed as it happens).
  std::string* notes = nullptr;
};

// The file read by its kind's reader, as a run reads it; the caller frees
// the image and map with image_destroy / colormap_destroy on dos_memory().
Result read_input(const InputKind& input, const char* path, const ConvertOptions& options, Image** image_slot,
                  ColorMap** map_slot);
// Reads the input of input_kind and writes it as output_kind, with the
// "converting to" line in its place; everything read is given back. Where
// both the reader and the writer show progress, one line goes from 0 to 50 %
// while reading and on to 100 % while writing.
Result dispatch_conversion(int input_kind, int output_kind, const char* input_name,
                           const char* output_name, const ConvertOptions& options,
                           const Showing& showing = Showing{});

// A folder run's progress line on a terminal: "[12/300] house.pic 45%",
// rewritten in place and cleared before anything else is shown.
struct FolderLine {
  std::string label;  // "[12/300] house.pic"
  size_t width = 0;   // of the line on the terminal now
  int shown = -2;     // the percentage on it (-1: none; -2: nothing shown yet)
};
void folder_line_show(FolderLine* line, int percent);  // -1: the label alone
void folder_line_clear(FolderLine* line);

// How one picture's existing output is settled.
enum class Existing { ask, overwrite, keep };
struct Job {
  std::string input_name;   // lower-cased, for the output's base name
  std::string input_open;   // the name opened
  std::string output_spec;  // turned into the output name
  ConvertOptions convert;
  int to_kind = -1;         // --to, or -1
  Existing existing = Existing::ask;
  // The answer to the question is the first character of a line, the rest of
  // the line dropped, so that `yes |` answers every picture of a run.
  bool answer_by_line = false;
  // Outputs this run has written (as the platform layer resolves names):
  // one of them is never overwritten by a later picture.
  const std::set<std::string>* written = nullptr;
  Showing showing;
  // A "n" to the question keeps the file as --skip would (a folder run),
  // rather than failing with the old message.
  bool declined_is_skip = false;
};
// What an input must be before it is opened: no directory ("NAME is a
// directory."), no device; a pipe is spooled so that it can be read twice.
Result check_input_file(const char* name);
// One picture from identification to the written output. A skipped picture
// (an existing output kept under --skip or by the answer) is a success with
// *skipped set.
Result convert_picture(const Job& job, std::string* output_name, bool* skipped);
// The output kind of a picture: --to, else the output name's extension when
// it names a format this program writes, else the input kind's own.
int choose_output_kind(int input_kind, int to_kind, const std::string& output_spec);
// --info: what each file is, on the standard output, nothing written;
// status 1 when any could not be read.
[[noreturn]] void run_info(const LongOptions& options, const std::vector<NameArg>& inputs, int color_option);
// Every input into one directory, each picture ending on its own.
[[noreturn]] void run_many(const LongOptions& options, const std::vector<NameArg>& inputs,
                           int color_option);
[[noreturn]] void run_vmconvrt(int argc, char** argv);  // main's body

// ---- Identification and output naming ----
// The detectors (is_v2, is_picture, is_png, is_gif, is_pcx, is_tif) are the
// formats' own, on the first IDENT_BYTES bytes.
inline constexpr int IDENT_BYTES = 16;
// The output name in place of the outspec as given, or "Bad path name".
Result make_output_name(std::string* output_spec, const std::string& input_name, int output_kind);
