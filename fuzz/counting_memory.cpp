#include "fuzz/counting_memory.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/harness.h"

namespace fuzz {
namespace {

// Large blocks given back are kept for the next request of their size:
// under the sanitizer each new one is fresh pages from the system, whose
// faults cost more than the conversion (a GIF encoder's tables are 4 MiB).
// A kept block is poisoned, so that a use after it was given back is still
// reported.
constexpr size_t KEPT_FROM = size_t{256} << 10;
constexpr size_t KEPT_MOST = 8;

struct Kept {
  void* block;
  size_t size;
};
// Plain static storage, never destroyed: the leak check at the exit still
// finds the blocks from here.
Kept kept[KEPT_MOST];
size_t kept_count = 0;

void drop_kept(size_t i) {
  kept[i] = kept[--kept_count];
}

void* reuse(size_t size) {
  for (size_t i = 0; i < kept_count; ++i) {
    if (kept[i].size != size) continue;
    void* block = kept[i].block;
    drop_kept(i);
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
  }
  return nullptr;
}

void release(void* block, size_t size) {
  if (size < KEPT_FROM) {
    std::free(block);
    return;
  }
  if (kept_count == KEPT_MOST) {
    ASAN_UNPOISON_MEMORY_REGION(kept[0].block, kept[0].size);
    std::free(kept[0].block);
    drop_kept(0);
  }
  ASAN_POISON_MEMORY_REGION(block, size);
  kept[kept_count++] = {block, size};
}

}  // namespace

CountingMemory::~CountingMemory() {
  for (auto& [block, held_block] : held) release(block, held_block.size);
}

void* CountingMemory::take(void* context, Pool pool, size_t bytes) {
  auto* m = static_cast<CountingMemory*>(context);
  if (++m->requests == m->refuse_at || bytes > LARGEST_REQUEST) {
    ++m->refused;
    return nullptr;
  }
  const size_t size = bytes != 0 ? bytes : 1;
  const int fill = pool == Pool::block ? 0 : m->fill;
  void* block = size >= KEPT_FROM ? reuse(size) : nullptr;
  if (block != nullptr) {
    if (fill != AS_IT_COMES) std::memset(block, fill, size);
  } else {
    // Zeros through calloc: fresh pages of the system come cleared, untouched.
    block = fill == 0 ? std::calloc(1, size) : std::malloc(size);
    FUZZ_CHECK(block != nullptr, "the machine refused %zu bytes", size);
    if (fill != 0 && fill != AS_IT_COMES) std::memset(block, fill, size);
  }
  m->held.emplace(block, HeldBlock{pool, size});
  return block;
}

void CountingMemory::give(void* context, Pool pool, void* block) {
  auto* m = static_cast<CountingMemory*>(context);
  const auto found = m->held.find(block);
  FUZZ_CHECK(found != m->held.end(), "memory given back that was not taken, or given twice");
  FUZZ_CHECK(found->second.pool == pool, "memory given back to the other pool than it came from");
  const size_t size = found->second.size;
  m->held.erase(found);
  release(block, size);
}

}  // namespace fuzz
