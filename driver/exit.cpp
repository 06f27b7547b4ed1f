// The single way out of the program.
#include "driver/exit.h"

#include <cstdarg>

#include "dos/dos.h"

namespace {

const char done_message[] = "\nDone.\n";

struct ExitRule {
  RunEnd end;
  int status;
};
constexpr ExitRule exit_rules[] = {
    {RunEnd::done, 0},
    {RunEnd::usage, 255},
    {RunEnd::failure, 1},
};

}  // namespace

RunEnd run_end(const char* format) {
  const auto* message = reinterpret_cast<const unsigned char*>(format);
  const auto* done = reinterpret_cast<const unsigned char*>(done_message);
  for (int i = 0;; ++i) {
    if (message[i] != done[i]) return message[i] < done[i] ? RunEnd::usage : RunEnd::failure;
    if (done[i] == 0) return RunEnd::done;
  }
}

int exit_status(const char* format) {
  const RunEnd end = run_end(format);
  for (const ExitRule& rule : exit_rules) {
    if (rule.end == end) return rule.status;
  }
  return 1;
}

void exit_msg(const char* format, ...) {
  remove_hooks();
  va_list arguments;
  va_start(arguments, format);
  con_verr(format, arguments);
  va_end(arguments);
  dos_exit(exit_status(format));
}

void exit_formatted(const char* format, const char* text) {
  remove_hooks();
  con_err("%s", text);
  dos_exit(exit_status(format));
}

void exit_ctrl_c() { exit_msg("^C"); }
