// Reading whole version-2 pictures: layouts, colours, sizes, and every
// failure the reader reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/support/test_support.h"
#include "v2import/tests/v2_test_helpers.h"
#include "v2import/v2import.h"

namespace {

// What the reader gave back; the image goes when the record does.
struct Read {
  Image* image = kUnset;
  ColorMap* map = reinterpret_cast<ColorMap*>(kUnset);
  Result result;
  int descriptors_left = 0;  // opened by the read and still open after it
  std::unique_ptr<Image, void (*)(Image*)> owner{nullptr, image_destroy};
  // Slots the reader must fill or clear.
  static inline Image* const kUnset = reinterpret_cast<Image*>(uintptr_t{0x10});
};

Read read_v2(const Bytes& file, int option, const char* path = "in.pic") {
  write_bytes("in.pic", file);
  Read r;
  const int before = open_descriptors();
  r.result = from_v2(path, &r.image, &r.map, option);
  r.descriptors_left = open_descriptors() - before;
  r.owner.reset(r.image);
  return r;
}

// The colours the paint program gives the 2-bit values under each colour set.
constexpr uint8_t colour_sets[4][4] = {{0, 2, 4, 6}, {0, 10, 12, 14}, {0, 3, 5, 7}, {0, 11, 13, 15}};

// The colour index of every pixel, as the header's colour byte maps them.
std::vector<uint8_t> colour_indexes(const V2Picture& picture) {
  uint8_t set[4];
  std::memcpy(set, colour_sets[picture.color >> 4], 4);
  set[0] = picture.color & 0x0F;
  std::vector<uint8_t> indexes;
  for (uint8_t p : picture.pixels) indexes.push_back(set[p]);
  return indexes;
}

Bytes pixel_memory(const Image* image) { return Bytes(image->pixels, image->pixels + image_bytes(image)); }

// The image as pixel memory must be what the layout rules give for the picture.
void expect_picture(const Read& r, const V2Picture& picture, int option) {
  ASSERT_FALSE(failed(r.result)) << r.result.message;
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->width, picture.width);
  EXPECT_EQ(r.image->height, picture.height);
  const uint8_t planes = option == 0 ? 1 : 4, depth = option == 0 ? 8 : 1;
  EXPECT_EQ(r.image->planes, planes);
  EXPECT_EQ(r.image->depth, depth);
  EXPECT_EQ(r.image->stride, layout_stride(picture.width, depth));
  EXPECT_EQ(r.map, option == 0 ? v2_colormap_256() : v2_colormap_16());
  Bytes expected = lay_out_pixels(picture.width, picture.height, planes, depth, colour_indexes(picture));
  EXPECT_TRUE(pixel_memory(r.image) == expected) << "pixel memory differs";
}

class FromV2 : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

TEST_F(FromV2, BothColourOptionsOfADrawing) {
  V2Picture picture = drawing_picture(640, 200, 0x19);
  Bytes file = encode_v2(picture);
  for (int option : {0, 1}) {
    Read r = read_v2(file, option);
    expect_picture(r, picture, option);
  }
  Read full = read_v2(file, 0);
  EXPECT_EQ(image_bytes(full.image), 128000u);  // one plane past 64 KiB
}

TEST_F(FromV2, ColourBytesChooseASetAndItsBackground) {
  struct Case { uint8_t color; uint8_t indexes[4]; };
  const Case cases[] = {{0x19, {9, 10, 12, 14}}, {0x20, {0, 3, 5, 7}}, {0x00, {0, 2, 4, 6}},
                        {0x3F, {15, 11, 13, 15}}};
  for (const Case& c : cases) {
    V2Picture picture;
    picture.width = 4;
    picture.height = 1;
    picture.color = c.color;
    picture.pixels = {0, 1, 2, 3};
    Read r = read_v2(encode_v2(picture), 0);
    ASSERT_NE(r.image, nullptr);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.image->pixels[x], c.indexes[x]) << int{c.color} << " x " << x;
  }
  // The background of one picture is not the next one's.
  V2Picture picture;
  picture.width = 1;
  picture.height = 1;
  picture.color = 0x10;
  picture.pixels = {0};
  EXPECT_EQ(read_v2(encode_v2(picture), 0).image->pixels[0], 0);
}

TEST_F(FromV2, PackingsAndOddWidths) {
  for (uint8_t packing : {1, 2}) {
    for (uint16_t width : {1, 7, 9, 320, 321}) {
      V2Picture picture;
      picture.width = width;
      picture.height = 3;
      picture.packing = packing;
      picture.pixels = noise_pixels(uint32_t{width} * 3, width, 4);
      for (int option : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "packing " << int{packing} << " width " << width << " option " << option);
        expect_picture(read_v2(encode_v2(picture), option), picture, option);
      }
    }
  }
}

TEST_F(FromV2, RunsSpanRowsAndSurplusCopiesAreIgnored) {
  V2Picture picture;
  picture.width = 8;  // one word a row
  picture.height = 3;
  picture.pixels.assign(24, 1);
  // Five copies for three rows: the last two are owed when the picture ends.
  Bytes file = encode_v2_header(picture);
  Bytes data = hex_bytes("FF FF 05 00 55 55");
  file.insert(file.end(), data.begin(), data.end());
  expect_picture(read_v2(file, 0), picture, 0);
}

TEST_F(FromV2, HeightZeroReadsNoRow) {
  V2Picture picture;
  picture.width = 320;
  picture.height = 0;
  testing::internal::CaptureStdout();
  Read r = read_v2(encode_v2_header(picture), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->height, 0);
  EXPECT_EQ(r.map, v2_colormap_256());
}

TEST_F(FromV2, WidthZeroIsNoMemoryFailure) {
  V2Picture picture;
  picture.width = 0;
  picture.height = 2;
  for (int option : {0, 1}) {
    Read r = read_v2(encode_v2_header(picture), option);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.image->width, 0);
    EXPECT_EQ(r.image->height, 2);
  }
}

TEST_F(FromV2, WidestRowsInBothConfigurations) {
  V2Picture picture;
  picture.width = 65535;
  picture.height = 2;
  picture.color = 0x1F;
  picture.pixels = noise_pixels(65535u * 2, 3, 4);
  Bytes file = encode_v2(picture);
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    expect_picture(read_v2(file, option), picture, option);
  }
}

TEST_F(FromV2, ProgressLineBeforeEachRow) {
  V2Picture picture = drawing_picture(16, 3);
  testing::internal::CaptureStdout();
  read_v2(encode_v2(picture), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converting: 33%\rconverting: 66%\rconverting: 100%\r");
}

TEST_F(FromV2, FileCutShortInsideAWordKeepsItsLowByte) {
  V2Picture picture;
  picture.width = 16;  // two words a row
  picture.height = 1;
  picture.pixels = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 2, 3, 1};
  Bytes file = encode_v2(picture);
  file.pop_back();  // the second word loses its high byte: pixels 8 to 11
  Read r = read_v2(file, 0);
  ASSERT_NE(r.image, nullptr);
  const uint8_t expected[16] = {10, 10, 10, 10, 12, 12, 12, 12, 0, 0, 0, 0, 10, 12, 14, 10};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(r.image->pixels[x], expected[x]) << x;
}

// ---- Ways out ----

Bytes header_only(uint8_t compression = 1, uint8_t packing = 2, uint8_t color = 0x10, uint16_t width = 640,
                  uint16_t height = 4, bool with_rows = true) {
  V2Picture picture;
  picture.width = width;
  picture.height = height;
  picture.compression = compression;
  picture.packing = packing;
  picture.color = color;
  return with_rows ? encode_v2(picture) : encode_v2_header(picture);
}

// A failed read: its message, both slots null, and nothing held afterwards
// (the leak checks of the sanitized build see the rest).
void expect_failure(const Read& r, const char* message) {
  EXPECT_TRUE(failed(r.result));
  EXPECT_EQ(r.result.message, message);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.map, nullptr);
  EXPECT_EQ(r.descriptors_left, 0) << "a stream was left open";
}

TEST_F(FromV2, MessagesOfTheReader) {
  struct Case { const char* name; Bytes file; int option; const char* message; };
  const Case cases[] = {
      {"option 2", header_only(), 2, "unrecognized color option.\n"},
      {"option -1", header_only(), -1, "unrecognized color option.\n"},
      {"empty file", {}, 0, "could not read input file in.pic.\n"},
      {"compression 0", header_only(0), 0, "unknown compression scheme in file in.pic.\n"},
      {"compression 2", header_only(2), 1, "unknown compression scheme in file in.pic.\n"},
      {"packing 0", header_only(1, 0), 0, "unknown format: in.pic.\n"},
      {"packing 3", header_only(1, 3), 1, "unknown format: in.pic.\n"},
      {"colour set 4", header_only(1, 2, 0x40), 0, "unknown format: in.pic.\n"},
      {"colour set 15", header_only(1, 2, 0xF9), 1, "unknown format: in.pic.\n"},
      {"rows missing", header_only(1, 2, 0x10, 640, 4, false), 0, "could not read input file in.pic.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    expect_failure(read_v2(c.file, c.option), c.message);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(FromV2, HeaderCutShortIsReadAsZeros) {
  // Eleven bytes: compression 1, packing 2, width 8; the height and all
  // after it are missing and count as 0, so no row is read.
  Read r = read_v2(hex_bytes("EF BE 00 00 00 00 01 02 00 08 00"), 1);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->width, 8);
  EXPECT_EQ(r.image->height, 0);
  // With a height byte and no pixel data the first row cannot be read.
  testing::internal::CaptureStdout();
  expect_failure(read_v2(hex_bytes("EF BE 00 00 00 00 01 02 00 08 00 04"), 0),
                 "could not read input file in.pic.\n");
  testing::internal::GetCapturedStdout();
}

TEST_F(FromV2, MissingInput) {
  expect_failure(read_v2({}, 0, "no-such.pic"), "could not open input file no-such.pic.\n");
}

TEST_F(FromV2, ReadFailureOfTheHeader) {
  dos_fail_call(DosService::read, 1, DOS_ACCESS_DENIED);
  expect_failure(read_v2(header_only(), 0), "could not read input file in.pic.\n");
}

TEST_F(FromV2, NoMemoryForTheImageOrTheRowBuffer) {
  Bytes file = header_only();
  dos_cap_blocks(0);
  expect_failure(read_v2(file, 0), "out of memory.\n");
  dos_reset_seam();
  // Room for the stream buffer and the descriptor, not for a 160-byte row.
  for (const Bytes& bad : {file, header_only(1, 3), header_only(1, 2, 0x50)}) {
    dos_cap_heap(static_cast<uint32_t>(bad.size()) + 100);
    expect_failure(read_v2(bad, 1), "out of memory.\n");
    dos_reset_seam();
  }
}

}  // namespace
