#include <gtest/gtest.h>
#include <unistd.h>

#include "dos/dos.h"
#include "driver/driver.h"

namespace {

TEST(DriverExit, StatusComesFromTheFormatText) {
  struct Case {
    const char* format;
    int status;
  };
  const Case cases[] = {
      {"\nDone.\n", 0},  {"", 255},          {"\n", 255},
      {"\nDone.", 255},  {"\nDone.\n\n", 1}, {"\nDone!\n", 255},
      {"\nDonf.\n", 1},  {"^C", 1},          {"Could not open input file.\n", 1},
      {"\xFF", 1},       {"\x01", 255},      {"Bad path name: %s\n.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(exit_status(c.format), c.status);
  }
}

TEST(DriverExitDeathTest, PrintsTheMessageAndEndsWithItsStatus) {
  EXPECT_EXIT(exit_msg("\nDone.\n"), testing::ExitedWithCode(0), "^\nDone.\n$");
  EXPECT_EXIT(exit_msg("could not save output file %s.\n", "a.st"), testing::ExitedWithCode(1),
              "^could not save output file a\\.st\\.\n$");
  // Formatted output that reads like the done message is still judged by its format.
  EXPECT_EXIT(exit_msg("%s", "\nDone.\n"), testing::ExitedWithCode(1), "^\nDone.\n$");
  EXPECT_EXIT(exit_ctrl_c(), testing::ExitedWithCode(1), "^\\^C$");
}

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
        exit_msg("^C");
      },
      testing::ExitedWithCode(41), "^\\^C$");
}

}  // namespace
