// The fixture encoder checked against hand-written bytes of the formats.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/fixtures.h"

namespace {

// The parentheses matter: braces would make a list of two elements instead of count copies.
Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes counting(uint8_t from, uint8_t to) {
  Bytes out;
  // The counter is an int so that the loop also ends when to is 255, where a uint8_t would wrap to
  // 0.
  for (int v = from; v <= to; ++v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Width, height and escape each have two different bytes, so a swapped byte order would show:
// 0x0141 must appear as 41 01.
TEST(FixturesV2, HeaderFieldsSitAtTheirOffsets) {
  V2Picture picture;
  picture.width = 0x0141;
  picture.height = 0x00C8;
  picture.packing = 1;
  picture.color = 0x19;
  picture.escape = 0x1234;
  EXPECT_EQ(to_hex(encode_v2_header(picture)),
            to_hex(hex_bytes("EF BE 00 00 00 00 01 01 00 41 01 C8 00 00 00 34 12 19")));
}

TEST(FixturesV2, PackingsPlaceTheLeftmostPixelInTheTopBits) {
  V2Picture picture;
  picture.width = 8;
  picture.height = 1;
  // Pixels 3 2 1 0 are the bits 11 10 01 00, or E4, in the high byte; 0 1 2 3 make 1B in the low
  // byte, which is stored first.
  picture.pixels = {3, 2, 1, 0, 0, 1, 2, 3};
  picture.packing = 2;  // pixels 0-3 in the second byte of the word
  EXPECT_EQ(to_hex(v2_rows(picture)), "1B E4");
  picture.packing = 1;
  picture.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  EXPECT_EQ(to_hex(v2_rows(picture)), "1B E4");
}

// 321 pixels need 41 words, 82 bytes a row. The pixels are left empty and read as 0.
TEST(FixturesV2, RowsAreWholeWords) {
  V2Picture picture;
  picture.width = 321;
  picture.height = 2;
  EXPECT_EQ(v2_rows(picture).size(), 2u * 82u);
}

TEST(FixturesV2, RunsAndEscapeWordsBecomeRepeatRecords) {
  V2Picture picture;
  picture.width = 40;  // five words a row
  picture.height = 1;
  picture.escape = 0x0000;
  picture.pixels.assign(40, 0);
  for (int x = 0; x < 8; ++x) picture.pixels[x] = 1;  // word 0x5555, then four 0x0000
  // The lambda captures by reference, so its second call sees the changed escape. It skips the 18
  // header bytes.
  auto pixel_data = [&] {
    Bytes file = encode_v2(picture);
    return Bytes(file.begin() + 18, file.end());
  };
  EXPECT_EQ(to_hex(pixel_data()), to_hex(hex_bytes("55 55 | 00 00 04 00 00 00")));
  // The record is escape, count 1, word, hence 55 55 01 00 55 55. The zeros are no longer the
  // escape but still form a run of four.
  picture.escape = 0x5555;  // the lone escape word still goes as a record
  EXPECT_EQ(to_hex(pixel_data()), to_hex(hex_bytes("55 55 01 00 55 55 | 55 55 04 00 00 00")));
}

// The two cases of sevens sit on either side of the limit: 260 is 255 + 5, and 5 still makes a
// run, while 258 leaves 3, which go after the end marker.
TEST(FixturesPack, MatchesTheWorkedExamples) {
  struct Case { const char* name; Bytes data; const char* packed; };
  const Case cases[] = {
      {"eleven zeros", repeat(11, 0), "04 00 00 00 | 00 00 | 00 0B | FF FF"},
      {"run then literal", join({repeat(5, 7), counting(1, 6)}),
       "0A 00 00 00 | 00 00 | 07 05 | FF FF | 01 02 03 04 05 06"},
      {"260 sevens", repeat(260, 7), "08 00 00 00 | 00 00 | 07 FF | 00 00 | 07 05 | FF FF"},
      {"258 sevens", repeat(258, 7), "07 00 00 00 | 00 00 | 07 FF | FF FF | 07 07 07"},
      {"two runs", join({counting(1, 10), repeat(40, 7), counting(1, 6), repeat(40, 8), counting(1, 3)}),
       "1B 00 00 00 | 0A 00 | 01 02 03 04 05 06 07 08 09 0A | 07 28 | 06 00 | 01 02 03 04 05 06 |"
       " 08 28 | FF FF | 01 02 03"},
      {"no run", counting(1, 11), "0B 00 00 00 | FF FF | 01 02 03 04 05 06 07 08 09 0A 0B"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(pack_scheme2(c.data)), to_hex(hex_bytes(c.packed))) << c.name;
  // 64000 zeros are 250 runs of 255 and one of 250. At 4 bytes each that is 1004, plus the end
  // marker and size field, 1010.
  EXPECT_EQ(pack_scheme2(repeat(64000, 0)).size(), 1010u);
  // Ten bytes is one below the shortest input that gets packed.
  EXPECT_EQ(pack_scheme2(counting(1, 10)), counting(1, 10));
}

TEST(FixturesPack, CutsLiteralsAt65534Bytes) {
  Bytes data(65534 + 3);
  // Alternating 0 and 1 gives no stretch longer than one byte, so only the literal limit can force
  // a run.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i & 1);
  Bytes packed = pack_scheme2(data);
  // size, header FE FF, 65534 literal bytes, a run of one, end marker, tail of two
  ASSERT_EQ(packed.size(), 4u + 2 + 65534 + 2 + 2 + 2);
  EXPECT_EQ(packed[4], 0xFE);
  EXPECT_EQ(packed[5], 0xFF);
  EXPECT_EQ(packed[6 + 65534], 0);      // the run's value: byte 65534
  EXPECT_EQ(packed[6 + 65534 + 1], 1);  // and its count
}

// The colour map's offset 0x25 is 37: 16 bytes of directory, 18 of image header and 3 pixels. Its
// count of 2 comes from six entry bytes.
TEST(FixturesPicture, ContainerOfImageAndColourMap) {
  PictureImage image;
  image.stride = 3;
  image.width = 3;
  image.height = 1;
  image.pixel_memory = {1, 2, 3};
  PictureMap map{16, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(to_hex(encode_picture(image, map)),
            to_hex(hex_bytes("50 32 02 00 | 50 4D 10 00 00 00 | 43 4D 25 00 00 00 |"
                             " 00 00 00 00 03 00 03 00 01 00 00 00 01 08 00 00 00 00 | 01 02 03 |"
                             " 10 00 02 00 01 02 03 04 05 06")));
}

TEST(FixturesLayout, StridesAndPlanesFollowTheImageRules) {
  EXPECT_EQ(layout_stride(640, 1), 81);
  EXPECT_EQ(layout_stride(320, 2), 81);
  EXPECT_EQ(layout_stride(320, 8), 320);
  // Each plane is 81 * 350 = 28350 bytes, rounded up to 28352, and four of them make 113408.
  EXPECT_EQ(lay_out_pixels(640, 350, 4, 1, {}).size(), 113408u);
  EXPECT_EQ(lay_out_pixels(320, 200, 1, 8, {}).size(), 64000u);
  // 2 bits: first pixel lowest; 4 planes: bit k of the value in plane k.
  EXPECT_EQ(to_hex(lay_out_pixels(4, 1, 1, 2, {0, 1, 2, 3})), to_hex(join({hex_bytes("E4 00"), Bytes(14, 0)})));
  // 9 has bits 0 and 3, so the first pixel sets 0x80 in planes 0 and 3; 6 has bits 1 and 2, so the
  // second sets 0x40 in planes 1 and 2. Planes are 16 bytes apart.
  Bytes planar = lay_out_pixels(2, 1, 4, 1, {9, 6});
  ASSERT_EQ(planar.size(), 64u);
  EXPECT_EQ(planar[0], 0x80);
  EXPECT_EQ(planar[16], 0x40);
  EXPECT_EQ(planar[32], 0x40);
  EXPECT_EQ(planar[48], 0x80);
}

TEST(FixturesDrawing, IsAPictureNotNoise) {
  std::vector<uint8_t> drawing = sample_drawing(320, 200);
  ASSERT_EQ(drawing.size(), 64000u);
  EXPECT_EQ(drawing[5 * 320 + 5], 0);       // sky in the top left
  EXPECT_EQ(drawing[195 * 320 + 5], 1);     // grass at the bottom
  EXPECT_EQ(drawing[37 * 320 + 268], 3);    // the sun's middle
  EXPECT_EQ(drawing[150 * 320 + 70], 2);    // a wall of the house
  size_t changes = 0;
  for (size_t i = 1; i < drawing.size(); ++i) changes += drawing[i] != drawing[i - 1];
  // The limit is 3200 changes, an average of 16 for each of the 200 rows.
  EXPECT_LT(changes, drawing.size() / 20);  // long stretches, as a drawing has
  EXPECT_EQ(noise_pixels(100, 7, 4), noise_pixels(100, 7, 4));
}

}  // namespace
