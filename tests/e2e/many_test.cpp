// Many pictures in one run (--into=DIR), through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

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
  // Each picture's dialogue in its place, then one summary line.
  EXPECT_NE(outcome.out.find("in/a.pic is a Vellumark 2.x file.\nconverting to out/a.png in PNG format.\n"),
            std::string::npos);
  EXPECT_NE(outcome.err.find("unknown compression scheme in file in/bad.pic.\n"), std::string::npos);
  EXPECT_NE(outcome.err.find("Could not identify file in/junk.dat.\n"), std::string::npos);
  EXPECT_NE(outcome.err.find("in/missing.st: No such file or directory\nCould not open input file.\n"),
            std::string::npos);
  EXPECT_TRUE(outcome.err.ends_with("Could not open input file.\n5 converted, 0 skipped, 3 failed.\n")) << outcome.err;

  Outcome all_good = vmconvrt({"--into=out", "--force", "in/a.pic", "in/c.png"});
  EXPECT_EQ(all_good.exit_code, 0) << all_good.err;
  EXPECT_TRUE(all_good.err.ends_with("2 converted, 0 skipped, 0 failed.\n"));
  EXPECT_TRUE(file_exists("out/a.st"));
  EXPECT_TRUE(file_exists("out/c.st"));
}

TEST_F(DriverE2eMany, ExistingOutputsAskForceOrSkip) {
  write_bytes("out/a.st", Bytes{1});
  write_bytes("out/b.pcc", Bytes{2});
  // The question per picture, a line each: "y" for the first, "n" for the second.
  Outcome asked = vmconvrt({"--into=out", "in/a.pic", "in/b.st"}, "yes\nno\n");
  EXPECT_EQ(asked.exit_code, 1);
  EXPECT_NE(read_bytes("out/a.st"), Bytes{1});
  EXPECT_EQ(read_bytes("out/b.pcc"), Bytes{2});
  EXPECT_NE(asked.err.find("out/b.pcc: access denied.\nPlease choose another output file name.\n"),
            std::string::npos)
      << asked.err;
  EXPECT_TRUE(asked.err.ends_with("1 converted, 0 skipped, 1 failed.\n")) << asked.err;

  Outcome skipped = vmconvrt({"--into=out/", "--skip", "in/a.pic", "in/b.st", "in/c.png"});
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_EQ(read_bytes("out/b.pcc"), Bytes{2});
  EXPECT_NE(skipped.err.find("Output file out/b.pcc already exists; kept.\n"), std::string::npos);
  EXPECT_TRUE(skipped.err.ends_with("1 converted, 2 skipped, 0 failed.\n")) << skipped.err;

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

// Ctrl-C ends the whole run: finished pictures stay, the one being written goes.
TEST_F(DriverE2eMany, ABreakKeepsFinishedPicturesOnly) {
  vmgen({"v2", "in/big.pic", "8000", "8000", "--drawing"});
  Child child(vmconvrt_argv({"--into=out", "in/a.pic", "in/big.pic", "in/b.st"}));
  ASSERT_TRUE(child.wait_for_out("converting to out/big.st", 20000));
  ASSERT_TRUE(child.wait_for_out("converting: 5", 20000));
  child.signal(SIGINT);
  Outcome outcome = child.finish();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.ends_with("^C")) << outcome.err;
  EXPECT_EQ(names_in("out"), std::set<std::string>{"a.st"});
}

}  // namespace
