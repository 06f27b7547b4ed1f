// A picture file's image row by row gives the rows a whole read gives, in
// every layout, packed and raw, across bands; a file cut short meanwhile
// fails the row it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "picture/tests/picture_test_util.h"

namespace {

const LayoutCase cases[] = {
    {"vga13", 320, 200, 1, 8, 0},
    {"vga13_one_row_a_band", 40000, 3, 1, 8, 0},
    {"vga13_bands_not_dividing", 3000, 47, 1, 8, 0},
    {"bitmap_offset", 100, 300, 1, 1, 7},
    {"cga4", 321, 203, 1, 2, 0},
    {"ega10_whole", 640, 350, 4, 1, 0},
};

// Each row of every plane as the source hands it out.
Bytes all_rows(ImageRows rows) {
  Bytes got;
  for (uint32_t y = 0; y < rows.shape->height; ++y) {
    const uint8_t* planes[ROWS_PLANES_MAX] = {};
    if (!rows.row(rows.source, y, planes)) return {};
    for (uint32_t p = 0; p < rows.shape->planes; ++p) got.insert(got.end(), planes[p], planes[p] + rows.shape->stride);
  }
  return got;
}

// in.st read whole and row by row: the same rows and the same map. The rows.
Bytes rows_read_both_ways() {
  Owned owned;
  Image* whole = nullptr;
  ColorMap* whole_map = nullptr;
  EXPECT_FALSE(failed(from_picture("in.st", &whole, &whole_map)));
  owned(whole);
  owned(whole_map);
  PictureRows rows;
  ColorMap* map = nullptr;
  EXPECT_FALSE(failed(picture_rows_open("in.st", &rows, &map)));
  owned(map);
  if (whole == nullptr || map == nullptr) return {};
  const Bytes given = all_rows(picture_rows(&rows));
  EXPECT_EQ(given, all_rows(image_rows(whole)));
  EXPECT_FALSE(failed(rows.failure));
  EXPECT_TRUE(map->count == whole_map->count && std::memcmp(map->entries, whole_map->entries, 3u * map->count) == 0);
  picture_rows_close(&rows);
  return given;
}

TEST(PictureRows, GiveTheRowsOfAWholeRead) {
  ScratchDir dir;
  std::mt19937 random(5);
  for (const LayoutCase& c : cases) {
    for (bool packable : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (packable ? " packed" : " raw"));
      Owned owned;
      Image* image = owned(make_image(c.width, c.height, c.planes, c.depth, unpackable_byte, c.x_offset));
      ASSERT_NE(image, nullptr);
      if (packable) {
        const Bytes data = stretches(random, image_bytes(image));
        std::memcpy(image->pixels, data.data(), data.size());
      }
      ASSERT_EQ(saved("in.st", 0, 9, image, owned(make_map(0, 16)), nullptr, nullptr, 0), 1);
      EXPECT_EQ(read_bytes("in.st")[16 + 17], packable ? 2 : 0);
      EXPECT_EQ(rows_read_both_ways().size(), size_t{image->stride} * c.height * c.planes);
    }
  }
}

// Packed data that ends before the image does leaves the rest zero, as the
// fresh memory of a whole read is.
TEST(PictureRows, DataEndingEarlyLeavesZeroRows) {
  ScratchDir dir;
  const uint32_t given_bytes = 5000;  // of 2000 x 100
  const uint32_t map_at = 16 + IMAGE_RECORD_BYTES + 4 + 2 + given_bytes;
  Bytes size_field = {static_cast<uint8_t>(given_bytes), static_cast<uint8_t>(given_bytes >> 8), 0, 0};
  write_bytes("in.st", cat({directory(2, {{"PM", 16}, {"CM", map_at}}), stored_descriptor(2000, 2000, 100, 1, 8, 2),
                            size_field, {0xFF, 0xFF}, no_repeats(given_bytes), {0, 0, 4, 0}, rep(9, 12)}));
  const Bytes given = rows_read_both_ways();
  ASSERT_EQ(given.size(), 2000u * 100);
  EXPECT_EQ(Bytes(given.begin(), given.begin() + given_bytes), no_repeats(given_bytes));
  EXPECT_EQ(Bytes(given.begin() + given_bytes, given.end()), rep(0, 2000 * 100 - given_bytes));
}

TEST(PictureRows, AFileCutShortAfterOpeningFailsTheLostRow) {
  ScratchDir dir;
  for (bool packable : {false, true}) {
    Owned owned;
    std::mt19937 random(9);
    Image* image = owned(make_image(3000, 200, 1, 8, unpackable_byte));
    if (packable) {
      const Bytes data = stretches(random, image_bytes(image));
      std::memcpy(image->pixels, data.data(), data.size());
    }
    ASSERT_EQ(saved("in.st", 0, 9, image, owned(make_map(0, 4)), nullptr, nullptr, 0), 1);
    PictureRows rows;
    ColorMap* map = nullptr;
    ASSERT_FALSE(failed(picture_rows_open("in.st", &rows, &map)));
    owned(map);
    ASSERT_EQ(truncate("in.st", static_cast<off_t>(read_bytes("in.st").size() / 2)), 0);
    const ImageRows given = picture_rows(&rows);
    uint32_t y = 0;
    const uint8_t* planes[ROWS_PLANES_MAX];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    while (y < 200 && given.row(given.source, y, planes)) ++y;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_LT(y, 200u);
    EXPECT_EQ(rows.failure.message, "could not load input file in.st.\n");
    EXPECT_FALSE(given.row(given.source, y + 1, planes));  // and stays failed
    picture_rows_close(&rows);
  }
}

// Every call of the platform the rows make, failed or cut short in turn:
// the open fails with the read's message, or a row fails with it, or every
// row is the clean one; nothing is left open either way.
TEST(PictureRows, EveryPlatformFaultFailsCleanlyOrChangesNothing) {
  ScratchDir dir;
  SeamGuard seam;
  std::mt19937 random(3);
  Owned owned;
  Image* image = owned(make_image(3000, 60, 1, 8, unpackable_byte));
  const Bytes data = stretches(random, image_bytes(image));
  std::memcpy(image->pixels, data.data(), data.size());
  ASSERT_EQ(saved("in.st", 0, 9, image, owned(make_map(0, 4)), nullptr, nullptr, 0), 1);

  const auto run = [](Bytes* rows_given, Result* failure) {
    PictureRows rows;
    ColorMap* map = nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *failure = picture_rows_open("in.st", &rows, &map);
    EXPECT_EQ(failed(*failure), map == nullptr);
    if (!failed(*failure)) {
      *rows_given = all_rows(picture_rows(&rows));
      if (rows_given->empty()) *failure = rows.failure;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    picture_rows_close(&rows);
    colormap_destroy(map);
  };
  Bytes clean;
  Result clean_result;
  dos_reset_seam();
  run(&clean, &clean_result);
  ASSERT_FALSE(failed(clean_result));
  const DosService services[] = {DosService::open,   DosService::read,        DosService::seek,
                                 DosService::duplicate, DosService::alloc_block, DosService::stream_open,
                                 DosService::stream_buffer, DosService::read};
  for (size_t k = 0; k < std::size(services); ++k) {
    const bool cut_short = k + 1 == std::size(services);  // the last: reads that come up short
    dos_reset_seam();
    run(&clean, &clean_result);
    const uint32_t calls = dos_calls(services[k]);
    for (uint32_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << "service " << k << " call " << nth);
      const int descriptors = open_descriptors();
      dos_reset_seam();
      if (cut_short) dos_short_call(services[k], nth, 3);
      else dos_fail_call(services[k], nth, DOS_ACCESS_DENIED);
      Bytes given;
      Result result;
      run(&given, &result);
      if (failed(result)) {
        EXPECT_EQ(result.message, "could not load input file in.st.\n");
      } else {
        EXPECT_EQ(given, clean);
      }
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
}

}  // namespace
