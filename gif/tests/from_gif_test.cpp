// The GIF reader: round trips through the writer, files of every shape the
// reader takes, frames drawn over one another, transparency, and the files
// it refuses.
#include <gtest/gtest.h>

#include "gif/gif.h"
#include "gif/tests/gif_fixture.h"
#include "tests/support/codec_test_support.h"
#include "tests/support/reader_support.h"
#include "tools/fixtures.h"

namespace {

// Copies three bytes for each of the map's `count` entries, so comparing two results checks the
// number of entries as well as their levels.
Bytes map_levels(const ColorMap* map) { return Bytes(map->entries, map->entries + 3 * map->count); }

// Each case goes through write_gif_bytes and read_gif_bytes, and the result is compared with the
// image and map that went in: planes, depth, size, indices, levels. Only a short map may come back
// different, and then only longer.
TEST(FromGif, EveryLayoutComesBackAsItWasWritten) {
  struct Case {
    unsigned bits;
    uint16_t width, height, map_count;
  };
  // Width 321 leaves one pixel over in the last byte of a 1-bit row (40 x 8 + 1), 65535 is the
  // largest width the 16-bit field holds, and 1 x 1 is the smallest picture.
  const Case cases[] = {
      {8, 321, 9, 256}, {4, 321, 9, 16}, {1, 321, 9, 2},  {2, 321, 9, 4},  {8, 1, 1, 256},   {4, 1, 1, 16},
      {1, 1, 1, 2},     {2, 1, 1, 4},    {8, 65535, 1, 256}, {4, 65535, 1, 16}, {1, 65535, 1, 2}, {2, 65535, 1, 4},
      {8, 37, 5, 20},  // a map shorter than the table comes back padded with black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
    const uint32_t colors = 1u << c.bits;
    Bytes indices = noise_pixels(uint32_t{c.width} * c.height, c.width, colors);
    // The first third becomes one long run of the highest index, so both a run and noise go
    // through the compression. At 37 x 5 that is 61 of 185 pixels set to 255; at 1 x 1 the third
    // is empty and the noise pixel stays.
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
    // The map read back has an entry for each index the layout can hold. For the 20-entry case the
    // 60 bytes grow to 768, the added ones zero; for the other cases the size is already right.
    want.resize(3 * colors, 0);
    EXPECT_EQ(read.map->first, 0);
    EXPECT_EQ(map_levels(read.map.get()), want);
  }
}

// 8-bit table levels to the map's, as the reader takes them.
Bytes levels_of(const Bytes& table) {
  // One level per table byte in the same order, so the red, green, blue triples stay aligned with
  // the map's entries.
  Bytes levels;
  for (uint8_t v : table) levels.push_back(level_from_8bit(v));
  return levels;
}

// One file and what must be read from it. Cases are brace-initialised by position, so the order of
// the fields matters; the tests then change `gif` where plain_gif's picture is not enough.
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
    // There is no layout of 3 bits or of 5 to 7, so a table between two sizes takes the next
    // larger one: 8 entries go to 4 bits, 32 entries to 8. The 0 given above only holds the place
    // until here.
    shape.bits = entries == 2 ? 1 : entries == 4 ? 2 : entries <= 16 ? 4 : 8;
    shapes.push_back(shape);
  }
  {
    Bytes pixels = noise_pixels(6 * 11, 3, 4);
    // The pixels stay below 4 and so fit both tables. Only the layout and the map tell which was
    // used: 2 bits for the local 4 entries, 8 bits had the global 256 been taken.
    Shape shape{"local table before the global one", plain_gif(6, 11, table_8bit(256), pixels), 2, pixels,
                table_8bit(4, 9)};
    shape.gif.frames[0].local_table = table_8bit(4, 9);
    // The file holds rows 0 and 8, then 4, then 2, 6 and 10, then the odd ones, while the expected
    // indices remain in order from top to bottom.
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
    // The whole screen starts as background, and the frame is then laid over it. No frame pixel is
    // 3, so a background pixel inside the frame would be noticed.
    shape.indices.assign(7 * 5, 3);
    const uint8_t frame[] = {1, 2, 4, 5, 6, 15};
    // Frame pixel i lands at row 1 + i / 3, column 2 + i % 3 of a row of 7. For i = 4 that is row
    // 2, column 3, offset 17, which gets the value 6.
    for (int i = 0; i < 6; ++i) shape.indices[size_t(7 * (1 + i / 3) + 2 + i % 3)] = frame[i];
    shapes.push_back(shape);
  }
  {
    Shape shape{"background the layout cannot hold", plain_gif(1, 2, table_8bit(2), {1}), 1, {1, 0}, table_8bit(2)};
    // The screen keeps its two rows while the frame shrinks to the upper one, leaving the lower
    // row to the background. Index 9 does not fit in one bit, and the expected pixel there is 0.
    shape.gif.frames[0].height = 1;
    shape.gif.background = 9;
    shapes.push_back(shape);
  }
  {
    Shape shape{"later frames ignored", plain_gif(4, 2, table_8bit(4), {0, 1, 2, 3, 3, 2, 1, 0}), 2,
                {0, 1, 2, 3, 3, 2, 1, 0}, table_8bit(4)};
    shape.gif.comment = true;
    GifFrame second = shape.gif.frames[0];
    // Had the second frame been drawn or its table used, all pixels would be 1 or the layout 8
    // bits; the expected values are those of the first frame alone.
    second.pixels.assign(8, 1);
    second.local_table = table_8bit(256);
    shape.gif.frames.push_back(second);
    shapes.push_back(shape);
  }
  {
    // Four planes hold 16 indices: one past an 8-entry table stays, black.
    Bytes pixels = {0, 7, 8, 15};
    Shape shape{"index past the table", plain_gif(4, 1, table_8bit(8), pixels), 4, pixels, table_8bit(8)};
    // Eight entries need only 3 bits, in which 8 and 15 cannot be written. A code size of 4 lets
    // the file carry them.
    shape.gif.frames[0].code_size = 4;
    shapes.push_back(shape);
  }
  return shapes;
}

// Reads with default options, so no frame is asked for and the first is taken. The expected levels
// come from the 8-bit table through levels_of, because the map holds converted levels and not the
// file's bytes.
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

// ---- Frames ----

GifFrame frame_at(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const Bytes& pixels) {
  // Only position, size and pixels are set; disposal, transparent index, local table and
  // interlacing keep GifFrame's defaults until the caller changes them. `pixels` must hold width x
  // height values.
  GifFrame frame;
  frame.left = left, frame.top = top, frame.width = width, frame.height = height;
  frame.pixels = pixels;
  return frame;
}

CodecOptions frame_options(uint32_t frame, const char* name = "in.gif") {
  CodecOptions options;
  options.name = name;
  options.frame = frame;
  return options;
}

TEST(FromGif, FramesAreCountedAndTheOneAskedForIsRead) {
  GifPicture gif = plain_gif(4, 2, table_8bit(4), {0, 1, 2, 3, 3, 2, 1, 0});
  gif.comment = true;
  // Both later frames cover the whole screen and have no transparent index, so nothing of an
  // earlier frame shows through and each picture must equal its own frame's pixels.
  gif.frames.push_back(frame_at(0, 0, 4, 2, Bytes(8, 1)));
  gif.frames.push_back(frame_at(0, 0, 4, 2, {2, 2, 3, 3, 0, 0, 1, 1}));
  const Bytes file = encode_gif(gif);
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ReadPicture read;
    read_picture(from_gif, file, frame_options(k), &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(image_indices(read.image), gif.frames[k].pixels);
    // The count is 3 even when frame 0 is asked for, so the reader has to go on through the
    // records after the picture it returns.
    EXPECT_EQ(read.report.frames, 3u);
    EXPECT_EQ(read.report.frame, k);
  }
  // Frame numbers start at 0, so 3 is the first one past a file of three. Cutting six bytes takes
  // the trailer and the end of the last frame, which makes frame 2 unreadable rather than absent:
  // a format failure, not an argument failure.
  const struct { const char* name; Bytes file; uint32_t frame; Status status; const char* message; } refused[] = {
      {"past the last", file, 3, Status::argument, "in.gif has frames 0 to 2; there is no frame 3.\n"},
      {"a still picture", encode_gif(plain_gif(4, 2, table_8bit(4), Bytes(8, 0))), 1, Status::argument,
       "in.gif is a still picture; there is no frame 1.\n"},
      {"the last one cut short", Bytes(file.begin(), file.end() - 6), 2, Status::format,
       "could not read GIF file in.gif.\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ReadPicture read;
    read_picture(from_gif, c.file, frame_options(c.frame), &read);
    EXPECT_EQ(read.result.status, c.status);
    EXPECT_EQ(read.result.message, c.message);
    EXPECT_EQ(read.image, nullptr);
    EXPECT_EQ(read.map, nullptr);
  }
  // What follows the frame asked for cannot spoil it: frames are counted as far as they go.
  ReadPicture first;
  // The same cut file as in the last refused case, now asked for frame 0. The incomplete third
  // frame still counts, since its start is there.
  read_picture(from_gif, Bytes(file.begin(), file.end() - 6), frame_options(0), &first);
  ASSERT_FALSE(failed(first.result)) << first.result.message;
  EXPECT_EQ(first.report.frames, 3u);
}

// On a 6 x 4 screen, every frame of transparent index 5: a full frame of 1
// kept, a 2 x 2 of 2 cleared to transparent, a 3 x 2 of 3 given back what
// it covered, a row of 4.
TEST(FromGif, FramesOfOneTableAreDrawnInIndicesAsTheirDisposalsSay) {
  GifPicture gif = plain_gif(6, 4, table_8bit(8), Bytes(24, 1));
  gif.frames[0].disposal = 1;
  gif.frames.push_back(frame_at(1, 1, 2, 2, Bytes(4, 2)));
  gif.frames.back().disposal = 2;
  gif.frames.push_back(frame_at(3, 0, 3, 2, Bytes(6, 3)));
  gif.frames.back().disposal = 3;
  gif.frames.push_back(frame_at(0, 3, 6, 1, Bytes(6, 4)));
  // With a single row only the first interlace pass has anything to draw; the later passes are
  // empty and must not move or repeat the row.
  gif.frames.back().interlaced = true;
  // One table and one transparent index for all frames let the screen stay in indices: an area
  // cleared to transparent can simply be filled with 5.
  for (GifFrame& frame : gif.frames) frame.transparent = 5;
  // A frame's disposal takes effect only when the next one is drawn. The 2 x 2 at (1, 1) covers
  // offsets 7, 8, 13 and 14: they are 2 in picture 1 and 5 from picture 2 on. The 3s of picture 2
  // have become 1 again in picture 3.
  const Bytes shown[] = {
      Bytes(24, 1),
      {1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 3, 3, 3, 1, 5, 5, 3, 3, 3, 1, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 5, 5, 1, 1, 1, 1, 5, 5, 1, 1, 1, 4, 4, 4, 4, 4, 4},
  };
  const Bytes file = encode_gif(gif);
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ReadPicture read;
    read_picture(from_gif, file, frame_options(k), &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), 4u);
    EXPECT_EQ(image_indices(read.image), shown[k]);
    Bytes want = levels_of(table_8bit(8));
    std::fill(want.begin() + 15, want.begin() + 18, 63);  // entry 5: white, the background
    EXPECT_EQ(map_levels(read.map), want);
    // Every frame names 5 as transparent, but the report says so only where a pixel of 5 is in the
    // picture, which first happens after the clearing.
    EXPECT_EQ(read.report.transparent, k == 2 || k == 3);
  }
}

// The transparent index keeps its pixels and shows the background through
// its map entry; before the first frame the screen is transparent.
TEST(FromGif, TheTransparentIndexShowsTheBackground) {
  const Rgb background = {40, 200, 120};
  // The map's levels for that background, each a quarter of the 8-bit value: 40 gives 10, 200
  // gives 50, 120 gives 30.
  const Bytes background_levels = {10, 50, 30};
  // The frame covers columns 1 to 4 of 6. Columns 0 and 5 are never drawn and take the transparent
  // index, giving 2, 0, 2, 1, 2, 2.
  GifPicture on_screen = plain_gif(4, 1, table_8bit(4), {0, 2, 1, 2});
  on_screen.width = 6;
  on_screen.frames[0].left = 1;
  on_screen.frames[0].transparent = 2;
  GifPicture through = on_screen;  // a second frame lets the first show where it is transparent
  // Pixels of 2 leave the first picture as it was: 3, 3, 2, 2, 2, 3 over 2, 0, 2, 1, 2, 2 gives 3,
  // 3, 2, 1, 2, 3. Column 3 shows the 1 underneath, columns 2 and 4 are still transparent.
  through.frames.push_back(frame_at(0, 0, 6, 1, {3, 3, 2, 2, 2, 3}));
  through.frames.back().transparent = 2;
  GifPicture past_the_layout = plain_gif(3, 1, table_8bit(2), {0, 1, 1});
  past_the_layout.frames[0].transparent = 3;  // no pixel of a 1-bit layout can be 3
  GifPicture past_the_table = plain_gif(3, 1, table_8bit(8), {0, 12, 7});
  past_the_table.frames[0].transparent = 12;  // four planes hold 16 indices
  past_the_table.frames[0].code_size = 4;
  const struct {
    const char* name;
    GifPicture gif;
    uint32_t frame;
    Bytes indices;
    int transparent;  // the index whose entry is the background
    uint16_t entries;
  } cases[] = {
      {"around and in the frame", on_screen, 0, {2, 0, 2, 1, 2, 2}, 2, 4},
      {"under the next frame", through, 1, {3, 3, 2, 1, 2, 3}, 2, 4},
      {"an index past the layout", past_the_layout, 0, {0, 1, 1}, -1, 2},
      {"an index past the table", past_the_table, 0, {0, 12, 7}, 12, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodecOptions options = frame_options(c.frame);
    options.background = background;
    ReadPicture read;
    read_picture(from_gif, encode_gif(c.gif), options, &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(image_indices(read.image), c.indices);
    EXPECT_EQ(read.report.transparent, c.transparent >= 0);
    ASSERT_EQ(read.map->count, c.entries);
    Bytes want = levels_of(c.gif.global_table);
    // The map grows just far enough to hold the transparent index. For index 12 over a table of 8
    // it has 13 entries: 8 to 11 black, 12 the background.
    want.resize(3u * c.entries, 0);
    // The guard matters: -1 would put the copy before the start of `want`.
    if (c.transparent >= 0) std::copy(background_levels.begin(), background_levels.end(), want.begin() + 3 * c.transparent);
    EXPECT_EQ(map_levels(read.map), want);
  }
}

// A frame of another table, or of another transparent index, and the
// screen goes on in colours: the picture takes the layout its colours need.
TEST(FromGif, AnotherTableOrTransparentIndexGoesOnInColours) {
  const Bytes global = table_8bit(4), local = table_8bit(2, 20);
  // Packs entry i as red, green, blue from the high byte down, the same form as `white`.
  auto colour = [](const Bytes& table, unsigned i) {
    return uint32_t{table[3 * i]} << 16 | uint32_t{table[3 * i + 1]} << 8 | table[3 * i + 2];
  };
  const uint32_t white = 0xFFFFFF;
  GifPicture local_table = plain_gif(4, 1, global, {0, 1, 2, 3});
  // Drawn over columns 2 and 3 with 0 transparent: column 2 takes the local entry 1, column 3
  // keeps the global entry 3. Four colours show, so the picture needs 2 bits.
  local_table.frames.push_back(frame_at(2, 0, 2, 1, {1, 0}));
  local_table.frames.back().local_table = local;
  local_table.frames.back().transparent = 0;
  GifPicture another_index = plain_gif(4, 1, global, {0, 1, 2, 3});
  // The two 1s let columns 2 and 3 of frame 0 through, giving entries 3, 3, 2, 3. That is two
  // colours, so 1 bit is enough although the table has four entries.
  another_index.frames.push_back(frame_at(0, 0, 4, 1, {3, 3, 1, 1}));
  another_index.frames.back().transparent = 1;  // frame 0 had none: 1 is its colour there
  // Copied only after local_table has its second frame, because `frames.back()` must be that
  // frame. Its whole rectangle is cleared, including column 3, where it had drawn nothing. The
  // last frame then changes column 0 alone.
  GifPicture cleared = local_table;
  cleared.frames.back().disposal = 2;  // transparent where it was, on the background
  cleared.frames.push_back(frame_at(0, 0, 1, 1, {2}));
  GifPicture cleared_without_index = plain_gif(4, 1, global, {0, 1, 2, 3});
  cleared_without_index.background = 1;  // not what shows: a viewer clears to transparent
  // Frame 0 covers the whole screen, so all of it is cleared. The next frame fills columns 1 and
  // 2, and the outer two show white, the default background.
  cleared_without_index.frames[0].disposal = 2;
  cleared_without_index.frames.push_back(frame_at(1, 0, 2, 1, {3, 3}));
  const struct {
    const char* name;
    GifPicture gif;
    uint32_t frame;
    std::vector<uint32_t> shown;
    unsigned bits;
    bool transparent;
  } cases[] = {
      {"a local table", local_table, 1, {colour(global, 0), colour(global, 1), colour(local, 1), colour(global, 3)}, 2, false},
      {"another transparent index", another_index, 1, {colour(global, 3), colour(global, 3), colour(global, 2), colour(global, 3)}, 1, false},
      {"cleared to transparent", cleared, 2, {colour(global, 2), colour(global, 1), white, white}, 2, true},
      {"cleared without a transparent index", cleared_without_index, 1, {white, colour(global, 3), colour(global, 3), white},
       1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPicture read;
    read_picture(from_gif, encode_gif(c.gif), frame_options(c.frame), &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), c.bits);
    EXPECT_EQ(read.report.transparent, c.transparent);
    EXPECT_GT(read.report.colors_found, 0u);  // counted as colours
    // Compares colours and not indices, since the order in which the new map lists its colours is
    // not part of what is tested.
    for (uint32_t x = 0; x < c.shown.size(); ++x) EXPECT_EQ(read.color(x, 0), as_stored(c.shown[x])) << "pixel " << x;
  }
}

TEST(FromGif, ColorsChooseTheLayoutOfTheIndices) {
  // The table has 256 entries but the pixels use only the first 16. At 16 colours the indices
  // therefore fit a 4-bit layout and must come through unchanged.
  const Bytes low = noise_pixels(40 * 3, 8, 16);
  const Bytes file = encode_gif(plain_gif(40, 3, table_8bit(256), low));
  CodecOptions options = frame_options(0);
  options.colors = 16;
  ReadPicture sixteen;
  read_picture(from_gif, file, options, &sixteen);
  ASSERT_FALSE(failed(sixteen.result)) << sixteen.result.message;
  EXPECT_EQ(sixteen.bits(), 4u);
  EXPECT_EQ(image_indices(sixteen.image), low);
  options.colors = 2;
  ReadPicture two;
  read_picture(from_gif, file, options, &two);
  ASSERT_FALSE(failed(two.result)) << two.result.message;
  EXPECT_EQ(two.bits(), 1u);
  // The count is of the colours in the picture before they are reduced to two, not of those left
  // afterwards.
  EXPECT_EQ(two.report.colors_found, 16u);
}

TEST(FromGif, RefusesBrokenFilesAndKeepsNothing) {
  const Bytes table = table_8bit(2);
  // Starts from a valid 4 x 3 picture of two colours and applies one change, so a refusal can only
  // come from that change. The changes capture nothing, which lets them be passed as plain
  // function pointers.
  auto gif_with = [&](void (*change)(GifPicture*)) {
    GifPicture gif = plain_gif(4, 3, table, Bytes(12, 1));
    change(&gif);
    return encode_gif(gif);
  };
  Bytes wrong_record = gif_with([](GifPicture* gif) { gif->frames.clear(); });
  // Without frames the file ends in its trailer. Overwriting that byte leaves a record of no known
  // kind where an image, extension or trailer is due.
  wrong_record.back() = 0x99;
  struct Case {
    const char* name;
    Bytes file;
    Status status;
    const char* message;
  };
  // Must outlive `cases`, which keep only pointers into it.
  const std::string broken = "could not read GIF file in.gif.\n";
  const Status bad = Status::format;
  // The changes go just over each limit: left 1 + width 4 is 5 on a screen of 4, and 3 rows do not
  // fit a height of 2. The last case gives 4294836225 pixels, which still fits in 32 bits, and is
  // refused as a limit rather than as a bad format.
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
         // Two bits end at index 3, so the code size is raised to let the file hold a 4. The 1-bit
         // case needs no such change: GIF uses a code size of at least 2, which already carries a
         // 3.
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
  // A local table, a comment and interlacing put more kinds of record before and inside the image
  // data, so the cuts fall in each of them. The pixels are replaced to stay within the four local
  // entries.
  gif.frames[0].local_table = table_8bit(4, 2);
  gif.frames[0].pixels = noise_pixels(90, 4, 4);
  gif.frames[0].interlaced = true;
  const Bytes whole = encode_gif(gif);
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(testing::Message() << length << " of " << whole.size() << " bytes");
    const GifRead read = read_gif_bytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    // The longest cut lacks one byte. Any shorter one also loses part of the image, at the least
    // the empty block that ends its data, and is refused.
    if (length + 1 == whole.size()) {
      EXPECT_FALSE(failed(read.result)) << read.result.message;  // only the trailer is missing
    } else {
      EXPECT_EQ(read.result.message, "could not read GIF file in.gif.\n");
      EXPECT_EQ(read.image, nullptr);
    }
  }
}

// Every request for memory refused in turn fails cleanly, whichever it is:
// a still picture, and frames kept, given back and gone on in colours.
TEST(FromGif, EveryRefusedRequestIsAMemoryFailure) {
  GifPicture still = plain_gif(9, 10, table_8bit(16), noise_pixels(90, 4, 16));
  still.width = 12;  // a screen larger than the frame, of background 3
  still.background = 3;
  GifPicture animated = still;
  animated.frames.push_back(frame_at(2, 2, 3, 3, Bytes(9, 4)));
  // Together the frames make the reader keep what a frame covers twice: once while the screen is
  // in indices, and again for the fourth frame, after the clearing has moved it to colours.
  animated.frames.back().disposal = 3;
  animated.frames.push_back(frame_at(5, 5, 2, 2, Bytes(4, 4)));
  animated.frames.back().disposal = 2;  // cleared to transparent: on in colours
  animated.frames.push_back(frame_at(0, 0, 4, 4, Bytes(16, 1)));
  animated.frames.back().local_table = table_8bit(2, 5);
  animated.frames.back().disposal = 3;
  animated.frames.push_back(frame_at(1, 1, 2, 2, Bytes(4, 0)));
  for (const GifPicture& gif : {still, animated}) {
    const Bytes file = encode_gif(gif);
    CodecOptions options = gif_options("in.gif");
    // The last frame is asked for because the disposals of all earlier ones must then be carried
    // out: frame 0 of the still picture, frame 4 of the animated one.
    options.frame = static_cast<uint32_t>(gif.frames.size() - 1);
    // A first run with nothing refused counts the requests, and the loop below then refuses each
    // in turn. This relies on the reader making the same requests every time for the same file and
    // options.
    TestMemory counted;
    options.memory = &counted.memory;
    ASSERT_FALSE(failed(read_gif_bytes(file, options).result));
    ASSERT_GE(counted.requests, 4u);  // the screen, the row, the record of the image and its pixels, the map
    for (uint64_t n = 1; n <= counted.requests; ++n) {
      SCOPED_TRACE("request " + std::to_string(n));
      // Fresh for each pass, so counting starts over. It is declared before `read`, so it is
      // destroyed after it and anything the result held could still be given back.
      TestMemory memory;
      memory.refuse_at = n;
      options.memory = &memory.memory;
      const GifRead read = read_gif_bytes(file, options);
      EXPECT_EQ(read.result.status, Status::memory);
      EXPECT_EQ(read.result.message, "out of memory.\n");
      // Checked while `read` is still alive: a failed read must have released all it obtained and
      // hand nothing on in its result.
      EXPECT_EQ(memory.held, 0u);
    }
  }
}

// Members are destroyed in reverse order, so `seam` goes before `scratch`.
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
  // Written before any failure is armed, so that only the reading meets it. At one byte per index
  // a row takes 60000 bytes, more than the 40000 the row buffer case leaves on the heap.
  write_bytes("in.gif", encode_gif(plain_gif(60000, 2, table_8bit(256), noise_pixels(120000, 1, 256))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failure or cap of the case before; otherwise a capped heap, say, would carry over
    // and give the wrong message.
    dos_reset_seam();
    c.arm();
    const GifRead read = program_read_gif("in.gif");
    EXPECT_EQ(read.result.message, c.message);
    EXPECT_EQ(read.image, nullptr);
    EXPECT_EQ(read.map, nullptr);
  }
  dos_reset_seam();
  // The same file reads well once nothing is armed, which shows that the refusals above came from
  // the armed failures and not from the file.
  EXPECT_FALSE(failed(program_read_gif("in.gif").result));
}

}  // namespace
