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

int last_open_errno = ENOENT;
DosExitHook exit_hook = nullptr;
bool exiting = false;

}  // namespace

void dos_start() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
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
  static const bool interactive = isatty(STDOUT_FILENO) != 0;
  if (interactive) std::fflush(stdout);
  dos_break_check();
}

void con_verr(const char* format, va_list arguments) {
  std::vfprintf(stderr, format, arguments);
  dos_break_check();
}

void con_err(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  con_verr(format, arguments);
  va_end(arguments);
}

int con_getchar() {
  std::fflush(stdout);
  for (;;) {
    dos_break_check();
    unsigned char c;
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    if (got == 0) return -1;
    if (errno != EINTR) return -1;
  }
}

void con_report_open_error(const char* name) {
  if (name != nullptr && name[0] != '\0') con_err("%s: %s\n", name, std::strerror(last_open_errno));
  else con_err("%s\n", std::strerror(last_open_errno));
}

void dos_set_exit_hook(DosExitHook hook) { exit_hook = hook; }

void dos_exit_cleanup() {
  streams_close_all();
  outputs_at_exit();
}

void end_by_signal(int number) {
  exiting = true;
  dos_exit_cleanup();
  // The parent learns how the run ended, as if nothing had caught the signal.
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  std::_Exit(128 + number);
}

void dos_exit(int status) {
  if (exit_hook != nullptr) {
    exit_hook(status);
  }
  exiting = true;
  dos_exit_cleanup();
  std::fflush(stdout);
  std::exit(status & 0xFF);
}
