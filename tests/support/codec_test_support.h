// Shared by the codecs' tests: memories that count what is held and can
// refuse any one request (over the heap, or the system's own), and an
// image's rows handed out as a decoding source hands them out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "codec/codec.h"
#include "image/image.h"

// What is held now and at most, and request number refuse_at (from 1; 0
// refuses none) refused.
struct TestMemory {
  Memory memory{this, take, give};
  uint64_t requests = 0;
  uint64_t refuse_at = 0;
  size_t held = 0;
  size_t peak = 0;
  std::map<void*, size_t> blocks;

  TestMemory() = default;
  TestMemory(const TestMemory&) = delete;
  TestMemory& operator=(const TestMemory&) = delete;
  ~TestMemory() {
    for (auto& [block, bytes] : blocks) std::free(block);
  }

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* m = static_cast<TestMemory*>(context);
    if (++m->requests == m->refuse_at) return nullptr;
    void* block = pool == Pool::block ? std::calloc(1, bytes + 1) : std::malloc(bytes + 1);
    if (block == nullptr) return nullptr;
    m->blocks[block] = bytes;
    m->held += bytes;
    if (m->held > m->peak) m->peak = m->held;
    return block;
  }
  static void give(void* context, Pool, void* block) {
    auto* m = static_cast<TestMemory*>(context);
    auto found = m->blocks.find(block);
    if (found == m->blocks.end()) std::abort();  // not ours, or given twice
    m->held -= found->second;
    m->blocks.erase(found);
    std::free(block);
  }
};

// The system's memory, counted; the nth request from now (1 = the next) is
// refused, 0 refuses none.
struct SystemCountingMemory {
  Memory memory{this, take, give};
  uint32_t refuse_at = 0;
  uint32_t takes = 0;
  int64_t outstanding = 0;

  SystemCountingMemory() = default;
  SystemCountingMemory(const SystemCountingMemory&) = delete;
  SystemCountingMemory& operator=(const SystemCountingMemory&) = delete;

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* counting = static_cast<SystemCountingMemory*>(context);
    if (++counting->takes == counting->refuse_at) return nullptr;
    void* block = system_memory()->take(nullptr, pool, bytes);
    counting->outstanding += block != nullptr;
    return block;
  }
  static void give(void* context, Pool pool, void* block) {
    --static_cast<SystemCountingMemory*>(context)->outstanding;
    system_memory()->give(nullptr, pool, block);
  }
};

// The rows of an image in memory as a source that decodes them would give
// them: no whole image, one buffer for each plane that every row
// overwrites, and a record of any row asked for out of order.
struct OrderedRows {
  const Image* image;
  uint32_t next = 0;
  bool out_of_order = false;
  uint32_t fail_at = UINT32_MAX;  // the row the source cannot give
  std::vector<uint8_t> planes[ROWS_PLANES_MAX];

  explicit OrderedRows(const Image* of) : image(of) {}

  ImageRows rows() { return ImageRows{image, nullptr, this, row, rewind}; }

  static bool rewind(void* source) {
    static_cast<OrderedRows*>(source)->next = 0;
    return true;
  }

  static bool row(void* source, uint32_t y, const uint8_t** planes) {
    auto* r = static_cast<OrderedRows*>(source);
    if (y != r->next) r->out_of_order = true;
    r->next = y + 1;
    if (y == r->fail_at) return false;
    const Image* image = r->image;
    const uint64_t plane_bytes = image->planes > 1 ? image_bytes(image) / image->planes : 0;
    for (uint32_t p = 0; p < image->planes && p < ROWS_PLANES_MAX; ++p) {
      r->planes[p].assign(image->pixels + p * plane_bytes + uint64_t{y} * image->stride,
                          image->pixels + p * plane_bytes + uint64_t{y + 1} * image->stride);
      planes[p] = r->planes[p].data();
    }
    return true;
  }
};
