#include "bench/drawing.h"

#include <cstring>

namespace {

// Rectangles in thousandths of the picture, so every size shows the same shapes.
struct Rect {
  uint16_t left, top, right, bottom;
  uint8_t colour;  // index into drawing_colours
};
constexpr Rect rects[] = {
    {0, 600, 1000, 1000, 1},   {80, 350, 520, 820, 2},   {140, 420, 260, 560, 0},
    {330, 420, 450, 560, 0},   {240, 600, 340, 820, 3},  {600, 120, 900, 380, 4},
    {650, 450, 720, 900, 5},   {560, 380, 820, 560, 1},  {40, 60, 300, 200, 4},
    {860, 640, 980, 960, 2},   {420, 700, 940, 780, 5},  {0, 0, 1000, 40, 3},
};
constexpr uint8_t background = 6;
// Colour indexes of the 8-bit picture; the version-2 picture takes them modulo 4.
constexpr uint8_t drawing_colours[7] = {15, 40, 52, 200, 14, 96, 33};

uint32_t scaled(uint16_t thousandths, uint32_t size) { return thousandths * size / 1000u; }

// A fixed generator, so that every run draws the same noise.
struct Noise {
  uint32_t state;
  uint8_t next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  }
};

// Row y of colour indexes; limit 256 for the 8-bit picture, 4 for version 2.
void draw_row(uint32_t width, uint32_t height, uint32_t y, uint32_t limit, Noise* noise,
              uint8_t* row) {
  if (y % 8 == 7) {
    for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(noise->next() % limit);
    return;
  }
  std::memset(row, drawing_colours[background] % limit, width);
  for (const Rect& r : rects) {
    if (y < scaled(r.top, height) || y >= scaled(r.bottom, height)) continue;
    uint32_t left = scaled(r.left, width), right = scaled(r.right, width);
    std::memset(row + left, drawing_colours[r.colour] % limit, right - left);
  }
}

constexpr uint32_t band_width = 97;
// Four colours of the 8-bit picture that are 0, 1, 2 and 3 modulo 4.
constexpr uint8_t band_colours[4] = {200, 41, 14, 99};

}  // namespace

std::vector<uint8_t> draw(uint32_t width, uint32_t height, uint32_t limit) {
  std::vector<uint8_t> pixels(size_t{width} * height);
  Noise noise{12345};
  for (uint32_t y = 0; y < height; ++y) draw_row(width, height, y, limit, &noise, &pixels[size_t{y} * width]);
  return pixels;
}

std::vector<uint8_t> draw_bands(uint32_t width, uint32_t height, uint32_t limit) {
  std::vector<uint8_t> pixels(size_t{width} * height);
  Noise noise{54321};
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &pixels[size_t{y} * width];
    for (uint32_t x = 0; x < width; ++x)
      row[x] = static_cast<uint8_t>((y % 8 == 7 ? noise.next() : band_colours[x / band_width % 4]) % limit);
  }
  return pixels;
}

std::vector<uint8_t> draw_rectangles(uint32_t width, uint32_t height, uint32_t count, uint32_t colours) {
  std::vector<uint8_t> pixels(size_t{width} * height, 0);
  Noise random{4242};
  // A value below limit, from 16 bits of the generator.
  const auto below = [&](uint32_t limit) {
    const uint32_t high = random.next(), low = random.next();
    return (high << 8 | low) * limit >> 16;
  };
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t w = 1 + below(width / 4), h = 1 + below(height / 4);
    const uint32_t left = below(width - w + 1), top = below(height - h + 1);
    const uint8_t colour = static_cast<uint8_t>(random.next() % colours);
    for (uint32_t y = top; y < top + h; ++y) std::memset(&pixels[size_t{y} * width + left], colour, w);
  }
  Noise noise{777};
  for (uint32_t y = 0; y < height; y += 8)
    for (uint32_t x = 0; x < width; ++x) pixels[size_t{y} * width + x] = static_cast<uint8_t>(noise.next() % colours);
  return pixels;
}
