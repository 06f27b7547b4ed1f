// The picture file writer: file layouts, chunk payloads, refusals, failing
// sinks and memory, rows gathered, and the program's writing leaving no
// file behind on any failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "picture/tests/picture_test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(SavePicture, EmptyChunkSetWritesTheBareHeader) {
  EXPECT_EQ(to_hex(saved(0, nullptr, nullptr)), "50 32 00 00");
}

TEST(SavePicture, WritesTheConversionsExampleFile) {
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, unpackable_byte));
  ColorMap* map = owned(make_map(0, 256));
  const Bytes file = picture_file(image, map);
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
  Owned owned;
  Image* image = owned(make_image(320, 200, 1, 8, packable_byte));
  const Bytes file = picture_file(image, owned(make_map(16, 4)));
  EXPECT_EQ(file[16 + 17], 2);  // scheme
  const Bytes packed = pack(Bytes(image->pixels, image->pixels + 64000), 2);
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), file.begin() + 34));
  EXPECT_EQ(le32_at(file, 12), 16 + 18 + packed.size());
  // A map from index 16 with 4 entries: 10 00 04 00 and 12 entry bytes, at the end.
  EXPECT_EQ(file.size(), 16 + 18 + packed.size() + 16);
  EXPECT_EQ(to_hex(Bytes(file.end() - 16, file.end() - 12)), "10 00 04 00");
}

TEST(SavePicture, DirectoryCountsSetBitsAndLeavesTheirEntriesEmpty) {
  Owned owned;
  Image* image = owned(make_image(8, 2, 1, 1, unpackable_byte));
  const Bytes file = saved(0x0B, image, owned(make_map(0, 2)));
  EXPECT_EQ(le16_at(file, 2), 3);
  EXPECT_EQ(to_hex(Bytes(file.begin() + 4, file.begin() + 22)),
            to_hex(hex_bytes("50 4D 16 00 00 00 | 43 4D 38 00 00 00 | 00 00 00 00 00 00")));
  // Two rows of 2 bytes, rounded to 16; the map of 2 entries at 56.
  EXPECT_EQ(image_bytes(image), 16u);
  EXPECT_EQ(file.size(), 22u + 18 + 16 + 4 + 6);
}

TEST(SavePicture, ImageChunksOfAllThreeTagsFollowInBitOrder) {
  Owned owned;
  Image* pm = owned(make_image(16, 1, 1, 8, unpackable_byte));
  Image* ts = owned(make_image(4, 1, 1, 8, unpackable_byte));
  Image* ps = owned(make_image(0, 5, 1, 8, unpackable_byte));  // no pixel data: 18 bytes
  const Bytes file = saved(0x181, pm, nullptr, ts, ps);
  EXPECT_EQ(to_hex(Bytes(file.begin(), file.begin() + 22)),
            to_hex(hex_bytes("50 32 03 00 | 50 4D 16 00 00 00 | 54 53 38 00 00 00 | 50 53 4E 00 00 00")));
  EXPECT_EQ(file.size(), 22u + 34 + 22 + 18);
}

TEST(SavePicture, StoredDescriptorOwnsItsPixelsAndSaysHowTheyAreStored) {
  Owned owned;
  Image* owner = owned(make_image(16, 4, 1, 8, unpackable_byte));
  Image borrowed = *owner;
  borrowed.borrowed = 1;
  borrowed.scheme = 2;  // a stale scheme: the data goes out raw, so it must say 0
  borrowed.reserved[1] = 0x5A;
  const Bytes file = saved(CHUNK_PM, &borrowed, nullptr);
  EXPECT_EQ(to_hex(Bytes(file.begin() + 10, file.begin() + 28)),
            "00 00 00 00 10 00 10 00 04 00 00 00 01 08 00 5A 00 00");
}

TEST(SavePicture, RefusesWhatCannotBeStoredBeforeWritingAnything) {
  Owned owned;
  Image* image = owned(make_image(8, 8, 1, 8, unpackable_byte));
  ColorMap* big_map = owned(colormap_new(system_memory(), 0, 257));
  struct Refusal {
    const char* name;
    ChunkSet chunks;
    const Image* pm;
    const ColorMap* map;
  };
  const Refusal refusals[] = {
      {"21_entries", 0x1FFFFF, image, big_map},
      {"map_of_257", CHUNK_PM | CHUNK_CM, image, big_map},
      {"no_image", CHUNK_PM | CHUNK_CM, nullptr, big_map},
      {"no_map", CHUNK_PM | CHUNK_CM, image, nullptr},
      {"no_ts", CHUNK_PM | CHUNK_TS, image, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Result result;
    EXPECT_TRUE(saved(r.chunks, r.pm, r.map, nullptr, nullptr, &result).empty());
    EXPECT_EQ(result.status, Status::argument);
    EXPECT_EQ(result.message, "could not save output file in.st.\n");
  }
  uint32_t length = 1;
  EXPECT_EQ(write_colormap_chunk(nullptr, big_map, &length), Status::argument);
  EXPECT_EQ(length, 0u);
  // Twenty set bits still fit: three chunks and seventeen empty entries.
  const ChunkSet twenty = (0xFFFFFu & ~CHUNK_CM & ~CHUNK_FN) | 1u << 20 | 1u << 21;
  const Bytes file = saved(twenty, image, nullptr, image, image);
  EXPECT_EQ(le16_at(file, 2), 20);
  EXPECT_EQ(le32_at(file, 6), 124u);
  EXPECT_EQ(file.size(), 124u + 3 * (18 + 64));
  // The "FN" chunk has no payload: asking for one fails once it is reached.
  Result fn;
  saved(CHUNK_PM | CHUNK_FN, image, nullptr, nullptr, nullptr, &fn);
  EXPECT_EQ(fn.status, Status::argument);
}

// A sink that fails its nth write, seek or tell fails the save with the
// sink's reason, whatever chunk it is in; a memory sink that runs out says
// memory. Raw, packed within one buffer, and packed beyond one.
TEST(SavePicture, EverySinkFailureFailsTheSaveWithItsReason) {
  Owned owned;
  ColorMap* map = owned(make_map(0, 16));
  const Image* images[] = {
      owned(make_image(640, 350, 4, 1, unpackable_byte)),
      owned(make_image(320, 200, 1, 8, packable_byte)),
      owned(make_image(320, 200, 1, 8, [](uint32_t i) { return static_cast<uint8_t>(i / 6); })),
  };
  for (const Image* image : images) {
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      // The nth call of the sink, of any kind, fails.
      struct Failing {
        ByteSink sink;
        MemorySink memory;
        uint32_t calls = 0, fail_at = 0;
        bool pass() {
          if (++calls != fail_at) return true;
          sink.failure = Status::io;
          return false;
        }
      } failing;
      memory_sink_open(&failing.memory, system_memory());
      failing.fail_at = nth;
      static constexpr SinkCalls calls = {
          [](ByteSink* s, const uint8_t* b, size_t n) {
            auto* f = static_cast<Failing*>(s->context);
            return f->pass() && sink_write(&f->memory.sink, b, n);
          },
          [](ByteSink* s, uint64_t at) {
            auto* f = static_cast<Failing*>(s->context);
            return f->pass() && sink_seek(&f->memory.sink, at);
          },
          [](ByteSink* s, uint64_t* at) {
            auto* f = static_cast<Failing*>(s->context);
            return f->pass() && sink_tell(&f->memory.sink, at);
          },
      };
      failing.sink.calls = &calls;
      failing.sink.context = &failing;
      const Result result = to_picture(image_rows(image), map, &failing.sink, Quiet().options);
      memory_sink_close(&failing.memory);
      if (failing.calls < nth) {
        EXPECT_FALSE(failed(result));
        EXPECT_GT(nth, 5u);
        break;
      }
      EXPECT_EQ(result.status, Status::io);
      EXPECT_EQ(result.message, "could not save output file in.st.\n");
    }
  }
  TestMemory memory;
  memory.refuse_at = 1;
  MemorySink sink;
  memory_sink_open(&sink, &memory.memory);
  EXPECT_EQ(to_picture(image_rows(images[0]), map, &sink.sink, Quiet().options).status, Status::memory);
  memory_sink_close(&sink);
}

// Rows that do not come from an image in memory are gathered into one: the
// same file, and every request for memory refused in turn fails cleanly.
TEST(ToPicture, RowsFromASourceGiveTheFileOfTheWholeImage) {
  Owned owned;
  // Rows hand out no plane padding: the gathered image has it zero, as here.
  Image* image = owned(make_image(100, 30, 1, 1, [](uint32_t i) { return i < 14 * 30 ? packable_byte(i) : 0; }, 3));
  ColorMap* map = owned(make_map(0, 2));
  struct Handed {
    ImageRows rows;
    uint32_t next = 0;
    uint32_t fail_at = UINT32_MAX;
  };
  const auto by_row = [](void* source, uint32_t y, const uint8_t** planes) {
    auto* handed = static_cast<Handed*>(source);
    EXPECT_EQ(y, handed->next++);  // in order
    return y != handed->fail_at && handed->rows.row(handed->rows.source, y, planes);
  };
  Handed handed{image_rows(image)};
  const ImageRows rows{image, nullptr, &handed, by_row};
  const Bytes expected = picture_file(image, map);
  for (uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    TestMemory memory;
    memory.refuse_at = nth;
    MemorySink sink;
    memory_sink_open(&sink, system_memory());
    handed.next = 0;
    const Result result = to_picture(rows, map, &sink.sink, Quiet(&memory.memory).options);
    const Bytes file = taken(&sink);
    EXPECT_EQ(memory.outstanding, 0);
    if (memory.requests < nth) {
      EXPECT_FALSE(failed(result));
      EXPECT_EQ(file, expected);
      EXPECT_EQ(nth, 4u);  // the image's record and pixels, the packing buffer
      break;
    }
    EXPECT_EQ(result.status, Status::memory);
  }
  handed.next = 0;
  handed.fail_at = 7;
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  const Result result = to_picture(rows, map, &sink.sink, Quiet().options);
  EXPECT_TRUE(taken(&sink).empty());
  EXPECT_EQ(result.status, Status::io);
  EXPECT_EQ(result.message, "could not save output file in.st.\n");
}

TEST(ChunkTags, TableAndValues) {
  EXPECT_STREQ(chunk_tags, "PMCIMICMACMMRPTSPSFNOVMUTITECUPRMRSTSPSC");
  EXPECT_EQ(chunk_tag(0), 0x4D50);
  EXPECT_EQ(chunk_tag(3), 0x4D43);
  EXPECT_EQ(chunk_tag(19), 0x4353);
  EXPECT_EQ(chunk_tag(20), 0);
  EXPECT_EQ(chunk_tag(-1), 0);
  const uint8_t picture[16] = {'P', '2'}, other[16] = {'P', '3'};
  EXPECT_EQ(is_picture(picture), 1);
  EXPECT_EQ(is_picture(other), 0);
}

// ---- As the program writes it ----

struct WriteFailure {
  const char* name;
  std::function<void()> arm;
  const char* console;
};

TEST(ProgramWrite, EveryFailureLeavesNoFile) {
  ScratchDir dir;
  Owned owned;
  Image* raw = owned(make_image(640, 350, 4, 1, unpackable_byte));
  Image* packable = owned(make_image(320, 200, 1, 8, packable_byte));
  // Stretches of six: packed data of 43 KiB, more than a buffer holds.
  Image* long_packed = owned(make_image(320, 200, 1, 8, [](uint32_t i) { return static_cast<uint8_t>(i / 6); }));
  ColorMap* map = owned(make_map(0, 16));
  auto fail = [](uint32_t nth) { return [nth] { dos_fail_call(DosService::write, nth, DOS_GENERAL_FAILURE); }; };
  auto full = [](uint32_t nth) { return [nth] { dos_short_call(DosService::write, nth, 1); }; };
  auto seek = [](uint32_t nth) { return [nth] { dos_fail_call(DosService::seek, nth, DOS_GENERAL_FAILURE); }; };
  struct Set {
    const Image* image;
    std::vector<WriteFailure> failures;
  };
  // Writes of the raw image: the directory, the descriptor, the planes in
  // two, the map, the directory again.
  const Set sets[] = {
      {raw,
       {{"directory", fail(1), "Cannot Write To File"},
        {"directory_full", full(1), "No Disk Space To Save File"},
        {"descriptor", fail(2), "Cannot Write To File"},
        {"first_piece", fail(3), "Cannot Write To File"},
        {"second_piece_full", full(4), "No Disk Space To Save File"},
        {"colour_map", fail(5), "Cannot Write To File"},
        {"rewritten_directory", fail(6), "Cannot Write To File"},
        {"seek", seek(1), ""},
        {"access_denied", [] { dos_fail_call(DosService::write, 2, DOS_ACCESS_DENIED); },
         "Unable to Access File.\nTry Again ? (null)"}}},
      {packable, {{"flush", fail(3), "Cannot Write To File"}, {"flush_full", full(3), "No Disk Space To Save File"}}},
      // The size of packed data written ahead of it goes back over its placeholder.
      {long_packed, {{"where_it_ends", seek(1), ""}, {"seek_back", seek(2), ""}, {"seek_forward", seek(3), ""}}},
  };
  for (const Set& set : sets) {
    for (const WriteFailure& f : set.failures) {
      SCOPED_TRACE(f.name);
      SeamGuard seam;
      const int descriptors = open_descriptors();
      f.arm();
      CaptureStderr();
      const Result result = write_picture_as_program("fail.st", set.image, map);
      EXPECT_EQ(GetCapturedStderr(), f.console);
      EXPECT_EQ(result.message, "could not save output file fail.st.\n");
      EXPECT_FALSE(file_exists("fail.st"));
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
  // A file the writer made reads back as written.
  ASSERT_FALSE(failed(write_picture_as_program("good.st", long_packed, map)));
  EXPECT_EQ(read_bytes("good.st"), picture_file(long_packed, map));
}

TEST(ProgramWrite, RefusalsMakeNoFileAndCreateFailuresLeaveFilesAlone) {
  ScratchDir dir;
  SeamGuard seam;
  Owned owned;
  Image* image = owned(make_image(8, 8, 1, 8, unpackable_byte));
  ColorMap* big_map = owned(colormap_new(system_memory(), 0, 257));
  EXPECT_EQ(write_picture_as_program("map.st", image, big_map).status, Status::argument);
  EXPECT_EQ(dos_calls(DosService::create), 0u);
  EXPECT_FALSE(file_exists("map.st"));
  CaptureStderr();
  const Result no_dir = write_picture_as_program("nodir/x.st", image, owned(make_map(0, 2)));
  EXPECT_EQ(GetCapturedStderr(), "Unable to Create File.\nTry Again ? nodir/x.st");
  EXPECT_EQ(no_dir.message, "could not save output file nodir/x.st.\n");
  // An existing file is replaced whole.
  write_bytes("keep.st", hex_bytes("01 02 03"));
  EXPECT_FALSE(failed(write_as_program("keep.st", [](ByteSink* sink, const CodecOptions& options) {
    return save_picture(sink, options, 0, nullptr, nullptr, nullptr, nullptr, 0);
  })));
  EXPECT_EQ(to_hex(read_bytes("keep.st")), "50 32 00 00");
}

}  // namespace
