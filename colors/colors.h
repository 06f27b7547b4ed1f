// Full-colour pictures on their way into the paint program's layouts: the
// background put under transparent pixels, the colours counted exactly, and
// the picture given an exact palette when its colours fit the layout, or
// reduced to the layout's colours by libimagequant when they do not.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// 8-bit RGBA, four bytes a pixel, rows top-down without gaps, in the
// caller's memory (one cleared block).
struct FullColor {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};
inline uint8_t* full_color_row(const FullColor* picture, uint32_t y) {
  return picture->pixels + size_t{y} * picture->width * 4;
}
// width x height pixels, all 0 (transparent black); fails with Status::memory.
Result full_color_new(const Memory* memory, uint32_t width, uint32_t height, FullColor* picture);
void full_color_free(const Memory* memory, FullColor* picture);

// The side a picture file keeps in 16 bits.
inline constexpr uint32_t LARGEST_SIDE = 65535;
// ok(), or the failure for a picture no layout holds (no pixels, a side
// past LARGEST_SIDE) or over the pixel limit; from the header, before any
// pixel memory is taken.
Result check_picture_size(const CodecOptions& options, uint32_t width, uint32_t height);

// Puts every pixel on the background and makes it opaque; true when any
// pixel was not opaque before.
bool put_on_background(FullColor* picture, Rgb background);

// The layout's index bits for options.colors (2, 4, 16, 256: 1, 2, 4, 8),
// 0 for the rule, -1 for a count no layout has.
int layout_bits_asked(uint16_t colors);
// The layout for `count` distinct colours when `colors` is asked (0: the
// smallest that holds them all, else 8 bits).
unsigned layout_bits(uint16_t colors, uint32_t count);

// The picture in the options' layout: put on the background, its colours
// counted, then an exact palette in order of first appearance when they
// fit, else reduced (dithered unless options.dither is false). Fills the
// report's colours and transparency. The pixels are changed (the
// background); the picture stays the caller's.
Result full_color_to_image(FullColor* picture, const CodecOptions& options, Image** image_slot,
                           ColorMap** map_slot, DecodeReport* report);

// A palette picture: indices one a byte, rows top-down, and its palette.
struct IndexedPicture {
  const uint8_t* indices = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned bits = 8;          // the input's own depth: 1, 2, 4 or 8
  const Rgb* palette = nullptr;
  uint32_t entries = 0;       // at most 256; an index past them is black
};

// Without options.colors, the input's depth with its indices and palette
// exactly; with it, the asked layout, the indices exactly when every one
// fits it, else the colours through full_color_to_image.
Result indexed_to_image(const IndexedPicture& picture, const CodecOptions& options, Image** image_slot,
                        ColorMap** map_slot, DecodeReport* report);
