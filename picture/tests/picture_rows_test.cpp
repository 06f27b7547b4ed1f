// A picture file's image row by row gives the rows a whole read gives, in
// every layout, packed and raw, across bands, from memory or a few bytes at
// a time; it fails where a whole read fails, with the same notices; a file
// cut short meanwhile fails the row it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "picture/tests/picture_test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const LayoutCase cases[] = {
    {"vga13", 320, 200, 1, 8, 0},
    {"vga13_one_row_a_band", 40000, 3, 1, 8, 0},
    {"vga13_bands_not_dividing", 3000, 47, 1, 8, 0},
    {"bitmap_offset", 100, 300, 1, 1, 7},
    {"cga4", 321, 203, 1, 2, 0},
    {"ega10", 640, 350, 4, 1, 0},
    // Planes padded to 16 bytes, taken in turns of two bands.
    {"ega10_bands_not_dividing", 2001, 301, 4, 1, 3},
};

// Each row of every plane as the source hands it out; empty when a row fails.
Bytes all_rows(ImageRows rows) {
  Bytes got;
  for (uint32_t y = 0; y < rows.shape->height; ++y) {
    const uint8_t* planes[ROWS_PLANES_MAX] = {};
    if (!rows.row(rows.source, y, planes)) return {};
    for (uint32_t p = 0; p < rows.shape->planes; ++p) got.insert(got.end(), planes[p], planes[p] + rows.shape->stride);
  }
  return got;
}

// The rows and the map from the source, compared with a whole read's.
Bytes rows_like_a_whole_read(ByteSource* source, const Bytes& file) {
  Owned owned;
  Image* whole = nullptr;
  ColorMap* whole_map = nullptr;
  ByteSource all = memory_source(file.data(), file.size());
  EXPECT_FALSE(failed(from_picture(&all, Quiet().options, &whole, &whole_map)));
  owned(whole);
  owned(whole_map);
  PictureRows rows;
  ColorMap* map = nullptr;
  EXPECT_FALSE(failed(picture_rows_open(source, Quiet().options, &rows, &map)));
  owned(map);
  if (whole == nullptr || map == nullptr) return {};
  const Bytes given = all_rows(picture_rows(&rows));
  EXPECT_EQ(given, all_rows(image_rows(whole)));
  EXPECT_FALSE(failed(rows.failure));
  EXPECT_TRUE(map->count == whole_map->count && std::memcmp(map->entries, whole_map->entries, 3u * map->count) == 0);
  picture_rows_close(&rows);
  return given;
}

// From memory and from a source with seven bytes at hand at a time.
Bytes rows_read_both_ways(const Bytes& file) {
  ByteSource source = memory_source(file.data(), file.size());
  const Bytes given = rows_like_a_whole_read(&source, file);
  TrickleSource trickle(file, 7);
  EXPECT_EQ(rows_like_a_whole_read(&trickle.source, file), given);
  return given;
}

TEST(PictureRows, GiveTheRowsOfAWholeRead) {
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
      const Bytes file = picture_file(image, owned(make_map(0, 16)));
      EXPECT_EQ(file[16 + 17], packable ? 2 : 0);
      EXPECT_EQ(rows_read_both_ways(file).size(), size_t{image->stride} * c.height * c.planes);
    }
  }
}

// Packed data that ends before the image does leaves the rest zero, as the
// fresh memory of a whole read is: of one plane, and of four where the data
// ends in the second.
TEST(PictureRows, DataEndingEarlyLeavesZeroRows) {
  struct Case {
    uint16_t stride, width;
    uint8_t planes, depth;
    uint32_t given_bytes;
  };
  const uint16_t height = 100;
  for (const Case& c : {Case{2000, 2000, 1, 8, 5000}, Case{251, 2000, 4, 1, 30000}}) {
    SCOPED_TRACE(testing::Message() << int{c.planes} << " planes");
    const uint32_t map_at = 16 + IMAGE_RECORD_BYTES + 4 + 2 + c.given_bytes;
    const Bytes size_field = {static_cast<uint8_t>(c.given_bytes), static_cast<uint8_t>(c.given_bytes >> 8), 0, 0};
    const Bytes file = cat({directory(2, {{"PM", 16}, {"CM", map_at}}),
                            stored_descriptor(c.stride, c.width, height, c.planes, c.depth, 2), size_field, {0xFF, 0xFF},
                            no_repeats(c.given_bytes), {0, 0, 4, 0}, rep(9, 12)});
    const Bytes given = rows_read_both_ways(file);
    ASSERT_EQ(given.size(), size_t{c.stride} * height * c.planes);
    // The data, then zero, plane after plane (each padded to 16 bytes), in
    // the rows' order: each row of every plane in turn.
    const size_t plane_bytes = c.planes == 1 ? size_t{c.stride} * height : (size_t{c.stride} * height + 15) / 16 * 16;
    Bytes stream = no_repeats(c.given_bytes);
    stream.resize(plane_bytes * c.planes, 0);
    Bytes expected;
    for (uint16_t y = 0; y < height; ++y)
      for (uint8_t p = 0; p < c.planes; ++p) {
        const auto row = stream.begin() + p * plane_bytes + size_t{y} * c.stride;
        expected.insert(expected.end(), row, row + c.stride);
      }
    EXPECT_EQ(given, expected);
  }
}

// Whatever fails a whole read fails the opening, with the same result and notices.
TEST(PictureRows, OpeningFailsWhereAWholeReadFails) {
  Owned owned;
  const Bytes good = picture_file(owned(make_image(300, 40, 1, 8, packable_byte)), owned(make_map(0, 4)));
  const uint32_t map_at = le32_at(good, 12);
  const Bytes map_chunk(good.begin() + map_at, good.end());
  const Bytes image_chunk(good.begin() + 16, good.begin() + map_at);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case failures[] = {
      {"short_directory", Bytes(good.begin(), good.begin() + 9)},
      {"descriptor_short", Bytes(good.begin(), good.begin() + 30)},
      {"packed_cut_short", Bytes(good.begin(), good.begin() + map_at - 3)},
      {"raw_cut_short", cat({directory(2, {{"PM", 16}, {"CM", 16 + 18 + 100}}), stored_descriptor(100, 100, 2, 1, 8),
                             rep(1, 100), map_chunk})},
      {"stride_short", cat({directory(2, {{"PM", 16}, {"CM", 16 + 18}}), stored_descriptor(9, 10, 2, 1, 8),
                            map_chunk})},
      {"no_map", cat({directory(1, {{"PM", 10}}), image_chunk})},
      {"no_image_and_a_bad_map", cat({directory(1, {{"CM", 10}}), hex_bytes("00 00 01 01")})},
      {"over_the_limit", cat({directory(2, {{"PM", 16}, {"CM", 34}}), stored_descriptor(20000, 20000, 20000, 1, 8),
                              map_chunk})},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    Quiet whole_quiet, rows_quiet;
    Image* image = nullptr;
    ColorMap* map = nullptr;
    ByteSource source = memory_source(c.file.data(), c.file.size());
    const Result whole = from_picture(&source, whole_quiet.options, &image, &map);
    ASSERT_TRUE(failed(whole));
    PictureRows rows;
    source = memory_source(c.file.data(), c.file.size());
    const Result opened = picture_rows_open(&source, rows_quiet.options, &rows, &map);
    EXPECT_EQ(opened.status, whole.status);
    EXPECT_EQ(opened.message, whole.message);
    EXPECT_EQ(rows_quiet.notices, whole_quiet.notices);
    EXPECT_EQ(rows.state, nullptr);
    EXPECT_EQ(map, nullptr);
  }
}

// Every request for memory refused in turn: the opening fails cleanly and
// holds nothing.
TEST(PictureRows, EveryAllocationFailingInTurnFailsCleanly) {
  Owned owned;
  struct Case {
    Bytes file;
    uint32_t requests;
  };
  // The state, the band, the map; planes no rows hand out read whole.
  const Case cases[] = {
      {picture_file(owned(make_image(3000, 60, 1, 8, packable_byte)), owned(make_map(0, 4))), 3},
      {picture_file(owned(make_image(64, 20, 4, 1, packable_byte)), owned(make_map(0, 4))), 3},
  };
  for (const auto& [file, requests] : cases) {
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      TestMemory memory;
      memory.refuse_at = nth;
      ByteSource source = memory_source(file.data(), file.size());
      PictureRows rows;
      ColorMap* map = nullptr;
      const Result opened = picture_rows_open(&source, Quiet(&memory.memory).options, &rows, &map);
      if (memory.requests < nth) {
        ASSERT_FALSE(failed(opened));
        EXPECT_FALSE(all_rows(picture_rows(&rows)).empty());
        EXPECT_EQ(nth, requests + 1);
        picture_rows_close(&rows);
        colormap_destroy(&memory.memory, map);
        EXPECT_EQ(memory.outstanding, 0);
        break;
      }
      EXPECT_EQ(opened.status, Status::memory);
      EXPECT_EQ(opened.message, "could not load input file in.st.\n");
      EXPECT_EQ(map, nullptr);
      EXPECT_EQ(memory.outstanding, 0);
    }
  }
}

// ---- As the program reads them ----

// A picture file opened as the program opens it, and its rows.
struct ProgramRows {
  FileSource file;
  bool file_open = false;
  PictureRows rows;
  ColorMap* map = nullptr;
  Result opened;

  explicit ProgramRows(const char* path) {
    file_open = file_source_open(&file, path, FileAccess::checked);
    opened = file_open ? picture_rows_open(&file.source, program_options(path), &rows, &map)
                       : fail(Status::io, LOAD_FAILED, path);
  }
  ~ProgramRows() {
    picture_rows_close(&rows);
    colormap_destroy(dos_memory(), map);
    if (file_open) file_source_close(&file);
  }
};

TEST(ProgramRows, AFileCutShortAfterOpeningFailsTheLostRow) {
  ScratchDir dir;
  for (bool packable : {false, true}) {
    SCOPED_TRACE(packable ? "packed" : "raw");
    Owned owned;
    std::mt19937 random(9);
    Image* image = owned(make_image(3000, 200, 1, 8, unpackable_byte));
    if (packable) {
      // Short stretches: more packed data than the bytes the source has at hand.
      const Bytes data = stretches(random, image_bytes(image), 6);
      std::memcpy(image->pixels, data.data(), data.size());
    }
    write_bytes("in.st", picture_file(image, owned(make_map(0, 4))));
    ProgramRows opened("in.st");
    ASSERT_FALSE(failed(opened.opened));
    ASSERT_EQ(truncate("in.st", static_cast<off_t>(read_bytes("in.st").size() / 2)), 0);
    const ImageRows given = picture_rows(&opened.rows);
    uint32_t y = 0;
    const uint8_t* planes[ROWS_PLANES_MAX];
    CaptureStderr();
    while (y < 200 && given.row(given.source, y, planes)) ++y;
    EXPECT_EQ(GetCapturedStderr(), packable ? "" : "Cannot Read File\nBad Disk or Bad File");
    EXPECT_LT(y, 200u);
    EXPECT_EQ(opened.rows.failure.message, "could not load input file in.st.\n");
    EXPECT_EQ(opened.rows.failure.status, Status::format);
    EXPECT_FALSE(given.row(given.source, y + 1, planes));  // and stays failed
  }
}

// Every call of the platform the rows make, failed or cut short in turn:
// the open fails with the read's message, or a row fails with it, or every
// row is the clean one; nothing is left open or held either way.
TEST(ProgramRows, EveryPlatformFaultFailsCleanlyOrChangesNothing) {
  ScratchDir dir;
  SeamGuard seam;
  std::mt19937 random(3);
  Owned owned;
  Image* image = owned(make_image(3000, 60, 1, 8, unpackable_byte));
  const Bytes data = stretches(random, image_bytes(image));
  std::memcpy(image->pixels, data.data(), data.size());
  write_bytes("in.st", picture_file(image, owned(make_map(0, 4))));

  const auto run = [](Bytes* rows_given, Result* failure) {
    CaptureStderr();
    {
      ProgramRows opened("in.st");
      *failure = opened.opened;
      EXPECT_EQ(failed(*failure), opened.map == nullptr);
      if (!failed(*failure)) {
        *rows_given = all_rows(picture_rows(&opened.rows));
        if (rows_given->empty()) *failure = opened.rows.failure;
      }
    }
    GetCapturedStderr();
  };
  Bytes clean;
  Result clean_result;
  dos_reset_seam();
  run(&clean, &clean_result);
  ASSERT_FALSE(failed(clean_result));
  ASSERT_EQ(clean.size(), data.size());
  const DosService services[] = {DosService::open, DosService::read, DosService::seek, DosService::alloc_block,
                                 DosService::read};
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
