// A picture mapped onto a palette: each pixel takes the palette colour
// nearest to it in CIELAB, which is close to how far apart people see
// colours; with dithering, the error of each choice is spread over the
// pixels yet to come (Floyd and Steinberg's weights), in 8-bit RGB.
//
// The nearest colour is looked up by the pixel's cell of 6-bit levels, the
// grid the palette itself lies on, and found the first time a cell is met.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colors/colors_internal.h"

namespace {

constexpr uint32_t CELLS = uint32_t{1} << 18;
constexpr size_t COLOR_BITS_SPACE = size_t{1} << 24;

struct Lab {
  float l, a, b;
};

float linear_level(float v) {
  v /= 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float lab_f(float t) { return t > 0.008856452f ? std::cbrt(t) : t * 7.787037f + 0.137931f; }

// sRGB under D65.
Lab lab_of(float r, float g, float b) {
  const float lr = linear_level(r), lg = linear_level(g), lb = linear_level(b);
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.0721750f * lb;
  const float z = (0.0193339f * lr + 0.1191920f * lg + 0.9503041f * lb) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

struct Remap {
  Lab sorted[MOST_COLORS];  // the palette in CIELAB, by lightness
  uint8_t order[MOST_COLORS];  // the palette index of each sorted entry
  uint8_t rgb[MOST_COLORS][3];
  uint32_t count;
  float linear[256];
  uint8_t* nearest;  // for each of the 2^24 colours, once known
  uint8_t* known;    // a bit for each colour
};

Lab lab_of_level(const Remap* m, uint32_t color) {
  const float lr = m->linear[color >> 16], lg = m->linear[color >> 8 & 0xFF], lb = m->linear[color & 0xFF];
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.0721750f * lb;
  const float z = (0.0193339f * lr + 0.1191920f * lg + 0.9503041f * lb) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// From the entry of the nearest lightness outwards, until the lightness
// alone is farther than the best found.
uint8_t search_nearest(const Remap* m, const Lab& at) {
  uint32_t low = 0, high = m->count;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (m->sorted[mid].l < at.l) low = mid + 1;
    else high = mid;
  }
  float best = INFINITY;
  uint32_t chosen = 0;
  const auto try_entry = [&](uint32_t i) {
    const float dl = at.l - m->sorted[i].l;
    if (dl * dl >= best) return false;
    const float da = at.a - m->sorted[i].a, db = at.b - m->sorted[i].b;
    const float d = dl * dl + da * da + db * db;
    if (d < best) best = d, chosen = i;
    return true;
  };
  for (uint32_t up = low, down = low; up < m->count || down > 0;) {
    const bool went_up = up < m->count && try_entry(up++);
    const bool went_down = down > 0 && try_entry(--down);
    if (!went_up) up = m->count;
    if (!went_down) down = 0;
  }
  return m->order[chosen];
}

inline uint8_t nearest_of(Remap* m, uint32_t color) {
  uint8_t& bits = m->known[color >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (color & 7));
  if ((bits & bit) != 0) return m->nearest[color];
  bits = static_cast<uint8_t>(bits | bit);
  return m->nearest[color] = search_nearest(m, lab_of_level(m, color));
}

inline uint32_t cell_of(int r, int g, int b) {
  return static_cast<uint32_t>(r >> 2) << 12 | static_cast<uint32_t>(g >> 2) << 6 | static_cast<uint32_t>(b >> 2);
}

void remap_flat(Remap* m, const FullColor& picture, uint8_t* indices) {
  const size_t pixels = size_t{picture.width} * picture.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = picture.pixels + 4 * i;
    indices[i] = nearest_of(m, pixel_color(p));
  }
}

inline int clamp_level(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// errors: two rows of (width + 2) x 3 errors in 1/256 levels (a sixteenth
// of the error times the weight),  with a
// column of room on either side.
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
    std::memset(below, 0, row_errors * sizeof(int32_t));
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      int32_t* e = here + 3 * (x + 1);
      const int r = clamp_level(p[0] + limit_error((e[0] + 128) >> 8, cap));
      const int g = clamp_level(p[1] + limit_error((e[1] + 128) >> 8, cap));
      const int b = clamp_level(p[2] + limit_error((e[2] + 128) >> 8, cap));
      const uint8_t index = nearest_of(m, static_cast<uint32_t>(r << 16 | g << 8 | b));
      out[x] = index;
      const int wanted[3] = {r, g, b};
      int32_t* next = e + 3;
      int32_t* under = below + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        const int32_t error = (wanted[c] - m->rgb[index][c]) * strength;
        next[c] += error * 7;
        under[c - 3] += error * 3;
        under[c] += error * 5;
        under[c + 3] += error;
      }
    }
    int32_t* swap = here;
    here = below;
    below = swap;
  }
}

// The 8-bit level of the 6-bit grid nearest to v.
uint8_t on_grid(double v) {
  const long level = std::lround(v * 63.0 / 255.0);
  return level_to_8bit(static_cast<uint8_t>(level < 0 ? 0 : level > 63 ? 63 : level));
}

struct Cell {
  uint32_t pixels;
  float mean[3];  // 8-bit RGB
  Lab lab;
};

}  // namespace

Result refine_palette(const FullColor& picture, uint32_t* palette, uint32_t count, unsigned passes,
                      const Memory* memory) {
  // The picture's pixels by cell of 6-bit levels, with their sums.
  auto* pixels = static_cast<uint32_t*>(memory_take(memory, Pool::block, CELLS * sizeof(uint32_t)));
  auto* sums = static_cast<uint64_t*>(memory_take(memory, Pool::block, CELLS * 3 * sizeof(uint64_t)));
  Cell* cells = nullptr;
  Result result = ok();
  if (pixels == nullptr || sums == nullptr) result = fail(Status::memory, "out of memory.\n");
  uint32_t used = 0;
  if (!failed(result)) {
    const size_t total = size_t{picture.width} * picture.height;
    for (size_t i = 0; i < total; ++i) {
      const uint8_t* p = picture.pixels + 4 * i;
      const uint32_t cell = cell_of(p[0], p[1], p[2]);
      used += pixels[cell] == 0;
      // A cell's count stays below 2^32: the pixel limit is far below it.
      ++pixels[cell];
      sums[3 * cell] += p[0], sums[3 * cell + 1] += p[1], sums[3 * cell + 2] += p[2];
    }
    cells = static_cast<Cell*>(memory_take(memory, Pool::heap, size_t{used} * sizeof(Cell)));
    if (cells == nullptr) result = fail(Status::memory, "out of memory.\n");
  }
  if (!failed(result)) {
    uint32_t k = 0;
    for (uint32_t cell = 0; cell < CELLS; ++cell) {
      if (pixels[cell] == 0) continue;
      Cell& c = cells[k++];
      c.pixels = pixels[cell];
      for (unsigned j = 0; j < 3; ++j) c.mean[j] = static_cast<float>(sums[3 * cell + j]) / static_cast<float>(pixels[cell]);
      c.lab = lab_of(c.mean[0], c.mean[1], c.mean[2]);
    }
  }
  memory_give(memory, Pool::block, pixels);
  memory_give(memory, Pool::block, sums);
  if (failed(result)) return result;

  // Lloyd's passes: each cell to its nearest colour in CIELAB, each colour
  // to the mean of its cells; on the 6-bit grid only at the end, so that
  // small steps add up.
  float at_rgb[MOST_COLORS][3];
  for (uint32_t i = 0; i < count; ++i)
    for (unsigned j = 0; j < 3; ++j) at_rgb[i][j] = static_cast<float>(palette[i] >> (16 - 8 * j) & 0xFF);
  for (unsigned pass = 0; pass < passes; ++pass) {
    Lab at[MOST_COLORS];
    for (uint32_t i = 0; i < count; ++i) at[i] = lab_of(at_rgb[i][0], at_rgb[i][1], at_rgb[i][2]);
    double total[MOST_COLORS][3] = {};
    double weight[MOST_COLORS] = {};
    for (uint32_t k = 0; k < used; ++k) {
      const Cell& c = cells[k];
      float best = INFINITY;
      uint32_t chosen = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const float dl = c.lab.l - at[i].l, da = c.lab.a - at[i].a, db = c.lab.b - at[i].b;
        const float d = dl * dl + da * da + db * db;
        if (d < best) best = d, chosen = i;
      }
      // Weighed by the inverse distance, the mean tends to the point of least
      // summed distance (Weiszfeld's step): the mean colour difference, not
      // its square, is what a reduction is judged by.
      const double w = c.pixels / std::max(std::sqrt(double{best}), 0.5);
      for (unsigned j = 0; j < 3; ++j) total[chosen][j] += double{c.mean[j]} * w;
      weight[chosen] += w;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (weight[i] == 0) continue;  // a colour no cell is nearest to stays
      for (unsigned j = 0; j < 3; ++j) at_rgb[i][j] = static_cast<float>(total[i][j] / weight[i]);
    }
  }
  for (uint32_t i = 0; i < count; ++i)
    palette[i] = uint32_t{on_grid(at_rgb[i][0])} << 16 | uint32_t{on_grid(at_rgb[i][1])} << 8 | on_grid(at_rgb[i][2]);
  memory_give(memory, Pool::heap, cells);
  return ok();
}

Result remap_picture(const FullColor& picture, const uint32_t* palette, uint32_t count, bool dither,
                     const Memory* memory, uint8_t* indices) {
  auto* m = static_cast<Remap*>(memory_take(memory, Pool::heap, sizeof(Remap)));
  if (m == nullptr) return fail(Status::memory, "out of memory.\n");
  m->count = count;
  for (uint32_t v = 0; v < 256; ++v) m->linear[v] = linear_level(static_cast<float>(v));
  // Insertion by lightness: at most 256 entries.
  for (uint32_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < 3; ++c) m->rgb[i][c] = static_cast<uint8_t>(palette[i] >> (16 - 8 * c));
    const Lab at = lab_of_level(m, palette[i]);
    uint32_t k = i;
    for (; k > 0 && m->sorted[k - 1].l > at.l; --k) {
      m->sorted[k] = m->sorted[k - 1];
      m->order[k] = m->order[k - 1];
    }
    m->sorted[k] = at;
    m->order[k] = static_cast<uint8_t>(i);
  }
  m->nearest = static_cast<uint8_t*>(memory_take(memory, Pool::heap, COLOR_BITS_SPACE));
  m->known = static_cast<uint8_t*>(memory_take(memory, Pool::block, COLOR_BITS_SPACE / 8));
  const size_t error_bytes = (size_t{picture.width} + 2) * 3 * 2 * sizeof(int32_t);
  auto* errors = dither ? static_cast<int32_t*>(memory_take(memory, Pool::heap, error_bytes)) : nullptr;
  Result result = ok();
  if (m->nearest == nullptr || m->known == nullptr || (dither && errors == nullptr)) {
    result = fail(Status::memory, "out of memory.\n");
  } else {
    if (dither) remap_dithered(m, picture, errors, indices, diffusion_for(count));
    else remap_flat(m, picture, indices);
  }
  memory_give(memory, Pool::heap, errors);
  memory_give(memory, Pool::heap, m->nearest);
  memory_give(memory, Pool::block, m->known);
  memory_give(memory, Pool::heap, m);
  return result;
}
