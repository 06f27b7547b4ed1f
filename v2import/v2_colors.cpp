// The colour sets of version-2 pictures and the two built-in colour maps.
#include <array>
#include <cstring>

#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

const uint8_t v2_color_sets[4][4] = {
    {0, 2, 4, 6},     // green, red, brown
    {0, 10, 12, 14},  // light green, light red, yellow
    {0, 3, 5, 7},     // cyan, magenta, light grey
    {0, 11, 13, 15},  // light cyan, light magenta, white
};

namespace {

constexpr uint32_t EGA_ENTRIES = 16;
constexpr uint32_t FULL_ENTRIES = 256;
using Past16 = std::array<uint8_t, (FULL_ENTRIES - EGA_ENTRIES) * 3>;

constexpr uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// Five levels v < w < x < y < z for each ring, from entry 32 on.
constexpr uint8_t ring_levels[8][5] = {
    {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}, {0, 7, 14, 21, 28},
    {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}, {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},
};

// A ring walks blue -> magenta -> red -> yellow -> green -> cyan -> blue;
// each triple names levels by index: 0 = v ... 4 = z.
constexpr uint8_t ring_walk[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

constexpr uint8_t tail_colours[24][3] = {
    {0, 0, 0},    {0, 0, 63},   {15, 15, 15}, {31, 31, 31}, {23, 23, 23}, {39, 39, 39},
    {33, 33, 33}, {47, 47, 47}, {43, 43, 43}, {55, 55, 55}, {53, 53, 53}, {63, 63, 63},
    {39, 0, 0},   {47, 0, 0},   {55, 0, 0},   {63, 0, 0},   {0, 39, 0},   {0, 47, 0},
    {0, 55, 0},   {0, 63, 0},   {0, 0, 39},   {0, 0, 47},   {0, 0, 55},   {0, 0, 63},
};

// Entries 16 to 255 of the 256-colour map; the first 16 are the EGA palette.
constexpr Past16 build_past_16() {
  Past16 e{};
  size_t at = 0;
  auto put = [&](uint8_t r, uint8_t g, uint8_t b) {
    e[at++] = r;
    e[at++] = g;
    e[at++] = b;
  };
  for (uint8_t v : greys) put(v, v, v);
  for (const auto& levels : ring_levels)
    for (const auto& step : ring_walk) put(levels[step[0]], levels[step[1]], levels[step[2]]);
  for (const auto& c : tail_colours) put(c[0], c[1], c[2]);
  return e;  // entries 248 to 255 stay black
}
constexpr Past16 past_16 = build_past_16();

}  // namespace

ColorMap* v2_colormap(const Memory* memory, int color_option) {
  if (color_option == 1) return colormap_copy(memory, 0, EGA_ENTRIES, ega_palette);
  if (color_option != 0) return nullptr;
  ColorMap* map = colormap_new(memory, 0, FULL_ENTRIES);
  if (map == nullptr) return nullptr;
  std::memcpy(map->entries, ega_palette, EGA_ENTRIES * 3);
  std::memcpy(map->entries + EGA_ENTRIES * 3, past_16.data(), past_16.size());
  return map;
}
