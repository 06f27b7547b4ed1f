// The steps of full_color_to_image, for the library and its tests.
#pragma once

#include "colors/colors.h"

inline constexpr uint32_t MOST_COLORS = 256;

// Functions of real numbers, the same bits on every C library (math.cpp).
double cube_root(double x);    // x positive and normal
double power_2_4(double x);    // x^2.4, x positive and normal
double log_1p(double x);       // log(1 + x), x at least 0
long round_to_long(double x);  // halves away from zero, as lround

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


struct Lab {
  float l, a, b;
};
// An sRGB colour of 8-bit levels (D65) in CIELAB, its chroma compressed as
// CIEDE2000 weighs chroma differences: distances here are close to CIEDE2000's.
Lab lab_of(float red, float green, float blue);

// Colours by their 6-bit levels: 2^18 cells.
inline constexpr uint32_t CELLS = uint32_t{1} << 18;
inline uint32_t cell_of(int r, int g, int b) {
  return static_cast<uint32_t>(r >> 2) << 12 | static_cast<uint32_t>(g >> 2) << 6 | static_cast<uint32_t>(b >> 2);
}

// A palette in CIELAB by lightness: the nearest entry is searched from the
// entry of the nearest lightness outwards, until the lightness alone is
// farther than the best found.
struct LabPalette {
  Lab sorted[MOST_COLORS];
  uint8_t order[MOST_COLORS];  // the palette index of each sorted entry
  uint8_t place[MOST_COLORS];  // the sorted place of each palette index
  uint32_t count;
};
void lab_palette(const Lab* entries, uint32_t count, LabPalette* palette);
// The index of the entry nearest to `at`, and the squared distance. `near`
// is the sorted place of an entry likely to be close (the last answer's),
// which narrows the search from the start; it becomes the answer's.
uint32_t nearest_in(const LabPalette& palette, const Lab& at, uint32_t* near, float* squared);

// The picture's pixels by cell of 6-bit levels, each with their mean.
struct Cell {
  uint32_t pixels;
  uint8_t last;  // the palette entry it went to in the last pass: the next pass's first guess
  float mean[3];  // 8-bit RGB
  Lab lab;
};
struct Cells {
  Cell* cells;
  uint32_t used;
};
// On failure nothing is held.
Result gather_cells(const FullColor& picture, const Memory* memory, Cells* cells);
void free_cells(const Memory* memory, Cells* cells);

// The palette refined for the picture: Lloyd's passes in CIELAB from
// `palette` (libimagequant's) and, for a few colours, from a median cut of
// the cells too; the one of the two that differs less from the picture, on
// the grid of 6-bit levels. The cells' order may change.
void refine_palette(const Cells& cells, uint32_t* palette, uint32_t count, unsigned passes);
