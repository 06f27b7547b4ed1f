// Test fixtures: an encoder of version-2 pictures and picture files written
// from the formats alone, with no code of the program, so that tests compare
// the program against an independent reading of the formats.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// ---- Version-2 pictures ----

struct V2Picture {
  uint16_t width = 0, height = 0;
  uint8_t compression = 1, packing = 2, color = 0x10;  // colour byte: set in high nibble
  uint16_t escape = 0xFFFF;
  std::vector<uint8_t> pixels;  // width*height 2-bit values, row-major
};

// The 18-byte header alone.
Bytes encode_v2_header(const V2Picture& picture);
// The decoded words of every row, one row after another, each word as its
// two bytes (low byte first). Packing 1 lays four pixels in a byte; any
// other packing eight pixels in a word.
Bytes v2_rows(const V2Picture& picture);
// Header, then the rows run-length coded: runs of three or more equal words
// become repeat records, and a word equal to the escape is always one.
Bytes encode_v2(const V2Picture& picture);

// ---- Picture files ----

struct PictureImage {
  uint16_t stride = 0, width = 0, height = 0;
  uint8_t x_offset = 0, planes = 1, depth = 8, scheme = 0;  // scheme 0 raw or 2 packed
  Bytes pixel_memory;  // exactly as the image's pixel memory
};
struct PictureMap {
  uint16_t first = 0;
  std::vector<uint8_t> entries;  // 3 bytes an entry
};

// `count` distinct 6-bit entries: red rising over them all, green rising and
// blue falling in turns of 64.
PictureMap ramp_map(uint32_t count);

// "P2" with two directory entries, the image chunk "PM", then the colour-map
// chunk "CM". Scheme 2 packs pixel_memory with pack_scheme2.
Bytes encode_picture(const PictureImage& image, const PictureMap& map);

// Packs data in the packed form with 4-byte size field and literal lengths.
// Runs are stretches of 5 to 255 equal bytes; a literal is cut at 65534
// bytes and the byte after it opens a run of whatever length follows.
// Data shorter than 11 bytes is returned unchanged (it is never packed).
Bytes pack_scheme2(const Bytes& data);

// The stride a row of width pixels gets at depth, and the pixel memory of
// values (width*height, row-major) in a layout: 1 plane of 8 bits, 4 planes
// of 1 bit, 1 plane of 1 bit, or 1 plane of 2 bits (first pixel lowest).
// Bytes that hold no pixel are 0.
uint16_t layout_stride(uint16_t width, uint8_t depth);
Bytes lay_out_pixels(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth,
                     const std::vector<uint8_t>& values);
// An image chunk of those values in that layout, with its stride.
PictureImage layout_image(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, uint8_t scheme,
                          const std::vector<uint8_t>& values);

// ---- Pictures to look at ----

// 2-bit pixels of a drawing: sky 0, grass 1, a house of 2 under a roof of 3
// with a door and windows, a tree, and a sun of 3 with rays.
std::vector<uint8_t> sample_drawing(uint16_t width, uint16_t height);
// A version-2 picture of that drawing.
V2Picture v2_drawing(uint16_t width, uint16_t height, uint8_t packing = 2, uint8_t color = 0x10);
// values in 0..limit-1 from a fixed generator; the same seed, the same noise.
std::vector<uint8_t> noise_pixels(uint32_t count, uint32_t seed, uint32_t limit);
