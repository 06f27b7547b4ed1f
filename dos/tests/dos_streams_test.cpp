/*
 * Drives the platform layer's streams end to end: bytes written through a stream are read back,
 * refused buffers and full devices must show up in return values, and files are examined after a
 * process exit. The tests that create files begin with a ScratchDir and use bare names under it.
 * The exit tests call dos_exit in a child process through EXPECT_EXIT, while the parent then
 * inspects what that child left on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "tests/support/test_support.h"

namespace {

TEST(DosStreams, WriteThenReadByteAndBlock) {
  ScratchDir dir;
  Stream* out = stream_open("F.BIN", "wb");
  ASSERT_NE(out, nullptr);
  // The loop passes through 255, so a byte of 0xFF has to come back as 255 and not be mistaken for
  // STREAM_EOF.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(stream_putc(i & 0xFF, out), i & 0xFF);
  EXPECT_EQ(stream_write("xyz", 1, 3, out), 3u);
  EXPECT_EQ(stream_close(out), 0);

  Stream* in = stream_open("f.bin", "rb");  // found ignoring case
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(stream_length(in), 10003);
  // Stops 10 bytes short of the 10000, so with "xyz" 13 remain: the read of 20 below gets 13, and
  // index 12 is the last of them.
  for (int i = 0; i < 9990; ++i) ASSERT_EQ(stream_getc(in), i & 0xFF);
  uint8_t rest[20];
  EXPECT_EQ(stream_read(rest, 1, 20, in), 13u);  // a short read gives the bytes there are
  EXPECT_EQ(rest[12], 'z');
  EXPECT_EQ(stream_getc(in), STREAM_EOF);
  EXPECT_EQ(stream_error(in), 0);
  stream_close(in);
}

TEST(DosStreams, MissingFileOpensNothingAndIsReported) {
  ScratchDir dir;
  EXPECT_EQ(stream_open("none.pic", "rb"), nullptr);
  testing::internal::CaptureStderr();
  con_report_open_error("none.pic");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "none.pic: No such file or directory\n");
}

TEST(DosStreams, BufferFromTheHeapIsRefusedUnderTheCap) {
  ScratchDir dir;
  SeamGuard seam;
  Stream* out = stream_open("f", "wb");
  ASSERT_NE(out, nullptr);
  dos_cap_heap(700);
  // One byte over the cap of 700 is refused, while exactly 700 fits and leaves no free block.
  EXPECT_NE(stream_set_buffer(out, nullptr, STREAM_FULL, 701), 0);
  EXPECT_EQ(stream_set_buffer(out, nullptr, STREAM_FULL, 700), 0);
  EXPECT_EQ(out->size, 700u);
  EXPECT_EQ(heap_largest_block(), 0u);
  // The old buffer goes back before the new one is taken.
  EXPECT_EQ(stream_set_buffer(out, nullptr, STREAM_FULL, 650), 0);
  // The refused request counts too: 701, 700 and 650 make three.
  EXPECT_EQ(dos_calls(DosService::stream_buffer), 3u);
  EXPECT_EQ(stream_write("abc", 1, 3, out), 3u);
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(heap_largest_block(), 700u);
  EXPECT_EQ(read_bytes("f"), (Bytes{'a', 'b', 'c'}));
}

TEST(DosStreams, FullDiskSetsTheErrorIndicator) {
  Stream* out = stream_open("/dev/full", "r+b");
  ASSERT_NE(out, nullptr);
  // Without a buffer the failure shows at the putc itself, not at a later flush.
  ASSERT_EQ(stream_set_buffer(out, nullptr, STREAM_UNBUFFERED, 0), 0);
  EXPECT_EQ(stream_putc('a', out), STREAM_EOF);
  EXPECT_NE(stream_error(out), 0);
  stream_close(out);
  out = stream_open("/dev/full", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_putc('a', out), 'a');  // buffered: the failure shows on flush
  EXPECT_NE(stream_close(out), 0);
}

TEST(DosStreams, ExitFlushesOpenStreams) {
  ScratchDir dir;
  EXPECT_EXIT(
      {
        Stream* out = stream_open("f", "wb");
        stream_putc('q', out);
        dos_exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_bytes("f"), Bytes{'q'});
}

TEST(DosStreams, UnfinishedFilesGoAtTheExit) {
  ScratchDir dir;
  write_bytes("HALF.ST", {1});
  write_bytes("done.st", {2});
  EXPECT_EXIT(
      {
        dos_register_output("half.st");  // found ignoring case, as every name is
        dos_register_output("done.st");
        dos_commit_output("done.st");
        dos_exit(1);
      },
      testing::ExitedWithCode(1), "");
  // The registered but uncommitted file is gone after the exit; the committed one stays.
  EXPECT_FALSE(file_exists("HALF.ST"));
  EXPECT_TRUE(file_exists("done.st"));
}

}  // namespace
