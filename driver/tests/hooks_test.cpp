/*
 * Checks how the driver's timer, break and Ctrl-C handlers are installed, removed and chained,
 * through the DOS vector calls. A case plants its own handlers where it needs them, installs the
 * hooks, then calls a handler directly as a plain function. All of this happens in the child
 * process of an EXPECT_EXIT, so the verdict comes back as the exit status and the text on stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "driver/driver.h"

namespace {

// Counted in the child process only; the parent's copies stay 0, so a case must test them before
// its _exit.
int timer_chained = 0;
int break_chained = 0;
int ctrl_c_chained = 0;
void previous_timer() { ++timer_chained; }
void previous_break() { ++break_chained; }
void previous_ctrl_c() { ++ctrl_c_chained; }

// Puts recognisable handlers on the three vectors, as if the system's.
void set_previous_vectors() {
  // Must come before install_hooks, since removal is expected to bring back what stood in the
  // vectors at the install.
  dos_set_vector(DOS_INT_TIMER, previous_timer);
  dos_set_vector(DOS_INT_BREAK, previous_break);
  dos_set_vector(DOS_INT_CTRL_C, previous_ctrl_c);
}

bool previous_vectors_in_place() {
  return dos_get_vector(DOS_INT_TIMER) == previous_timer &&
         dos_get_vector(DOS_INT_BREAK) == previous_break &&
         dos_get_vector(DOS_INT_CTRL_C) == previous_ctrl_c;
}

// Each case runs in a fresh process, so the hooks start never installed.
class DriverHooksDeathTest : public testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child instead of going on from a bare
  // fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DriverHooksDeathTest, RemoveBeforeInstallChangesNothing) {
  EXPECT_EXIT(
      {
        set_previous_vectors();
        remove_hooks();
        _exit(previous_vectors_in_place() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DriverHooksDeathTest, InstallAndRemoveSwapTheVectors) {
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        bool installed = dos_get_vector(DOS_INT_TIMER) == timer_handler &&
                         dos_get_vector(DOS_INT_BREAK) == break_handler &&
                         dos_get_vector(DOS_INT_CTRL_C) == ctrl_c_handler;
        remove_hooks();
        bool restored = previous_vectors_in_place();
        remove_hooks();  // a second removal sets the same vectors again
        _exit(installed && restored && previous_vectors_in_place() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Starts one below the top: the calls take the count from 10918 to 10919, then 0, then 1. At 10919
// the time reads 59994 hundredths, and the wrapping call chains like the others, which makes
// three.
TEST_F(DriverHooksDeathTest, TimerCountsAndWrapsAfter10919) {
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        dos_disable_interrupts();  // no real ticks meanwhile
        tick_count = 10918;
        timer_handler();
        bool at_top = tick_count == 10919 && tick_hundredths() == 59994;
        timer_handler();
        bool wrapped = tick_count == 0 && tick_hundredths() == 0;
        timer_handler();
        _exit(at_top && wrapped && tick_count == 1 && timer_chained == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DriverHooksDeathTest, BreakSetsTheFlagAndChains) {
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        bool clear_before = break_flag == 0;
        break_handler();
        _exit(clear_before && break_flag == 1 && break_chained == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DriverHooksDeathTest, CtrlCEndsTheRun) {
  // No _exit follows the handler: if it returned, the death test would fail. The pattern is
  // anchored, so ^C must be all that stderr holds.
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        ctrl_c_handler();
      },
      testing::ExitedWithCode(1), "^\\^C$");
}

// Receives the exit status 1 and leaves with 41, which is reached only if the nested handler call
// returns.
void ctrl_c_again(int status) {
  ctrl_c_handler();  // ignored: the exit has begun
  _exit(status + 40);
}

TEST_F(DriverHooksDeathTest, ASecondCtrlCDuringTheExitIsIgnored) {
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        dos_set_exit_hook(ctrl_c_again);
        ctrl_c_handler();
      },
      testing::ExitedWithCode(41), "^\\^C$");
}

TEST_F(DriverHooksDeathTest, CtrlCAfterRemovalReturns) {
  // The empty pattern shows that nothing is printed, and the zero count that the earlier handler
  // isn't called either.
  EXPECT_EXIT(
      {
        set_previous_vectors();
        install_hooks();
        remove_hooks();
        ctrl_c_handler();
        _exit(ctrl_c_chained == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST_F(DriverHooksDeathTest, AReinstallArmsCtrlCAgain) {
  EXPECT_EXIT(
      {
        install_hooks();
        remove_hooks();
        install_hooks();
        ctrl_c_handler();
      },
      testing::ExitedWithCode(1), "^\\^C$");
}

}  // namespace
