// The single way out of the program.
#include "driver/exit.h"

#include <cstdarg>

#include "dos/dos.h"

namespace {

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

int exit_status(RunEnd end) {
  for (const ExitRule& rule : exit_rules) {
    if (rule.end == end) return rule.status;
  }
  // Reached just for a value without a row in the table; it then counts as a failure.
  return 1;
}

void exit_msg(RunEnd end, const char* format, ...) {
  remove_hooks();
  con_capture_errors(nullptr);  // the last word is never kept back
  va_list arguments;
  va_start(arguments, format);
  con_verr(format, arguments);
  va_end(arguments);
  dos_exit(exit_status(end));
}

void exit_formatted(RunEnd end, const char* text) {
  remove_hooks();
  con_capture_errors(nullptr);
  // The text goes through "%s" because it may hold file names, and a percent sign in one must not
  // be read as a conversion.
  con_err("%s", text);
  dos_exit(exit_status(end));
}

void exit_ctrl_c() { exit_msg(RunEnd::failure, "^C"); }
