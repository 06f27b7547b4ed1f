// Many pictures in one run: every input into one directory, each picture
// ending on its own with one line that names it, and one summary line last.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/driver.h"

namespace {

struct Tally {
  unsigned converted = 0;
  unsigned skipped = 0;
  unsigned failed = 0;
};

// The directory part of an output specification, ending in a separator so
// that the input's base name and the format's extension are added to it.
std::string directory_spec(const std::string& directory) {
  const char last = directory.back();
  return last == '/' || last == '\\' ? directory : directory + '/';
}

// What the picture said on the error stream and its final message, on one
// line of a log that already names it: the parts joined by "; ", each line
// break a space, a part's own "NAME: " dropped.
std::string one_line(const std::string& name, const std::string& said, const std::string& message) {
  std::string text;
  for (std::string part : {said, message}) {
    while (!part.empty() && (part.back() == '\n' || part.back() == ' ')) part.pop_back();
    if (part.rfind(name + ": ", 0) == 0) part.erase(0, name.size() + 2);
    for (char& c : part) {
      if (c == '\n') c = ' ';
    }
    if (part.empty()) continue;
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

// A reader's notes after the output's name: " (reduced 300 colours to 256)".
std::string in_brackets(const std::string& notes) {
  std::string text;
  size_t at = 0;
  for (size_t end; (end = notes.find(".\n", at)) != std::string::npos; at = end + 2) {
    text += text.empty() ? " (" : "; ";
    text += notes.substr(at, end - at);
  }
  return text.empty() ? text : text + ")";
}

void convert_one(const Job& job, const NameArg& input, bool quiet, std::set<std::string>* written, Tally* tally) {
  std::string output_name;
  bool skipped = false;
  std::string said;
  std::string notes;
  Job noted = job;
  noted.showing.notes = &notes;
  con_capture_errors(&said);
  if (job.showing.folder_line != nullptr) folder_line_show(job.showing.folder_line, -1);
  const Result result = convert_picture(noted, &output_name, &skipped);
  con_capture_errors(nullptr);
  if (!failed(result) && !skipped) written->insert(dos_resolved_name(output_name.c_str()));
  // What the end of a run would do for it: unfinished files go, streams
  // and spooled inputs close.
  dos_exit_cleanup();
  if (job.showing.folder_line != nullptr) folder_line_clear(job.showing.folder_line);
  const char* name = input.typed.c_str();
  if (failed(result)) {
    con_err("%s: %s\n", name, one_line(job.input_open, said, result.message).c_str());
    ++tally->failed;
  } else if (skipped) {
    if (!quiet) con_out("%s: %s exists; kept.\n", name, output_name.c_str());
    ++tally->skipped;
  } else {
    if (!quiet) con_out("%s -> %s%s\n", name, output_name.c_str(), in_brackets(notes).c_str());
    ++tally->converted;
  }
  // A log being read as the run goes gets each picture's line at its end.
  con_flush_out();
}

}  // namespace

void run_many(const LongOptions& options, const std::vector<NameArg>& inputs, int color_option) {
  bool is_directory = false;
  if (dos_path_status(options.into.c_str(), &is_directory) != 0 || !is_directory)
    exit_msg(RunEnd::failure, "%s is not a directory.\n", options.into.c_str());
  const std::string directory = directory_spec(options.into);
  const bool terminal = !options.quiet && con_out_is_terminal();
  std::set<std::string> written;
  Tally tally;
  FolderLine line;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const NameArg& input = inputs[i];
    Job job;
    job.input_name = input.name;
    job.input_open = name_to_open(input);
    job.output_spec = directory;
    job.convert = convert_options(options, color_option);
    job.to_kind = options.to_kind;
    job.existing = options.force ? Existing::overwrite : options.skip ? Existing::keep : Existing::ask;
    job.written = &written;
    job.answer_by_line = true;
    job.declined_is_skip = true;
    job.showing.dialogue = false;
    if (terminal) {
      char place[48];
      std::snprintf(place, sizeof place, "[%zu/%zu] ", i + 1, inputs.size());
      line.label = place;
      line.label += input.typed;
      job.showing.folder_line = &line;
    }
    convert_one(job, input, options.quiet, &written, &tally);
  }
  remove_hooks();
  if (!options.quiet) con_err("%u converted, %u skipped, %u failed.\n", tally.converted, tally.skipped, tally.failed);
  dos_exit(tally.failed == 0 ? 0 : 1);
}

// Rewritten in place: a shorter line than the one before is padded over it.
void folder_line_show(FolderLine* line, int percent) {
  // Rows come faster than the percentage moves: the line is redrawn only when it does.
  if (percent == line->shown) return;
  line->shown = percent;
  std::string text = line->label;
  if (percent >= 0) {
    char shown[16];
    std::snprintf(shown, sizeof shown, " %d%%", percent);
    text += shown;
  }
  const size_t width = text.size();
  if (width < line->width) text.append(line->width - width, ' ');
  con_out("\r%s", text.c_str());
  line->width = width;
}

void folder_line_clear(FolderLine* line) {
  line->shown = -2;
  if (line->width == 0) return;
  con_out("\r%s\r", std::string(line->width, ' ').c_str());
  line->width = 0;
}
