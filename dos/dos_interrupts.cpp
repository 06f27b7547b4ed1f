// Interrupt vectors. Signals only raise flags; handlers run at break checks,
// in the program's own flow, as DOS serves a break at its next check.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "dos/dos_internal.h"

namespace {

volatile sig_atomic_t ctrl_c_signalled = 0;   // SIGINT
volatile sig_atomic_t break_key_signalled = 0;  // SIGQUIT, the Ctrl-Break key
volatile sig_atomic_t ending_signal = 0;  // SIGTERM or SIGHUP
bool break_marked = false;  // set by the system's Ctrl-Break handler
bool interrupts_enabled = true;
bool delivering_ticks = false;
bool signals_caught = false;

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();
uint64_t ticks_served = 0;

void system_timer() {}
void system_break() { break_marked = true; }
// The system's Ctrl-C exit. Reached only after the program once took over
// breaks, so it ends the run as an unhandled break would.
void system_ctrl_c() { dos_exit(1); }

DosVector vectors[256] = {};

void note_signal(int number) {
  if (number == SIGINT) ctrl_c_signalled = 1;
  else break_key_signalled = 1;
}

void note_ending(int number) {
  ending_signal = number;
  // One that lands just before a blocking call does not interrupt it; the
  // alarm's signal does, so that the run still ends within a second.
  alarm(1);
}

void wake(int) {}

void catch_breaks() {
  if (signals_caught) return;
  signals_caught = true;
  catch_ending_signals();
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a console read returns to serve the break
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
}

DosVector system_vector(uint8_t number) {
  switch (number) {
    case DOS_INT_TIMER: return system_timer;
    case DOS_INT_BREAK: return system_break;
    case DOS_INT_CTRL_C: return system_ctrl_c;
    default: return nullptr;
  }
}

DosVector vector(uint8_t number) {
  DosVector handler = vectors[number];
  return handler != nullptr ? handler : system_vector(number);
}

// About 18.2 ticks a second: 1,193,182 / 65,536 Hz.
uint64_t ticks_elapsed() {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return static_cast<uint64_t>(nanoseconds.count()) / 54925493u;
}

void serve_timer() {
  DosVector handler = vector(DOS_INT_TIMER);
  uint64_t due = ticks_elapsed();
  if (handler == system_timer) {
    ticks_served = due;
    return;
  }
  delivering_ticks = true;
  // A long stall is not caught up tick by tick.
  if (due - ticks_served > 1024) ticks_served = due - 1024;
  while (ticks_served < due && interrupts_enabled) {
    ++ticks_served;
    handler();
  }
  delivering_ticks = false;
}

}  // namespace

void catch_ending_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read or write returns to the break check
  action.sa_handler = wake;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = note_ending;
  for (int number : {SIGTERM, SIGHUP}) {
    struct sigaction inherited;
    sigaction(number, nullptr, &inherited);
    if (inherited.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);  // nohup's choice stands
  }
}

DosVector dos_get_vector(uint8_t number) { return vector(number); }

void dos_set_vector(uint8_t number, DosVector handler) {
  vectors[number] = handler;
  if (number == DOS_INT_CTRL_C && handler != system_ctrl_c) catch_breaks();
}

void dos_disable_interrupts() { interrupts_enabled = false; }
void dos_enable_interrupts() { interrupts_enabled = true; }

void dos_chain(DosVector previous) {
  if (previous != nullptr) previous();
}

void dos_break_check() {
  if (dos_exiting()) return;
  if (ending_signal != 0) end_by_signal(ending_signal);
  if (!interrupts_enabled) return;
  if (!delivering_ticks) serve_timer();
  if (break_key_signalled) {
    break_key_signalled = 0;
    vector(DOS_INT_BREAK)();
  }
  if (ctrl_c_signalled || break_marked) {
    ctrl_c_signalled = 0;
    break_marked = false;
    vector(DOS_INT_CTRL_C)();
  }
}

