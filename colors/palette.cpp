// The palette of a reduction refined for the picture. The picture's pixels
// are gathered by cell of 6-bit levels, each with the mean of its pixels;
// from two starts, libimagequant's palette and a median cut of the cells,
// Lloyd's passes move each colour to the middle of the cells nearest to it
// in CIELAB, and the palette that differs less from the picture is kept,
// on the grid of 6-bit levels.
// libimagequant weighs colours by how much they stand out; the cut does
// better on smooth photographs, where every pixel counts the same.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colors/colors_internal.h"

Result gather_cells(const FullColor& picture, const Memory* memory, Cells* out) {
  *out = Cells{nullptr, 0};
  auto* pixels = static_cast<uint32_t*>(memory_take(memory, Pool::block, CELLS * sizeof(uint32_t)));
  auto* sums = static_cast<uint64_t*>(memory_take(memory, Pool::block, CELLS * 3 * sizeof(uint64_t)));
  Result result = ok();
  if (pixels == nullptr || sums == nullptr) result = fail(Status::memory, "out of memory.\n");
  if (!failed(result)) {
    const size_t total = size_t{picture.width} * picture.height;
    for (size_t i = 0; i < total; ++i) {
      const uint8_t* p = picture.pixels + 4 * i;
      const uint32_t cell = cell_of(p[0], p[1], p[2]);
      out->used += pixels[cell] == 0;
      ++pixels[cell];  // below 2^32: the pixel limit is far below it
      sums[3 * cell] += p[0], sums[3 * cell + 1] += p[1], sums[3 * cell + 2] += p[2];
    }
    out->cells = static_cast<Cell*>(memory_take(memory, Pool::heap, size_t{out->used} * sizeof(Cell)));
    if (out->cells == nullptr) result = fail(Status::memory, "out of memory.\n");
  }
  if (!failed(result)) {
    uint32_t k = 0;
    for (uint32_t cell = 0; cell < CELLS; ++cell) {
      if (pixels[cell] == 0) continue;
      Cell& c = out->cells[k++];
      c.pixels = pixels[cell];
      c.last = 0;
      for (unsigned j = 0; j < 3; ++j) c.mean[j] = static_cast<float>(sums[3 * cell + j]) / static_cast<float>(pixels[cell]);
      c.lab = lab_of(c.mean[0], c.mean[1], c.mean[2]);
    }
  }
  memory_give(memory, Pool::block, pixels);
  memory_give(memory, Pool::block, sums);
  if (failed(result)) free_cells(memory, out);
  return result;
}

void free_cells(const Memory* memory, Cells* cells) {
  memory_give(memory, Pool::heap, cells->cells);
  *cells = Cells{nullptr, 0};
}

namespace {

// The 8-bit level of the 6-bit grid nearest to v.
uint8_t on_grid(double v) {
  const long level = round_to_long(v * 63.0 / 255.0);
  return level_to_8bit(static_cast<uint8_t>(level < 0 ? 0 : level > 63 ? 63 : level));
}

using Colors = float[MOST_COLORS][3];

constexpr uint32_t SECOND_START_COLORS = 16;

void to_lab(const Colors& colors, uint32_t count, LabPalette* palette) {
  Lab at[MOST_COLORS];
  for (uint32_t i = 0; i < count; ++i) at[i] = lab_of(colors[i][0], colors[i][1], colors[i][2]);
  lab_palette(at, count, palette);
}

uint32_t nearest_entry(const LabPalette& palette, const Lab& to, uint32_t* near, float* distance) {
  float squared = 0;
  const uint32_t chosen = nearest_in(palette, to, near, &squared);
  *distance = std::sqrt(squared);
  return chosen;
}

// Lloyd's passes, on the grid only at the end so that small steps add up;
// the palette and the pixels' summed distance to it.
double lloyd(const Cells& cells, Colors& colors, uint32_t count, unsigned passes, uint32_t* palette) {
  LabPalette at;
  for (unsigned pass = 0; pass < passes; ++pass) {
    to_lab(colors, count, &at);
    double total[MOST_COLORS][3] = {};
    double weight[MOST_COLORS] = {};
    for (uint32_t k = 0; k < cells.used; ++k) {
      Cell& c = cells.cells[k];
      float distance = 0;
      uint32_t near = at.place[c.last];
      const uint32_t chosen = nearest_entry(at, c.lab, &near, &distance);
      c.last = static_cast<uint8_t>(chosen);
      // Weighed by the inverse distance, the mean tends to the point of
      // least summed distance (Weiszfeld's step): the mean colour
      // difference, not its square, is what a reduction is judged by.
      const double w = c.pixels / std::max(double{distance}, 0.5);
      for (unsigned j = 0; j < 3; ++j) total[chosen][j] += double{c.mean[j]} * w;
      weight[chosen] += w;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (weight[i] == 0) continue;  // a colour no cell is nearest to stays
      for (unsigned j = 0; j < 3; ++j) colors[i][j] = static_cast<float>(total[i][j] / weight[i]);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t r = on_grid(colors[i][0]), g = on_grid(colors[i][1]), b = on_grid(colors[i][2]);
    palette[i] = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    colors[i][0] = r, colors[i][1] = g, colors[i][2] = b;
  }
  to_lab(colors, count, &at);
  double summed = 0;
  for (uint32_t k = 0; k < cells.used; ++k) {
    float distance = 0;
    uint32_t near = at.place[cells.cells[k].last];
    nearest_entry(at, cells.cells[k].lab, &near, &distance);
    summed += double{distance} * cells.cells[k].pixels;
  }
  return summed;
}

struct Box {
  uint32_t begin, end;  // cells
  uint64_t pixels;
};

// Boxes of cells, each split at the median pixel of its widest channel,
// the most populous box first; each box's mean colour. The boxes made.
uint32_t median_cut(const Cells& cells, uint32_t count, Colors& colors) {
  Box boxes[MOST_COLORS];
  uint64_t all = 0;
  for (uint32_t k = 0; k < cells.used; ++k) all += cells.cells[k].pixels;
  boxes[0] = {0, cells.used, all};
  uint32_t made = 1;
  while (made < count) {
    uint32_t widest = made;
    for (uint32_t b = 0; b < made; ++b)
      if (boxes[b].end - boxes[b].begin > 1 && (widest == made || boxes[b].pixels > boxes[widest].pixels)) widest = b;
    if (widest == made) break;  // every box is one cell
    Box& box = boxes[widest];
    float low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (uint32_t k = box.begin; k < box.end; ++k)
      for (unsigned j = 0; j < 3; ++j) {
        low[j] = std::min(low[j], cells.cells[k].mean[j]);
        high[j] = std::max(high[j], cells.cells[k].mean[j]);
      }
    unsigned channel = 0;
    for (unsigned j = 1; j < 3; ++j)
      if (high[j] - low[j] > high[channel] - low[channel]) channel = j;
    // Ties broken by the other channels: no two cells have the same mean,
    // so the order is total, and every standard library's sort makes the
    // same cut of it (libstdc++'s and libc++'s part ways over equal keys).
    std::sort(cells.cells + box.begin, cells.cells + box.end, [channel](const Cell& a, const Cell& b) {
      if (a.mean[channel] != b.mean[channel]) return a.mean[channel] < b.mean[channel];
      if (a.pixels != b.pixels) return a.pixels < b.pixels;
      return std::lexicographical_compare(a.mean, a.mean + 3, b.mean, b.mean + 3);
    });
    uint64_t below = 0;
    uint32_t split = box.begin;
    while (split + 1 < box.end && below + cells.cells[split].pixels <= box.pixels / 2) below += cells.cells[split++].pixels;
    if (split == box.begin) below += cells.cells[split++].pixels;
    boxes[made++] = {split, box.end, box.pixels - below};
    box.end = split;
    box.pixels = below;
  }
  for (uint32_t b = 0; b < made; ++b) {
    double total[3] = {};
    for (uint32_t k = boxes[b].begin; k < boxes[b].end; ++k)
      for (unsigned j = 0; j < 3; ++j) total[j] += double{cells.cells[k].mean[j]} * cells.cells[k].pixels;
    for (unsigned j = 0; j < 3; ++j) colors[b][j] = static_cast<float>(total[j] / static_cast<double>(boxes[b].pixels));
  }
  return made;
}

}  // namespace

void refine_palette(const Cells& cells, uint32_t* palette, uint32_t count, unsigned passes) {
  Colors colors;
  for (uint32_t i = 0; i < count; ++i)
    for (unsigned j = 0; j < 3; ++j) colors[i][j] = static_cast<float>(palette[i] >> (16 - 8 * j) & 0xFF);
  const double from_seed = lloyd(cells, colors, count, passes, palette);
  // The cut needs as many boxes as colours: a picture of fewer cells keeps
  // the first. Past 16 colours the two starts end close together and the
  // second would cost a third of the reduction's time.
  Colors cut;
  if (count <= SECOND_START_COLORS && median_cut(cells, count, cut) == count) {
    uint32_t refined[MOST_COLORS];
    if (lloyd(cells, cut, count, passes, refined) < from_seed) std::memcpy(palette, refined, count * sizeof(uint32_t));
  }
}
