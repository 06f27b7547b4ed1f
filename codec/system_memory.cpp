// The system's memory: malloc and calloc, and for a large block a mapping
// of its own on a huge-page boundary, so that its pages fault in 2 MiB at a
// time where 4 KiB ones would cost a fault each (a 64 MiB image: 32 faults
// for 16,384). Where there is no mmap (a WebAssembly build) every block
// comes from malloc, and so it does under AddressSanitizer, which sees past
// the end of a heap block and not of a mapping.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"

// GCC says AddressSanitizer is on by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VMCONVRT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMCONVRT_ADDRESS_SANITIZER 1
#endif
#endif

#if __has_include(<sys/mman.h>) && !defined(__EMSCRIPTEN__) && !defined(VMCONVRT_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define VMCONVRT_HAS_MMAP 1
#endif

namespace {

// 16 bytes keep every block on a 16-byte boundary, as malloc's are.
struct alignas(16) Header {
  size_t bytes;   // asked for
  size_t mapped;  // the length of a block mapped on its own, 0 for one from malloc
};
constexpr size_t HEADER = sizeof(Header);

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }
void* block_of(Header* header) { return header + 1; }

#ifdef VMCONVRT_HAS_MMAP
constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t SMALL_PAGE = 4096;
// Below this a mapping's rounding costs more than its faults save.
constexpr size_t MAP_FROM = 2 * HUGE_PAGE;

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// A zeroed mapping of length bytes (whole small pages) that starts on a huge
// page; huge pages are advice, small ones still work.
void* map_aligned(size_t length) {
  const size_t reserve = length + HUGE_PAGE;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = round_up(first, HUGE_PAGE), end = start + length;
  if (start > first) munmap(raw, start - first);
  if (first + reserve > end) munmap(reinterpret_cast<void*>(end), first + reserve - end);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

// A block that is being resized past this will likely grow on: it gets a
// mapping of at least MAP_FROM at once, whose pages cost nothing until touched.
constexpr size_t MAP_GROWING_FROM = size_t{256} << 10;

// A block that grows takes whole huge pages: pages moved to the larger
// mapping then end on a huge page, and the fresh ones after them are whole too.
Header* map_block(size_t bytes, bool growing = false) {
  const size_t length = growing ? round_up(HEADER + (bytes > MAP_FROM ? bytes : MAP_FROM), HUGE_PAGE)
                                : round_up(HEADER + bytes, SMALL_PAGE);
  auto* header = static_cast<Header*>(map_aligned(length));
  if (header != nullptr) *header = Header{bytes, length};
  return header;
}

// A mapped block grown in place of a copy: its pages move to a larger
// mapping on a huge-page boundary, which keeps their huge pages whole.
Header* grow_mapped(Header* old, size_t bytes) {
  const size_t length = round_up(HEADER + bytes, HUGE_PAGE);
  void* larger = map_aligned(length);
  if (larger == nullptr) return nullptr;
#ifdef MREMAP_FIXED
  if (mremap(old, old->mapped, old->mapped, MREMAP_MAYMOVE | MREMAP_FIXED, larger) != MAP_FAILED) {
    auto* header = static_cast<Header*>(larger);
    *header = Header{bytes, length};
    return header;
  }
#endif
  std::memcpy(larger, old, HEADER + old->bytes);
  munmap(old, old->mapped);
  auto* header = static_cast<Header*>(larger);
  *header = Header{bytes, length};
  return header;
}
#endif

// A size whose header and rounding to pages would wrap.
bool too_large(size_t bytes) { return bytes > SIZE_MAX - 2 * HEADER - (size_t{4} << 20); }

void* system_take(void*, Pool pool, size_t bytes) {
  if (too_large(bytes)) return nullptr;
#ifdef VMCONVRT_HAS_MMAP
  if (bytes >= MAP_FROM) {
    Header* mapped = map_block(bytes);
    return mapped != nullptr ? block_of(mapped) : nullptr;
  }
#endif
  // Cleared for pixel memory, so that no stale byte can reach a file.
  void* raw = pool == Pool::block ? std::calloc(1, HEADER + bytes) : std::malloc(HEADER + bytes);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<Header*>(raw);
  *header = Header{bytes, 0};
  return block_of(header);
}

void system_give(void*, Pool, void* block) {
  if (block == nullptr) return;
  Header* header = header_of(block);
#ifdef VMCONVRT_HAS_MMAP
  if (header->mapped != 0) {
    munmap(header, header->mapped);
    return;
  }
#endif
  std::free(header);
}

// realloc for malloc's blocks, the pages moved for mapped ones: the bytes
// are never copied once a block is mapped.
void* system_resize(void* context, Pool pool, void* block, size_t bytes) {
  if (block == nullptr) return system_take(context, pool, bytes);
  if (too_large(bytes)) return nullptr;
  Header* header = header_of(block);
#ifdef VMCONVRT_HAS_MMAP
  if (header->mapped != 0) {
    if (HEADER + bytes <= header->mapped) {
      header->bytes = bytes;
      return block;
    }
    Header* grown = grow_mapped(header, bytes);
    return grown != nullptr ? block_of(grown) : nullptr;
  }
  if (bytes >= MAP_GROWING_FROM) {
    Header* mapped = map_block(bytes, true);
    if (mapped == nullptr) return nullptr;
    std::memcpy(block_of(mapped), block, header->bytes < bytes ? header->bytes : bytes);
    std::free(header);
    return block_of(mapped);
  }
#endif
  auto* moved = static_cast<Header*>(std::realloc(header, HEADER + bytes));
  if (moved == nullptr) return nullptr;
  moved->bytes = bytes;
  return block_of(moved);
}

constexpr Memory system_memory_calls = {nullptr, system_take, system_give, system_resize};

}  // namespace

const Memory* system_memory() { return &system_memory_calls; }
