// The picture file reader: directory look-up, the chunk readers, refused
// descriptors and colour maps, every failure with its notice and status,
// and the program's reading with the file routines' messages.
#include <gtest/gtest.h>

#include <string>

#include "picture/tests/picture_test_util.h"

namespace {

// These two markers are addresses that nothing may dereference. A slot that still holds its marker
// after a load was not written to, which null could not show, because failed reads leave null
// behind. The image marker fits only loads that never reach the image chunk, as an image in the
// slot is considered for reuse.
Image* const kUntouchedImage = reinterpret_cast<Image*>(0x10);
ColorMap* const kUntouchedMap = reinterpret_cast<ColorMap*>(0x20);

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LoadPicture, ReadsTheImageAndTheMapOfASavedFile) {
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, packable_byte));
  ColorMap* map = owned(make_map(0, 256));
  Image* got = nullptr;
  ColorMap* got_map = nullptr;
  // The bits 1 and 8 stand for the "PM" and "CM" chunks, so 9 asks for both, and the returned set
  // of 9 says that both were read.
  EXPECT_EQ(load(picture_file(image, map), 9, 9, &got, &got_map).loaded, 9u);
  owned(got);
  owned(got_map);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got_map, nullptr);
  // Scheme 0 means plain pixels. The image in memory has to say so, since its 320 x 200 = 64000
  // bytes are compared directly with the source pixels.
  EXPECT_EQ(got->scheme, 0);
  EXPECT_TRUE(std::equal(image->pixels, image->pixels + 64000, got->pixels));
  EXPECT_EQ(got_map->count, 256);
}

TEST(LoadPicture, ShortOrEmptyDirectoriesReadNothing) {
  Image* image = kUntouchedImage;
  // A directory is a 4-byte head followed by 6-byte entries, so nine bytes are one short of the
  // smallest that can hold an entry. The load fails on the size alone, with a status and message
  // but no notice.
  const Load nine = load(Bytes(9, 0x50), 1, 1, &image);
  EXPECT_EQ(nine.loaded, 0u);
  EXPECT_EQ(nine.result.message, "could not load input file in.st.\n");
  EXPECT_EQ(nine.result.status, Status::format);
  EXPECT_EQ(nine.notices, Notices{});
  // The head counts 0 entries although one follows it. The count rules, so the "PM" entry is not
  // looked at and the slot keeps its marker.
  EXPECT_EQ(load(directory(0, {{"PM", 10}}), 1, 1, &image).loaded, 0u);
  EXPECT_EQ(image, kUntouchedImage);
  // Ten bytes: the entry is there, its chunk is not; the image offered goes.
  image = make_image(2, 2, 1, 8, unpackable_byte);
  const Load past_end = load(directory(1, {{"PM", 10}}), 1, 1, &image);
  EXPECT_EQ(past_end.loaded, 0u);
  EXPECT_EQ(past_end.result.status, Status::format);
  EXPECT_EQ(past_end.notices, Notices{Notice::cannot_read});
  EXPECT_EQ(image, nullptr);
}

// The head claims 1000 entries and the file holds 56, so the limit under test is the reader's own.
// Index 54 is the 55th entry and is found; index 55 is the 56th and is not.
TEST(LoadPicture, SearchesOnlyTheFirst55Entries) {
  for (uint32_t at : {54u, 55u}) {
    Bytes file = directory(1000, {});
    for (uint32_t k = 0; k < 56; ++k) {
      // Each entry is cut from a one-entry directory by dropping its 4-byte head. All of them
      // point to 4 + 56 x 6 = 340, the first byte after the entries, so the chunk is in place
      // whichever entry bears the tag.
      const Bytes entry = directory(0, {{k == at ? "PM" : "XX", 4 + 56 * 6}});
      file.insert(file.end(), entry.begin() + 4, entry.end());
    }
    file = cat({file, stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
    Owned owned;
    Image* image = at == 54 ? nullptr : kUntouchedImage;  // a real slot image would be reused
    EXPECT_EQ(load(file, 1, 1, &image).loaded, at == 54 ? 1u : 0u);
    if (at == 54) owned(image);
    if (at == 55) {
      EXPECT_EQ(image, kUntouchedImage);
    }
  }
}

TEST(LoadPicture, ReadsTheFirstOfTwoEntriesAndChunksInBitOrder) {
  // Two entries end at 4 + 2 x 6 = 16. The first chunk is an 18-byte descriptor and 4 pixels,
  // which puts the second at 38. The widths 4 and 2 tell which one was read.
  const Bytes two_pm = cat({directory(2, {{"PM", 16}, {"PM", 38}}), stored_descriptor(4, 4, 1, 1, 8),
                            seq(1, 4), stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
  Image* image = nullptr;
  EXPECT_EQ(load(two_pm, 1, 1, &image).loaded, 1u);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 4);
  // "CM" listed first, "PM" broken: "PM" is read first, and the load ends
  // there, the image offered gone with it.
  const Bytes cm_first = cat({directory(2, {{"CM", 16}, {"PM", 22}}), hex_bytes("00 00 00 00 | 00 00"),
                              stored_descriptor(4, 4, 1, 1, 8, 3)});
  ColorMap* map = kUntouchedMap;
  // The slot still holds the image from the load above. The refused descriptor, with scheme 3,
  // makes the loader destroy it, so it is never given to an Owned here. The map marker survives
  // because the load stops before it turns to "CM".
  const Load broken = load(cm_first, 9, 9, &image, &map);
  EXPECT_EQ(broken.loaded, 0u);
  EXPECT_EQ(broken.notices, Notices{Notice::format_not_recognized});
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(map, kUntouchedMap);
}

TEST(LoadPicture, ReadsOnlyChunksWantedLoadedAndGivenASlot) {
  const Bytes file = cat({directory(3, {{"PM", 22}, {"CM", 48}, {"TS", 55}}),
                          stored_descriptor(4, 4, 2, 1, 8), seq(1, 8), hex_bytes("00 00 01 00 | 01 02 03"),
                          stored_descriptor(4, 4, 2, 1, 8), seq(1, 8)});
  Owned owned;
  Image* image = nullptr;
  ColorMap* map = kUntouchedMap;
  // "CM" is in only one of the two sets, 9 and 1, and a chunk must be in both to be read. The map
  // slot is therefore left alone even though the file has the chunk.
  EXPECT_EQ(load(file, 9, 1, &image, &map).loaded, 1u);
  owned(image);
  EXPECT_EQ(map, kUntouchedMap);
  // The cast selects the overload that takes an image slot, since load also accepts a map slot in
  // this position. Without a slot the chunk is passed over and nothing counts as loaded.
  EXPECT_EQ(load(file, 1, 1, static_cast<Image**>(nullptr)).loaded, 0u);
  // "TS" has no reader: the load fails there, keeping what it read before.
  image = nullptr;
  map = nullptr;
  // 0x189 is 1 and 8 plus two higher bits. The image and map are read before the load fails at
  // "TS", so the result has a failed status together with loaded 9, and the caller still has to
  // dispose of both objects.
  const Load with_ts = load(file, 0x189, 0x189, &image, &map);
  EXPECT_EQ(with_ts.result.message, "could not load input file in.st.\n");
  EXPECT_EQ(with_ts.result.status, Status::unsupported);
  EXPECT_EQ(with_ts.loaded, 9u);
  owned(image);
  owned(map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->count, 1);
  EXPECT_EQ(to_hex(Bytes(map->entries, map->entries + 3)), "01 02 03");
}

TEST(LoadPicture, BitsWithoutATagLoadNothing) {
  // An empty entry (tag 0) must not pass for one of them.
  const Bytes file = cat({directory(2, {{"", 0}, {"PM", 16}}), stored_descriptor(2, 2, 1, 1, 8), seq(1, 2)});
  Image* image = nullptr;
  // Bit 0 is "PM"; bits 20 and 31 have no tag. If a missing tag were looked up as 0, it would
  // match the first entry, whose offset 0 points back at the directory itself.
  const ChunkSet bits = 1u | 1u << 20 | 1u << 31;
  EXPECT_EQ(load(file, bits, bits, &image).loaded, 1u);
  Owned owned;
  EXPECT_NE(owned(image), nullptr);
}

TEST(LoadPicture, ReusesAnImageOfTheSameSize) {
  Owned owned;
  Image* vga = owned(make_image(320, 200, 1, 8, unpackable_byte));
  Image* ega = owned(make_image(640, 350, 4, 1, packable_byte));
  // This image is not given to Owned yet, because the loader may put another one in the slot.
  // Ownership is taken at the end, of whatever the last load left there.
  Image* slot = make_image(320, 200, 1, 8, packable_byte);
  Image* const before = slot;
  EXPECT_EQ(load(saved(CHUNK_PM, vga, nullptr), 1, 1, &slot).loaded, 1u);
  EXPECT_EQ(slot, before);
  EXPECT_TRUE(std::equal(vga->pixels, vga->pixels + 64000, slot->pixels));
  EXPECT_EQ(load(saved(CHUNK_PM, ega, nullptr), 1, 1, &slot).loaded, 1u);
  EXPECT_EQ(slot->planes, 4);
  // The size works out as four planes of 81 bytes x 350 rows: 28350 bytes, taken up to the next
  // multiple of 16, is 28352, and 4 x 28352 = 113408.
  EXPECT_TRUE(std::equal(ega->pixels, ega->pixels + 113408, slot->pixels));
  owned(slot);
}

TEST(LoadPicture, ImageWithoutPixelsStillCountsAsRead) {
  Image* image = nullptr;
  // A stride and width of 0 give 200 rows of no bytes, so the file may end right after the
  // descriptor. The image must still get a non-null pixel pointer and count as loaded.
  EXPECT_EQ(load(cat({directory(1, {{"PM", 10}}), stored_descriptor(0, 0, 200, 1, 8)}), 1, 1, &image).loaded, 1u);
  Owned owned;
  ASSERT_NE(owned(image), nullptr);
  EXPECT_NE(image->pixels, nullptr);
  EXPECT_EQ(image->width, 0);
}

// The least stride is the bits of a row in whole bytes. At depth 1 the offset counts too: 16
// pixels need 2 bytes, and with an offset of 8 they need 24 bits, or 3 bytes. At depth 8 the
// offset is ignored, so 10 pixels fit a stride of 10 even with offset 200. Three pixels of 24 bits
// need 9 bytes, so 8 is refused.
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
  const DescriptorCase& c = GetParam();
  // The shape is only a descriptor for image_bytes to measure and owns no pixels. Supplying
  // exactly that many bytes keeps a short file from being the cause of a refusal, which would give
  // the cannot-read notice instead.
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
    EXPECT_EQ(got.loaded, 1u);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stride, c.stride);
    EXPECT_EQ(image->x_offset, c.x_offset);
  } else {
    EXPECT_EQ(got.loaded, 0u);
    EXPECT_EQ(got.result.status, Status::format);
    EXPECT_EQ(got.notices, Notices{Notice::format_not_recognized});
    EXPECT_EQ(image, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoredDescriptor, testing::ValuesIn(descriptor_cases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

TEST(LoadPicture, ReusedImageMustFitTheStoredOffset) {
  // Same size as the slot's 16 x 1 bitmap (stride 3, 16 bytes), but an offset its rows cannot take.
  Image* slot = make_image(16, 1, 1, 1, unpackable_byte);
  // Offset 20 plus 16 pixels is 36 bits, so a row needs 5 bytes where the slot's rows have 3. Both
  // images come to 16 bytes, so a reuse decided on the size alone would let the row run past its
  // stride.
  const Bytes file = cat({directory(1, {{"PM", 10}}), stored_descriptor(5, 16, 1, 1, 1, 0, 20), rep(1, 16)});
  EXPECT_EQ(load(file, 1, 1, &slot).loaded, 1u);
  Owned owned;
  ASSERT_NE(owned(slot), nullptr);
  EXPECT_EQ(slot->stride, 5);  // a new image: the old one kept its stride of 3
  EXPECT_EQ(slot->x_offset, 20);
}

TEST(LoadPicture, EveryImageFailureEmptiesTheSlot) {
  struct Failure {
    const char* name;
    Bytes file;
    bool refuse_blocks;
    Notice notice;
    Status status;
  };
  // The size field is 0x03D09000 = 64000000, exactly 8000 x 8000, so it passes the check against
  // the image size. One run of 255 zeros follows, then the data stops in the middle of the next
  // run record. Packed data that ends there is reported as an unrecognized format, not as a failed
  // read.
  const Bytes big_packed = cat({directory(1, {{"PM", 10}}), stored_descriptor(8000, 8000, 8000, 1, 8, 2),
                                hex_bytes("00 90 D0 03 | 00 00 | 00 FF 00 00 | 00 FF")});
  // Each case has to stop at a different stage, and the notice and status tell which. In
  // "size_above_n" the field is 0x11 = 17 against 4 x 4 = 16 pixels. "huge_beyond_blocks" declares
  // 65535 x 65535 x 255 bytes, more than 32 bits can count, and must end as a memory failure.
  const Failure failures[] = {
      {"no_memory", cat({directory(1, {{"PM", 10}}), stored_descriptor(320, 320, 200, 1, 8)}), true,
       Notice::no_memory, Status::memory},
      {"raw_short", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 2, 1, 8), seq(1, 7)}), false,
       Notice::cannot_read, Status::format},
      {"descriptor_short", cat({directory(1, {{"PM", 10}}), Bytes(17, 0)}), false, Notice::cannot_read,
       Status::format},
      {"scheme_3", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 2, 1, 8, 3), seq(1, 8)}), false,
       Notice::format_not_recognized, Status::format},
      {"size_above_n", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 4, 1, 8, 2),
                            hex_bytes("11 00 00 00 | 00 00 | 00 10 | FF FF")}),
       false, Notice::format_not_recognized, Status::format},
      // A huge image declared by a small file fails at the end of the file.
      {"huge_raw", cat({directory(1, {{"PM", 10}}), stored_descriptor(8000, 8000, 8000, 1, 8), seq(1, 100)}),
       false, Notice::cannot_read, Status::format},
      {"huge_packed", big_packed, false, Notice::format_not_recognized, Status::format},
      {"huge_beyond_blocks", cat({directory(1, {{"PM", 10}}), stored_descriptor(65535, 65535, 65535, 255, 1)}),
       false, Notice::no_memory, Status::memory},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    TestMemory memory;
    Quiet quiet(&memory.memory);
    quiet.options.max_pixels = UINT64_MAX;  // these reach the reading itself
    Image* slot = make_image(2, 2, 1, 8, unpackable_byte);  // destroyed with the failure
    // The slot's image is the system's; give the memory's count its record and block.
    memory.outstanding += 2;
    memory.refuse_blocks = f.refuse_blocks;
    const Load got = load(f.file, 1, 1, &slot, nullptr, &quiet.options);
    EXPECT_EQ(got.loaded, 0u);
    EXPECT_EQ(got.result.message, "could not load input file in.st.\n");
    EXPECT_EQ(got.result.status, f.status);
    EXPECT_EQ(got.notices, Notices{f.notice});
    EXPECT_EQ(slot, nullptr);
    // The two added above cover the slot image's record and pixels. The count returns to 0 only if
    // that image was released through these options' memory and everything the load itself took
    // was given back.
    EXPECT_EQ(memory.outstanding, 0);
  }
}

// Over the limit, a declared size is refused before any memory is taken.
TEST(LoadPicture, APictureOverTheLimitIsRefusedBeforeItsMemory) {
  const Bytes file = cat({directory(1, {{"PM", 10}}), stored_descriptor(20000, 20000, 20000, 1, 8), seq(1, 100)});
  // The picture has 20000 x 20000 = 400000000 pixels, so the second limit is exceeded by exactly
  // one. Both limits must give the same wording with their own number in it.
  for (const uint64_t limit : {DEFAULT_PIXEL_LIMIT, uint64_t{399999999}}) {
    TestMemory memory;
    Quiet quiet(&memory.memory);
    quiet.options.max_pixels = limit;
    Image* image = nullptr;
    ColorMap* map = nullptr;
    ByteSource source = memory_source(file.data(), file.size());
    const Result result = from_picture(&source, quiet.options, &image, &map);
    EXPECT_EQ(result.status, Status::limit);
    EXPECT_EQ(result.message, "in.st: a picture of 20000 x 20000 pixels is over the limit of " +
                                  std::to_string(limit) + " pixels.\nUse --max-pixels=N to allow a larger one.\n");
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(memory.requests, 0u);
  }
}

TEST(LoadPicture, ColourMapChunks) {
  struct MapCase {
    const char* name;
    Bytes chunk;
    int count;  // -1: refused
    std::string entries;
  };
  // A chunk is a first index, a count in its third and fourth bytes, low byte first, and 3 bytes
  // an entry. "entries_missing" declares 3 entries but has 4 of the 9 bytes; the rest read as zero
  // without a notice. "count_257" supplies all 3 x 257 = 771 bytes, so the count alone is what
  // gets it refused. An empty string in entries skips the comparison.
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
    // Starting from the marker shows that a refusal really writes null. It also requires the
    // loader to overwrite the old map pointer without touching what it points to, unlike an image
    // offered for reuse.
    ColorMap* map = kUntouchedMap;
    const Load got = load(cat({directory(1, {{"CM", 10}}), c.chunk}), 8, 8, &map);
    Owned owned;
    if (map != kUntouchedMap) owned(map);
    if (c.count < 0) {
      EXPECT_EQ(got.loaded, 0u);
      EXPECT_EQ(got.notices, Notices{Notice::format_not_recognized});
      EXPECT_EQ(map, nullptr);
      continue;
    }
    EXPECT_EQ(got.loaded, 8u);
    EXPECT_EQ(got.notices, Notices{});
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, c.count);
    if (!c.entries.empty()) {
      EXPECT_EQ(to_hex(Bytes(map->entries, map->entries + 3 * c.count)), c.entries);
    }
  }
  ColorMap* map = nullptr;
  // The index field holds 05 01, and only its low byte counts: the first index is 5, not 0x0105 =
  // 261.
  load(cat({directory(1, {{"CM", 10}}), hex_bytes("05 01 01 00 | 0A 0B 0C")}), 8, 8, &map);
  Owned owned;
  ASSERT_NE(owned(map), nullptr);
  EXPECT_EQ(map->first, 5);
}

// Every request for memory refused in turn: a clean failure that holds
// nothing, with the no-memory notice where the request was the picture's.
TEST(FromPicture, EveryAllocationFailingInTurnFailsCleanly) {
  Owned owned;
  const Bytes files[] = {
      picture_file(owned(make_image(64, 20, 1, 8, unpackable_byte)), owned(make_map(0, 16))),
      picture_file(owned(make_image(64, 20, 4, 1, packable_byte)), owned(make_map(0, 16))),
  };
  for (const Bytes& file : files) {
    TestMemory counting;
    Image* image = nullptr;
    ColorMap* map = nullptr;
    ByteSource source = memory_source(file.data(), file.size());
    // The Quiet temporary lives until the end of the full expression, so its options stay valid
    // for the whole call. Keeping a reference to them past this statement would leave it dangling.
    ASSERT_FALSE(failed(from_picture(&source, Quiet(&counting.memory).options, &image, &map)));
    image_destroy(&counting.memory, image);
    colormap_destroy(&counting.memory, map);
    ASSERT_EQ(counting.requests, 3u);  // the image's record and pixels, the map
    // The counting pass above gives the number of requests, so each is refused once. At the third,
    // the image is already complete when the map's memory is refused, and it has to be given back:
    // the caller gets neither object, whereas load keeps chunks read before a failure.
    for (uint32_t nth = 1; nth <= counting.requests; ++nth) {
      SCOPED_TRACE(nth);
      TestMemory memory;
      memory.refuse_at = nth;
      Quiet quiet(&memory.memory);
      source = memory_source(file.data(), file.size());
      const Result result = from_picture(&source, quiet.options, &image, &map);
      EXPECT_EQ(result.status, Status::memory);
      EXPECT_EQ(result.message, "could not load input file in.st.\n");
      EXPECT_EQ(quiet.notices, Notices{Notice::no_memory});
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(map, nullptr);
      EXPECT_EQ(memory.outstanding, 0);
    }
  }
}

TEST(FromPicture, ReadsTheSameFromASourceWithFewBytesAtHand) {
  Owned owned;
  std::mt19937 random(4);
  Image* image = owned(make_image(300, 41, 1, 8, unpackable_byte));
  const Bytes noise = stretches(random, image_bytes(image), 20);
  std::memcpy(image->pixels, noise.data(), noise.size());
  for (const uint8_t planes : {1, 4}) {
    Image* source_image = planes == 1 ? image : owned(make_image(300, 41, 4, 1, unpackable_byte));
    const Bytes file = picture_file(source_image, owned(make_map(0, 16)));
    // With 5 bytes at hand, the 18-byte descriptor and the pixel rows are split over many refills.
    // A reader that expected a whole field to be at hand would fail here, though it passes with a
    // memory source.
    TrickleSource trickle(file, 5);
    Image* got = nullptr;
    ColorMap* map = nullptr;
    ASSERT_FALSE(failed(from_picture(&trickle.source, Quiet().options, &got, &map)));
    owned(got);
    owned(map);
    EXPECT_EQ(Bytes(got->pixels, got->pixels + image_bytes(got)),
              Bytes(source_image->pixels, source_image->pixels + image_bytes(source_image)));
  }
}

// ---- As the program reads it ----

TEST(ProgramRead, TheFileRoutinesSayWhatWentWrong) {
  ScratchDir dir;
  Owned owned;
  const Bytes good = picture_file(owned(make_image(320, 200, 1, 8, unpackable_byte)), owned(make_map(0, 16)));
  struct Case {
    const char* name;
    Bytes file;
    void (*arm)();
    const char* console;
    Status status;
  };
  // "cut_short" and "read_fails" print the same text and differ in status: a file that ends too
  // soon is a format error, a failed read service an io error. "seek_fails" prints nothing, so
  // there only the status and the result's message report the failure.
  const Case cases[] = {
      {"good", good, [] {}, "", Status::ok},
      {"cut_short", Bytes(good.begin(), good.begin() + 30000), [] {}, "Cannot Read File\nBad Disk or Bad File",
       Status::format},
      {"read_fails", good, [] { dos_fail_call(DosService::read, 2, DOS_GENERAL_FAILURE); },
       "Cannot Read File\nBad Disk or Bad File", Status::io},
      {"seek_fails", good, [] { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, "", Status::io},
      {"damaged", cat({directory(1, {{"PM", 10}}), stored_descriptor(4, 4, 2, 1, 8, 3)}), [] {},
       "File Format Not Recognized", Status::format},
      {"no_blocks", good, [] { dos_cap_blocks(0); }, "No Memory\nReturning to DOS", Status::memory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamGuard seam;
    write_bytes("in.st", c.file);
    const int descriptors = open_descriptors();
    // The fault is armed after the input file is written and the descriptors are counted, so that
    // it can only strike the read under test.
    c.arm();
    Image* image = nullptr;
    ColorMap* map = nullptr;
    CaptureStderr();
    const Result result = read_as_program("in.st", &image, &map);
    EXPECT_EQ(GetCapturedStderr(), c.console);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.status == Status::ok ? "" : "could not load input file in.st.\n");
    EXPECT_EQ(image != nullptr && map != nullptr, c.status == Status::ok);
    image_destroy(dos_memory(), image);
    colormap_destroy(dos_memory(), map);
    // The count must match on success and on every failure alike, which shows that the input file
    // is closed on each of these paths.
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  CaptureStderr();
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // The file is never created in the scratch directory, so the open itself fails. The name appears
  // both in the returned message and at the end of the console text.
  EXPECT_EQ(read_as_program("missing.st", &image, &map).message, "could not load input file missing.st.\n");
  EXPECT_EQ(GetCapturedStderr(), "Unable to Find File.\nTry Again ? missing.st");
}

}  // namespace
