// --info: what each file is, the program's names and all, with nothing written.
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/driver.h"
#include "fileio/fileio.h"
#include "info/info.h"

namespace {

// Checks the name before opening it, so a refused input comes back with the check's own message.
// Once the file is open, describe's result is held until after the close, so failure and success
// both release the file.
Result describe_file(const char* name, const ConvertOptions& convert, Facts* facts) {
  if (Result plain = check_input_file(name); failed(plain)) return plain;
  FileSource file;
  if (!file_source_open(&file, name, FileAccess::stream)) return fail(Status::io, "could not open input file %s.\n", name);
  CodecOptions options;
  options.name = name;
  options.memory = dos_memory();
  apply_convert_options(convert, &options);
  const Result result = describe(&file.source, options, facts);
  file_source_close(&file);
  return result;
}

// Calls render twice: with no buffer to learn the length, then into a string of that length. The
// size passed is one larger, which leaves room for a terminating null where the string keeps its
// own. Both calls must give the same length.
template <class Render>
std::string rendered(Render render) {
  std::string text(render(nullptr, 0), '\0');
  render(text.data(), text.size() + 1);
  return text;
}

}  // namespace

// A failed file does not stop the loop; it only turns the final status from 0 to 1. With JSON the
// error goes to the output as an object too, so the stream holds one object per input.
void run_info(const LongOptions& options, const std::vector<NameArg>& inputs, int color_option) {
  if (inputs.empty()) exit_msg(RunEnd::failure, "--info needs the files to tell of: vmconvrt --info FILE...\n");
  const bool json = options.info == Info::json;
  const ConvertOptions convert = convert_options(options, color_option);
  bool any_failed = false;
  for (const NameArg& input : inputs) {
    const std::string opened = name_to_open(input);
    const char* name = opened.c_str();
    Facts facts;
    const Result result = describe_file(name, convert, &facts);
    // A pipe's spooled copy closes with its file, not with the run.
    dos_exit_cleanup();
    any_failed = any_failed || failed(result);
    if (!failed(result)) {
      con_out("%s", rendered([&](char* out, size_t size) {
                return json ? facts_json(name, facts, out, size) : facts_text(name, facts, out, size);
              }).c_str());
      if (json) con_out("\n");
    } else if (json) {
      con_out("%s\n", rendered([&](char* out, size_t size) {
                return error_json(name, result.message.c_str(), out, size);
              }).c_str());
    } else {
      con_err("%s", result.message.c_str());
    }
    // A stream read as it comes gets each file's object at once.
    con_flush_out();
  }
  remove_hooks();
  dos_exit(any_failed ? 1 : 0);
}
