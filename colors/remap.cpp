// A picture mapped onto a palette: each pixel takes the palette colour
// nearest to it in CIELAB (its chroma compressed as CIEDE2000 weighs it),
// which is close to how far apart people see colours; with dithering, the
// error of each choice is spread over the pixels yet to come (Floyd and
// Steinberg's weights), in 8-bit RGB.
//
// The nearest colour is looked up in a table by the pixel's cell of 7-bit
// levels, and searched for the first time a cell is met. Dithering looks
// up cells of 6-bit levels (the grid the palette lies on): each of its
// pixels waits for the one before, so the table's reads must hit the
// processor's nearer caches, and what the coarser cell costs in accuracy
// the diffused error carries on (bench/RESULTS.md).
#include <cmath>
#include <cstring>

#include "colors/colors_internal.h"

namespace {

constexpr size_t FINE_CELLS = size_t{1} << 21;
constexpr uint16_t UNKNOWN = 0xFFFF;

// In double, rounded to float (math.cpp: the same on every C library).
float linear_level(float v) {
  v /= 255.0f;
  if (v <= 0.04045f) return v / 12.92f;
  const float t = (v + 0.055f) / 1.055f;
  return static_cast<float>(power_2_4(double{t}));
}

float lab_f(float t) { return t > 0.008856452f ? static_cast<float>(cube_root(double{t})) : t * 7.787037f + 0.137931f; }

// CIEDE2000 divides a difference of chroma by S_C = 1 + 0.045 C: between
// saturated colours it counts for less. Chroma taken as the integral of
// 1 / S_C, ln(1 + 0.045 C) / 0.045, makes plain distances close to that
// (the hue's S_H grows with chroma alike), so that the palette's passes and
// the nearest colour aim at what a reduction is judged by.
Lab judged(Lab lab) {
  constexpr float CHROMA_WEIGHT = 0.045f;
  const float chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
  if (chroma < 1e-3f) return lab;
  const float scale = static_cast<float>(log_1p(double{CHROMA_WEIGHT * chroma})) / (CHROMA_WEIGHT * chroma);
  return {lab.l, lab.a * scale, lab.b * scale};
}

Lab lab_of_linear(float lr, float lg, float lb) {
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.0721750f * lb;
  const float z = (0.0193339f * lr + 0.1191920f * lg + 0.9503041f * lb) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return judged({116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)});
}

}  // namespace

Lab lab_of(float r, float g, float b) { return lab_of_linear(linear_level(r), linear_level(g), linear_level(b)); }

void lab_palette(const Lab* entries, uint32_t count, LabPalette* palette) {
  palette->count = count;
  for (uint32_t i = 0; i < count; ++i) {  // insertion by lightness: at most 256 entries
    uint32_t k = i;
    for (; k > 0 && palette->sorted[k - 1].l > entries[i].l; --k) {
      palette->sorted[k] = palette->sorted[k - 1];
      palette->order[k] = palette->order[k - 1];
    }
    palette->sorted[k] = entries[i];
    palette->order[k] = static_cast<uint8_t>(i);
  }
  for (uint32_t k = 0; k < count; ++k) palette->place[palette->order[k]] = static_cast<uint8_t>(k);
}

uint32_t nearest_in(const LabPalette& palette, const Lab& at, uint32_t* near, float* squared) {
  uint32_t low = 0, high = palette.count;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (palette.sorted[mid].l < at.l) low = mid + 1;
    else high = mid;
  }
  uint32_t chosen = *near < palette.count ? *near : 0;
  const Lab& guess = palette.sorted[chosen];
  float best = (at.l - guess.l) * (at.l - guess.l) + (at.a - guess.a) * (at.a - guess.a) +
               (at.b - guess.b) * (at.b - guess.b);
  const auto try_entry = [&](uint32_t i) {
    const float dl = at.l - palette.sorted[i].l;
    if (dl * dl >= best) return false;
    const float da = at.a - palette.sorted[i].a, db = at.b - palette.sorted[i].b;
    const float d = dl * dl + da * da + db * db;
    if (d < best) best = d, chosen = i;
    return true;
  };
  for (uint32_t up = low, down = low; up < palette.count || down > 0;) {
    const bool went_up = up < palette.count && try_entry(up++);
    const bool went_down = down > 0 && try_entry(--down);
    if (!went_up) up = palette.count;
    if (!went_down) down = 0;
  }
  *squared = best;
  *near = chosen;
  return palette.order[chosen];
}

namespace {

struct Remap {
  LabPalette lab;
  uint32_t near;  // the last answer's place: the next pixel's is often the same
  uint8_t rgb[MOST_COLORS][3];
  uint32_t count;
  float linear[256];
  uint16_t* nearest;  // for each fine cell, UNKNOWN until looked up
};

// Colours by their 7-bit levels: the answer for a cell's middle serves
// its eight colours, half a level off at most.
inline uint32_t fine_cell(uint32_t color) {
  return (color >> 17 & 0x7F) << 14 | (color >> 9 & 0x7F) << 7 | (color >> 1 & 0x7F);
}
// A cell of 6-bit levels as the fine cell at its corner: one mapping uses
// fine cells or coarse ones, never both.
inline uint32_t coarse_cell(uint32_t color) {
  return (color >> 18 & 0x3F) << 15 | (color >> 10 & 0x3F) << 8 | (color >> 2 & 0x3F) << 1;
}

// The middle of a cell's levels: two 8-bit levels a 7-bit one, four a 6-bit one.
template <bool coarse>
Lab lab_of_cell(const Remap* m, uint32_t cell) {
  const auto level = [m](uint32_t seven) {
    const uint32_t first = 2 * seven, levels = coarse ? 4 : 2;
    float sum = 0;
    for (uint32_t v = first; v < first + levels; ++v) sum += m->linear[v];
    return sum / static_cast<float>(levels);
  };
  return lab_of_linear(level(cell >> 14), level(cell >> 7 & 0x7F), level(cell & 0x7F));
}

template <bool coarse>
inline uint8_t nearest_of(Remap* m, uint32_t color) {
  const uint32_t cell = coarse ? coarse_cell(color) : fine_cell(color);
  uint16_t& known = m->nearest[cell];
  if (known != UNKNOWN) return static_cast<uint8_t>(known);
  float squared;
  known = static_cast<uint16_t>(nearest_in(m->lab, lab_of_cell<coarse>(m, cell), &m->near, &squared));
  return static_cast<uint8_t>(known);
}

void remap_flat(Remap* m, const FullColor& picture, uint8_t* indices) {
  const size_t pixels = size_t{picture.width} * picture.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = picture.pixels + 4 * i;
    indices[i] = nearest_of<false>(m, pixel_color(p));
  }
}

inline int clamp_level(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline int limit_error(int e, int cap) { return e < -cap ? -cap : e > cap ? cap : e; }

// How much of the error goes on, by the palette's size. Few colours stand
// far apart: a pixel must carry nearly all its neighbours' error for their
// mean to come through. Many stand close: half of it, up to a step or two of
// the 6-bit grid, breaks the bands of smooth gradients without the grain
// that full diffusion spreads over every texture (bench/RESULTS.md).
struct Diffusion {
  uint32_t up_to_colors;
  int sixteenths;  // of the error passed on
  int cap;         // levels a channel a pixel takes at most
};
constexpr Diffusion diffusions[] = {{4, 16, 64}, {16, 8, 8}, {256, 8, 4}};

const Diffusion& diffusion_for(uint32_t colors) {
  for (const Diffusion& d : diffusions)
    if (colors <= d.up_to_colors) return d;
  return diffusions[2];
}

// errors: two rows of (width + 2) x 3 errors in 1/256 levels (a sixteenth
// of the error times the weight), with a column of room on either side.
void remap_dithered(Remap* m, const FullColor& picture, int32_t* errors, uint8_t* indices, const Diffusion& d) {
  const int strength = d.sixteenths, cap = d.cap;
  const uint32_t width = picture.width;
  const size_t row_errors = (size_t{width} + 2) * 3;
  int32_t* here = errors;
  int32_t* below = errors + row_errors;
  std::memset(errors, 0, 2 * row_errors * sizeof(int32_t));
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* p = full_color_row(&picture, y);
    uint8_t* out = indices + size_t{y} * width;
    // The errors on their way are held here, not in the rows: to the
    // right, and below to the left, below, and below to the right.
    int32_t right[3] = {}, below_left[3] = {}, below_here[3] = {};
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      const int32_t* e = here + 3 * (x + 1);
      int wanted[3];
      for (int c = 0; c < 3; ++c) wanted[c] = clamp_level(p[c] + limit_error((e[c] + right[c] + 128) >> 8, cap));
      const uint8_t index = nearest_of<true>(m, static_cast<uint32_t>(wanted[0] << 16 | wanted[1] << 8 | wanted[2]));
      out[x] = index;
      int32_t* under = below + 3 * x;  // the pixel below to the left
      for (int c = 0; c < 3; ++c) {
        const int32_t error = (wanted[c] - m->rgb[index][c]) * strength;
        right[c] = error * 7;
        under[c] = below_left[c] + error * 3;
        below_left[c] = below_here[c] + error * 5;
        below_here[c] = error;
      }
    }
    for (int c = 0; c < 3; ++c) below[3 * width + c] = below_left[c];
    int32_t* swap = here;
    here = below;
    below = swap;
  }
}

}  // namespace

Result remap_picture(const FullColor& picture, const uint32_t* palette, uint32_t count, bool dither,
                     const Memory* memory, uint8_t* indices) {
  auto* m = static_cast<Remap*>(memory_take(memory, Pool::heap, sizeof(Remap)));
  if (m == nullptr) return fail(Status::memory, "out of memory.\n");
  m->near = 0;
  for (uint32_t v = 0; v < 256; ++v) m->linear[v] = linear_level(static_cast<float>(v));
  Lab entries[MOST_COLORS];
  for (uint32_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < 3; ++c) m->rgb[i][c] = static_cast<uint8_t>(palette[i] >> (16 - 8 * c));
    entries[i] = lab_of_linear(m->linear[palette[i] >> 16], m->linear[palette[i] >> 8 & 0xFF], m->linear[palette[i] & 0xFF]);
  }
  lab_palette(entries, count, &m->lab);
  m->nearest = static_cast<uint16_t*>(memory_take(memory, Pool::heap, FINE_CELLS * sizeof(uint16_t)));
  const size_t error_bytes = (size_t{picture.width} + 2) * 3 * 2 * sizeof(int32_t);
  auto* errors = dither ? static_cast<int32_t*>(memory_take(memory, Pool::heap, error_bytes)) : nullptr;
  Result result = ok();
  if (m->nearest == nullptr || (dither && errors == nullptr)) {
    result = fail(Status::memory, "out of memory.\n");
  } else {
    std::memset(m->nearest, 0xFF, FINE_CELLS * sizeof(uint16_t));
    if (dither) remap_dithered(m, picture, errors, indices, diffusion_for(count));
    else remap_flat(m, picture, indices);
  }
  memory_give(memory, Pool::heap, errors);
  memory_give(memory, Pool::heap, m->nearest);
  memory_give(memory, Pool::heap, m);
  return result;
}
