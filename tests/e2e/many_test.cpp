// Many pictures in one run (--into=DIR), through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Good pictures of every input kind, two damaged ones, and what a run of its
// own makes of each good one.
class DriverE2eMany : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir("in", 0755), 0);
    ASSERT_EQ(mkdir("single", 0755), 0);
    ASSERT_EQ(mkdir("out", 0755), 0);
    write_v2("in/a.pic", 33, 7);
    write_small_picture("in/b.st");
    ASSERT_EQ(vmconvrt({"in/b.st", "in/c.png"}).exit_code, 0);
    ASSERT_EQ(vmconvrt({"in/b.st", "in/d.gif"}).exit_code, 0);
    ASSERT_EQ(vmconvrt({"in/b.st", "in/e.pcx"}).exit_code, 0);
    write_bytes("in/bad.pic", hex_bytes("EF BE 00 00 00 00 07 02 00 08 00 08 00 00 00 FF 00 00"));
    write_bytes("in/junk.dat", Bytes(40, 'x'));
  }
  ScratchDir scratch;
};

TEST_F(DriverE2eMany, EachPictureAsItsOwnRunWouldAndASummary) {
  const std::vector<std::string> good = {"in/a.pic", "in/b.st", "in/c.png", "in/d.gif", "in/e.pcx"};
  for (const std::string& input : good) ASSERT_EQ(vmconvrt({input, "single/", "--to=png"}).exit_code, 0);
  Outcome outcome = vmconvrt({"--into=out", "--to=png", "in/a.pic", "in/bad.pic", "in/b.st", "in/junk.dat",
                              "in/c.png", "in/d.gif", "in/e.pcx", "in/missing.st"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(names_in("out"), (std::set<std::string>{"a.png", "b.png", "c.png", "d.png", "e.png"}));
  for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
    EXPECT_EQ(read_bytes(std::string("out/") + name), read_bytes(std::string("single/") + name)) << name;
  // Not on a terminal: one line a picture when it ends, naming it, then the summary.
  EXPECT_EQ(outcome.out,
            "in/a.pic -> out/a.png\nin/b.st -> out/b.png\nin/c.png -> out/c.png\nin/d.gif -> out/d.png\n"
            "in/e.pcx -> out/e.png\n");
  EXPECT_EQ(outcome.err,
            "in/bad.pic: unknown compression scheme in file in/bad.pic.\n"
            "in/junk.dat: Could not identify file in/junk.dat.\n"
            "in/missing.st: No such file or directory; Could not open input file.\n"
            "5 converted, 0 skipped, 3 failed.\n");

  Outcome all_good = vmconvrt({"--into=out", "--force", "in/a.pic", "in/c.png"});
  EXPECT_EQ(all_good.exit_code, 0) << all_good.err;
  EXPECT_EQ(all_good.err, "2 converted, 0 skipped, 0 failed.\n");
  EXPECT_TRUE(file_exists("out/a.st"));
  EXPECT_TRUE(file_exists("out/c.st"));
}

TEST_F(DriverE2eMany, ExistingOutputsAskForceOrSkip) {
  write_bytes("out/a.st", Bytes{1});
  write_bytes("out/b.pcc", Bytes{2});
  // The question per picture, a line each: "y" for the first, "n" for the
  // second, which keeps its file as --skip would.
  Outcome asked = vmconvrt({"--into=out", "in/a.pic", "in/b.st"}, "yes\nno\n");
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_NE(read_bytes("out/a.st"), Bytes{1});
  EXPECT_EQ(read_bytes("out/b.pcc"), Bytes{2});
  EXPECT_EQ(asked.out, "in/a.pic -> out/a.st\nin/b.st: out/b.pcc exists; kept.\n");
  EXPECT_EQ(asked.err,
            "Output file out/a.st already exists.\nOK to overwrite? (Y/N): "
            "Output file out/b.pcc already exists.\nOK to overwrite? (Y/N): 1 converted, 1 skipped, 0 failed.\n");

  Outcome skipped = vmconvrt({"--into=out/", "--skip", "in/a.pic", "in/b.st", "in/c.png"});
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_EQ(read_bytes("out/b.pcc"), Bytes{2});
  EXPECT_NE(skipped.out.find("in/b.st: out/b.pcc exists; kept.\n"), std::string::npos);
  EXPECT_EQ(skipped.err, "1 converted, 2 skipped, 0 failed.\n");

  // `yes |` answers every picture.
  Outcome yes = vmconvrt({"--into=out", "in/a.pic", "in/b.st"}, "y\ny\ny\n");
  EXPECT_EQ(yes.exit_code, 0) << yes.err;
  Outcome forced = vmconvrt({"--into=out", "--force", "in/b.st"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_NE(read_bytes("out/b.pcc"), Bytes{2});
  EXPECT_EQ(forced.err.find("OK to overwrite?"), std::string::npos);
}

TEST_F(DriverE2eMany, TwoInputsOfOneBaseNameNeverShareAnOutput) {
  ASSERT_EQ(mkdir("in/more", 0755), 0);
  write_small_picture("in/more/b.st");
  Outcome outcome = vmconvrt({"--into=out", "--force", "in/b.st", "in/more/b.st"});
  EXPECT_EQ(outcome.exit_code, 1);
  ASSERT_EQ(vmconvrt({"in/b.st", "single/"}).exit_code, 0);
  EXPECT_EQ(read_bytes("out/b.pcc"), read_bytes("single/b.pcc"));
  EXPECT_NE(outcome.err.find("out/b.pcc was written by this run from an input of the same name; not overwritten.\n"),
            std::string::npos)
      << outcome.err;
}

TEST_F(DriverE2eMany, AMissingDirectoryEndsTheRunAtOnce) {
  Outcome outcome = vmconvrt({"--into=nowhere", "in/a.pic"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "nowhere is not a directory.\n");
  EXPECT_EQ(outcome.out, "");
}

// Ctrl-C ends the whole run: finished pictures stay, the one under way
// leaves nothing. The second input is a pipe nobody writes, so the run is
// surely in the middle of it when the break comes.
TEST_F(DriverE2eMany, ABreakKeepsFinishedPicturesOnly) {
  ASSERT_EQ(mkfifo("in/wait.pic", 0600), 0);
  Child child(vmconvrt_argv({"--into=out", "in/a.pic", "in/wait.pic", "in/b.st"}));
  ASSERT_TRUE(child.wait_for_out("in/a.pic -> out/a.st\n", 20000));
  child.signal(SIGINT);
  Outcome outcome = child.finish();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.ends_with("^C")) << outcome.err;
  EXPECT_EQ(names_in("out"), std::set<std::string>{"a.st"});
}

// A break at spread points of a run whose second picture takes a while to
// write: whatever is in the folder afterwards is a whole output.
TEST_F(DriverE2eMany, ABreakWhileAPictureIsWrittenLeavesNoPartOfIt) {
  vmgen({"v2", "in/big.pic", "16000", "12000", "--drawing"});
  std::vector<std::string> args = {"--into=single", "--force", "in/a.pic", "in/big.pic", "in/b.st"};
  // The quickest of three runs: a busy machine makes a first run slow, and
  // the breaks come early in a run, so that a quicker one is still caught.
  double seconds = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vmconvrt(args).exit_code, 0);
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  int interrupted = 0;
  for (double fraction : {0.03, 0.1, 0.2, 0.3, 0.45, 0.65, 1.2}) {
    SCOPED_TRACE(fraction);
    std::filesystem::remove_all("out");
    ASSERT_EQ(mkdir("out", 0755), 0);
    args[0] = "--into=out";
    Child child(vmconvrt_argv(args));
    child.wait_for_out("never printed", static_cast<int>(fraction * seconds * 1000));
    child.signal(SIGINT);
    const Outcome outcome = child.finish();
    if (outcome.exit_code != 0) ++interrupted;
    for (const std::string& name : names_in("out")) {
      ASSERT_TRUE(std::filesystem::exists("single/" + name)) << name << " is no output";
      EXPECT_EQ(read_bytes("out/" + name), read_bytes("single/" + name)) << name << " is not whole";
    }
  }
  EXPECT_GE(interrupted, 3) << "too few runs were caught working";
}

}  // namespace
