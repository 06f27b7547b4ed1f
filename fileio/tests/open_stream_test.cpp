/*
 * Checks which buffer open_stream settles on when memory is ample, short or absent, what it does
 * when opening fails, and the percentage of the progress line. The seam limits the heap and counts
 * the buffer requests; the size in the stream shows the outcome and the count shows the path of
 * the search. A change to the bisection can therefore break the expected counts even where it
 * finds the same size. The heap must be capped before the open, as the buffer is requested there.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "fileio/fileio_internal.h"
#include "tests/support/test_support.h"

namespace {

// Counts the refused requests too, since the last reset of the seam.
uint32_t buffer_requests() { return dos_calls(DosService::stream_buffer); }

TEST(FileStream, FirstTrialIsTheCapOrAShortInputsLength) {
  ScratchDir dir;
  SeamGuard seam;
  struct Case {
    const char* mode;
    size_t file_bytes;  // written before the open
    uint32_t expected;
  };
  // An input shorter than the cap is asked for by its own length. An empty one gets the full cap,
  // as a length of 0 is no usable size, and so does one of exactly 32766 bytes.
  const Case cases[] = {
      {"wb", 300, 32766},  // writing: the old length does not count
      {"rb", 300, 300},     {"rb", 1, 1},         {"rb", 0, 32766},
      {"rb", 32765, 32765}, {"rb", 32766, 32766}, {"rb", 100000, 32766},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " on " << c.file_bytes << " bytes");
    dos_reset_seam();
    write_bytes("in.bin", Bytes(c.file_bytes, 0x41));
    Stream* stream = open_stream("in.bin", c.mode);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size, c.expected);
    // One request: a first trial that is granted ends the matter without a search.
    EXPECT_EQ(buffer_requests(), 1u);
    EXPECT_EQ(stream_close(stream), 0);
  }
}

TEST(FileStream, BisectionFindsTheLargestGrantedSize) {
  ScratchDir dir;
  SeamGuard seam;
  struct Case {
    uint32_t heap;
    uint32_t expected;
    uint32_t requests;
  };
  // With a heap of 513 the search closes in from 32766: 515 is refused, 513 granted, 514 refused,
  // and 513 asked for again. The search ends on a granted request, so that size is the one in
  // force. With 514 the trial of 514 is granted at a gap of 2 and ends it one request sooner.
  const Case cases[] = {
      {700, 700, 16},  // 32766, then 16639 ... 637 granted, 700, 731 ... 701, 700
      {32765, 32765, 16}, {20000, 20000, 17}, {514, 514, 16}, {513, 513, 17}, {512, 512, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "heap of " << c.heap);
    dos_reset_seam();
    dos_cap_heap(c.heap);
    Stream* stream = open_stream("out.bin", "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size, c.expected);
    EXPECT_EQ(buffer_requests(), c.requests);
    EXPECT_EQ(stream_close(stream), 0);
  }
}

TEST(FileStream, ShortMemoryKeepsTheRunTimesOwnBuffering) {
  ScratchDir dir;
  SeamGuard seam;
  write_bytes("small.bin", Bytes{1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    const char* mode;
    uint32_t heap;
    uint32_t requests;
  };
  // With 511 or 0 the trials sink to 512, the lower bound; its refusal ends the search after 16
  // requests. The five-byte input asks for 5, is refused with 4 at hand, and is not searched at
  // all, since 5 is below the smallest trial.
  const Case cases[] = {
      {"out.bin", "wb", 511, 16},   // ends with 512 refused
      {"out.bin", "wb", 0, 16},
      {"small.bin", "rb", 4, 1},   // a first trial below 512 refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " with a heap of " << c.heap);
    dos_reset_seam();
    dos_cap_heap(c.heap);
    Stream* stream = open_stream(c.name, c.mode);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(buffer_requests(), c.requests);
    // The whole heap is still one free block, so the refused requests kept nothing.
    EXPECT_EQ(heap_largest_block(), c.heap) << "no heap buffer is held";
    if (c.mode[0] == 'w') {
      // The stream must still work without the buffer it asked for.
      EXPECT_EQ(stream_write("hello", 1, 5, stream), 5u);
    } else {
      uint8_t bytes[5] = {};
      EXPECT_EQ(stream_read(bytes, 1, 5, stream), 5u);
      EXPECT_EQ(bytes[4], 5);
    }
    EXPECT_EQ(stream_close(stream), 0);
  }
  EXPECT_EQ(read_bytes("out.bin"), Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST(FileStream, GrantedBufferCarriesTheData) {
  ScratchDir dir;
  SeamGuard seam;
  dos_cap_heap(1000);
  Stream* stream = open_stream("out.bin", "wb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->size, 1000u);
  // Two and a half buffers: two fill up while writing, and the last 500 bytes reach the file only
  // through the close.
  Bytes data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (uint8_t byte : data) stream_putc(byte, stream);
  EXPECT_EQ(stream_close(stream), 0);
  EXPECT_EQ(read_bytes("out.bin"), data);
}

// A failed open returns before a buffer is requested, for a missing input and for an output in a
// missing directory.
TEST(FileStream, MissingInputGivesNullWithoutBuffers) {
  ScratchDir dir;
  SeamGuard seam;
  EXPECT_EQ(open_stream("missing.bin", "rb"), nullptr);
  EXPECT_EQ(open_stream("nodir/out.bin", "wb"), nullptr);
  EXPECT_EQ(buffer_requests(), 0u);
}

TEST(FileStream, FailedLengthQueryClosesTheStream) {
  ScratchDir dir;
  SeamGuard seam;
  write_bytes("in.bin", Bytes(10, 1));
  // The length is asked for only when reading; without it there is no cap, and open_stream gives
  // up.
  dos_fail_call(DosService::stream_length, 1, DOS_GENERAL_FAILURE);
  // Taken as a starting point, so only the close made by open_stream is counted. It returns null,
  // so no caller could close the stream.
  uint32_t closes = dos_calls(DosService::close);
  EXPECT_EQ(open_stream("in.bin", "rb"), nullptr);
  EXPECT_EQ(dos_calls(DosService::close), closes + 1);
  EXPECT_EQ(buffer_requests(), 0u);
}

TEST(FileProgress, PrintsTheTruncatedPercentage) {
  struct Case {
    uint32_t row, height;
    const char* expected;
  };
  // The row counts as done, then the division cuts off: 65534 * 100 / 65535 is 99, and only the
  // last row gives 100. A height of 0 prints nothing, which also keeps the division from a zero
  // divisor.
  const Case cases[] = {
      {0, 200, "converting: 0%\r"},     {199, 200, "converting: 100%\r"},
      {0, 3, "converting: 33%\r"},      {1, 3, "converting: 66%\r"},
      {99, 1000, "converting: 10%\r"},  {65533, 65535, "converting: 99%\r"},
      {0, 1, "converting: 100%\r"},     {5, 0, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    print_progress(c.row, c.height);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.row << "/" << c.height;
  }
}

}  // namespace
