// The exact colour count, and the exact palette when the colours fit.
#include <cstring>

#include "colors/colors_internal.h"

namespace {

// Counts distinct colours in two stages and writes the indexed image when the table holds them
// all. count_colors fills a hash table; at the 257th colour it hands the same pixel to
// count_the_rest, which goes on with one bit per colour and adds only to the total. exact_image
// looks pixels up in that table, so it needs a ColorCount already filled by count_colors with a
// total of at most 256.
constexpr uint32_t COLOR_SPACE = uint32_t{1} << 24;

// The product wraps at 32 bits and its top 10 bits are the slot, 0 to 1023: colour 1 gives
// 2654435761 >> 22 = 632. The shift is tied to SLOTS and must change with it.
uint32_t first_slot(uint32_t color) { return (color * 2654435761u) >> 22; }

// The colour's slot: its own, or the empty one it would take.
uint32_t find_slot(const ColorCount& count, uint32_t color) {
  // Linear probing, wrapped by the mask. It ends because at most 256 of the 1024 slots are ever
  // filled, so an empty one is always met.
  uint32_t slot = first_slot(color);
  while (count.keys[slot] != 0 && count.keys[slot] != color + 1) slot = (slot + 1) & (ColorCount::SLOTS - 1);
  return slot;
}

// Adds the colour; false once it is the 257th.
bool add_color(ColorCount* count, uint32_t color) {
  const uint32_t slot = find_slot(*count, color);
  if (count->keys[slot] != 0) return true;
  // Tested after the lookup, so a full table still accepts colours it already holds.
  if (count->count == MOST_COLORS) return false;
  count->keys[slot] = color + 1;
  count->indices[slot] = static_cast<uint8_t>(count->count);
  count->colors[count->count++] = color;
  return true;
}

// Past 256 colours: one bit a colour from pixel `from` on.
Result count_the_rest(const Memory* memory, const FullColor& picture, size_t from, ColorCount* count) {
  auto* seen = static_cast<uint8_t*>(memory_take(memory, Pool::block, COLOR_SPACE / 8));
  if (seen == nullptr) return fail(Status::memory, "out of memory.\n");
  // The 256 colours from the table are marked first, or they would be counted again when they
  // recur.
  for (uint32_t i = 0; i < count->count; ++i)
    seen[count->colors[i] >> 3] = static_cast<uint8_t>(seen[count->colors[i] >> 3] | 1u << (count->colors[i] & 7));
  const size_t pixels = size_t{picture.width} * picture.height;
  uint32_t last = COLOR_SPACE;  // no colour: the first pixel is looked at
  uint32_t found = count->count;
  for (size_t i = from; i < pixels; ++i) {
    const uint32_t color = pixel_color(picture.pixels + 4 * i);
    if (color == last) continue;
    last = color;
    uint8_t& byte = seen[color >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (color & 7));
    found += (byte & bit) == 0;
    byte = static_cast<uint8_t>(byte | bit);
  }
  // The total now exceeds 256 while colors still holds only the first 256, so it no longer bounds
  // that array.
  count->count = found;
  memory_give(memory, Pool::block, seen);
  return ok();
}

}  // namespace

Result count_colors(const Memory* memory, const FullColor& picture, ColorCount* count) {
  std::memset(count->keys, 0, sizeof count->keys);
  count->count = 0;
  const size_t pixels = size_t{picture.width} * picture.height;
  uint32_t last = COLOR_SPACE;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t color = pixel_color(picture.pixels + 4 * i);
    if (color == last) continue;
    last = color;
    // Pixel i was not added, so the second stage starts at i, not after it.
    if (!add_color(count, color)) return count_the_rest(memory, picture, i, count);
  }
  return ok();
}

int color_index(const ColorCount& count, uint32_t color) {
  const uint32_t slot = find_slot(count, color);
  return count.keys[slot] == 0 ? -1 : count.indices[slot];
}

Result exact_image(const FullColor& picture, const ColorCount& count, unsigned bits, const CodecOptions& options,
                   Image** image_slot, ColorMap** map_slot) {
  Image* image = image_new_indexed(options.memory, static_cast<uint16_t>(picture.width),
                                   static_cast<uint16_t>(picture.height), bits);
  ColorMap* map = colormap_new(options.memory, 0, static_cast<uint16_t>(count.count));
  auto* row = static_cast<uint8_t*>(memory_take(options.memory, Pool::heap, picture.width));
  if (image == nullptr || map == nullptr || row == nullptr) {
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
    memory_give(options.memory, Pool::heap, row);
    return fail(Status::memory, "out of memory.\n");
  }
  for (uint32_t i = 0; i < count.count; ++i) put_map_entry(map, i, count.colors[i]);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* p = full_color_row(&picture, y);
    // COLOR_SPACE equals no pixel's colour, so each row's first pixel is looked up; runs of one
    // colour then reuse the index.
    uint32_t last = COLOR_SPACE;
    uint8_t index = 0;
    for (uint32_t x = 0; x < picture.width; ++x, p += 4) {
      const uint32_t color = pixel_color(p);
      if (color != last) index = static_cast<uint8_t>(color_index(count, color));
      last = color;
      row[x] = index;
    }
    image_set_index_row(image, static_cast<uint16_t>(y), row);
  }
  memory_give(options.memory, Pool::heap, row);
  *image_slot = image;
  *map_slot = map;
  return ok();
}
