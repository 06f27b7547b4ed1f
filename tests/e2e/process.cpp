/*
 * Runs a program under test as a child and gathers its output and how it ended. Child spawns it
 * over three pipes; pump polls the two output pipes and appends what arrives to the texts. Both
 * wait_for and finish are built on pump, so text read while waiting still shows up in the outcome.
 * The child sees the end of its input only after close_input. finish reaps the process and clears
 * pid_, which leaves the destructor nothing but descriptors to close. run_in_terminal goes a
 * separate way, with a forked child on a pseudo-terminal.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <utmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

// The steady clock keeps deadlines in place when the wall clock is set; only the difference
// between two results means anything.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void make_pipe(int ends[2]) {
  // Close-on-exec keeps the parent's pipe ends out of the child: holding the write end of its own
  // input, it would never see that input end. The dup2 actions clear the flag on descriptors 0 to
  // 2.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::abort();
  }
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv) {
  // A child that exits before reading its input must not take us with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  // Ignored signals stay ignored across exec, so the SIGPIPE setting above would reach the child
  // without this reset.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop the child's ends: while it held out[1] or err[1], pump would never read
  // an end of stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_fd(&in_);
  close_fd(&out_);
  close_fd(&err_);
}

void Child::write_input(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(in_, text.data() + done, text.size() - done);
    if (wrote <= 0) return;  // the child is gone; what it read is what counts
    done += static_cast<size_t>(wrote);
  }
}

void Child::close_input() { close_fd(&in_); }

bool Child::pump(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  int ready = poll(fds, 2, timeout_ms);
  if (ready < 0 && errno != EINTR) return false;
  int* ends[2] = {&out_, &err_};
  std::string* texts[2] = {&out_text_, &err_text_};
  for (int i = 0; i < 2; ++i) {
    // poll skips a negative descriptor, and after a timeout or EINTR revents is still 0. A hang-up
    // alone sets revents too; the read then gives 0 and closes that end.
    if (*ends[i] < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t got = ::read(*ends[i], buffer, sizeof buffer);
    if (got > 0) texts[i]->append(buffer, static_cast<size_t>(got));
    else close_fd(ends[i]);
  }
  return out_ >= 0 || err_ >= 0;
}

bool Child::wait_for(const std::string* stream, const std::string& text, int timeout_ms) {
  double deadline = now_seconds() + timeout_ms / 1000.0;
  while (stream->find(text) == std::string::npos) {
    double left = deadline - now_seconds();
    // The extra millisecond rounds up: 0.4 ms left would otherwise become a poll of 0 and spin
    // until the deadline.
    if (left <= 0 || !pump(static_cast<int>(left * 1000) + 1)) {
      return stream->find(text) != std::string::npos;
    }
  }
  return true;
}

bool Child::wait_for_err(const std::string& text, int timeout_ms) {
  return wait_for(&err_text_, text, timeout_ms);
}

bool Child::wait_for_out(const std::string& text, int timeout_ms) {
  return wait_for(&out_text_, text, timeout_ms);
}

void Child::signal(int number) {
  if (pid_ > 0) kill(pid_, number);
  signalled_at_ = now_seconds();
}

Outcome Child::finish(int timeout_ms) {
  double deadline = now_seconds() + timeout_ms / 1000.0;
  while (now_seconds() < deadline && pump(100)) {
  }
  Outcome outcome;
  if (pid_ > 0) {
    int status = 0;
    if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);  // still running at the deadline
    waitpid(pid_, &status, 0);
    // Cleared so that neither the destructor nor signal can hit a later process that was given the
    // same number.
    pid_ = -1;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  }
  if (signalled_at_ > 0) outcome.seconds_after_last_signal = now_seconds() - signalled_at_;
  outcome.out = out_text_;
  outcome.err = err_text_;
  return outcome;
}

Outcome run_program(const std::vector<std::string>& argv, const std::string& input) {
  Child child(argv);
  child.write_input(input);
  child.close_input();
  return child.finish();
}

TerminalOutcome run_in_terminal(const std::vector<std::string>& argv) {
  TerminalOutcome outcome;
  int terminal = -1, side = -1;
  if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) return outcome;
  // Bytes as the program writes them ("\n", not "\r\n").
  termios modes{};
  if (tcgetattr(side, &modes) == 0) {
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(side, TCSANOW, &modes);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(terminal);
    if (login_tty(side) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this side open, the read below would go on waiting after the child had
  // exited.
  close(side);
  if (pid < 0) {
    close(terminal);
    return outcome;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0) outcome.screen_bytes.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed its side
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}
