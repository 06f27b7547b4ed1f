// Scaling a picture of indices into RGB, one side after the other: rows are
// scaled across into linear light as they are needed, then down the picture
// into the thumbnail's rows.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "thumbnail/thumbnail_internal.h"

namespace {

inline constexpr uint32_t CHANNELS = 3;
inline constexpr uint32_t PALETTE_MAX = 256;

// Where a side of n pixels shrinks to m, output pixel o covers [o n, (o + 1) n)
// in units where a source pixel is m wide: the coverages are whole numbers,
// those of the first and last source pixels parts, those between m each, and
// they add up to n. As n > m, first < last.
struct Span {
  uint32_t first, last;
  uint32_t first_part, last_part;
};
inline constexpr uint32_t SPAN_WORDS = 4;

Span span_of(uint32_t out, uint32_t source_side, uint32_t out_side) {
  const uint64_t start = uint64_t{out} * source_side;
  const uint64_t end = start + source_side;
  const uint32_t first = static_cast<uint32_t>(start / out_side);
  const uint32_t last = static_cast<uint32_t>((end - 1) / out_side);
  return {first, last, static_cast<uint32_t>((first + uint64_t{1}) * out_side - start),
          static_cast<uint32_t>(end - uint64_t{last} * out_side)};
}

// Where a side grows (or keeps its size), the source pixel under the
// output pixel's middle.
uint32_t nearest_of(uint32_t out, uint32_t source_side, uint32_t out_side) {
  return static_cast<uint32_t>((2 * uint64_t{out} + 1) * source_side / (2 * uint64_t{out_side}));
}

// total / n as a multiply by 2^32 / n rounded up, 2^32 / n + e / n with
// e < n (a division a value would cost more than the rest of the scaling).
// The quotient is never short and at most one over; a total of k n gives k,
// as the excess k e stays below k n, below 2^32.
uint64_t divisor_of(uint32_t n) { return ((uint64_t{1} << 32) + n - 1) / n; }
uint32_t divide(uint32_t total, uint64_t reciprocal) { return static_cast<uint32_t>((total * reciprocal) >> 32); }

// A palette entry in linear light, two channels to a word: every sum a
// channel takes stays below 2^32, so the lanes never carry into each other
// and one add or multiply serves two channels.
struct Light {
  uint64_t red_green;  // red in the low half
  uint64_t blue;
};
inline constexpr uint64_t LOW_LANE = 0xFFFFFFFF;

struct Scaler {
  const ThumbnailPicture* picture;
  uint32_t width, height;  // the thumbnail's
  Light light[PALETTE_MAX];
  uint32_t* across;        // per output column: its Span, or its source pixel
  uint32_t* sums[2];       // output rows being summed down: R, G, B
  uint16_t* row;           // a source row scaled across: R, G, B in linear light
  const uint8_t* scaled;   // the indices row holds, or null
  uint64_t across_divisor;
  uint8_t* rgb;
};

void fill_light(Scaler* s) {
  std::memset(s->light, 0, sizeof s->light);
  const uint32_t colors = std::min(s->picture->colors, PALETTE_MAX);
  for (uint32_t i = 0; i < colors; ++i) {
    const uint8_t* entry = s->picture->palette + CHANNELS * i;
    s->light[i].red_green = srgb_to_linear[entry[0]] | uint64_t{srgb_to_linear[entry[1]]} << 32;
    s->light[i].blue = srgb_to_linear[entry[2]];
  }
}

void plan_across(Scaler* s) {
  const uint32_t source = s->picture->width;
  for (uint32_t x = 0; x < s->width; ++x) {
    uint32_t* at = s->across + SPAN_WORDS * x;
    if (s->width >= source) {
      at[0] = nearest_of(x, source, s->width);
      continue;
    }
    const Span span = span_of(x, source, s->width);
    at[0] = span.first, at[1] = span.last, at[2] = span.first_part, at[3] = span.last_part;
  }
  s->across_divisor = divisor_of(source);
}

void put_light(uint16_t* at, uint64_t red_green, uint64_t blue) {
  at[0] = static_cast<uint16_t>(red_green);
  at[1] = static_cast<uint16_t>(red_green >> 32);
  at[2] = static_cast<uint16_t>(blue);
}

void grow_across(const Scaler* s, const uint8_t* indices) {
  for (uint32_t x = 0; x < s->width; ++x) {
    const Light& colour = s->light[indices[s->across[SPAN_WORDS * x]]];
    put_light(s->row + CHANNELS * x, colour.red_green, colour.blue);
  }
}

// The pixels between a span's ends count m each: summed first, multiplied
// once. A span of one colour, most of them in a drawing, is that colour.
void shrink_across(const Scaler* s, const uint8_t* indices) {
  const uint32_t whole = s->width;
  const uint64_t by = s->across_divisor;
  for (uint32_t x = 0; x < s->width; ++x) {
    const uint32_t* at = s->across + SPAN_WORDS * x;
    const uint8_t first = indices[at[0]], last = indices[at[1]];
    uint16_t* out = s->row + CHANNELS * x;
    bool flat = first == last;
    uint64_t red_green = 0, blue = 0;
    for (uint32_t i = at[0] + 1; i < at[1]; ++i) {
      flat = flat && indices[i] == first;
      red_green += s->light[indices[i]].red_green;
      blue += s->light[indices[i]].blue;
    }
    if (flat) {
      put_light(out, s->light[first].red_green, s->light[first].blue);
      continue;
    }
    red_green = red_green * whole + s->light[first].red_green * at[2] + s->light[last].red_green * at[3];
    blue = blue * whole + s->light[first].blue * at[2] + s->light[last].blue * at[3];
    out[0] = static_cast<uint16_t>(divide(static_cast<uint32_t>(red_green & LOW_LANE), by));
    out[1] = static_cast<uint16_t>(divide(static_cast<uint32_t>(red_green >> 32), by));
    out[2] = static_cast<uint16_t>(divide(static_cast<uint32_t>(blue), by));
  }
}

const uint8_t* indices_of(const Scaler* s, uint32_t y) {
  return s->picture->indices + uint64_t{y} * s->picture->width;
}

// Flat fills repeat rows: one like the row scaled last is not scaled again.
bool is_scaled(const Scaler* s, const uint8_t* indices) {
  return s->scaled != nullptr && std::memcmp(s->scaled, indices, s->picture->width) == 0;
}

void scale_across(Scaler* s, const uint8_t* indices) {
  s->scaled = indices;
  if (s->width >= s->picture->width) grow_across(s, indices);
  else shrink_across(s, indices);
}

uint8_t* output_row(const Scaler* s, uint32_t y) { return s->rgb + uint64_t{y} * s->width * CHANNELS; }

// Linear light to codes, through locals: the byte stores could alias any field.
void put_codes(uint8_t* out, const uint16_t* row, uint32_t values) {
  for (uint32_t j = 0; j < values; ++j) out[j] = srgb_of_linear(row[j]);
}

void grow_down(Scaler* s) {
  const uint32_t values = CHANNELS * s->width;
  uint32_t source = UINT32_MAX;
  for (uint32_t y = 0; y < s->height; ++y) {
    const uint32_t under = nearest_of(y, s->picture->height, s->height);
    if (under == source) {
      std::memcpy(output_row(s, y), output_row(s, y - 1), values);
      continue;
    }
    source = under;
    const uint8_t* indices = indices_of(s, source);
    if (!is_scaled(s, indices)) scale_across(s, indices);
    put_codes(output_row(s, y), s->row, values);
  }
}

// Weight and row are 16 bits, which the vector units multiply by.
void add_row(uint32_t* sums, const uint16_t* row, uint16_t weight, uint32_t values) {
  if (weight == 0) return;
  for (uint32_t j = 0; j < values; ++j) sums[j] += uint32_t{weight} * row[j];
}

void finish_row(uint8_t* out, const uint32_t* sums, uint32_t values, uint64_t divisor) {
  for (uint32_t j = 0; j < values; ++j) out[j] = srgb_of_linear(divide(sums[j], divisor));
}

// Source row r covers [r m, (r + 1) m) of output rows n high (n source rows,
// m output rows): all of it goes to the output row it starts in, or a part
// there and the rest to the next. A run of equal rows is added once, with
// the weights of all of them (at most n, 16 bits, for one output row).
void shrink_down(Scaler* s) {
  const uint32_t source = s->picture->height, whole = s->height, values = CHANNELS * s->width;
  const uint64_t divisor = divisor_of(source);
  uint32_t* now = s->sums[0];
  uint32_t* next = s->sums[1];
  std::memset(now, 0, values * sizeof *now);
  std::memset(next, 0, values * sizeof *next);
  uint32_t owed_now = 0, owed_next = 0;  // by the row scaled last
  const auto settle = [&] {
    add_row(now, s->row, static_cast<uint16_t>(owed_now), values);
    add_row(next, s->row, static_cast<uint16_t>(owed_next), values);
    owed_now = owed_next = 0;
  };
  uint32_t y = 0;
  for (uint32_t r = 0; r < source; ++r) {
    const uint8_t* indices = indices_of(s, r);
    if (!is_scaled(s, indices)) {
      settle();
      scale_across(s, indices);
    }
    const uint64_t top = uint64_t{r} * whole, bottom = top + whole, row_end = (y + uint64_t{1}) * source;
    const uint32_t here = static_cast<uint32_t>(std::min(bottom, row_end) - top);
    owed_now += here;
    owed_next += whole - here;
    if (bottom < row_end) continue;
    settle();
    finish_row(output_row(s, y++), now, values, divisor);
    std::swap(now, next);
    std::memset(next, 0, values * sizeof *next);
  }
}

bool picture_fits(const ThumbnailPicture* picture) {
  return picture != nullptr && picture->width != 0 && picture->height != 0 && picture->width <= PICTURE_SIDE_MAX &&
         picture->height <= PICTURE_SIDE_MAX && picture->indices != nullptr &&
         picture->index_bytes >= uint64_t{picture->width} * picture->height &&
         (picture->colors == 0 || picture->palette != nullptr);
}

}  // namespace

size_t thumbnail_work_bytes(uint32_t width) {
  // The spans across, two rows of sums, a row.
  return ((SPAN_WORDS + 2 * CHANNELS) * sizeof(uint32_t) + CHANNELS * sizeof(uint16_t)) * size_t{width};
}

bool thumbnail_render(const ThumbnailPicture* picture, uint32_t width, uint32_t height, uint8_t* rgb,
                      size_t rgb_bytes, void* work, size_t work_bytes) {
  if (!picture_fits(picture) || width == 0 || height == 0 || width > THUMBNAIL_SIZE_MAX ||
      height > THUMBNAIL_SIZE_MAX || rgb == nullptr || rgb_bytes < uint64_t{width} * height * CHANNELS ||
      work == nullptr || reinterpret_cast<uintptr_t>(work) % alignof(uint32_t) != 0 ||
      work_bytes < thumbnail_work_bytes(width)) {
    return false;
  }
  Scaler s;
  s.picture = picture;
  s.width = width;
  s.height = height;
  s.rgb = rgb;
  s.across = static_cast<uint32_t*>(work);
  s.sums[0] = s.across + SPAN_WORDS * width;
  s.sums[1] = s.sums[0] + CHANNELS * width;
  s.row = reinterpret_cast<uint16_t*>(s.sums[1] + CHANNELS * width);
  s.scaled = nullptr;
  fill_light(&s);
  plan_across(&s);
  if (height >= picture->height) grow_down(&s);
  else shrink_down(&s);
  return true;
}
