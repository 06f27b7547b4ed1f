// The steps of full_color_to_image, for the library and its tests.
#pragma once

#include "colors/colors.h"

inline constexpr uint32_t MOST_COLORS = 256;

// A pixel's colour as 0xRRGGBB.
inline uint32_t pixel_color(const uint8_t* rgba) {
  return uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2];
}

// The distinct colours of a picture in order of first appearance, found
// through an open-addressed table; past 256 a bit for each of the 2^24
// colours counts the rest exactly.
struct ColorCount {
  static constexpr uint32_t SLOTS = 1024;  // a power of two, at most a quarter full
  uint32_t keys[SLOTS];                    // colour + 1; 0 is an empty slot
  uint8_t indices[SLOTS];
  uint32_t colors[MOST_COLORS];            // the first 256, in order
  uint32_t count;                          // every distinct colour
};
// Fails only when the bits past 256 colours cannot be had (Status::memory).
Result count_colors(const Memory* memory, const FullColor& picture, ColorCount* count);
// The index of a colour counted among the first 256.
int color_index(const ColorCount& count, uint32_t color);

// The picture with the counted colours as its palette, in the layout of `bits`.
Result exact_image(const FullColor& picture, const ColorCount& count, unsigned bits, const CodecOptions& options,
                   Image** image_slot, ColorMap** map_slot);

// The picture reduced to at most `colors` colours of 6-bit levels by
// libimagequant, in the layout of `bits`; the same result on every run.
Result reduced_image(const FullColor& picture, uint32_t colors, unsigned bits, const CodecOptions& options,
                     Image** image_slot, ColorMap** map_slot);

// An 8-bit colour as a map entry of 6-bit levels.
inline void put_map_entry(ColorMap* map, uint32_t index, uint32_t color) {
  map->entries[3 * index] = level_from_8bit(static_cast<uint8_t>(color >> 16));
  map->entries[3 * index + 1] = level_from_8bit(static_cast<uint8_t>(color >> 8));
  map->entries[3 * index + 2] = level_from_8bit(static_cast<uint8_t>(color));
}

// Each pixel as the index of its nearest palette colour (8-bit 0xRRGGBB,
// count entries) in CIELAB, with error diffusion when dither; indices is
// width x height.
Result remap_picture(const FullColor& picture, const uint32_t* palette, uint32_t count, bool dither,
                     const Memory* memory, uint8_t* indices);

// Lloyd's passes over the picture's colours in CIELAB, from `palette` on:
// each colour moves to the mean of the pixels nearest to it, on the grid of
// 6-bit levels.
Result refine_palette(const FullColor& picture, uint32_t* palette, uint32_t count, unsigned passes,
                      const Memory* memory);
