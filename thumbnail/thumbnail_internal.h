// The thumbnail scaler's light tables, shared with its tests.
#pragma once

#include <array>
#include <cstdint>

#include "thumbnail/thumbnail.h"

// Averages are taken in linear light: a dithered area (two colours
// alternating, as 4- and 16-colour pictures suggest the colours between)
// then keeps the brightness it had on the screen; averaged as sRGB codes
// it comes out darker. The tables are built at compile time, so the
// conversions cost two lookups a channel.

namespace thumbnail_light {

// x^(1/5) for x in (0, 1], by Newton's steps from above.
constexpr double fifth_root(double x) {
  double y = 1.0;
  for (int step = 0; step < 64; ++step) {
    const double y4 = y * y * y * y;
    y -= (y4 * y - x) / (5.0 * y4);
  }
  return y;
}

// The sRGB curve: code c (0 to 255) as linear light in 0 to 65535.
constexpr uint16_t to_linear(uint32_t code) {
  const double s = code / 255.0;
  double linear = s / 12.92;
  if (s > 0.04045) {
    const double x = (s + 0.055) / 1.055;
    linear = x * x * fifth_root(x * x);  // x^2.4
  }
  return static_cast<uint16_t>(linear * 65535.0 + 0.5);
}

constexpr std::array<uint16_t, 256> make_linear() {
  std::array<uint16_t, 256> table{};
  for (uint32_t c = 0; c < 256; ++c) table[c] = to_linear(c);
  return table;
}

}  // namespace thumbnail_light

inline constexpr std::array<uint16_t, 256> srgb_to_linear = thumbnail_light::make_linear();

// Linear light back to the nearest code, by its top 12 bits: the codes lie
// at least 19 apart in 16 bits, more than a bucket of 16, so a level that
// came in as code c goes out as c.
inline constexpr uint32_t LINEAR_BUCKET_SHIFT = 4;
inline constexpr uint32_t LINEAR_BUCKETS = 65536 >> LINEAR_BUCKET_SHIFT;

namespace thumbnail_light {

constexpr std::array<uint8_t, LINEAR_BUCKETS> make_codes() {
  std::array<uint8_t, LINEAR_BUCKETS> table{};
  uint32_t code = 0;
  for (uint32_t bucket = 0; bucket < table.size(); ++bucket) {
    // Twice the bucket's middle against the sum of two neighbouring levels.
    const uint32_t middle2 = (2 * bucket + 1) << LINEAR_BUCKET_SHIFT;
    while (code < 255 && middle2 > uint32_t{srgb_to_linear[code]} + srgb_to_linear[code + 1]) ++code;
    table[bucket] = static_cast<uint8_t>(code);
  }
  return table;
}

}  // namespace thumbnail_light

inline constexpr std::array<uint8_t, LINEAR_BUCKETS> linear_to_srgb = thumbnail_light::make_codes();

inline uint8_t srgb_of_linear(uint32_t linear) { return linear_to_srgb[linear >> LINEAR_BUCKET_SHIFT]; }
