// The console and the end of the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// Before the first failure is recorded, the report reads as a missing file.
int last_open_errno = ENOENT;
DosExitHook exit_hook = nullptr;
std::string* captured_errors = nullptr;
bool exiting = false;

}  // namespace

void dos_start() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // The host hands out the lowest free descriptor. The lower numbers were checked first, so with
    // 0 open and 1 closed the open returns exactly 1.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) break;
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void remember_open_failure(int host_errno) { last_open_errno = host_errno; }
bool dos_exiting() { return exiting; }

// Break checks come after console writes, so a message is out before a
// Ctrl-C that arrived meanwhile is served.
void con_out(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  static const bool interactive = con_out_is_terminal();
  if (interactive) std::fflush(stdout);
  dos_break_check();
}

void con_verr(const char* format, va_list arguments) {
  if (captured_errors != nullptr) {
    // The measuring pass below uses up its argument list, so the second pass needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    if (length > 0) {
      const size_t at = captured_errors->size();
      captured_errors->resize(at + static_cast<size_t>(length));
      // The extra byte is for the terminating zero, which lands on the string's own terminator: 3
      // characters added to a string of 2 give size 5, with the zero at index 5.
      std::vsnprintf(captured_errors->data() + at, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    return;
  }
  // Lines come out in the order they were made, whatever the two streams are.
  std::fflush(stdout);
  std::vfprintf(stderr, format, arguments);
  dos_break_check();
}

std::string* con_capture_errors(std::string* into) {
  std::string* before = captured_errors;
  captured_errors = into;
  return before;
}

void con_flush_out() { std::fflush(stdout); }

bool con_out_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void con_err(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  con_verr(format, arguments);
  va_end(arguments);
}

int con_getchar() {
  std::fflush(stdout);
  for (;;) {
    // This runs before every read, so a signal that interrupts the read is served on the next turn
    // of the loop.
    dos_break_check();
    unsigned char c;
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    if (got == 0) return -1;
    if (errno != EINTR) return -1;
  }
}

const char* dos_failure_reason() { return std::strerror(last_open_errno); }

void con_report_open_error(const char* name) {
  if (name != nullptr && name[0] != '\0') con_err("%s: %s\n", name, std::strerror(last_open_errno));
  else con_err("%s\n", std::strerror(last_open_errno));
}

void dos_set_exit_hook(DosExitHook hook) { exit_hook = hook; }

void dos_exit_cleanup() {
  // Closing the streams flushes their buffers, so this comes before the step that puts plain
  // creates in place.
  streams_close_all();
  outputs_at_exit();
  spools_at_exit();
}

void end_by_signal(int number) {
  // From here dos_break_check returns at once, so service calls made by the cleanup cannot start
  // another exit.
  exiting = true;
  dos_exit_cleanup();
  // The parent learns how the run ended, as if nothing had caught the signal.
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // A blocked signal would stay pending after the raise instead of ending the process.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Reached only if the raise did not end the process; SIGTERM (15) then gives status 143.
  std::_Exit(128 + number);
}

void dos_exit(int status) {
  if (exit_hook != nullptr) {
    // The hook runs while breaks are still served, because the exiting flag is not yet set.
    exit_hook(status);
  }
  exiting = true;
  dos_exit_cleanup();
  std::fflush(stdout);
  // Only the low byte is kept, so a status of 256 ends as 0.
  std::exit(status & 0xFF);
}
