// The image model's pieces: the stored record's offsets and the one-pixel
// routines of each layout, for the model itself and its tests.
#pragma once

#include "image/image.h"

inline constexpr size_t IMAGE_AT_PIXELS = 0;  // 4 bytes, stored as 0
inline constexpr size_t IMAGE_AT_STRIDE = 4;
inline constexpr size_t IMAGE_AT_WIDTH = 6;
inline constexpr size_t IMAGE_AT_HEIGHT = 8;
inline constexpr size_t IMAGE_AT_X_OFFSET = 10;
inline constexpr size_t IMAGE_AT_BORROWED = 11;
inline constexpr size_t IMAGE_AT_PLANES = 12;
inline constexpr size_t IMAGE_AT_DEPTH = 13;
inline constexpr size_t IMAGE_AT_RESERVED = 14;  // 3 bytes
inline constexpr size_t IMAGE_AT_SCHEME = 17;

extern const uint8_t bit_masks[8];

// Defined here so that a row loop that names them can have them inlined.
inline uint16_t vga13_get_pixel(const Image* image, uint16_t x, uint16_t y) {
  return image->pixels[static_cast<uint32_t>(y) * image->stride + x];
}
inline void vga13_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value) {
  image->pixels[static_cast<uint32_t>(y) * image->stride + x] = static_cast<uint8_t>(value);
}
uint16_t ega10_get_pixel(const Image* image, uint16_t x, uint16_t y);
void ega10_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value);
uint16_t bitmap_get_pixel(const Image* image, uint16_t x, uint16_t y);
void bitmap_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value);
uint16_t cga4_get_pixel(const Image* image, uint16_t x, uint16_t y);
void cga4_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value);

// The layout that holds indices of `bits` bits (1, 2 or 4; anything else, 8).
const DisplayFormat* layout_for_index_bits(unsigned bits);
