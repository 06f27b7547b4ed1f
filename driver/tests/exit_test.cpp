/*
 * Checks the status and message of each way to end a run, and that the interrupt vectors are
 * restored before the process goes. The exit functions end the process, so they run in death
 * tests, where a child process exits and its error output is matched.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "driver/driver.h"

namespace {

TEST(DriverExit, EachEndHasItsStatus) {
  EXPECT_EQ(exit_status(RunEnd::done), 0);
  EXPECT_EQ(exit_status(RunEnd::usage), 255);
  EXPECT_EQ(exit_status(RunEnd::failure), 1);
}

TEST(DriverExitDeathTest, PrintsTheMessageAndEndsWithTheStatusOfItsEnd) {
  EXPECT_EXIT(exit_msg(RunEnd::done, "\nDone.\n"), testing::ExitedWithCode(0), "^\nDone.\n$");
  EXPECT_EXIT(exit_msg(RunEnd::failure, "could not save output file %s.\n", "a.st"), testing::ExitedWithCode(1),
              "^could not save output file a\\.st\\.\n$");
  // A failure whose text starts as the done message's does is still a failure.
  EXPECT_EXIT(exit_formatted(RunEnd::failure, "\nDone.\n"), testing::ExitedWithCode(1), "^\nDone.\n$");
  EXPECT_EXIT(exit_formatted(RunEnd::usage, ""), testing::ExitedWithCode(255), "^$");
  EXPECT_EXIT(exit_ctrl_c(), testing::ExitedWithCode(1), "^\\^C$");
}

// Reports from the child through its exit status: 40 plus the run's status when none of the three
// handlers is still in place, 99 otherwise. A failure's 1 therefore arrives as 41.
void report_vectors_at_exit(int status) {
  bool restored = dos_get_vector(DOS_INT_TIMER) != timer_handler &&
                  dos_get_vector(DOS_INT_BREAK) != break_handler &&
                  dos_get_vector(DOS_INT_CTRL_C) != ctrl_c_handler;
  _exit(restored ? 40 + status : 99);
}

TEST(DriverExitDeathTest, TheHooksAreGoneBeforeTheProcessEnds) {
  EXPECT_EXIT(
      {
        install_hooks();
        dos_set_exit_hook(report_vectors_at_exit);
        exit_msg(RunEnd::failure, "^C");
      },
      testing::ExitedWithCode(41), "^\\^C$");
}

}  // namespace
