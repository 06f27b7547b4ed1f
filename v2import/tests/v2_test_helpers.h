// Shared by the version-2 reader's tests: sources over bytes, memory that
// counts and refuses, and pictures.
#pragma once

#include "codec/codec.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

// The bytes, then a failure where more are asked for, as a file whose read
// goes wrong after them.
inline bool refused_refill(ByteSource* source) {
  source->failed = true;
  return false;
}
inline size_t refused_read(ByteSource* source, uint8_t*, size_t) {
  refused_refill(source);
  return 0;
}
inline bool refused_seek(ByteSource* source, uint64_t) { return refused_refill(source); }
inline uint64_t no_tell(const ByteSource*) { return 0; }
inline ByteSource failing_source(const Bytes& bytes) {
  static constexpr SourceCalls calls = {refused_refill, refused_read, refused_seek, no_tell};
  ByteSource source = memory_source(bytes.data(), bytes.size());
  source.calls = &calls;
  return source;
}

// The system's memory, counted; the nth request from now (1 = the next) is
// refused, 0 refuses none.
struct CountingMemory {
  Memory memory{this, take, give};
  uint32_t refuse_at = 0;
  uint32_t takes = 0;
  int64_t outstanding = 0;

  CountingMemory() = default;
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* counting = static_cast<CountingMemory*>(context);
    if (++counting->takes == counting->refuse_at) return nullptr;
    void* block = system_memory()->take(nullptr, pool, bytes);
    counting->outstanding += block != nullptr;
    return block;
  }
  static void give(void* context, Pool pool, void* block) {
    --static_cast<CountingMemory*>(context)->outstanding;
    system_memory()->give(nullptr, pool, block);
  }
};

inline V2Picture drawing_picture(uint16_t width, uint16_t height, uint8_t color = 0x10, uint8_t packing = 2) {
  return v2_drawing(width, height, packing, color);
}
