// Colour maps: the record and its entries in one heap block.
#include <cstring>
#include <new>

#include "dos/dos.h"
#include "image/image.h"

ColorMap* colormap_new(uint8_t first, uint16_t count) {
  uint32_t entry_bytes = 3u * count;
  void* block = heap_alloc(static_cast<uint32_t>(sizeof(ColorMap)) + entry_bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(ColorMap) + entry_bytes);
  uint8_t* entries = static_cast<uint8_t*>(block) + sizeof(ColorMap);
  return new (block) ColorMap{first, count, entries};
}

void colormap_destroy(ColorMap* map) { heap_free(map); }
