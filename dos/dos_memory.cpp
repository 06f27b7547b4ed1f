// Memory blocks and the data-segment heap. Each allocation carries a small
// header with its size, so that caps can be kept by the test seam.
#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// 16 bytes keep every block on a 16-byte boundary, as paragraphs are.
struct alignas(16) Header {
  uint64_t bytes;
  uint64_t spare;
};

int64_t blocks_outstanding = 0;
int64_t heap_outstanding = 0;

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
  void* raw = std::calloc(1, sizeof(Header) + bytes);
  if (raw == nullptr) return nullptr;
  Header* header = static_cast<Header*>(raw);
  header->bytes = bytes;
  blocks_outstanding += static_cast<int64_t>(bytes);
  return header + 1;
}

uint16_t dos_free_block(void* block) {
  if (block == nullptr) return DOS_INVALID_HANDLE;
  Header* header = header_of(block);
  blocks_outstanding -= static_cast<int64_t>(header->bytes);
  std::free(header);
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

int64_t blocks_in_use() { return blocks_outstanding; }
int64_t heap_in_use() { return heap_outstanding; }
