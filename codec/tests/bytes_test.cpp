// Sources and sinks over memory, the pixel limit and the library loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/codec.h"

namespace {

// Checks the byte sources and sinks, the system allocator, the pixel limit, progress and the
// library loader through their public calls, without real files or format libraries. Small
// hand-made call tables and allocators stand in for hosts that refuse memory, cannot resize or
// cannot tell a size. Growth tests write a pattern computed from the offset, so a lost or shifted
// byte shows up when it is compared again.
TEST(MemorySource, HandsOutEveryByteThenTheEnd) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  ByteSource source = memory_source(data, sizeof data);
  EXPECT_EQ(source_getc(&source), 1);
  uint8_t two[2];
  EXPECT_EQ(source_read(&source, two, 2), 2u);
  EXPECT_EQ(two[1], 3);
  EXPECT_EQ(source_tell(&source), 3u);
  // Takes exactly the last two bytes, so the end is met only by the read after it.
  EXPECT_EQ(source_read(&source, two, 2), 2u);
  EXPECT_EQ(source_getc(&source), -1);
  EXPECT_FALSE(source.failed);  // the end is not a failure
}

TEST(MemorySource, SeeksAnywhereAndPastTheEndReadsNothing) {
  const uint8_t data[] = {9, 8, 7};
  ByteSource source = memory_source(data, sizeof data);
  EXPECT_TRUE(source_seek(&source, 2));
  EXPECT_EQ(source_getc(&source), 7);
  // The seek itself succeeds; the end shows only when a byte is asked for.
  EXPECT_TRUE(source_seek(&source, 100));
  EXPECT_EQ(source_getc(&source), -1);
  EXPECT_TRUE(source_seek(&source, 0));
  // Passing over exactly what is left succeeds; from offset 1 only two bytes remain, so the same
  // count fails below.
  EXPECT_TRUE(source_skip(&source, 3));
  EXPECT_TRUE(source_seek(&source, 1));
  EXPECT_FALSE(source_skip(&source, 3));
  EXPECT_EQ(source_size(&source), 3u);  // wherever it stands
  ByteSource empty = memory_source(nullptr, 0);
  EXPECT_EQ(source_getc(&empty), -1);
  EXPECT_EQ(source_size(&empty), 0u);
}

TEST(Source, WithoutASizeCallItCannotSay) {
  // The table stops after tell, so size keeps its null default.
  static constexpr SourceCalls calls = {[](ByteSource*) { return false; },
                                        [](ByteSource*, uint8_t*, size_t) { return size_t{0}; },
                                        [](ByteSource*, uint64_t) { return false; },
                                        [](const ByteSource*) { return uint64_t{0}; }};
  ByteSource source;
  source.calls = &calls;
  EXPECT_EQ(source_size(&source), UINT64_MAX);
}

TEST(MemorySink, GrowsSeeksBackAndFillsGapsWithZeros) {
  MemorySink m;
  memory_sink_open(&m, system_memory());
  std::vector<uint8_t> big(10000, 0xAB);
  ASSERT_TRUE(sink_write(&m.sink, big.data(), big.size()));
  // Overwriting bytes 2 and 3 moves the position to 4 but leaves the size at 10000.
  ASSERT_TRUE(sink_seek(&m.sink, 2));
  ASSERT_TRUE(sink_write(&m.sink, "xy", 2));
  uint64_t at = 0;
  ASSERT_TRUE(sink_tell(&m.sink, &at));
  EXPECT_EQ(at, 4u);
  // Leaves a gap at 10000 to 10003, so the one byte written at 10004 makes the size 10005.
  ASSERT_TRUE(sink_seek(&m.sink, 10004));
  ASSERT_TRUE(sink_write(&m.sink, "z", 1));
  ASSERT_EQ(m.size, 10005u);
  EXPECT_EQ(m.data[2], 'x');
  EXPECT_EQ(m.data[9999], 0xAB);
  EXPECT_EQ(m.data[10001], 0);
  EXPECT_EQ(m.data[10004], 'z');
  memory_sink_close(&m);
  EXPECT_EQ(m.data, nullptr);
}

// A pattern that tells every offset from its neighbours.
uint8_t byte_at(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 12)); }

// The system's memory without its resize: the sink moves its bytes itself.
void* system_take(void*, Pool pool, size_t bytes) { return system_memory()->take(nullptr, pool, bytes); }
void system_give(void*, Pool pool, void* block) { system_memory()->give(nullptr, pool, block); }

// Past 4 MiB the system's blocks are mappings of their own that move their
// pages to grow: the bytes written through every growth must all be there.
TEST(MemorySink, GrowsPastMappedSizesKeepingEveryByte) {
  // With resize left null, memory_resize has to take a new block, copy and give back the old one.
  const Memory copying = {nullptr, system_take, system_give};
  for (const Memory* memory : {system_memory(), &copying}) {
    MemorySink m;
    memory_sink_open(&m, memory);
    std::vector<uint8_t> piece(1500);
    size_t written = 0;
    // Pieces of 1500 bytes do not line up with pages; the loop ends after 6292 of them, at 9438000
    // bytes.
    while (written < (size_t{9} << 20)) {
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = byte_at(written + i);
      ASSERT_TRUE(sink_write(&m.sink, piece.data(), piece.size()));
      written += piece.size();
    }
    ASSERT_EQ(m.size, written);
    EXPECT_GE(m.capacity, written);
    size_t wrong = 0;
    // Mismatches are counted and checked once, rather than reporting millions of bytes one by one.
    for (size_t i = 0; i < written; ++i) wrong += m.data[i] != byte_at(i);
    EXPECT_EQ(wrong, 0u);
    memory_sink_close(&m);
  }
}

TEST(SystemMemory, LargeBlocksComeClearedAndResizeKeepsTheirBytes) {
  const Memory* memory = system_memory();
  const size_t large = size_t{5} << 20;
  auto* block = static_cast<uint8_t*>(memory_take(memory, Pool::block, large));
  ASSERT_NE(block, nullptr);
  size_t nonzero = 0;
  // A step of 509 looks at about eight bytes in every 4 KiB page without reading the whole block.
  for (size_t i = 0; i < large; i += 509) nonzero += block[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  // The last byte asked for must be writable too.
  block[large - 1] = 1;
  memory_give(memory, Pool::block, block);

  // From the heap to a mapping, larger, then smaller: the kept bytes stay.
  size_t size = 1000;
  auto* bytes = static_cast<uint8_t*>(memory_take(memory, Pool::heap, size));
  ASSERT_NE(bytes, nullptr);
  for (size_t i = 0; i < size; ++i) bytes[i] = byte_at(i);
  // Where mappings are in use, 300 KiB moves the heap block to a 6 MiB mapping. The next size, 6
  // MiB, no longer fits once the header is added, so the mapping grows, and again for 20 MiB. The
  // final 100 bytes stay in the mapping they are in.
  for (const size_t next : {size_t{300} << 10, size_t{6} << 20, size_t{20} << 20, size_t{100}}) {
    bytes = static_cast<uint8_t*>(memory_resize(memory, Pool::heap, bytes, size, next));
    ASSERT_NE(bytes, nullptr) << next;
    const size_t kept = std::min(size, next);
    size_t wrong = 0;
    for (size_t i = 0; i < kept; ++i) wrong += bytes[i] != byte_at(i);
    EXPECT_EQ(wrong, 0u) << next;
    // Fills the new part with the pattern, so the next round can check the whole block.
    for (size_t i = kept; i < next; ++i) bytes[i] = byte_at(i);
    size = next;
  }
  memory_give(memory, Pool::heap, bytes);
  memory->give(nullptr, Pool::heap, nullptr);  // null is ignored
}

void* refuse(void*, Pool, size_t) { return nullptr; }
void give_nothing(void*, Pool, void*) {}

TEST(MemorySink, AWriteWithoutMemoryFailsTheSink) {
  // Every request is refused, so the first byte written already fails.
  const Memory none = {nullptr, refuse, give_nothing};
  MemorySink m;
  memory_sink_open(&m, &none);
  EXPECT_FALSE(sink_write(&m.sink, "a", 1));
  EXPECT_EQ(m.sink.failure, Status::memory);
  // An empty write reaches no sink call; it reports the failure the sink still remembers.
  EXPECT_FALSE(sink_write(&m.sink, "", 0));
  memory_sink_close(&m);
}

TEST(PixelLimit, NamesTheSizeTheLimitAndTheOption) {
  CodecOptions options;
  options.max_pixels = 100;
  options.name = "big.pic";
  // Exactly 100 pixels is within the limit; 110 is the first size tried above it.
  EXPECT_FALSE(failed(check_pixel_limit(options, 10, 10)));
  const Result over = check_pixel_limit(options, 11, 10);
  EXPECT_EQ(over.status, Status::limit);
  EXPECT_EQ(over.message,
            "big.pic: a picture of 11 x 10 pixels is over the limit of 100 pixels.\n"
            "Use --max-pixels=N to allow a larger one.\n");
}

TEST(Progress, ANonZeroAnswerCancels) {
  CodecOptions options;
  // Without a callback the conversion goes on.
  EXPECT_FALSE(failed(report_progress(options, 0, 1)));
  int calls = 0;
  options.user = &calls;
  options.progress = [](void* user, uint32_t done, uint32_t rows) {
    ++*static_cast<int*>(user);
    // Stops before the last row: row 0 of 2 answers 0, row 1 answers 1.
    return done + 1 == rows ? 1 : 0;
  };
  EXPECT_FALSE(failed(report_progress(options, 0, 2)));
  EXPECT_EQ(report_progress(options, 1, 2).status, Status::cancelled);
  EXPECT_EQ(calls, 2);
}

TEST(LazyLibrary, AMissingLibraryIsAMessageAndIsTriedAgain) {
  void* routine = nullptr;
  const LibrarySymbol symbols[] = {{"no_such_routine", &routine, nullptr}};
  LazyLibrary library{"libvmconvrt-missing.so.9", symbols, 1};
  const Result first = load_library(&library, "MISSING");
  EXPECT_EQ(first.status, Status::library);
  // Only the start is compared, since the reason after it is the system loader's own text.
  EXPECT_EQ(first.message.rfind("could not load the MISSING library: ", 0), 0u) << first.message;
  // The failure left ready unset, so this call tries the loader again instead of returning early.
  EXPECT_TRUE(failed(load_library(&library, "MISSING")));
}

int linked_routine() { return 7; }

TEST(LazyLibrary, ALinkedInLibraryNeedsNoLoader) {
  int (*routine)() = nullptr;
  // library_slot passes the typed pointer's address as the void** that the loader fills.
  const LibrarySymbol symbols[] = {{"linked_routine", library_slot(&routine), reinterpret_cast<void*>(&linked_routine)}};
  // No library of this name needs to exist: with every symbol linked, load_library returns before
  // it opens anything.
  LazyLibrary library{"not-opened.so", symbols, 1};
  ASSERT_FALSE(failed(load_library(&library, "LINKED")));
  EXPECT_EQ(routine(), 7);
}

}  // namespace
