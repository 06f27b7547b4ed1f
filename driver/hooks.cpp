// Handlers on the timer tick, Ctrl-Break and Ctrl-C vectors for the length
// of a run.
#include <cstdint>

#include "dos/dos.h"
#include "driver/exit.h"

volatile uint16_t tick_count = 0;
volatile uint16_t break_flag = 0;

namespace {
constexpr uint16_t TICK_WRAP = 10919;  // about 600 seconds of ticks

DosVector saved_timer = nullptr;
DosVector saved_break = nullptr;
DosVector saved_ctrl_c = nullptr;
// 1 once a Ctrl-C has begun the exit or the hooks are gone.
volatile uint16_t ctrl_c_latch = 0;
uint16_t installed = 0;
}  // namespace

void install_hooks() {
  dos_disable_interrupts();
  installed = 1;
  ctrl_c_latch = 0;
  saved_timer = dos_get_vector(DOS_INT_TIMER);
  dos_set_vector(DOS_INT_TIMER, timer_handler);
  saved_break = dos_get_vector(DOS_INT_BREAK);
  dos_set_vector(DOS_INT_BREAK, break_handler);
  saved_ctrl_c = dos_get_vector(DOS_INT_CTRL_C);
  dos_set_vector(DOS_INT_CTRL_C, ctrl_c_handler);
  dos_enable_interrupts();
}

void remove_hooks() {
  if (installed == 0) return;
  dos_disable_interrupts();
  ctrl_c_latch = 1;
  dos_set_vector(DOS_INT_TIMER, saved_timer);
  dos_set_vector(DOS_INT_BREAK, saved_break);
  dos_set_vector(DOS_INT_CTRL_C, saved_ctrl_c);
  dos_enable_interrupts();
}

void timer_handler() {
  dos_enable_interrupts();
  uint16_t next = static_cast<uint16_t>(tick_count + 1);
  tick_count = next > TICK_WRAP ? 0 : next;
  dos_chain(saved_timer);
}

void break_handler() {
  break_flag = 1;
  // The system's handler marks the break; it comes back as a Ctrl-C.
  dos_chain(saved_break);
}

void ctrl_c_handler() {
  if (ctrl_c_latch != 0) return;
  ctrl_c_latch = 1;
  exit_ctrl_c();
}

uint16_t tick_hundredths() {
  return static_cast<uint16_t>(static_cast<uint32_t>(tick_count) * 1000u / 182u);
}

