// The GIF writer: the file's screen and table, its refusals, its rows in
// order, and every way writing it can fail, in memory and as the program
// writes files.
#include <gtest/gtest.h>

#include "gif/gif.h"
#include "gif/tests/gif_fixture.h"
#include "tests/support/codec_test_support.h"
#include "tools/fixtures.h"

namespace {

// Reads the fields at their fixed offsets: the screen in the first 13 bytes, then three bytes for
// each table entry, then the image record.
TEST(ToGif, ScreenAndTableFollowTheLayoutAndTheMap) {
  struct Case {
    const char* name;
    unsigned bits;
    uint16_t map_count;  // fewer entries than the table: the rest black; more: cut
  };
  // bitmap has a table of 2 entries, so 14 of the map's 16 are cut; cga4 has 4 for a map of 3, so
  // one is black; vga13-short leaves 255 black.
  const Case cases[] = {{"bitmap", 1, 16}, {"cga4", 2, 3}, {"ega10", 4, 10}, {"vga13", 8, 256}, {"vga13-short", 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t width = 321, height = 3;
    ImageHandle image = indexed_image(width, height, c.bits, noise_pixels(width * height, 5, 1u << c.bits));
    MapHandle map = level_map(c.map_count);
    Bytes file;
    ASSERT_FALSE(failed(write_gif_bytes(image_rows(image.get()), map.get(), &file)));
    const size_t entries = size_t{1} << c.bits;
    // Fatal when it fails, since the reads below go as far as frame[9].
    ASSERT_GT(file.size(), 13 + 3 * entries + 10);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "GIF");
    EXPECT_EQ(get_le16(&file[6]), width);
    EXPECT_EQ(get_le16(&file[8]), height);
    // The mask keeps the table flag and the three size bits; for 8 bits the value is 0x80 | 7.
    EXPECT_EQ(file[10] & 0x87, 0x80 | (c.bits - 1));  // a global table of 2^bits entries
    Bytes want = map_table(map.get());
    want.resize(3 * entries, 0);
    EXPECT_EQ(Bytes(file.begin() + 13, file.begin() + 13 + 3 * static_cast<long>(entries)), want);
    const uint8_t* frame = &file[13 + 3 * entries];
    EXPECT_EQ(frame[0], 0x2C);
    // Left and top are 0; the width 321 is 0x0141, stored low byte first as 41 01.
    EXPECT_EQ(to_hex(Bytes(frame + 1, frame + 9)), to_hex(hex_bytes("00 00 00 00 41 01 03 00")));
    EXPECT_EQ(frame[9], height > 1 ? 0x40 : 0);  // no local table; interlaced
    EXPECT_EQ(file.back(), 0x3B);
  }
}

// Each picture is written from streamed rows and again from image_rows. The two files must be
// equal byte for byte, so reading the first one back checks both.
TEST(ToGif, RowsInOrderComeBackThroughTheReader) {
  for (const CodedPicture& picture : coded_pictures()) {
    SCOPED_TRACE(picture.name);
    ImageHandle image = indexed_image(picture.width, picture.height, picture.bits, picture.indices);
    MapHandle map = level_map(static_cast<uint16_t>(1u << picture.bits));
    OrderedRows streamed(image.get());
    Bytes file;
    ASSERT_FALSE(failed(write_gif_bytes(streamed.rows(), map.get(), &file)));
    EXPECT_FALSE(streamed.out_of_order);
    EXPECT_EQ(streamed.next, picture.height);
    Bytes from_memory;
    ASSERT_FALSE(failed(write_gif_bytes(image_rows(image.get()), map.get(), &from_memory)));
    EXPECT_TRUE(from_memory == file);
    const GifRead read = read_gif_bytes(file);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_TRUE(image_indices(read.image.get()) == picture.indices);
  }
}

TEST(ToGif, RefusesWhatAGifCannotHoldBeforeAnyByte) {
  struct Case {
    const char* name;
    uint8_t planes, depth;
    uint16_t width, height;
    const char* message;
  };
  const Case cases[] = {
      {"no display format", 2, 4, 8, 8, "unknown image format\n"},
      {"no columns", 1, 8, 0, 5, "cannot write a picture of 0 x 5 pixels as GIF.\n"},
      {"no rows", 4, 1, 7, 0, "cannot write a picture of 7 x 0 pixels as GIF.\n"},
  };
  MapHandle map = level_map(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the shape and the stride are set, no pixels: the refusal has to come before a row is
    // needed.
    Image image = {};
    image.planes = c.planes;
    image.depth = c.depth;
    image.width = c.width;
    image.height = c.height;
    image_set_stride(&image, c.width);
    Bytes file;
    Result result = write_gif_bytes(image_rows(&image), map.get(), &file);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.status, Status::unsupported);
    EXPECT_TRUE(file.empty());
  }
}

// A picture whose output takes several stream buffers, so that a failure
// can hit a write in the middle as well as the header's and the last flush.
ImageHandle busy_image() { return indexed_image(400, 400, 8, noise_pixels(400 * 400, 9, 256)); }

int stop_at_row_5(void*, uint32_t done, uint32_t) { return done == 5; }

// A run with nothing refused counts the memory requests, then each request is refused in turn.
// After that a row that cannot be read and a progress callback that stops the work are tried on
// the same picture.
TEST(ToGif, MemoryTheRowsAndTheProgressCanStopIt) {
  ImageHandle image = indexed_image(99, 40, 4, noise_pixels(99 * 40, 3, 16));
  MapHandle map = level_map(16);
  const ImageRows rows = image_rows(image.get());
  TestMemory counted;
  Bytes file;
  ASSERT_FALSE(failed(write_gif_bytes(rows, map.get(), &file, gif_options("out.gif", &counted.memory))));
  ASSERT_EQ(counted.requests, 2u);  // the line buffer and the code table
  // In the order of the requests: refusing request n must give messages[n - 1].
  const char* messages[] = {"not enough memory for GIF line buffer.\n", "not enough memory for GIF code table.\n"};
  for (uint64_t n = 1; n <= counted.requests; ++n) {
    TestMemory memory;
    memory.refuse_at = n;
    Result result = write_gif_bytes(rows, map.get(), &file, gif_options("out.gif", &memory.memory));
    EXPECT_EQ(result.status, Status::memory);
    EXPECT_EQ(result.message, messages[n - 1]);
    // On the first pass file still holds the output of the successful run, so the call has to
    // empty it, not just add nothing.
    EXPECT_TRUE(file.empty());
    // When the second request is refused, the line buffer already taken must have been given back.
    EXPECT_EQ(memory.held, 0u);
  }

  OrderedRows cut(image.get());
  cut.fail_at = 7;
  EXPECT_EQ(write_gif_bytes(cut.rows(), map.get(), &file).message, "could not read line 7.\n");

  CodecOptions options = gif_options("out.gif");
  options.progress = stop_at_row_5;
  OrderedRows stopped(image.get());
  Result cancelled = write_gif_bytes(stopped.rows(), map.get(), &file, options);
  EXPECT_EQ(cancelled.status, Status::cancelled);
  EXPECT_EQ(stopped.next, 5u);
  // Unlike refused memory, a stop at row 5 leaves the bytes already put out in file.
  ASSERT_FALSE(file.empty());
  EXPECT_NE(file.back(), 0x3B);  // no trailer once stopped
}

class ToGifProgram : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// After a failure nothing may be left once the run ends.
void expect_no_output(const char* path) {
  // The cleanup runs before the check, so a partial file that goes only at exit is accepted.
  dos_exit_cleanup();
  EXPECT_FALSE(file_exists(path));
}

// One good run counts the writes. The same picture and map are then written again for each number
// up to that count, so every write is hit once as an error and once as a short write.
TEST_F(ToGifProgram, EveryFailedWriteFailsTheOutput) {
  ImageHandle image = busy_image();
  MapHandle map = level_map(256);
  ASSERT_FALSE(failed(program_write_gif(image.get(), map.get(), "count.gif")));
  const uint32_t writes = dos_calls(DosService::write);
  ASSERT_GE(writes, 3u);
  for (uint32_t nth = 1; nth <= writes; ++nth) {
    for (bool short_write : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << nth << (short_write ? " short" : " failed"));
      dos_reset_seam();
      if (short_write) dos_short_call(DosService::write, nth, 10);  // a full disk
      else dos_fail_call(DosService::write, nth, DOS_ACCESS_DENIED);
      Result result = program_write_gif(image.get(), map.get(), "fail.gif");
      EXPECT_EQ(result.message, "could not write GIF file fail.gif.\n");
      EXPECT_EQ(result.status, Status::io);
      expect_no_output("fail.gif");
    }
  }
}

TEST_F(ToGifProgram, OpenCloseAndMemoryFailures) {
  struct Case {
    const char* name;
    void (*arm)();
    const char* message;
  };
  // A failed close gives the same message as a failed write. The last two cases cap different
  // pools, the heap for the line buffer and blocks for the code table, so that each allocation
  // fails by itself.
  const Case cases[] = {
      {"open", [] { dos_fail_call(DosService::create, 1, DOS_ACCESS_DENIED); },
       "could not open output file fail.gif.\n"},
      {"close", [] { dos_fail_call(DosService::close, 1, DOS_GENERAL_FAILURE); },
       "could not write GIF file fail.gif.\n"},
      {"line buffer", [] { dos_cap_heap(0); }, "not enough memory for GIF line buffer.\n"},
      {"code table", [] { dos_cap_blocks(0); }, "not enough memory for GIF code table.\n"},
  };
  ImageHandle image = busy_image();
  MapHandle map = level_map(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos_reset_seam();
    // Armed after the reset, so that the reset cannot undo it.
    c.arm();
    Result result = program_write_gif(image.get(), map.get(), "fail.gif");
    EXPECT_EQ(result.message, c.message);
    expect_no_output("fail.gif");
  }
}

// The bytes spell GIF87a, GIF89a and GIF88a, each followed by zeros, so a screen of no size does
// not keep a signature from being recognised.
TEST(GifDetect, EitherVersionAlone) {
  EXPECT_TRUE(is_gif(hex_bytes("47 49 46 38 37 61 00 00 00 00 00 00 00 00 00 00").data()));
  EXPECT_TRUE(is_gif(hex_bytes("47 49 46 38 39 61 00 00 00 00 00 00 00 00 00 00").data()));
  EXPECT_FALSE(is_gif(hex_bytes("47 49 46 38 38 61 00 00 00 00 00 00 00 00 00 00").data()));
}

}  // namespace
