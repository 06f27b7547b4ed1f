// The GIF writer: the file's screen and table, its refusals, and every way
// writing it can fail.
#include <gtest/gtest.h>

#include "gif/gif.h"
#include "gif/tests/gif_fixture.h"
#include "tools/fixtures.h"

namespace {

class ToGif : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// After a failure nothing may be left once the run ends.
void expect_no_output(const char* path) {
  dos_exit_cleanup();
  EXPECT_FALSE(file_exists(path));
}

TEST_F(ToGif, ScreenAndTableFollowTheLayoutAndTheMap) {
  struct Case {
    const char* name;
    unsigned bits;
    uint16_t map_count;  // fewer entries than the table: the rest black; more: cut
  };
  const Case cases[] = {{"bitmap", 1, 16}, {"cga4", 2, 3}, {"ega10", 4, 10}, {"vga13", 8, 256}, {"vga13-short", 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t width = 321, height = 3;
    ImageHandle image = indexed_image(width, height, c.bits, noise_pixels(width * height, 5, 1u << c.bits));
    MapHandle map = level_map(c.map_count);
    ASSERT_FALSE(failed(to_gif(image.get(), map.get(), "out.gif")));
    const Bytes file = read_bytes("out.gif");
    const size_t entries = size_t{1} << c.bits;
    ASSERT_GT(file.size(), 13 + 3 * entries + 10);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "GIF");
    EXPECT_EQ(get_le16(&file[6]), width);
    EXPECT_EQ(get_le16(&file[8]), height);
    EXPECT_EQ(file[10] & 0x87, 0x80 | (c.bits - 1));  // a global table of 2^bits entries
    Bytes want = map_table(map.get());
    want.resize(3 * entries, 0);
    EXPECT_EQ(Bytes(file.begin() + 13, file.begin() + 13 + 3 * static_cast<long>(entries)), want);
    const uint8_t* frame = &file[13 + 3 * entries];
    EXPECT_EQ(frame[0], 0x2C);
    EXPECT_EQ(to_hex(Bytes(frame + 1, frame + 9)), to_hex(hex_bytes("00 00 00 00 41 01 03 00")));
    EXPECT_EQ(frame[9], 0);  // no local table, not interlaced
    EXPECT_EQ(file.back(), 0x3B);
  }
}

TEST_F(ToGif, CompressedPixelsComeBackThroughTheReader) {
  for (const CodedPicture& picture : coded_pictures()) {
    SCOPED_TRACE(picture.name);
    ImageHandle image = indexed_image(picture.width, picture.height, picture.bits, picture.indices);
    MapHandle map = level_map(static_cast<uint16_t>(1u << picture.bits));
    ASSERT_FALSE(failed(to_gif(image.get(), map.get(), "coded.gif")));
    Image* read_slot = nullptr;
    ColorMap* map_slot = nullptr;
    const Result result = from_gif("coded.gif", &read_slot, &map_slot);
    ImageHandle read(read_slot);
    MapHandle read_map(map_slot);
    ASSERT_FALSE(failed(result)) << result.message;
    EXPECT_TRUE(image_indices(read.get()) == picture.indices);
  }
}

TEST_F(ToGif, RefusesWhatAGifCannotHoldAndLeavesNoFile) {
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
    Image image = {};
    image.planes = c.planes;
    image.depth = c.depth;
    image.width = c.width;
    image.height = c.height;
    image_set_stride(&image, c.width);
    Result result = to_gif(&image, map.get(), "out.gif");
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(file_exists("out.gif"));
  }
}

// A picture whose output takes several stream buffers, so that a failure
// can hit a write in the middle as well as the header's and the last flush.
ImageHandle busy_image() { return indexed_image(400, 400, 8, noise_pixels(400 * 400, 9, 256)); }

TEST_F(ToGif, EveryFailedWriteFailsTheOutput) {
  ImageHandle image = busy_image();
  MapHandle map = level_map(256);
  ASSERT_FALSE(failed(to_gif(image.get(), map.get(), "count.gif")));
  const uint32_t writes = dos_calls(DosService::write);
  ASSERT_GE(writes, 3u);
  for (uint32_t nth = 1; nth <= writes; ++nth) {
    for (bool short_write : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << nth << (short_write ? " short" : " failed"));
      dos_reset_seam();
      if (short_write) dos_short_call(DosService::write, nth, 10);  // a full disk
      else dos_fail_call(DosService::write, nth, DOS_ACCESS_DENIED);
      Result result = to_gif(image.get(), map.get(), "fail.gif");
      EXPECT_EQ(result.message, "could not write GIF file fail.gif.\n");
      expect_no_output("fail.gif");
    }
  }
}

TEST_F(ToGif, OpenCloseAndMemoryFailures) {
  struct Case {
    const char* name;
    void (*arm)();
    const char* message;
  };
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
    c.arm();
    Result result = to_gif(image.get(), map.get(), "fail.gif");
    EXPECT_EQ(result.message, c.message);
    expect_no_output("fail.gif");
  }
}

}  // namespace
