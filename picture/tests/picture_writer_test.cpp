// The picture file writer: file layouts, chunk payloads, and every failure
// leaving no file behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fileio/fileio.h"
#include "picture/tests/picture_test_util.h"

namespace {

TEST(SavePicture, EmptyChunkSetWritesTheBareHeader) {
  ScratchDir dir;
  EXPECT_EQ(saved("empty.st", 0, 0, nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(to_hex(read_bytes("empty.st")), "50 32 00 00");
}

TEST(SavePicture, WritesTheConversionsExampleFile) {
  ScratchDir dir;
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, unpackable_byte));
  ColorMap* map = owned(make_map(0, 256));
  ASSERT_EQ(saved("out.st", 0, 9, image, map, nullptr, nullptr, 0), 1);
  const Bytes file = read_bytes("out.st");
  ASSERT_EQ(file.size(), 64806u);
  EXPECT_EQ(to_hex(Bytes(file.begin(), file.begin() + 16)),
            to_hex(hex_bytes("50 32 02 00 | 50 4D 10 00 00 00 | 43 4D 22 FA 00 00")));
  // Descriptor: stride 320, width 320, height 200, 1 plane of 8 bits, scheme 0.
  EXPECT_EQ(to_hex(Bytes(file.begin() + 16, file.begin() + 34)),
            "00 00 00 00 40 01 40 01 C8 00 00 00 01 08 00 00 00 00");
  EXPECT_TRUE(std::equal(image->pixels, image->pixels + 64000, file.begin() + 34));
  EXPECT_EQ(to_hex(Bytes(file.begin() + 64034, file.begin() + 64038)), "00 00 00 01");
  EXPECT_TRUE(std::equal(map->entries, map->entries + 768, file.begin() + 64038));
}

TEST(SavePicture, PackedImageChunkEndsWherePackedDataEnds) {
  ScratchDir dir;
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, packable_byte));
  ColorMap* map = owned(make_map(16, 4));
  ASSERT_EQ(saved("packed.st", 0, 9, image, map, nullptr, nullptr, 0), 1);
  const Bytes file = read_bytes("packed.st");
  const uint32_t packed = packed_size(image->pixels, 64000, 2);
  EXPECT_EQ(file[16 + 17], 2);  // scheme
  EXPECT_EQ(le32_at(file, 12), 16 + 18 + packed);
  // A map from index 16 with 4 entries: 10 00 04 00 and 12 entry bytes, at the end.
  EXPECT_EQ(file.size(), 16 + 18 + packed + 16);
  EXPECT_EQ(to_hex(Bytes(file.end() - 16, file.end() - 12)), "10 00 04 00");
}

TEST(SavePicture, DirectoryCountsSetBitsAndLeavesTheirEntriesEmpty) {
  ScratchDir dir;
  Owned owned;
  Image* image = owned(make_image(8, 2, 1, 1, unpackable_byte));
  ColorMap* map = owned(make_map(0, 2));
  ASSERT_EQ(saved("bits.st", 0, 0x0B, image, map, nullptr, nullptr, 0), 1);
  const Bytes file = read_bytes("bits.st");
  EXPECT_EQ(le16_at(file, 2), 3);
  EXPECT_EQ(to_hex(Bytes(file.begin() + 4, file.begin() + 22)),
            to_hex(hex_bytes("50 4D 16 00 00 00 | 43 4D 38 00 00 00 | 00 00 00 00 00 00")));
  // Two rows of 2 bytes, rounded to 16; the map of 2 entries at 56.
  EXPECT_EQ(image_bytes(image), 16u);
  EXPECT_EQ(file.size(), 22u + 18 + 16 + 4 + 6);
}

TEST(SavePicture, ImageChunksOfAllThreeTagsFollowInBitOrder) {
  ScratchDir dir;
  Owned owned;
  Image* pm = owned(make_image(16, 1, 1, 8, unpackable_byte));
  Image* ts = owned(make_image(4, 1, 1, 8, unpackable_byte));
  Image* ps = owned(make_image(0, 5, 1, 8, unpackable_byte));  // no pixel data: 18 bytes
  ASSERT_EQ(saved("three.st", 0, 0x181, pm, nullptr, ts, ps, 0), 1);
  const Bytes file = read_bytes("three.st");
  EXPECT_EQ(to_hex(Bytes(file.begin(), file.begin() + 22)),
            to_hex(hex_bytes("50 32 03 00 | 50 4D 16 00 00 00 | 54 53 38 00 00 00 | 50 53 4E 00 00 00")));
  EXPECT_EQ(file.size(), 22u + 34 + 22 + 18);
}

TEST(SavePicture, RawPlanesGoOutInPiecesOfAtMost65534Bytes) {
  ScratchDir dir;
  Owned owned;
  SeamGuard seam;
  Image* image = owned(make_image(640, 350, 4, 1, unpackable_byte));
  ASSERT_EQ(image_bytes(image), 113408u);
  dos_reset_seam();
  ASSERT_EQ(saved("ega.st", 0, 1, image, nullptr, nullptr, nullptr, 0), 1);
  // directory, descriptor, 65534 + 47874 bytes, directory again
  EXPECT_EQ(dos_calls(DosService::write), 5u);
  EXPECT_EQ(read_bytes("ega.st").size(), 10u + 18 + 113408);
  // Short the fourth write to one byte less than asked: a piece of 47874.
  dos_reset_seam();
  dos_short_call(DosService::write, 4, 47873);
  testing::internal::CaptureStderr();
  EXPECT_EQ(saved("ega.st", 0, 1, image, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No Disk Space To Save File");
}

TEST(SavePicture, StoredDescriptorOwnsItsPixelsAndSaysHowTheyAreStored) {
  ScratchDir dir;
  Owned owned;
  Image* owner = owned(make_image(16, 4, 1, 8, unpackable_byte));
  Image borrowed = *owner;
  borrowed.borrowed = 1;
  borrowed.scheme = 2;  // a stale scheme: the data goes out raw, so it must say 0
  borrowed.reserved[1] = 0x5A;
  ASSERT_EQ(saved("d.st", 0, 1, &borrowed, nullptr, nullptr, nullptr, 0), 1);
  const Bytes file = read_bytes("d.st");
  EXPECT_EQ(to_hex(Bytes(file.begin() + 10, file.begin() + 28)),
            "00 00 00 00 10 00 10 00 04 00 00 00 01 08 00 5A 00 00");
}

struct WriteFailure {
  const char* name;
  ChunkSet chunks;
  std::function<void()> arm;
  const char* message;  // on the error stream
};

TEST(SavePicture, EveryFailureLeavesNoFile) {
  ScratchDir dir;
  Owned owned;
  Image* raw = owned(make_image(640, 350, 4, 1, unpackable_byte));
  Image* packable = owned(make_image(320, 200, 1, 8, packable_byte));
  // Stretches of six: packed data of 43 KiB, more than a buffer holds.
  Image* long_packed = owned(make_image(320, 200, 1, 8, [](uint32_t i) { return static_cast<uint8_t>(i / 6); }));
  ColorMap* map = owned(make_map(0, 16));
  auto fail = [](uint32_t nth) { return [nth] { dos_fail_call(DosService::write, nth, DOS_GENERAL_FAILURE); }; };
  auto full = [](uint32_t nth) { return [nth] { dos_short_call(DosService::write, nth, 1); }; };
  const WriteFailure failures[] = {
      {"directory", 9, fail(1), "Cannot Write To File"},
      {"directory_full", 9, full(1), "No Disk Space To Save File"},
      {"descriptor", 9, fail(2), "Cannot Write To File"},
      {"first_piece", 9, fail(3), "Cannot Write To File"},
      {"second_piece_full", 9, full(4), "No Disk Space To Save File"},
      {"colour_map", 9, fail(5), "Cannot Write To File"},
      {"rewritten_directory", 9, fail(6), "Cannot Write To File"},
      {"seek", 9, [] { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, ""},
      {"fn_bit", 0x209, [] {}, ""},
      {"access_denied", 9, [] { dos_fail_call(DosService::write, 2, DOS_ACCESS_DENIED); },
       "Unable to Access File.\nTry Again ? (null)"},
  };
  for (const WriteFailure& f : failures) {
    SCOPED_TRACE(f.name);
    SeamGuard seam;
    const int descriptors = open_descriptors();
    f.arm();
    testing::internal::CaptureStderr();
    EXPECT_EQ(saved("fail.st", 0, f.chunks, raw, map, nullptr, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.message);
    EXPECT_FALSE(file_exists("fail.st"));
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  // Packed data that cannot be written: no handle for its stream, its flush
  // fails, or the disk fills up under it; the message names the cause.
  const WriteFailure packed_failures[] = {
      {"no_second_handle", 9, [] { dos_fail_call(DosService::duplicate, 1, DOS_TOO_MANY_FILES); },
       "File Limit Reached"},
      {"flush", 9, fail(3), ""},
      {"flush_full", 9, full(3), "No Disk Space To Save File"},
  };
  for (const WriteFailure& f : packed_failures) {
    SCOPED_TRACE(f.name);
    SeamGuard seam;
    const int descriptors = open_descriptors();
    f.arm();
    testing::internal::CaptureStderr();
    EXPECT_EQ(saved("fail.st", 0, f.chunks, packable, map, nullptr, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.message);
    EXPECT_FALSE(file_exists("fail.st"));
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  // The size of packed data written ahead of it goes back over its placeholder.
  SeamGuard seam;
  dos_fail_call(DosService::seek, 2, DOS_GENERAL_FAILURE);
  EXPECT_EQ(saved("fail.st", 0, 9, long_packed, map, nullptr, nullptr, 0), 0);
  EXPECT_FALSE(file_exists("fail.st"));
}

TEST(SavePicture, RefusesWhatCannotBeStoredBeforeTouchingTheDisk) {
  ScratchDir dir;
  Owned owned;
  SeamGuard seam;
  Image* image = owned(make_image(8, 8, 1, 8, unpackable_byte));
  ColorMap* big_map = owned(colormap_new(0, 257));
  EXPECT_EQ(saved("many.st", 0, 0x1FFFFF, image, big_map, image, image, 0), 0);
  EXPECT_EQ(saved("map.st", 0, 9, image, big_map, nullptr, nullptr, 0), 0);
  EXPECT_EQ(dos_calls(DosService::create), 0u);
  EXPECT_FALSE(file_exists("many.st"));
  EXPECT_FALSE(file_exists("map.st"));
  EXPECT_EQ(write_colormap_chunk(0, big_map), 0);
  // Twenty set bits still fit: three chunks and seventeen empty entries.
  const ChunkSet twenty = (0xFFFFFu & ~CHUNK_CM & ~CHUNK_FN) | 1u << 20 | 1u << 21;
  ASSERT_EQ(saved("twenty.st", 0, twenty, image, nullptr, image, image, 0), 1);
  const Bytes file = read_bytes("twenty.st");
  EXPECT_EQ(le16_at(file, 2), 20);
  EXPECT_EQ(le32_at(file, 6), 124u);
  EXPECT_EQ(file.size(), 124u + 3 * (18 + 64));
}

TEST(SavePicture, CreateFailuresAndDeclinedOverwritesLeaveFilesAlone) {
  ScratchDir dir;
  Owned owned;
  Image* image = owned(make_image(8, 8, 1, 8, unpackable_byte));
  testing::internal::CaptureStderr();
  EXPECT_EQ(saved("nodir/x.st", 0, 1, image, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to Create File.\nTry Again ? nodir/x.st");
  write_bytes("keep.st", hex_bytes("01 02 03"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(saved("keep.st", 1, 1, image, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File already exists.\nOK to overwrite ? keep.st");
  EXPECT_EQ(to_hex(read_bytes("keep.st")), "01 02 03");
  // Without the question an existing file is replaced.
  EXPECT_EQ(saved("keep.st", 0, 0, nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(to_hex(read_bytes("keep.st")), "50 32 00 00");
}

TEST(ChunkTags, TableAndValues) {
  EXPECT_STREQ(chunk_tags, "PMCIMICMACMMRPTSPSFNOVMUTITECUPRMRSTSPSC");
  EXPECT_EQ(chunk_tag(0), 0x4D50);
  EXPECT_EQ(chunk_tag(3), 0x4D43);
  EXPECT_EQ(chunk_tag(19), 0x4353);
  EXPECT_EQ(chunk_tag(20), 0);
  EXPECT_EQ(chunk_tag(-1), 0);
  EXPECT_EQ(write_fn_chunk(0, 7), 0);
}

}  // namespace
