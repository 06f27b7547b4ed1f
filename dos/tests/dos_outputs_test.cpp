/*
 * Checks how files created through the DOS layer reach their final names: an old file keeps its
 * contents until the new one is closed or, when registered as an output, committed, and no stray
 * file is left in the directory. start_output leaves an output open after its write; the tests
 * then close it and commit, delete or end the run, and compare contents and directory listings.
 * Endings of the run are tested in child processes, which work in the same scratch directory, so
 * the parent can look at what they left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "tests/support/test_support.h"

namespace {

// directory_iterator gives no fixed order, so names are sorted to compare. Names beginning with a
// dot are in the list too, so a leftover temporary file would show.
std::vector<std::string> listing(const std::string& directory = ".") {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// 0 stands for a file that cannot be examined, so a missing file fails the comparison.
unsigned permissions(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 ? status.st_mode & 0777 : 0;
}

// Creates name, registers it and writes text: an output up to its close.
uint16_t start_output(const char* name, const std::string& text) {
  uint16_t handle = 0;
  EXPECT_EQ(dos_create(name, 0, &handle), DOS_OK);
  dos_register_output(name);
  uint16_t done = 0;
  EXPECT_EQ(dos_write(handle, text.data(), static_cast<uint16_t>(text.size()), &done), DOS_OK);
  return handle;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DosOutputs, AnOutputReplacesTheOldFileOnlyWhenKept) {
  ScratchDir dir;
  write_bytes("out.st", bytes_of("old"));
  // Set so that the check below shows the replacement keeping the old file's permissions.
  chmod("out.st", 0640);
  uint16_t handle = start_output("OUT.ST", "new");
  EXPECT_EQ(read_bytes("out.st"), bytes_of("old"));
  ASSERT_EQ(dos_close(handle), DOS_OK);
  EXPECT_EQ(read_bytes("out.st"), bytes_of("old"));
  EXPECT_EQ(dos_commit_output("OUT.ST"), DOS_OK);
  EXPECT_EQ(read_bytes("out.st"), bytes_of("new"));
  EXPECT_EQ(permissions("out.st"), 0640u);
  EXPECT_EQ(listing(), Names{"out.st"});

  // For a new file the umask decides: 0666 without the bits of 027 is 0640.
  mode_t previous = umask(027);
  ASSERT_EQ(dos_close(start_output("fresh.st", "x")), DOS_OK);
  EXPECT_EQ(dos_commit_output("fresh.st"), DOS_OK);
  umask(previous);
  EXPECT_EQ(permissions("fresh.st"), 0640u);
}

TEST(DosOutputs, AFailureBeforeTheRenameKeepsTheOldFile) {
  ScratchDir dir;
  SeamGuard seam;
  struct Case {
    const char* name;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"the writer deletes its output", [] { EXPECT_EQ(dos_delete("out.st"), DOS_OK); }},
      {"the rename step fails",
       [] {
         // The seam fails the next commit, the first after this request.
         dos_fail_call(DosService::commit, 1, DOS_ACCESS_DENIED);
         EXPECT_EQ(dos_commit_output("out.st"), DOS_ACCESS_DENIED);
       }},
      {"the run ends first", [] { EXPECT_EXIT(dos_exit(1), testing::ExitedWithCode(1), ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes("out.st", bytes_of("old"));
    ASSERT_EQ(dos_close(start_output("out.st", "partial")), DOS_OK);
    c.fail();
    EXPECT_EQ(read_bytes("out.st"), bytes_of("old"));
    EXPECT_EQ(listing(), Names{"out.st"});
  }
}

TEST(DosOutputs, ANameRefusedForReplacingIsNeverReplaced) {
  ScratchDir dir;
  dos_refuse_replace("taken.st");
  ASSERT_EQ(dos_close(start_output("taken.st", "ours")), DOS_OK);
  write_bytes("taken.st", bytes_of("another run's"));
  EXPECT_EQ(dos_commit_output("taken.st"), DOS_FILE_EXISTS);
  // Removes the output being held back, not the file of that name, which the next line finds
  // unchanged.
  EXPECT_EQ(dos_delete("taken.st"), DOS_OK);  // the writer's cleanup after the failed keep
  EXPECT_EQ(read_bytes("taken.st"), bytes_of("another run's"));
  EXPECT_EQ(listing(), Names{"taken.st"});

  // The refusal takes effect when a file of the name exists at the commit; here none has appeared.
  dos_refuse_replace("new.st");
  ASSERT_EQ(dos_close(start_output("new.st", "ours")), DOS_OK);
  EXPECT_EQ(dos_commit_output("new.st"), DOS_OK);
  EXPECT_EQ(read_bytes("new.st"), bytes_of("ours"));

  // Refused by one spelling, written by another: a file that has since come
  // to match both stays.
  dos_refuse_replace("Late.st");
  write_bytes("LATE.ST", bytes_of("another run's"));
  ASSERT_EQ(dos_close(start_output("late.st", "ours")), DOS_OK);
  EXPECT_EQ(dos_commit_output("late.st"), DOS_FILE_EXISTS);
  EXPECT_EQ(read_bytes("LATE.ST"), bytes_of("another run's"));
}

TEST(DosOutputs, ASymbolicLinkIsWrittenThrough) {
  ScratchDir dir;
  std::filesystem::create_directory("real");
  write_bytes("real/t.st", bytes_of("old"));
  ASSERT_EQ(symlink("real/t.st", "link.st"), 0);
  ASSERT_EQ(symlink("link.st", "chain.st"), 0);
  ASSERT_EQ(symlink("real/none.st", "dangling.st"), 0);
  struct Case {
    const char* name;
    const char* target;
  };
  const Case cases[] = {{"LINK.ST", "real/t.st"}, {"chain.st", "real/t.st"}, {"dangling.st", "real/none.st"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The link's own name is the text, so the two cases that reach real/t.st cannot pass on each
    // other's contents.
    uint16_t handle = start_output(c.name, c.name);
    ASSERT_EQ(dos_close(handle), DOS_OK);
    EXPECT_EQ(dos_commit_output(c.name), DOS_OK);
    EXPECT_EQ(read_bytes(c.target), bytes_of(c.name));
  }
  EXPECT_TRUE(std::filesystem::is_symlink("link.st"));
  EXPECT_TRUE(std::filesystem::is_symlink("dangling.st"));
  // The links are still there, and neither directory holds another file.
  EXPECT_EQ(listing(), (Names{"chain.st", "dangling.st", "link.st", "real"}));
  EXPECT_EQ(listing("real"), (Names{"none.st", "t.st"}));
}

TEST(DosOutputs, PlainCreatesAppearAtTheirClose) {
  ScratchDir dir;
  write_bytes("plain.bin", bytes_of("old"));
  uint16_t handle = 0;
  ASSERT_EQ(dos_create("plain.bin", 0, &handle), DOS_OK);
  uint16_t done = 0;
  dos_write(handle, "new", 3, &done);
  EXPECT_EQ(read_bytes("plain.bin"), bytes_of("old"));
  ASSERT_EQ(dos_close(handle), DOS_OK);
  EXPECT_EQ(read_bytes("plain.bin"), bytes_of("new"));

  // A keep before the close, and the handle still writes the same file.
  handle = start_output("early.st", "ab");
  EXPECT_EQ(dos_commit_output("early.st"), DOS_OK);
  dos_write(handle, "c", 1, &done);
  ASSERT_EQ(dos_close(handle), DOS_OK);
  EXPECT_EQ(read_bytes("early.st"), bytes_of("abc"));

  // Devices are written where they are; a directory is refused.
  ASSERT_EQ(dos_create("/dev/null", 0, &handle), DOS_OK);
  EXPECT_EQ(dos_close(handle), DOS_OK);
  std::filesystem::create_directory("d");
  EXPECT_EQ(dos_create("d", 0, &handle), DOS_ACCESS_DENIED);
  EXPECT_EQ(listing(), (Names{"d", "early.st", "plain.bin"}));
  // rfind at position 0 tests for a prefix: a temporary file named after null must not appear in
  // /dev.
  for (const std::string& name : listing("/dev")) EXPECT_NE(name.rfind(".null.", 0), 0u) << name;
}

TEST(DosOutputs, EndingSignalsRemoveTheUnfinishedOutputAndEndByTheSignal) {
  ScratchDir dir;
  // KilledBySignal lets the parent see the signal itself as the cause of the end, not an exit
  // code; _exit(0) is reached if the break check returns, and fails the test.
  for (int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    write_bytes("out.st", bytes_of("old"));
    EXPECT_EXIT(
        {
          start_output("out.st", "partial");
          raise(number);  // only noted: the break check ends the run
          dos_break_check();
          _exit(0);
        },
        testing::KilledBySignal(number), "");
    EXPECT_EQ(read_bytes("out.st"), bytes_of("old"));
    EXPECT_EQ(listing(), Names{"out.st"});
  }
}

// With its read end closed, the pipe raises SIGPIPE on a write, which by default kills the
// process. Exit code 0 shows that the run outlives the lost console. fflush pushes out what stdout
// still holds, since _exit does not, and code 2 marks a failed setup.
TEST(DosOutputs, AConsoleNobodyReadsIsDropped) {
  EXPECT_EXIT(
      {
        dos_start();
        int ends[2];
        if (pipe(ends) != 0) _exit(2);
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        con_out("nobody reads this\n");
        fflush(stdout);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
