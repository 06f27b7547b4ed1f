// Memory blocks and the data-segment heap. Each allocation carries a small
// header with its size, so that caps can be kept by the test seam.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// 16 bytes keep every block on a 16-byte boundary, as paragraphs are.
struct alignas(16) Header {
  uint64_t bytes;
  uint64_t mapped;  // the length of a block mapped on its own, 0 for one from the heap
};

// A big pixel block faults in one huge page where it would take 512 small
// ones: such blocks get their own mapping on a huge-page boundary.
constexpr uint64_t kHugePage = uint64_t{2} << 20;
constexpr uint64_t kSmallPage = 4096;
constexpr uint64_t kMapFrom = 2 * kHugePage;

uintptr_t round_up(uintptr_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Zero-filled like calloc; only whole huge pages of it take huge pages, so
// the tail costs no more memory than it needs.
void* map_block(uint64_t bytes, uint64_t* mapped) {
  const uint64_t length = round_up(bytes, kSmallPage);
  const uint64_t reserve = length + kHugePage;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = round_up(first, kHugePage);
  if (start > first) munmap(raw, start - first);
  const uintptr_t end = start + length, reserve_end = first + reserve;
  if (reserve_end > end) munmap(reinterpret_cast<void*>(end), reserve_end - end);
  void* block = reinterpret_cast<void*>(start);
  madvise(block, length, MADV_HUGEPAGE);  // advice only: small pages still work
  *mapped = length;
  return block;
}

int64_t blocks_outstanding = 0;
int64_t heap_outstanding = 0;
int heap_poison = -1;  // the byte new heap memory is filled with; -1 leaves it as malloc gives it

// Room left under a cap that counts from what was outstanding when it was set.
bool within_cap(int64_t outstanding, int64_t base, uint64_t cap, uint64_t bytes) {
  if (cap == UINT64_MAX) return true;
  int64_t used = outstanding - base;
  if (used < 0) used = 0;
  return bytes <= cap && static_cast<uint64_t>(used) <= cap - bytes;
}

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

}  // namespace

void* dos_alloc_paragraphs(uint32_t paragraphs) {
  dos_break_check();
  if (seam_enter(DosService::alloc_block, nullptr) != 0) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(paragraphs) * 16;
  if (!within_cap(blocks_outstanding, seam_block_base, seam_block_cap, bytes)) return nullptr;
  // Cleared, so that no uninitialised byte can ever reach a file.
  uint64_t mapped = 0;
  void* raw = bytes >= kMapFrom ? map_block(sizeof(Header) + bytes, &mapped)
                                : std::calloc(1, sizeof(Header) + bytes);
  if (raw == nullptr) return nullptr;
  Header* header = static_cast<Header*>(raw);
  header->bytes = bytes;
  header->mapped = mapped;
  blocks_outstanding += static_cast<int64_t>(bytes);
  return header + 1;
}

uint16_t dos_free_block(void* block) {
  if (block == nullptr) return DOS_INVALID_HANDLE;
  Header* header = header_of(block);
  blocks_outstanding -= static_cast<int64_t>(header->bytes);
  if (header->mapped != 0) munmap(header, header->mapped);
  else std::free(header);
  return DOS_OK;
}

void* heap_alloc(uint32_t bytes) {
  uint64_t cap = seam_heap_cap == UINT32_MAX ? UINT64_MAX : seam_heap_cap;
  if (!within_cap(heap_outstanding, seam_heap_base, cap, bytes)) return nullptr;
  void* raw = std::malloc(sizeof(Header) + bytes);
  if (raw == nullptr) return nullptr;
  Header* header = static_cast<Header*>(raw);
  header->bytes = bytes;
  heap_outstanding += bytes;
  if (heap_poison >= 0) std::memset(header + 1, heap_poison, bytes);
  return header + 1;
}

void heap_free(void* block) {
  if (block == nullptr) return;
  Header* header = header_of(block);
  heap_outstanding -= static_cast<int64_t>(header->bytes);
  std::free(header);
}

uint32_t heap_largest_block() {
  if (seam_heap_cap == UINT32_MAX) return UINT32_MAX;
  int64_t used = heap_outstanding - seam_heap_base;
  if (used < 0) used = 0;
  return used >= seam_heap_cap ? 0 : static_cast<uint32_t>(seam_heap_cap - used);
}

void dos_poison_heap(int byte) { heap_poison = byte < 0 ? -1 : byte & 0xFF; }

int64_t blocks_in_use() { return blocks_outstanding; }
int64_t heap_in_use() { return heap_outstanding; }
