// Input files as byte sources, both ways of reaching them.
#include <gtest/gtest.h>

#include "fileio/fileio_internal.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The values repeat only after 256 bytes, as 7 is odd, so data shifted by less than that does not
// compare equal.
Bytes counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

// Everything a source gives, a byte at a time, from offset on.
Bytes drain(ByteSource* source) {
  Bytes got;
  // source_getc gives -1 at the end and on a failure alike, so a test that must tell them apart
  // looks at failed afterwards.
  for (int c; (c = source_getc(source)) >= 0;) got.push_back(static_cast<uint8_t>(c));
  return got;
}

class FileSourceAccess : public testing::TestWithParam<FileAccess> {};

TEST_P(FileSourceAccess, ReadsSeeksAndTellsAcrossBufferRefills) {
  ScratchDir dir;
  // Well over the 32766 bytes of the largest stream buffer, so reading to the end needs refills.
  const Bytes bytes = counting(100000);
  write_bytes("in.bin", bytes);
  // Compared again after the close, to show that no descriptor stays behind.
  const int before = open_descriptors();
  FileSource file;
  ASSERT_TRUE(file_source_open(&file, "IN.BIN", GetParam()));
  uint8_t first[10];
  ASSERT_EQ(source_read(&file.source, first, 10), 10u);
  EXPECT_EQ(Bytes(first, first + 10), Bytes(bytes.begin(), bytes.begin() + 10));
  EXPECT_EQ(source_tell(&file.source), 10u);
  // More than the 65535 bytes one call of file_read_far can ask for, so checked access has to join
  // several reads. It begins at offset 10, with bytes already buffered, and must end at 70010.
  Bytes large(70000);  // straight to its destination
  ASSERT_EQ(source_read(&file.source, large.data(), large.size()), large.size());
  EXPECT_EQ(large, Bytes(bytes.begin() + 10, bytes.begin() + 70010));
  EXPECT_EQ(source_tell(&file.source), 70010u);
  // A seek forward beyond what has been read; ten bytes are left from here.
  ASSERT_TRUE(source_seek(&file.source, 99990));
  EXPECT_EQ(source_tell(&file.source), 99990u);
  EXPECT_EQ(drain(&file.source), Bytes(bytes.end() - 10, bytes.end()));
  EXPECT_FALSE(file.source.failed);
  // The source has just run to its end. A seek back must make it readable again, and source_tell's
  // bookkeeping must not keep the old buffer's bytes.
  ASSERT_TRUE(source_seek(&file.source, 5));
  EXPECT_EQ(source_getc(&file.source), bytes[5]);
  // A stream knows its file's length; the file routines have no way to ask.
  EXPECT_EQ(source_size(&file.source), GetParam() == FileAccess::stream ? bytes.size() : UINT64_MAX);
  file_source_close(&file);
  EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Both, FileSourceAccess, testing::Values(FileAccess::checked, FileAccess::stream));

// The same FileSource serves both attempts: a failed open leaves nothing that has to be closed
// first.
TEST(FileSource, AMissingFileIsRefusedWithTheFileRoutinesWordsWhenChecked) {
  ScratchDir dir;
  FileSource file;
  CaptureStderr();
  EXPECT_FALSE(file_source_open(&file, "missing.st", FileAccess::stream));
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_FALSE(file_source_open(&file, "missing.st", FileAccess::checked));
  EXPECT_EQ(GetCapturedStderr(), "Unable to Find File.\nTry Again ? missing.st");
}

TEST(FileSource, AFailedReadIsAFailureNotTheEnd) {
  ScratchDir dir;
  SeamGuard seam;
  write_bytes("in.bin", counting(10));
  for (FileAccess access : {FileAccess::checked, FileAccess::stream}) {
    FileSource file;
    ASSERT_TRUE(file_source_open(&file, "in.bin", access));
    // Armed after the open, so that the first read for data is the one that fails.
    dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE);
    CaptureStderr();
    // The same value as at the end of the file; failed on the next line is what marks the
    // difference.
    EXPECT_EQ(source_getc(&file.source), -1);
    EXPECT_TRUE(file.source.failed);
    // Only the checked way speaks, as the file routines did.
    EXPECT_EQ(GetCapturedStderr(), access == FileAccess::checked ? "Cannot Read File\nBad Disk or Bad File" : "");
    // With checked access the read routine has already closed the handle after a general failure,
    // so this close must cope with one that is no longer open.
    file_source_close(&file);
  }
}

Result read_all(ByteSource* source, const CodecOptions&, Image**, ColorMap** map_slot) {
  *map_slot = reinterpret_cast<ColorMap*>(static_cast<uintptr_t>(drain(source).size()));
  return ok();
}

TEST(ReadFile, OpensDecodesClosesOrNamesTheOpenFailure) {
  ScratchDir dir;
  write_bytes("in.bin", counting(321));
  const int before = open_descriptors();
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // The count of 321 shows that the decoder saw the whole file, and the descriptors that read_file
  // closed it again.
  const Result read = read_file("in.bin", FileAccess::stream, "could not open input file %s.\n", read_all,
                                program_options("in.bin"), &image, &map);
  EXPECT_FALSE(failed(read));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(map), 321u);
  EXPECT_EQ(open_descriptors(), before);
  // With no file there is nothing to decode: the message is open_failure with the path filled in,
  // and the status is io.
  const Result missing = read_file("gone.bin", FileAccess::stream, "could not open input file %s.\n", read_all,
                                   program_options("gone.bin"), &image, &map);
  EXPECT_EQ(missing.message, "could not open input file gone.bin.\n");
  EXPECT_EQ(missing.status, Status::io);
}

}  // namespace
