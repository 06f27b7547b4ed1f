// Colour maps: the record and its entries in one heap block.
#include <cstring>
#include <new>

#include "image/image.h"

// Record and entries share one block, so 16 colours take sizeof(ColorMap) + 48 bytes and entries
// must not be given back by itself. Returns null when memory is refused; otherwise every colour
// starts as zero.
ColorMap* colormap_new(const Memory* memory, uint8_t first, uint16_t count) {
  const size_t entry_bytes = size_t{3} * count;
  void* block = memory_take(memory, Pool::heap, sizeof(ColorMap) + entry_bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(ColorMap) + entry_bytes);
  uint8_t* entries = static_cast<uint8_t*>(block) + sizeof(ColorMap);
  return new (block) ColorMap{first, count, entries};
}

ColorMap* colormap_copy(const Memory* memory, uint8_t first, uint16_t count, const uint8_t* entries) {
  ColorMap* map = colormap_new(memory, first, count);
  // With a count of 0 entries is not read, so it may be null.
  if (map != nullptr && count > 0) std::memcpy(map->entries, entries, size_t{3} * count);
  return map;
}

void colormap_destroy(const Memory* memory, ColorMap* map) { memory_give(memory, Pool::heap, map); }

// Three bytes a colour, in steps of 21 up to 63.
const uint8_t ega_palette[16 * 3] = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,
};
