// The GIF reader: round trips through the writer, files of every shape the
// reader takes, and the ones it refuses.
#include <gtest/gtest.h>

#include "gif/gif.h"
#include "gif/tests/gif_fixture.h"
#include "tests/support/codec_test_support.h"
#include "tools/fixtures.h"

namespace {

Bytes map_levels(const ColorMap* map) { return Bytes(map->entries, map->entries + 3 * map->count); }

TEST(FromGif, EveryLayoutComesBackAsItWasWritten) {
  struct Case {
    unsigned bits;
    uint16_t width, height, map_count;
  };
  const Case cases[] = {
      {8, 321, 9, 256}, {4, 321, 9, 16}, {1, 321, 9, 2},  {2, 321, 9, 4},  {8, 1, 1, 256},   {4, 1, 1, 16},
      {1, 1, 1, 2},     {2, 1, 1, 4},    {8, 65535, 1, 256}, {4, 65535, 1, 16}, {1, 65535, 1, 2}, {2, 65535, 1, 4},
      {8, 37, 5, 20},  // a map shorter than the table comes back padded with black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
    const uint32_t colors = 1u << c.bits;
    Bytes indices = noise_pixels(uint32_t{c.width} * c.height, c.width, colors);
    for (size_t i = 0; i < indices.size() / 3; ++i) indices[i] = static_cast<uint8_t>(colors - 1);
    ImageHandle image = indexed_image(c.width, c.height, c.bits, indices);
    MapHandle map = level_map(c.map_count);
    Bytes file;
    ASSERT_FALSE(failed(write_gif_bytes(image_rows(image.get()), map.get(), &file)));

    const GifRead read = read_gif_bytes(file);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.image->planes, image->planes);
    EXPECT_EQ(read.image->depth, image->depth);
    EXPECT_EQ(read.image->width, c.width);
    EXPECT_EQ(read.image->height, c.height);
    EXPECT_EQ(image_indices(read.image.get()), indices);
    Bytes want = map_levels(map.get());
    want.resize(3 * colors, 0);
    EXPECT_EQ(read.map->first, 0);
    EXPECT_EQ(map_levels(read.map.get()), want);
  }
}

// 8-bit table levels to the map's, as the reader takes them.
Bytes levels_of(const Bytes& table) {
  Bytes levels;
  for (uint8_t v : table) levels.push_back(level_from_8bit(v));
  return levels;
}

struct Shape {
  const char* name;
  GifPicture gif;
  unsigned bits;  // the layout the picture gets
  Bytes indices;  // the whole screen
  Bytes table;    // the table the map comes from, padded
};

std::vector<Shape> shapes() {
  std::vector<Shape> shapes;
  // The table's size picks the layout.
  for (unsigned entries : {2u, 4u, 8u, 16u, 32u, 256u}) {
    Bytes pixels = noise_pixels(13 * 3, entries, entries);
    Shape shape{"table size", plain_gif(13, 3, table_8bit(entries), pixels), 0, pixels, table_8bit(entries)};
    shape.bits = entries == 2 ? 1 : entries == 4 ? 2 : entries <= 16 ? 4 : 8;
    shapes.push_back(shape);
  }
  {
    Bytes pixels = noise_pixels(6 * 11, 3, 4);
    Shape shape{"local table before the global one", plain_gif(6, 11, table_8bit(256), pixels), 2, pixels,
                table_8bit(4, 9)};
    shape.gif.frames[0].local_table = table_8bit(4, 9);
    shape.gif.frames[0].interlaced = true;  // 11 rows: every pass has rows
    shapes.push_back(shape);
  }
  {
    // A 3 x 2 frame at (2, 1) on a 7 x 5 screen of background 3.
    Shape shape{"frame on the background", plain_gif(3, 2, table_8bit(16), {1, 2, 4, 5, 6, 15}), 4, {}, table_8bit(16)};
    shape.gif.width = 7;
    shape.gif.height = 5;
    shape.gif.background = 3;
    shape.gif.frames[0].left = 2;
    shape.gif.frames[0].top = 1;
    shape.indices.assign(7 * 5, 3);
    const uint8_t frame[] = {1, 2, 4, 5, 6, 15};
    for (int i = 0; i < 6; ++i) shape.indices[size_t(7 * (1 + i / 3) + 2 + i % 3)] = frame[i];
    shapes.push_back(shape);
  }
  {
    Shape shape{"background the layout cannot hold", plain_gif(1, 2, table_8bit(2), {1}), 1, {1, 0}, table_8bit(2)};
    shape.gif.frames[0].height = 1;
    shape.gif.background = 9;
    shapes.push_back(shape);
  }
  {
    Shape shape{"later frames ignored", plain_gif(4, 2, table_8bit(4), {0, 1, 2, 3, 3, 2, 1, 0}), 2,
                {0, 1, 2, 3, 3, 2, 1, 0}, table_8bit(4)};
    shape.gif.comment = true;
    GifFrame second = shape.gif.frames[0];
    second.pixels.assign(8, 1);
    second.local_table = table_8bit(256);
    shape.gif.frames.push_back(second);
    shapes.push_back(shape);
  }
  {
    // Four planes hold 16 indices: one past an 8-entry table stays, black.
    Bytes pixels = {0, 7, 8, 15};
    Shape shape{"index past the table", plain_gif(4, 1, table_8bit(8), pixels), 4, pixels, table_8bit(8)};
    shape.gif.frames[0].code_size = 4;
    shapes.push_back(shape);
  }
  return shapes;
}

TEST(FromGif, ReadsTheFirstImageOntoItsScreen) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(testing::Message() << shape.name << ", " << shape.table.size() / 3 << " entries");
    const GifRead read = read_gif_bytes(encode_gif(shape.gif));
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(image_index_bits(read.image.get()), shape.bits);
    EXPECT_EQ(read.image->width, shape.gif.width);
    EXPECT_EQ(read.image->height, shape.gif.height);
    EXPECT_EQ(image_indices(read.image.get()), shape.indices);
    EXPECT_EQ(map_levels(read.map.get()), levels_of(shape.table));
  }
}

TEST(FromGif, RefusesBrokenFilesAndKeepsNothing) {
  const Bytes table = table_8bit(2);
  auto gif_with = [&](void (*change)(GifPicture*)) {
    GifPicture gif = plain_gif(4, 3, table, Bytes(12, 1));
    change(&gif);
    return encode_gif(gif);
  };
  Bytes wrong_record = gif_with([](GifPicture* gif) { gif->frames.clear(); });
  wrong_record.back() = 0x99;
  struct Case {
    const char* name;
    Bytes file;
    Status status;
    const char* message;
  };
  const std::string broken = "could not read GIF file in.gif.\n";
  const Status bad = Status::format;
  const Case cases[] = {
      {"not a GIF", hex_bytes("47 49 46 38 38 61 01 00 01 00 00 00 00"), bad, broken.c_str()},
      {"empty", {}, bad, broken.c_str()},
      {"an unknown record", wrong_record, bad, broken.c_str()},
      {"no image", gif_with([](GifPicture* gif) { gif->frames.clear(); }), bad,
       "could not read GIF file in.gif: it holds no image.\n"},
      {"frame past the right edge", gif_with([](GifPicture* gif) { gif->frames[0].left = 1; }), bad,
       "could not read GIF file in.gif: its image lies outside the screen.\n"},
      {"frame past the bottom", gif_with([](GifPicture* gif) { gif->height = 2; }), bad,
       "could not read GIF file in.gif: its image lies outside the screen.\n"},
      {"no colour table", gif_with([](GifPicture* gif) { gif->global_table.clear(); }), bad,
       "could not read GIF file in.gif: it has no colour table.\n"},
      {"index past a 1-bit layout", gif_with([](GifPicture* gif) { gif->frames[0].pixels[5] = 3; }), bad,
       "could not read GIF file in.gif: a pixel has no colour in its table.\n"},
      {"index past a 2-bit layout", gif_with([](GifPicture* gif) {
         gif->global_table = table_8bit(4);
         gif->frames[0].code_size = 3;
         gif->frames[0].pixels[11] = 4;
       }), bad,
       "could not read GIF file in.gif: a pixel has no colour in its table.\n"},
      {"screen of no pixels", gif_with([](GifPicture* gif) { gif->width = gif->frames[0].width = 0; }), bad,
       broken.c_str()},
      {"screen over the pixel limit", gif_with([](GifPicture* gif) { gif->width = gif->height = 65535; }),
       Status::limit,
       "in.gif: a picture of 65535 x 65535 pixels is over the limit of 268435456 pixels.\n"
       "Use --max-pixels=N to allow a larger one.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GifRead read = read_gif_bytes(c.file);
    EXPECT_EQ(read.result.message, c.message);
    EXPECT_EQ(read.result.status, c.status);
    EXPECT_EQ(read.image, nullptr);
    EXPECT_EQ(read.map, nullptr);
  }
}

// Every cut before the end of the first image's data is a truncated file;
// what follows that data is never read.
TEST(FromGif, RefusesEveryTruncationOfTheFirstImage) {
  GifPicture gif = plain_gif(9, 10, table_8bit(16), noise_pixels(90, 4, 16));
  gif.comment = true;
  gif.frames[0].local_table = table_8bit(4, 2);
  gif.frames[0].pixels = noise_pixels(90, 4, 4);
  gif.frames[0].interlaced = true;
  const Bytes whole = encode_gif(gif);
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(testing::Message() << length << " of " << whole.size() << " bytes");
    const GifRead read = read_gif_bytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    if (length + 1 == whole.size()) {
      EXPECT_FALSE(failed(read.result)) << read.result.message;  // only the trailer is missing
    } else {
      EXPECT_EQ(read.result.message, "could not read GIF file in.gif.\n");
      EXPECT_EQ(read.image, nullptr);
    }
  }
}

// Every request for memory refused in turn fails cleanly, whichever it is.
TEST(FromGif, EveryRefusedRequestIsAMemoryFailure) {
  GifPicture gif = plain_gif(9, 10, table_8bit(16), noise_pixels(90, 4, 16));
  gif.width = 12;  // a screen larger than the frame, of background 3
  gif.background = 3;
  const Bytes file = encode_gif(gif);
  TestMemory counted;
  ASSERT_FALSE(failed(read_gif_bytes(file, gif_options("in.gif", &counted.memory)).result));
  ASSERT_GE(counted.requests, 4u);  // the record, its pixels, the map, the row
  for (uint64_t n = 1; n <= counted.requests; ++n) {
    SCOPED_TRACE("request " + std::to_string(n));
    TestMemory memory;
    memory.refuse_at = n;
    const GifRead read = read_gif_bytes(file, gif_options("in.gif", &memory.memory));
    EXPECT_EQ(read.result.status, Status::memory);
    EXPECT_EQ(read.result.message, "out of memory.\n");
    EXPECT_EQ(memory.held, 0u);
  }
}

class FromGifProgram : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

TEST_F(FromGifProgram, FailuresOfTheFileAndTheMemory) {
  struct Case {
    const char* name;
    void (*arm)();
    const char* message;
  };
  const Case cases[] = {
      {"open", [] { dos_fail_call(DosService::open, 1, DOS_FILE_NOT_FOUND); }, "could not open input file in.gif.\n"},
      {"read", [] { dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE); }, "could not read GIF file in.gif.\n"},
      {"pixel memory", [] { dos_cap_blocks(0); }, "out of memory.\n"},
      {"row buffer", [] { dos_cap_heap(40000); }, "out of memory.\n"},
  };
  write_bytes("in.gif", encode_gif(plain_gif(60000, 2, table_8bit(256), noise_pixels(120000, 1, 256))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos_reset_seam();
    c.arm();
    const GifRead read = program_read_gif("in.gif");
    EXPECT_EQ(read.result.message, c.message);
    EXPECT_EQ(read.image, nullptr);
    EXPECT_EQ(read.map, nullptr);
  }
  dos_reset_seam();
  EXPECT_FALSE(failed(program_read_gif("in.gif").result));
}

}  // namespace
