// The picture file reader: directory look-up, the chunk readers, refused
// descriptors and colour maps, and every failure row with its message.
#include <gtest/gtest.h>

#include <string>

#include "fileio/fileio.h"
#include "picture/tests/picture_test_util.h"

namespace {

Image* const kUntouchedImage = reinterpret_cast<Image*>(0x10);
ColorMap* const kUntouchedMap = reinterpret_cast<ColorMap*>(0x20);

struct Load {
  ChunkSet result;
  std::string errors;
};

Load load(const Bytes& file, ChunkSet wanted, ChunkSet to_load, Image** image, ColorMap** map = nullptr) {
  write_bytes("in.st", file);
  testing::internal::CaptureStderr();
  const ChunkSet result = loaded_set("in.st", wanted, to_load, image, map);
  return {result, testing::internal::GetCapturedStderr()};
}
Load load(const Bytes& file, ChunkSet wanted, ChunkSet to_load, ColorMap** map) {
  return load(file, wanted, to_load, nullptr, map);
}

TEST(LoadPicture, ReadsTheImageAndTheMapOfASavedFile) {
  ScratchDir dir;
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, packable_byte));
  ColorMap* map = owned(make_map(0, 256));
  ASSERT_EQ(saved("in.st", 0, 9, image, map, nullptr, nullptr, 0), 1);
  Image* got = nullptr;
  ColorMap* got_map = nullptr;
  EXPECT_EQ(loaded_set("in.st", 9, 9, &got, &got_map), 9u);
  owned(got);
  owned(got_map);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got_map, nullptr);
  EXPECT_EQ(got->scheme, 0);
  EXPECT_TRUE(std::equal(image->pixels, image->pixels + 64000, got->pixels));
  EXPECT_EQ(got_map->count, 256);
}

TEST(LoadPicture, ShortOrEmptyDirectoriesReadNothing) {
  ScratchDir dir;
  Image* image = kUntouchedImage;
  EXPECT_EQ(load(Bytes(9, 0x50), 1, 1, &image).result, 0u);
  EXPECT_EQ(load(directory(0, {{"PM", 10}}), 1, 1, &image).result, 0u);
  EXPECT_EQ(image, kUntouchedImage);
  // Ten bytes: the entry is there, its chunk is not.
  const Load past_end = load(directory(1, {{"PM", 10}}), 1, 1, &image);
  EXPECT_EQ(past_end.result, 0u);
  EXPECT_EQ(past_end.errors, "Cannot Read File\nBad Disk or Bad File");
  EXPECT_EQ(image, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(loaded_set("missing.st", 1, 1, &image), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to Find File.\nTry Again ? missing.st");
}

TEST(LoadPicture, SearchesOnlyTheFirst55Entries) {
  ScratchDir dir;
  for (uint32_t at : {54u, 55u}) {
    Bytes file = directory(1000, {});
    for (uint32_t k = 0; k < 56; ++k) {
      const Bytes entry = directory(0, {{k == at ? "PM" : "XX", 4 + 56 * 6}});
      file.insert(file.end(), entry.begin() + 4, entry.end());
    }
    file = cat({file, stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
    Owned owned;
    Image* image = at == 54 ? nullptr : kUntouchedImage;  // a real slot image would be reused
    EXPECT_EQ(load(file, 1, 1, &image).result, at == 54 ? 1u : 0u);
    if (at == 54) owned(image);
    if (at == 55) {
      EXPECT_EQ(image, kUntouchedImage);
    }
  }
}

TEST(LoadPicture, ReadsTheFirstOfTwoEntriesAndChunksInBitOrder) {
  ScratchDir dir;
  const Bytes two_pm = cat({directory(2, {{"PM", 16}, {"PM", 38}}), stored_descriptor(4, 4, 1, 1, 8),
                            seq(1, 4), stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
  Image* image = nullptr;
  EXPECT_EQ(load(two_pm, 1, 1, &image).result, 1u);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 4);
  // "CM" listed first, "PM" broken: "PM" is read first, and the load ends there.
  const Bytes cm_first = cat({directory(2, {{"CM", 16}, {"PM", 22}}), hex_bytes("00 00 00 00 | 00 00"),
                              stored_descriptor(4, 4, 1, 1, 8, 3)});
  ColorMap* map = kUntouchedMap;
  const Load broken = load(cm_first, 9, 9, &image, &map);
  EXPECT_EQ(broken.result, 0u);
  EXPECT_EQ(broken.errors, "File Format Not Recognized");
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(map, kUntouchedMap);
}

TEST(LoadPicture, ReadsOnlyChunksWantedLoadedAndGivenASlot) {
  ScratchDir dir;
  const Bytes file = cat({directory(3, {{"PM", 22}, {"CM", 48}, {"TS", 55}}),
                          stored_descriptor(4, 4, 2, 1, 8), seq(1, 8), hex_bytes("00 00 01 00 | 01 02 03"),
                          stored_descriptor(4, 4, 2, 1, 8), seq(1, 8)});
  Owned owned;
  Image* image = nullptr;
  ColorMap* map = kUntouchedMap;
  EXPECT_EQ(load(file, 9, 1, &image, &map).result, 1u);
  owned(image);
  EXPECT_EQ(map, kUntouchedMap);
  EXPECT_EQ(load(file, 1, 1, static_cast<Image**>(nullptr)).result, 0u);
  // "TS" has no reader: the load fails there, keeping what it read before.
  image = nullptr;
  map = nullptr;
  write_bytes("in.st", file);
  ChunkSet loaded = 0;
  testing::internal::CaptureStderr();
  const Result result = load_picture("in.st", 0x189, 0x189, PictureSlots{&image, &map}, &loaded);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.message, "could not load input file in.st.\n");
  EXPECT_EQ(loaded, 9u);
  owned(image);
  owned(map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->count, 1);
  EXPECT_EQ(to_hex(Bytes(map->entries, map->entries + 3)), "01 02 03");
}

TEST(LoadPicture, BitsWithoutATagLoadNothing) {
  ScratchDir dir;
  // An empty entry (tag 0) must not pass for one of them.
  const Bytes file = cat({directory(2, {{"", 0}, {"PM", 16}}), stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
  write_bytes("in.st", file);
  Image* image = nullptr;
  const ChunkSet bits = 1u | 1u << 20 | 1u << 31;
  EXPECT_EQ(loaded_set("in.st", bits, bits, &image), 1u);
  Owned owned;
  owned(image);
  EXPECT_NE(image, nullptr);
}

TEST(LoadPicture, RawPlanesComeInPiecesOfAtMost65534Bytes) {
  ScratchDir dir;
  SeamGuard seam;
  Owned owned;
  Image* image = owned(make_image(640, 350, 4, 1, unpackable_byte));
  ASSERT_EQ(saved("in.st", 0, 1, image, nullptr, nullptr, nullptr, 0), 1);
  Image* got = nullptr;
  dos_reset_seam();
  EXPECT_EQ(loaded_set("in.st", 1, 1, &got), 1u);
  owned(got);
  // directory, the descriptor's size weighed, descriptor, 65534 + 47874 bytes
  EXPECT_EQ(dos_calls(DosService::read), 5u);
}

TEST(LoadPicture, ReusesAnImageOfTheSameSize) {
  ScratchDir dir;
  Owned owned;
  Image* vga = owned(make_image(320, 200, 1, 8, unpackable_byte));
  ASSERT_EQ(saved("vga.st", 0, 1, vga, nullptr, nullptr, nullptr, 0), 1);
  Image* ega = owned(make_image(640, 350, 4, 1, packable_byte));
  ASSERT_EQ(saved("ega.st", 0, 1, ega, nullptr, nullptr, nullptr, 0), 1);
  Image* slot = make_image(320, 200, 1, 8, packable_byte);
  Image* const before = slot;
  EXPECT_EQ(loaded_set("vga.st", 1, 1, &slot), 1u);
  EXPECT_EQ(slot, before);
  EXPECT_TRUE(std::equal(vga->pixels, vga->pixels + 64000, slot->pixels));
  EXPECT_EQ(loaded_set("ega.st", 1, 1, &slot), 1u);
  EXPECT_EQ(slot->planes, 4);
  EXPECT_TRUE(std::equal(ega->pixels, ega->pixels + 113408, slot->pixels));
  owned(slot);
}

TEST(LoadPicture, ImageWithoutPixelsStillCountsAsRead) {
  ScratchDir dir;
  Image* image = nullptr;
  EXPECT_EQ(load(cat({directory(1, {{"PM", 10}}), stored_descriptor(0, 0, 200, 1, 8)}), 1, 1, &image).result,
            1u);
  Owned owned;
  ASSERT_NE(owned(image), nullptr);
  EXPECT_NE(image->pixels, nullptr);
  EXPECT_EQ(image->width, 0);
}

struct DescriptorCase {
  const char* name;
  uint16_t stride, width, height;
  uint8_t planes, depth, x_offset;
  bool accepted;
};

// A stride too short for its rows is refused; a layout no display has is not.
const DescriptorCase descriptor_cases[] = {
    {"bitmap_short", 1, 16, 1, 1, 1, 0, false},
    {"bitmap_exact", 2, 16, 1, 1, 1, 0, true},
    {"bitmap_offset_short", 2, 16, 1, 1, 1, 8, false},
    {"bitmap_offset_exact", 3, 16, 1, 1, 1, 8, true},
    {"ega_short", 79, 640, 2, 4, 1, 0, false},
    {"cga_short", 1, 8, 2, 1, 2, 0, false},
    {"cga_exact", 2, 8, 2, 1, 2, 0, true},
    {"vga_short", 9, 10, 2, 1, 8, 0, false},
    {"vga_ignores_offset", 10, 10, 2, 1, 8, 200, true},
    {"deep_short", 19, 10, 1, 1, 16, 0, false},
    {"deep_exact", 20, 10, 1, 1, 16, 0, true},
    {"rgb_short", 8, 3, 1, 1, 24, 0, false},
    {"no_display_format", 6, 16, 1, 3, 3, 0, true},
    {"wide_row", 65535, 65535, 1, 1, 8, 0, true},
    {"wide_row_short", 65534, 65535, 1, 1, 8, 0, false},
    {"no_width", 0, 0, 3, 1, 8, 0, true},
    {"no_height", 0, 100, 0, 1, 8, 0, true},
};

class StoredDescriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(StoredDescriptor, IsAcceptedOnlyWhenItsRowsFit) {
  ScratchDir dir;
  const DescriptorCase& c = GetParam();
  Image shape{};
  shape.stride = c.stride;
  shape.width = c.width;
  shape.height = c.height;
  shape.planes = c.planes;
  shape.depth = c.depth;
  const Bytes pixels(image_bytes(&shape), 0x33);
  Image* image = make_image(4, 4, 1, 8, unpackable_byte);  // offered for reuse, destroyed when refused
  const Load got = load(cat({directory(1, {{"PM", 10}}),
                             stored_descriptor(c.stride, c.width, c.height, c.planes, c.depth, 0, c.x_offset),
                             pixels}),
                        1, 1, &image);
  Owned owned;
  owned(image);
  if (c.accepted) {
    EXPECT_EQ(got.result, 1u);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stride, c.stride);
    EXPECT_EQ(image->x_offset, c.x_offset);
  } else {
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(got.errors, "File Format Not Recognized");
    EXPECT_EQ(image, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoredDescriptor, testing::ValuesIn(descriptor_cases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

TEST(LoadPicture, ReusedImageMustFitTheStoredOffset) {
  ScratchDir dir;
  // Same size as the slot's 16 x 1 bitmap (stride 3, 16 bytes), but an offset its rows cannot take.
  Image* slot = make_image(16, 1, 1, 1, unpackable_byte);
  const Bytes file = cat({directory(1, {{"PM", 10}}), stored_descriptor(5, 16, 1, 1, 1, 0, 20), rep(1, 16)});
  EXPECT_EQ(load(file, 1, 1, &slot).result, 1u);
  Owned owned;
  ASSERT_NE(owned(slot), nullptr);
  EXPECT_EQ(slot->stride, 5);  // a new image: the old one kept its stride of 3
  EXPECT_EQ(slot->x_offset, 20);
}

TEST(LoadPicture, EveryImageFailureEmptiesTheSlot) {
  ScratchDir dir;
  struct Failure {
    const char* name;
    Bytes file;
    uint64_t block_cap;
    const char* errors;
  };
  const Bytes big_packed = cat({directory(1, {{"PM", 10}}), stored_descriptor(8000, 8000, 8000, 1, 8, 2),
                                hex_bytes("00 90 D0 03 | 00 00 | 00 FF 00 00 | 00 FF")});
  const Failure failures[] = {
      {"no_memory", cat({directory(1, {{"PM", 10}}), stored_descriptor(320, 320, 200, 1, 8)}), 0,
       "No Memory\nReturning to DOS"},
      {"raw_short", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 2, 1, 8), seq(1, 7)}), UINT64_MAX,
       "Cannot Read File\nBad Disk or Bad File"},
      {"scheme_3", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 2, 1, 8, 3), seq(1, 8)}), UINT64_MAX,
       "File Format Not Recognized"},
      {"size_above_n", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 4, 1, 8, 2),
                            hex_bytes("11 00 00 00 | 00 00 | 00 10 | FF FF")}),
       UINT64_MAX, "File Format Not Recognized"},
      // A huge image declared by a small file fails at the end of the file.
      {"huge_raw", cat({directory(1, {{"PM", 10}}), stored_descriptor(8000, 8000, 8000, 1, 8), seq(1, 100)}),
       UINT64_MAX, "Cannot Read File\nBad Disk or Bad File"},
      {"huge_packed", big_packed, UINT64_MAX, "File Format Not Recognized"},
      {"huge_beyond_blocks", cat({directory(1, {{"PM", 10}}), stored_descriptor(65535, 65535, 65535, 255, 1)}),
       UINT64_MAX, "No Memory\nReturning to DOS"},
  };
  set_pixel_limit(UINT64_MAX);  // these reach the reading itself
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    SeamGuard seam;
    const int descriptors = open_descriptors();
    Image* slot = make_image(2, 2, 1, 8, unpackable_byte);  // destroyed with the failure
    dos_cap_blocks(f.block_cap);
    const Load got = load(f.file, 1, 1, &slot);
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(got.errors, f.errors);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_LE(dos_calls(DosService::read), 9u);
  }
  set_pixel_limit(DEFAULT_PIXEL_LIMIT);
}

// Over the limit, a declared size is refused before any memory is taken.
TEST(LoadPicture, APictureOverTheLimitIsRefusedBeforeItsMemory) {
  ScratchDir dir;
  SeamGuard seam;
  const Bytes file = cat({directory(1, {{"PM", 10}}), stored_descriptor(20000, 20000, 20000, 1, 8), seq(1, 100)});
  for (const uint64_t limit : {DEFAULT_PIXEL_LIMIT, uint64_t{399999999}}) {
    set_pixel_limit(limit);
    Image* slot = make_image(2, 2, 1, 8, unpackable_byte);  // destroyed with the failure
    dos_reset_seam();
    const Load got = load(file, 1, 1, &slot);
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(dos_calls(DosService::alloc_block), 0u);
  }
  set_pixel_limit(DEFAULT_PIXEL_LIMIT);
}

// The packed data's stream needs a second handle; when none can be had the
// load fails, blaming the file limit rather than the file, and the file's
// own handle is still closed.
TEST(LoadPicture, NoSecondHandleForPackedDataClosesTheFile) {
  ScratchDir dir;
  SeamGuard seam;
  const Bytes file = cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 4, 1, 8, 2),
                          hex_bytes("08 00 00 00 | 00 00 | 07 10 | FF FF")});
  const int descriptors = open_descriptors();
  Image* slot = nullptr;
  dos_fail_call(DosService::duplicate, 1, DOS_TOO_MANY_FILES);
  dos_fail_call(DosService::duplicate, 2, DOS_TOO_MANY_FILES);  // and any later try
  const Load got = load(file, 1, 1, &slot);
  EXPECT_EQ(got.result, 0u);
  EXPECT_EQ(got.errors, "File Limit Reached");
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(LoadPicture, ColourMapChunks) {
  ScratchDir dir;
  struct MapCase {
    const char* name;
    Bytes chunk;
    int count;  // -1: refused
    std::string entries;
  };
  const MapCase cases[] = {
      {"sixteen_at_the_end", cat({hex_bytes("00 00 10 00"), seq(0, 47)}), 16, ""},
      {"first_index_low_byte", hex_bytes("05 01 01 00 | 0A 0B 0C"), 1, "0A 0B 0C"},
      {"empty", hex_bytes("10 00 00 00"), 0, ""},
      {"entries_missing", hex_bytes("00 00 03 00 | 01 02 03 04"), 3, "01 02 03 04 00 00 00 00 00"},
      {"count_257", cat({hex_bytes("00 00 01 01"), Bytes(771, 1)}), -1, ""},
      {"three_bytes", hex_bytes("00 00 01"), -1, ""},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ColorMap* map = kUntouchedMap;
    const Load got = load(cat({directory(1, {{"CM", 10}}), c.chunk}), 8, 8, &map);
    Owned owned;
    if (map != kUntouchedMap) owned(map);
    if (c.count < 0) {
      EXPECT_EQ(got.result, 0u);
      EXPECT_EQ(got.errors, "File Format Not Recognized");
      EXPECT_EQ(map, nullptr);
      continue;
    }
    EXPECT_EQ(got.result, 8u);
    EXPECT_EQ(got.errors, "");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, c.count);
    if (!c.entries.empty()) {
      EXPECT_EQ(to_hex(Bytes(map->entries, map->entries + 3 * c.count)), c.entries);
    }
  }
  ColorMap* map = nullptr;
  load(cat({directory(1, {{"CM", 10}}), hex_bytes("05 01 01 00 | 0A 0B 0C")}), 8, 8, &map);
  Owned owned;
  ASSERT_NE(owned(map), nullptr);
  EXPECT_EQ(map->first, 5);
}

TEST(LoadPicture, ColourMapFailuresEmptyTheSlot) {
  ScratchDir dir;
  const Bytes file = cat({directory(1, {{"CM", 10}}), hex_bytes("00 00 01 00 | 01 02 03")});
  {
    SeamGuard seam;
    dos_fail_call(DosService::read, 2, DOS_GENERAL_FAILURE);
    ColorMap* map = kUntouchedMap;
    const Load got = load(file, 8, 8, &map);
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(got.errors, "Cannot Read File\nBad Disk or Bad File");
    EXPECT_EQ(map, nullptr);
  }
  {
    SeamGuard seam;
    dos_cap_heap(4);
    ColorMap* map = kUntouchedMap;
    const Load got = load(file, 8, 8, &map);
    EXPECT_EQ(got.errors, "No Memory\nReturning to DOS");
    EXPECT_EQ(map, nullptr);
  }
}

}  // namespace
