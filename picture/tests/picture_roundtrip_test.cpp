// What to_picture writes, from_picture reads back exactly: every layout,
// maps of 0 to 256 entries, raw and packed, planes beyond 64 KiB.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "picture/tests/picture_test_util.h"

namespace {

const LayoutCase layouts[] = {
    {"vga13", 320, 200, 1, 8, 0},
    {"ega10", 640, 350, 4, 1, 0},
    {"bitmap", 640, 480, 1, 1, 0},
    {"cga4", 320, 200, 1, 2, 0},
    {"bitmap_offset", 100, 30, 1, 1, 7},
    {"no_display_format", 50, 40, 3, 16, 0},
    {"vga13_large_plane", 400, 300, 1, 8, 0},      // 120,000 bytes
    {"ega10_large_planes", 4000, 300, 4, 1, 0},    // 4 planes of 150,304 bytes
    {"bitmap_large_plane", 8000, 100, 1, 1, 0},    // 100,112 bytes
};

// The file read back by from_picture: its image and map, which the caller owns.
void read_back(const Bytes& file, Owned* owned, Image** image, ColorMap** map) {
  ByteSource source = memory_source(file.data(), file.size());
  const Result result = from_picture(&source, Quiet().options, image, map);
  EXPECT_FALSE(failed(result)) << result.message;
  (*owned)(*image);
  (*owned)(*map);
}

TEST(PictureRoundTrip, EveryLayoutAndMapReadsBackExactly) {
  std::mt19937 random(11);
  const uint16_t map_counts[] = {0, 1, 16, 200, 255, 256};
  int round = 0;
  for (const LayoutCase& layout : layouts) {
    for (bool packable : {false, true}) {
      const uint16_t count = map_counts[round++ % 6];
      SCOPED_TRACE(testing::Message() << layout.name << (packable ? " packed" : " raw") << " map " << count);
      Owned owned;
      Image* image = owned(make_image(layout.width, layout.height, layout.planes, layout.depth,
                                      packable ? packable_byte : unpackable_byte, layout.x_offset));
      ASSERT_NE(image, nullptr);
      image->reserved[0] = 0x12;  // carried, never interpreted
      const uint32_t size = static_cast<uint32_t>(image_bytes(image));
      if (packable) {
        const Bytes noise = stretches(random, size);
        std::memcpy(image->pixels, noise.data(), size);
      }
      ColorMap* map = owned(make_map(static_cast<uint8_t>(256 - count), count));
      const Bytes file = picture_file(image, map);
      EXPECT_EQ(file[16 + 17], packable ? 2 : 0);

      Image* got = nullptr;
      ColorMap* got_map = nullptr;
      read_back(file, &owned, &got, &got_map);
      ASSERT_NE(got, nullptr);
      ASSERT_NE(got_map, nullptr);
      uint8_t expected[IMAGE_RECORD_BYTES], actual[IMAGE_RECORD_BYTES];
      image_to_record(image, expected);
      image_to_record(got, actual);
      EXPECT_EQ(to_hex(Bytes(actual, actual + 18)), to_hex(Bytes(expected, expected + 18)));
      ASSERT_EQ(image_bytes(got), size);
      EXPECT_EQ(std::memcmp(got->pixels, image->pixels, size), 0);
      EXPECT_EQ(got_map->first, map->first);
      ASSERT_EQ(got_map->count, count);
      EXPECT_EQ(std::memcmp(got_map->entries, map->entries, 3u * count), 0);
    }
  }
}

TEST(PictureRoundTrip, PackedDataLongerThanTheImageReadsBack) {
  // An early run makes packing pay; then the forced runs of a long stretch
  // without repeats cost 3 bytes each, and the packed form outgrows the image.
  Owned owned;
  Image* image =
      owned(make_image(1000, 300, 1, 8, [](uint32_t i) { return i < 12 ? uint8_t{0} : unpackable_byte(i); }));
  const Bytes file = picture_file(image, owned(make_map(0, 16)));
  EXPECT_EQ(file[16 + 17], 2);
  EXPECT_GT(le32_at(file, 12) - 16 - IMAGE_RECORD_BYTES, 300000u);
  Image* got = nullptr;
  ColorMap* got_map = nullptr;
  read_back(file, &owned, &got, &got_map);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got->pixels, image->pixels, 300000), 0);
}

}  // namespace
