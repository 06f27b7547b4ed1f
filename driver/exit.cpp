// The single way out of the program.
#include <cstdarg>

#include "dos/dos.h"
#include "driver/driver.h"

namespace {
const char done_message[] = "\nDone.\n";
}

int exit_status(const char* format) {
  // Compared as unsigned bytes up to and including the terminating zero.
  const auto* message = reinterpret_cast<const unsigned char*>(format);
  const auto* done = reinterpret_cast<const unsigned char*>(done_message);
  for (int i = 0;; ++i) {
    if (message[i] != done[i]) return message[i] < done[i] ? 255 : 1;
    if (done[i] == 0) return 0;
  }
}

void exit_msg(const char* format, ...) {
  remove_hooks();
  va_list arguments;
  va_start(arguments, format);
  con_verr(format, arguments);
  va_end(arguments);
  dos_exit(exit_status(format));
}

void exit_ctrl_c() { exit_msg("^C"); }
