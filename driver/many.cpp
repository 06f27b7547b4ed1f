// Many pictures in one run: every input into one directory. Each picture has
// the dialogue and final message of a run of its own; a failure ends that
// picture only, and one summary line closes the run.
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

void convert_one(const Job& job, std::set<std::string>* written, Tally* tally) {
  std::string output_name;
  bool skipped = false;
  const Result result = convert_picture(job, &output_name, &skipped);
  if (!failed(result) && !skipped) written->insert(dos_resolved_name(output_name.c_str()));
  // What the end of a run would do for it: unfinished files go, streams close.
  dos_exit_cleanup();
  if (failed(result)) {
    // The old access-denied message ends without a line break; the next
    // picture's dialogue starts on a line of its own.
    const std::string& message = result.message;
    con_err("%s%s", message.c_str(), !message.empty() && message.back() == '\n' ? "" : "\n");
    ++tally->failed;
  } else if (skipped) {
    ++tally->skipped;
  } else {
    con_err("\nDone.\n");
    ++tally->converted;
  }
}

}  // namespace

void run_many(const LongOptions& options, const std::vector<NameArg>& inputs, int color_option) {
  bool is_directory = false;
  if (dos_path_status(options.into.c_str(), &is_directory) != 0 || !is_directory)
    exit_msg(RunEnd::failure, "%s is not a directory.\n", options.into.c_str());
  const std::string directory = directory_spec(options.into);
  std::set<std::string> written;
  Tally tally;
  for (const NameArg& input : inputs) {
    Job job;
    job.input_name = input.name;
    job.input_open = dos_exists_exactly(input.typed.c_str()) ? input.typed : input.name;
    job.output_spec = directory;
    job.convert = {color_option, options.max_pixels};
    job.to_kind = options.to_kind;
    job.existing = options.force ? Existing::overwrite : options.skip ? Existing::keep : Existing::ask;
    job.written = &written;
    job.answer_by_line = true;
    convert_one(job, &written, &tally);
  }
  remove_hooks();
  con_err("%u converted, %u skipped, %u failed.\n", tally.converted, tally.skipped, tally.failed);
  dos_exit(tally.failed == 0 ? 0 : 1);
}
