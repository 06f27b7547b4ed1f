// Ctrl-C (SIGINT) and Ctrl-Break (SIGQUIT) sent to the running program.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/e2e.h"

namespace {

const char question[] = "Output file cat.st already exists.\nOK to overwrite? (Y/N): ";

struct BreakCase {
  const char* name;
  std::vector<int> signals;
};

TEST(DriverE2eBreak, AtTheOverwriteQuestion) {
  ScratchDir scratch;
  write_v2("cat.pic", 16, 2);
  const BreakCase cases[] = {
      {"Ctrl-C", {SIGINT}},
      {"Ctrl-C twice", {SIGINT, SIGINT}},
      {"Ctrl-Break", {SIGQUIT}},
      {"Ctrl-Break then Ctrl-C", {SIGQUIT, SIGINT}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes("cat.st", Bytes{7});
    Child child(vmconvrt_argv({"cat.pic"}));
    ASSERT_TRUE(child.wait_for_err(question, 10000));
    for (int number : c.signals) child.signal(number);
    Outcome outcome = child.finish();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, std::string(question) + "^C");
    EXPECT_EQ(outcome.out, "cat.pic is a Vellumark 2.x file.\n");
    EXPECT_LT(outcome.seconds_after_last_signal, 2.0);
    EXPECT_EQ(read_bytes("cat.st"), Bytes{7});
  }
}

// Long enough that a signal sent at its first progress lines finds it busy.
class DriverE2eBreakLong : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    // 192 M pixels: the /r route takes about 0.1 s of them, time enough for
    // a signal sent at the first block of progress lines on a busy machine.
    vmgen({"v2", "big.pic", "16000", "12000", "--drawing"});
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static ScratchDir* scratch_;
};
ScratchDir* DriverE2eBreakLong::scratch_ = nullptr;

TEST_F(DriverE2eBreakLong, InTheMiddleOfAConversion) {
  const BreakCase cases[] = {
      {"Ctrl-C", {SIGINT}},
      {"Ctrl-C twice", {SIGINT, SIGINT}},
      {"Ctrl-Break", {SIGQUIT}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(vmconvrt_argv({"big.pic", "big.st", "/r"}));
    // The standard output is a pipe, so progress comes in blocks.
    ASSERT_TRUE(child.wait_for_out("converting: ", 20000));
    for (int number : c.signals) child.signal(number);
    Outcome outcome = child.finish();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "^C");
    EXPECT_EQ(outcome.out.find("converting: 100%"), std::string::npos);
    EXPECT_LT(outcome.seconds_after_last_signal, 2.0);
  }
}

}  // namespace
