/*
 * Holds the checked file routines to their result codes, their console texts and their rule about
 * who closes a handle after a failure. The tests provoke real failures or arm one through the DOS
 * seam, capture stderr around the call and compare both code and text. DOS error e is expected
 * back as -(e + 16). A fault is armed after the set-up and just before the routine under test, so
 * that the set-up does not use it up. The seam's counters and faults are shared state, which
 * SeamGuard and dos_reset_seam keep apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "fileio/fileio_internal.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::string kCannotRead = "Cannot Read File\nBad Disk or Bad File";
const std::string kAccessPrompt = "Unable to Access File.\nTry Again ? (null)";

// A file of `size` bytes 0, 1, 2, ... opened for reading.
uint16_t open_fixture(const char* name, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  write_bytes(name, bytes);
  uint16_t handle = 0;
  // EXPECT rather than ASSERT: a fatal assertion needs a void function, and this one returns the
  // handle.
  EXPECT_EQ(dos_open(name, 0, &handle), DOS_OK);
  return handle;
}

// A second close fails exactly when the routine closed the handle itself.
bool still_open(uint16_t handle) { return dos_close(handle) == DOS_OK; }

TEST(FileMessages, ConsoleRoutinesPrintTheRowsAsStored) {
  CaptureStderr();
  // 0 is the answer "no", which is why the callers of the prompt do not try again.
  EXPECT_EQ(ask_user(4, "pic.st"), 0);
  EXPECT_EQ(GetCapturedStderr(), "Unable to Find File.\nTry Again ? pic.st");
  CaptureStderr();
  // A null name is printed as "(null)"; the prompts after a failed read or write have this form,
  // since those routines know only a handle.
  EXPECT_EQ(ask_user(1, nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(), kAccessPrompt);
  CaptureStderr();
  EXPECT_EQ(show_file_error(9), 1);
  EXPECT_EQ(report_no_memory(), 0);
  EXPECT_EQ(show_message(MSG_FORMAT_NOT_RECOGNIZED), 1);
  // The three texts run together because the routines add no line break.
  EXPECT_EQ(GetCapturedStderr(),
            "File Limit ReachedNo Memory\nReturning to DOSFile Format Not Recognized");
}

TEST(FileCreate, MakesOrTruncatesAFileSilently) {
  ScratchDir dir;
  SeamGuard seam;
  write_bytes("old.st", Bytes(10, 7));
  CaptureStderr();
  // The upper-case name must reach old.st, and the ten old bytes must go: three bytes are left at
  // the end.
  int16_t handle = file_create("OLD.ST", FILE_DEFAULT_MODE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(file_write_far(static_cast<uint16_t>(handle), "abc", 3), 0);
  // still_open also closes the handle, so it is asked once, after the last write.
  EXPECT_TRUE(still_open(static_cast<uint16_t>(handle)));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(read_bytes("old.st"), Bytes({'a', 'b', 'c'}));
}

// A missing path and a denied access put the prompt with the name; too many open files gives a
// plain message without it.
TEST(FileCreate, FailuresPromptOrReport) {
  ScratchDir dir;
  SeamGuard seam;
  struct Case {
    uint16_t injected;  // 0: the real missing directory
    int16_t expected;
    std::string message;
  };
  // The codes follow from the DOS errors: path not found is 3, so -(3 + 16) = -19; access denied
  // is 5 and gives -21; too many files is 4 and gives -20.
  const Case cases[] = {
      {0, -19, "Unable to Create File.\nTry Again ? nodir\\out.st"},
      {DOS_ACCESS_DENIED, -21, "Unable to Create File.\nTry Again ? nodir\\out.st"},
      {DOS_TOO_MANY_FILES, -20, "Cannot Create File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Starts the row with fresh counts; without it the check for a single create call would also
    // count the rows before.
    dos_reset_seam();
    if (c.injected != 0) dos_fail_call(DosService::create, 1, c.injected);
    CaptureStderr();
    EXPECT_EQ(file_create("nodir\\out.st", FILE_DEFAULT_MODE), c.expected);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(dos_calls(DosService::create), 1u) << "the answer is no: no retry";
  }
}

TEST(FileOpen, OpensForReadingWithTheLowByteOfTheMode) {
  ScratchDir dir;
  write_bytes("in.st", Bytes{9, 8});
  // The mode is 0x8000; its low byte is 0, which DOS takes as read only. The refused write below
  // proves it.
  int16_t handle = file_open("IN.ST", FILE_DEFAULT_MODE);
  ASSERT_GE(handle, 0);
  uint8_t buffer[4];
  uint16_t got = 0;
  // Four bytes are asked for and two exist: a short read is a success, and only the count tells.
  EXPECT_EQ(file_read_far(static_cast<uint16_t>(handle), buffer, 4, &got), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(buffer[1], 8);
  uint16_t done = 0;
  EXPECT_NE(dos_write(static_cast<uint16_t>(handle), buffer, 1, &done), DOS_OK) << "read only";
  EXPECT_TRUE(still_open(static_cast<uint16_t>(handle)));
}

TEST(FileOpen, FailuresPromptOrReport) {
  ScratchDir dir;
  SeamGuard seam;
  write_bytes("in.st", Bytes{1});
  struct Case {
    const char* name;
    uint16_t injected;
    int16_t expected;
    std::string message;
  };
  // The first two rows fail for real, with errors 2 and 3 (-18 and -19); the others are injected.
  // A file not found and a denied access share one prompt, while the rest report a row of the
  // message table.
  const Case cases[] = {
      {"missing.st", 0, -18, "Unable to Find File.\nTry Again ? missing.st"},
      {"nodir/in.st", 0, -19, "Bad Path Name"},
      {"in.st", DOS_ACCESS_DENIED, -21, "Unable to Find File.\nTry Again ? in.st"},
      {"in.st", DOS_TOO_MANY_FILES, -20, "File Limit Reached"},
      {"in.st", DOS_INVALID_ACCESS, -28, kCannotRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    dos_reset_seam();
    if (c.injected != 0) dos_fail_call(DosService::open, 1, c.injected);
    CaptureStderr();
    EXPECT_EQ(file_open(c.name, FILE_DEFAULT_MODE), c.expected);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    // One call only: the prompt's "no" must not lead to a second open.
    EXPECT_EQ(dos_calls(DosService::open), 1u);
  }
}

TEST(FileRead, ReadsWhatThereIs) {
  ScratchDir dir;
  uint16_t handle = open_fixture("in.st", 10);
  uint8_t buffer[18] = {};
  // Not a count these reads could give, so the first check fails if the routine leaves it unset.
  uint16_t done = 99;
  EXPECT_EQ(file_read_far(handle, buffer, 4, &done), 0);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(buffer[2], 2);
  // Asks for more than is left: 10 bytes less the 4 already read gives 6.
  EXPECT_EQ(file_read_far(handle, buffer, 18, &done), 0);
  EXPECT_EQ(done, 6) << "what there is, quietly";
  EXPECT_EQ(file_read_far(handle, buffer, 4, &done), 0);
  EXPECT_EQ(done, 0) << "at the end";
  EXPECT_TRUE(still_open(handle));
}

// Read and write failures: the code, the message, and who closes the handle.
struct HandleFault {
  uint16_t error;
  int16_t expected;
  std::string message;
  // True when the failed routine leaves the handle to its caller; false when it has closed it
  // itself.
  bool left_open;
};

// An invalid handle or a denied access leaves the handle open; a general failure (31, so -47)
// closes it. A caller that closes after a failure must allow for both.
TEST(FileRead, FailuresFollowTheClosingRule) {
  ScratchDir dir;
  SeamGuard seam;
  const HandleFault cases[] = {
      {DOS_INVALID_HANDLE, -22, kCannotRead, true},
      {DOS_ACCESS_DENIED, -21, kAccessPrompt, true},
      {DOS_GENERAL_FAILURE, -47, kCannotRead, false},
  };
  for (const HandleFault& c : cases) {
    SCOPED_TRACE(c.error);
    // A new handle for each row, since the last one is closed by then, either by the routine or by
    // still_open.
    uint16_t handle = open_fixture("in.st", 10);
    uint8_t buffer[4];
    uint16_t done = 0;
    // The 1 counts from the arming, not from the start of the test: the rows before have already
    // made reads and nothing resets the seam between them.
    dos_fail_call(DosService::read, 1, c.error);
    CaptureStderr();
    EXPECT_EQ(file_read_far(handle, buffer, 4, &done), c.expected);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(still_open(handle), c.left_open);
  }
}

TEST(FileRead, HandleThatIsNotOpenIsNotClosed) {
  SeamGuard seam;
  uint8_t buffer[4];
  uint16_t done = 0;
  CaptureStderr();
  // Nothing is injected here: handle 4000 was never opened, and DOS error 6 comes back as -22.
  EXPECT_EQ(file_read_far(4000, buffer, 4, &done), -22);
  EXPECT_EQ(GetCapturedStderr(), kCannotRead);
  EXPECT_EQ(dos_calls(DosService::close), 0u);
}

TEST(FileWrite, WritesTheWholeCount) {
  ScratchDir dir;
  int16_t handle = file_create("out.st", FILE_DEFAULT_MODE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(file_write_far(static_cast<uint16_t>(handle), "xy", 2), 0);
  EXPECT_EQ(file_write_far(static_cast<uint16_t>(handle), "z", 1), 0);
  // A count of zero is a success, not a full disk, and leaves the file as it is.
  EXPECT_EQ(file_write_far(static_cast<uint16_t>(handle), "", 0), 0);
  EXPECT_TRUE(still_open(static_cast<uint16_t>(handle)));
  EXPECT_EQ(read_bytes("out.st"), Bytes({'x', 'y', 'z'}));
}

TEST(FileWrite, FailuresFollowTheClosingRule) {
  ScratchDir dir;
  SeamGuard seam;
  const std::string cannot_write = "Cannot Write To File";
  // A short count is no DOS error, so it has its own fixed code and leaves the handle open. Too
  // many files stands here for an error outside the two that leave the handle open.
  const HandleFault cases[] = {
      {0, FILE_DISK_FULL, "No Disk Space To Save File", true},  // 0: a short count
      {DOS_INVALID_HANDLE, -22, cannot_write, true},
      {DOS_ACCESS_DENIED, -21, kAccessPrompt, true},
      {DOS_TOO_MANY_FILES, -20, cannot_write, false},
  };
  for (const HandleFault& c : cases) {
    SCOPED_TRACE(c.message);
    int16_t handle = file_create("out.st", FILE_DEFAULT_MODE);
    ASSERT_GE(handle, 0);
    if (c.error == 0) {
      // The disk takes 5 of the 10 bytes and reports no error; the routine must notice the
      // difference itself.
      dos_short_call(DosService::write, 1, 5);
    } else {
      dos_fail_call(DosService::write, 1, c.error);
    }
    CaptureStderr();
    EXPECT_EQ(file_write_far(static_cast<uint16_t>(handle), "0123456789", 10), c.expected);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(still_open(static_cast<uint16_t>(handle)), c.left_open);
  }
}

}  // namespace
