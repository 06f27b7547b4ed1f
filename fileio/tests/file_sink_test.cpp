// Publishing an output: whole, in place, or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fileio/fileio_internal.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The two formats differ from the texts of the encoders below, so a message shows which step
// failed. The mode matters to stream access only.
OutputFile output(const char* path, FileAccess access) {
  return {path, access, "wb", "could not open output file %s.\n", "could not write it: %s.\n"};
}

// Entries of the scratch directory, hidden ones included.
int entries() {
  int count = 0;
  // Counts regular files alone. An unfinished output left beside its name would raise the count.
  for (const auto& entry : std::filesystem::directory_iterator(".")) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// Runs the tests below once for each way of reaching a file, as both must publish alike.
class PublishAccess : public testing::TestWithParam<FileAccess> {};

TEST_P(PublishAccess, TheFileAppearsWholeAtTheEndWithEveryWriteAndSeek) {
  ScratchDir dir;
  write_bytes("out.bin", Bytes(5, 1));
  const Result result = publish_output(output("out.bin", GetParam()), [](ByteSink* sink) {
    // Until published, the old file stands.
    EXPECT_EQ(read_bytes("out.bin"), Bytes(5, 1));
    // A value the sink could not give here, so sink_tell has to set it.
    uint64_t at = 99;
    // Six bytes put the position at 6. The seek to 1 lets XY replace b and c, and the seek back to
    // 6 appends the mark, giving aXYdef!. Without that second seek the mark would replace d.
    if (!sink_write(sink, "abcdef", 6) || !sink_tell(sink, &at) || at != 6 || !sink_seek(sink, 1) ||
        !sink_write(sink, "XY", 2) || !sink_seek(sink, 6) || !sink_write(sink, "!", 1))
      return fail(Status::io, "sink failed\n");
    return ok();
  });
  EXPECT_FALSE(failed(result)) << result.message;
  EXPECT_EQ(read_bytes("out.bin"), Bytes({'a', 'X', 'Y', 'd', 'e', 'f', '!'}));
  // Only out.bin remains: the working file has taken its name and not stayed beside it.
  EXPECT_EQ(entries(), 1);
}

TEST_P(PublishAccess, AFailedEncoderLeavesTheOldFileAndNothingElse) {
  ScratchDir dir;
  write_bytes("out.bin", Bytes(5, 1));
  // The sink makes its file at the first byte, so the first round fails with nothing to remove and
  // the second with an unfinished file.
  for (bool wrote_first : {false, true}) {
    const Result result = publish_output(output("out.bin", GetParam()), [&](ByteSink* sink) {
      if (wrote_first) sink_write(sink, "abc", 3);
      return fail(Status::format, "no picture\n");
    });
    // The encoder's own message comes through, not one of the two formats of the OutputFile.
    EXPECT_EQ(result.message, "no picture\n");
    EXPECT_EQ(read_bytes("out.bin"), Bytes(5, 1));
    EXPECT_EQ(entries(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, PublishAccess, testing::Values(FileAccess::checked, FileAccess::stream));

// Its message names no path, unlike write_failure, which tells a write that failed during encoding
// from a failure at the close.
Result write_three(ByteSink* sink) {
  return sink_write(sink, "abc", 3) ? ok() : fail(sink_status(sink, Status::io), "could not write it.\n");
}

// The file is made at the first write, so the failure shows up inside the encoder. publish_output
// still gives open_failure in place of the encoder's "could not write it."
TEST(Publish, AFileThatCannotBeMadeGivesTheOpenFailure) {
  ScratchDir dir;
  CaptureStderr();
  Result result = publish_output(output("missing/out.bin", FileAccess::stream), write_three);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(result.message, "could not open output file missing/out.bin.\n");
  CaptureStderr();
  result = publish_output(output("missing/out.bin", FileAccess::checked), write_three);
  // Checked access also speaks on the console; the result is the same as for a stream.
  EXPECT_EQ(GetCapturedStderr(), "Unable to Create File.\nTry Again ? missing/out.bin");
  EXPECT_EQ(result.message, "could not open output file missing/out.bin.\n");
  EXPECT_EQ(result.status, Status::io);
}

TEST(Publish, AFullDiskFailsTheWriteOrTheClose) {
  ScratchDir dir;
  SeamGuard seam;
  // The first write takes 1 of the 3 bytes. With checked access that write happens during
  // encoding, so the encoder sees it fail and its message stands.
  dos_short_call(DosService::write, 1, 1);
  CaptureStderr();
  Result result = publish_output(output("out.bin", FileAccess::checked), write_three);
  EXPECT_EQ(GetCapturedStderr(), "No Disk Space To Save File");
  EXPECT_EQ(result.message, "could not write it.\n");
  EXPECT_FALSE(file_exists("out.bin"));
  // A stream's bytes reach the disk at the close.
  dos_short_call(DosService::write, 1, 1);
  // Three bytes fit in the stream's buffer, so the encoder succeeds and the short write comes only
  // when the stream is flushed. Hence write_failure, with the path.
  result = publish_output(output("out.bin", FileAccess::stream), write_three);
  EXPECT_EQ(result.message, "could not write it: out.bin.\n");
  EXPECT_EQ(entries(), 0);
}

TEST(Publish, AFileThatTookTheNameMeanwhileIsNotReplaced) {
  ScratchDir dir;
  dos_refuse_replace("out.bin");
  const Result result = publish_output(output("out.bin", FileAccess::stream), [](ByteSink* sink) {
    // The other file appears after publishing has begun, so a look at the name beforehand would
    // miss it; the clash has to be found when the output is put in place.
    write_bytes("out.bin", Bytes(2, 9));
    return write_three(sink);
  });
  EXPECT_EQ(result.message, "Output file out.bin already exists.\n");
  // The newcomer keeps its two bytes.
  EXPECT_EQ(read_bytes("out.bin"), Bytes(2, 9));
  dos_exit_cleanup();
}

TEST(ProgramOptions, NoticesAreThePaintProgramsMessages) {
  const CodecOptions options = program_options("p.st");
  EXPECT_STREQ(options.name, "p.st");
  EXPECT_EQ(options.memory, dos_memory());
  CaptureStderr();
  report_notice(options, Notice::cannot_read);
  report_notice(options, Notice::format_not_recognized);
  report_notice(options, Notice::no_memory);
  // The three notices in the order reported, joined without line breaks.
  EXPECT_EQ(GetCapturedStderr(),
            "Cannot Read File\nBad Disk or Bad FileFile Format Not RecognizedNo Memory\nReturning to DOS");
  testing::internal::CaptureStdout();
  // The hook's 0 lets the codec go on. Row 0 of 3 prints (0 + 1) * 100 / 3 = 33.
  EXPECT_FALSE(failed(report_progress(options, 0, 3)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converting: 33%\r");
}

}  // namespace
