/*
 * Installs counting handlers in the DOS vectors and checks when signals and timer ticks reach
 * them. Handlers take no arguments, so they report through globals that the tests reset first.
 * Vectors outlive a test, so tests that change them in this process put the old ones back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dos/dos.h"
#include "dos/dos_seam.h"

namespace {

int ticks = 0;
int breaks = 0;
int ctrl_cs = 0;
DosVector previous_break = nullptr;

void count_tick() { ++ticks; }
void count_break() {
  ++breaks;
  dos_chain(previous_break);  // the system's handler turns it into a Ctrl-C
}
void count_ctrl_c() { ++ctrl_cs; }

TEST(DosInterrupts, SystemHandlersAreInPlaceAndVectorsCanBeSet) {
  DosVector timer = dos_get_vector(DOS_INT_TIMER);
  EXPECT_NE(timer, nullptr);
  dos_set_vector(DOS_INT_TIMER, count_tick);
  EXPECT_EQ(dos_get_vector(DOS_INT_TIMER), count_tick);
  dos_set_vector(DOS_INT_TIMER, timer);
  EXPECT_EQ(dos_get_vector(DOS_INT_TIMER), timer);
}

TEST(DosInterrupts, BreaksAreServedAtBreakChecksOnly) {
  DosVector old_break = dos_get_vector(DOS_INT_BREAK);
  DosVector old_ctrl_c = dos_get_vector(DOS_INT_CTRL_C);
  previous_break = old_break;
  dos_set_vector(DOS_INT_BREAK, count_break);
  dos_set_vector(DOS_INT_CTRL_C, count_ctrl_c);
  ctrl_cs = breaks = 0;

  raise(SIGINT);
  EXPECT_EQ(ctrl_cs, 0);  // nothing runs inside the signal
  dos_disable_interrupts();
  dos_break_check();
  EXPECT_EQ(ctrl_cs, 0);
  dos_enable_interrupts();
  // The signal stayed pending through the check made with interrupts off, and is served once here.
  dos_break_check();
  EXPECT_EQ(ctrl_cs, 1);

  raise(SIGQUIT);
  dos_break_check();
  // SIGINT went to Ctrl-C alone; SIGQUIT goes through the break vector, whose handler chains on to
  // Ctrl-C, hence 1 and 2.
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(ctrl_cs, 2);

  dos_set_vector(DOS_INT_BREAK, old_break);
  dos_set_vector(DOS_INT_CTRL_C, old_ctrl_c);
}

TEST(DosInterrupts, TimerTicksAboutEighteenTimesASecond) {
  DosVector old_timer = dos_get_vector(DOS_INT_TIMER);
  // Takes ticks already due, so that they are not counted below.
  dos_break_check();
  dos_set_vector(DOS_INT_TIMER, count_tick);
  ticks = 0;
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(330));
  dos_break_check();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dos_set_vector(DOS_INT_TIMER, old_timer);
  // At 0.33 seconds, 18.2 a second gives 6, so 5 to 8 ticks pass.
  EXPECT_GE(ticks, static_cast<int>(seconds * 18.2) - 1);
  EXPECT_LE(ticks, static_cast<int>(seconds * 18.2) + 2);
}

// The body runs in a child process; reaching _exit(0) would fail the test.
TEST(DosInterrupts, UnhandledCtrlCEndsTheRunOnceBreaksAreTaken) {
  EXPECT_EXIT(
      {
        dos_set_vector(DOS_INT_CTRL_C, count_ctrl_c);
        dos_set_vector(DOS_INT_CTRL_C, nullptr);  // back to the system's
        raise(SIGINT);
        dos_break_check();
        _exit(0);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
