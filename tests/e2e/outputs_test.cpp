// Outputs appear whole or not at all: signals at any point of a run, a
// console nobody reads, parallel runs to one name, a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

using Names = std::set<std::string>;

// Names alone are enough here: a temporary file left behind by a run shows up as an extra name.
Names listing(const std::string& directory = ".") {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The steady clock does not jump when the system time is set, which would spoil the measured
// length of a run.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bash is named outright because PIPESTATUS, used below, is not part of a plain POSIX shell.
Outcome shell(const std::string& command) { return run_program({"/bin/bash", "-c", command}); }

// One large picture each way, with a single run's output to compare with.
class DriverE2eOutputs : public testing::Test {
 protected:
  // Runs once for the suite, since the large pictures take long to make. The tests share these
  // files as inputs and as the outputs to compare with, and so must not change them.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    vmgen({"v2", "big.pic", "16000", "8000", "--drawing"});
    // The quicker of two runs: a busy machine makes a first run slow, and a
    // sweep timed by it would find later runs finished already.
    v2_seconds_ = picture_seconds_ = 1e9;
    for (int round = 0; round < 2; ++round) {
      auto start = std::chrono::steady_clock::now();
      // The "y" answers the overwrite question that the second round meets, when big.st is already
      // there. The conversion below answers the same way and reads the big.st made here.
      ASSERT_EQ(vmconvrt({"big.pic", "big.st"}, "y").exit_code, 0);
      v2_seconds_ = std::min(v2_seconds_, seconds_since(start));
      start = std::chrono::steady_clock::now();
      ASSERT_EQ(vmconvrt({"big.st", "big.pcc"}, "y").exit_code, 0);
      picture_seconds_ = std::min(picture_seconds_, seconds_since(start));
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  // Signals runs of input -> output (in a folder of its own) at spread points
  // of a run's length; each ends with the whole output, the old file, or nothing.
  static void sweep(const std::string& input, const std::string& output, double seconds) {
    const Bytes whole = read_bytes(output);
    const std::string folder = "sweep-" + output;
    std::filesystem::create_directory(folder);
    const Bytes old = {'o', 'l', 'd'};
    int interrupted = 0;
    int run = 0;
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
      for (double fraction : {0.05, 0.25, 0.45, 0.65, 0.85, 1.0, 1.2}) {
        // Seven fractions are an odd number, so the alternation shifts from one signal to the
        // next: at 0.05, run 0 has no old file, run 7 has one and run 14 has none.
        const bool with_old = run++ % 2 == 1;
        SCOPED_TRACE(testing::Message() << strsignal(number) << " at " << fraction
                                        << (with_old ? " over an old file" : ""));
        const std::string target = folder + "/" + output;
        std::filesystem::remove(target);
        if (with_old) write_bytes(target, old);
        Child child(vmconvrt_argv({input, target}));
        // The answer is sent ahead of the wait, so that the run goes on to its work instead of
        // standing at the overwrite question when the signal comes.
        if (with_old) child.write_input("y");
        // The text is never printed, so this serves as a delay: for a run of 2 seconds, the
        // fraction 0.25 gives 500 ms.
        child.wait_for_out("never printed", static_cast<int>(fraction * seconds * 1000));
        child.signal(number);
        Outcome outcome = child.finish();
        // A run may die of the signal itself, or catch it and leave with status 1 after printing
        // ^C; both count as interrupted.
        const bool ended_by_it = outcome.signal == number || (outcome.exit_code == 1 && outcome.err.ends_with("^C"));
        // A Ctrl-C as "Done." is printed meets the system's handler: status 1.
        const bool finished = outcome.err.ends_with("\nDone.\n") && outcome.exit_code >= 0;
        EXPECT_TRUE(ended_by_it || finished) << outcome.exit_code << " " << outcome.err;
        if (ended_by_it) ++interrupted;
        const bool there = file_exists(target);
        // The folder may hold the output or nothing, so a temporary file that outlives the signal
        // fails here.
        EXPECT_EQ(listing(folder), there ? Names{output} : Names{});
        EXPECT_TRUE(there || !with_old) << "the old file is lost";
        if (there) {
          const Bytes left = read_bytes(target);
          // The old bytes may stay only where the run did not finish. The whole new file is
          // accepted even from an interrupted run, as the signal may arrive once the output is in
          // place.
          const bool old_kept = !finished && with_old && left == old;
          EXPECT_TRUE(left == whole || old_kept) << left.size() << " bytes left";
        }
      }
    }
    // Of the 21 runs at least six must have been stopped; otherwise the checks above would have
    // passed on finished runs alone.
    EXPECT_GE(interrupted, 6) << "too few runs were caught working";
  }

  static ScratchDir* scratch_;
  static double v2_seconds_;
  static double picture_seconds_;
};
ScratchDir* DriverE2eOutputs::scratch_ = nullptr;
double DriverE2eOutputs::v2_seconds_ = 0;
double DriverE2eOutputs::picture_seconds_ = 0;

TEST_F(DriverE2eOutputs, SignalsNeverLeaveAPartialPictureFile) { sweep("big.pic", "big.st", v2_seconds_); }

TEST_F(DriverE2eOutputs, SignalsNeverLeaveAPartialPcx) { sweep("big.st", "big.pcc", picture_seconds_); }

TEST_F(DriverE2eOutputs, ConsoleNobodyReadsNeitherStopsNorCorruptsTheRun) {
  const std::string program = VMCONVRT_BIN;
  std::filesystem::create_directory("console");
  // In turn: a reader that leaves after 10 bytes, a closed standard output, and a device on which
  // writes fail for lack of space. PIPESTATUS[0] hands back the converter's status instead of that
  // of head.
  const char* const consoles[] = {"| head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", ">&-", ">/dev/full"};
  for (const char* console : consoles) {
    SCOPED_TRACE(console);
    std::filesystem::remove("console/out.pcc");
    Outcome outcome = shell("'" + program + "' big.st console/out.pcc " + console);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "\nDone.\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two large files.
    EXPECT_TRUE(read_bytes("console/out.pcc") == read_bytes("big.pcc"));
    EXPECT_EQ(listing("console"), Names{"out.pcc"});
  }
}

TEST_F(DriverE2eOutputs, BlockedRunsEndPromptlyBySignal) {
  std::filesystem::create_directory("blocked");
  ASSERT_EQ(mkfifo("blocked/fifo.pic", 0600), 0);
  write_bytes("blocked/old.st", {'o', 'l', 'd'});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* wait_for;  // on the error stream
  };
  const Case cases[] = {
      {"at the overwrite question", {"big.pic", "blocked/old.st"}, "(Y/N): "},
      {"opening a pipe nobody writes", {"blocked/fifo.pic", "blocked/x.st"}, ""},
  };
  for (const Case& c : cases) {
    for (int number : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << strsignal(number));
      Child child(vmconvrt_argv(c.args));
      child.wait_for_err(c.wait_for, 10000);
      // A further pause, again on text that never comes, gives the child time to settle into its
      // blocking call before the signal is sent.
      child.wait_for_err("never printed", 200);
      child.signal(number);
      Outcome outcome = child.finish(5000);
      // Here the run must die of the signal itself; an exit status of its own would not satisfy
      // this.
      EXPECT_EQ(outcome.signal, number);
      EXPECT_LT(outcome.seconds_after_last_signal, 2.0);
      EXPECT_EQ(listing("blocked"), (Names{"fifo.pic", "old.st"}));
      EXPECT_EQ(read_bytes("blocked/old.st"), (Bytes{'o', 'l', 'd'}));
    }
  }
}

TEST(DriverE2eOutputsParallel, TenRunsToOneNameLeaveOnePictureWhole) {
  ScratchDir scratch;
  constexpr int kRuns = 10;
  std::vector<Bytes> singles;
  for (int i = 0; i < kRuns; ++i) {
    const std::string input = "in" + std::to_string(i) + ".pic";
    // The widths differ from run to run, so that the output tells which run wrote it: run 3 has
    // width 3120 and color byte 0x13.
    write_v2(input, static_cast<uint16_t>(3000 + 40 * i), 1500, 2, static_cast<uint8_t>(0x10 + i % 4));
    ASSERT_EQ(vmconvrt({input, "single.st"}).exit_code, 0);
    singles.push_back(read_bytes("single.st"));
    std::filesystem::remove("single.st");
  }
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kRuns; ++i) {
    children.push_back(std::make_unique<Child>(vmconvrt_argv({"in" + std::to_string(i) + ".pic", "out.st"})));
    // With its input closed, a run that finds out.st in place gets no answer to the overwrite
    // question and has to end with status 1.
    children.back()->close_input();
  }
  int done = 0, winner = -1;
  for (int i = 0; i < kRuns; ++i) {
    Outcome outcome = children[i]->finish();
    if (outcome.exit_code == 0) {
      ++done;
      winner = i;
    } else {
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_NE(outcome.err.find("Output file out.st already exists."), std::string::npos) << outcome.err;
    }
  }
  // This has to be an ASSERT: with no run done, winner is still -1 and would index singles on the
  // next line.
  ASSERT_EQ(done, 1) << "only the first run to finish may say Done.";
  EXPECT_EQ(read_bytes("out.st"), singles[winner]) << "not the output of the run that said Done.";
  Names expected = {"out.st"};
  for (int i = 0; i < kRuns; ++i) expected.insert("in" + std::to_string(i) + ".pic");
  EXPECT_EQ(listing(), expected);
}

// A small filesystem of its own; mounting it needs root, as CI has.
class DriverE2eFullDisk : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("small");
    if (mount("vmconvrt-small", "small", "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    }
    // TearDown runs after a skipped SetUp as well, so the flag limits the unmounting to what was
    // really mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // The detaching form works even while something still holds the mount, and it comes before
    // scratch_ is destroyed with the fixture.
    if (mounted_) umount2("small", MNT_DETACH);
  }
  ScratchDir scratch_;
  bool mounted_ = false;
};

TEST_F(DriverE2eFullDisk, AFailedWriteThroughALinkKeepsTheLinkAndItsTarget) {
  // The test relies on 240000 pixels of noise making an output too large for the 64k filesystem,
  // while the old file of 20000 bytes fits.
  vmgen({"picture", "wide.st", "600", "400", "--noise", "7"});
  ASSERT_EQ(symlink("small/t.pcc", "link.pcc"), 0);
  const Bytes old(20000, 'o');
  for (bool with_old : {true, false}) {
    SCOPED_TRACE(with_old ? "over an old file" : "a new file");
    std::filesystem::remove("small/t.pcc");
    if (with_old) write_bytes("small/t.pcc", old);
    Outcome outcome = vmconvrt({"wide.st", "link.pcc"}, "y");
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    // Replacing the link by a regular file beside it, where there is room, would let the write
    // succeed but lose the link.
    EXPECT_TRUE(std::filesystem::is_symlink("link.pcc"));
    EXPECT_EQ(listing("small"), with_old ? Names{"t.pcc"} : Names{});
    EXPECT_TRUE(!with_old || read_bytes("small/t.pcc") == old);
  }
}

}  // namespace
