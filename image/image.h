// The image model: the 18-byte image descriptor and its pixel memory, the
// display layouts with their pixel routines, and the colour map.
//
// Every record and every block of pixel memory comes from the Memory the
// caller names, and goes back to it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"

// ---- Byte layouts: every multi-byte field of every format is little-endian ----

inline uint16_t get_le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
inline uint32_t get_le32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
inline void put_le16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
inline void put_le32(uint8_t* at, uint32_t value) {
  put_le16(at, static_cast<uint16_t>(value));
  put_le16(at + 2, static_cast<uint16_t>(value >> 16));
}

// ---- Image descriptor and storage ----

struct Image {
  uint8_t* pixels;      // first byte of the pixel memory, or null
  uint16_t stride;      // bytes in one row of one plane
  uint16_t width;
  uint16_t height;
  uint8_t x_offset;     // added to every column by the bit-level layouts
  uint8_t borrowed;     // non-zero: the pixel memory is not the image's own
  uint8_t planes;
  uint8_t depth;        // bits per pixel in each plane
  uint8_t reserved[3];
  uint8_t scheme;       // stored data: 0 raw, 1 or 2 packed; 0 in memory
};

// The stored form, which opens every image chunk: 18 bytes, little-endian.
inline constexpr size_t IMAGE_RECORD_BYTES = 18;
// The pointer field is stored as 0; the other fields as they are.
void image_to_record(const Image* image, uint8_t record[IMAGE_RECORD_BYTES]);
// pixels becomes null.
void image_from_record(const uint8_t record[IMAGE_RECORD_BYTES], Image* image);

// The full size of the pixel memory. Wide: a descriptor read from a file
// may declare several planes whose sum passes 32 bits, which no block holds.
uint64_t image_bytes(const Image* image);
// A size as 32 bits, or false when it does not fit.
inline bool fits_32(uint64_t wide, uint32_t* narrow) {
  if (wide > UINT32_MAX) return false;
  *narrow = static_cast<uint32_t>(wide);
  return true;
}
void image_set_stride(Image* image, uint16_t width);
// A new image of the descriptor's shape with its own pixel memory, all 0; or null.
Image* image_new_like(const Memory* memory, const Image* descriptor);
// Gives back an image image_new_like made; null is left alone.
void image_destroy(const Memory* memory, Image* image);
// The largest request block_alloc serves.
inline constexpr uint32_t BLOCK_ALLOC_LIMIT = 0xFFFFFFF0u;
// A cleared block of pixel memory; 0 bytes asks for 65,536, as DOS has it.
uint8_t* block_alloc(const Memory* memory, uint32_t bytes);
void block_free(const Memory* memory, void* block);

// ---- Rows in order ----

// The most planes a display layout has.
inline constexpr uint32_t ROWS_PLANES_MAX = 4;

// An image's rows handed out in order, y = 0, 1, ..., each as the row's
// bytes in every plane: from pixel memory, or from a source that decodes
// them as they are asked for, so that a writer need not hold the image.
struct ImageRows {
  const Image* shape;  // layout, size, stride and column offset; its pixels are not read
  const Image* whole;  // the image in memory the rows come from, or null
  void* source;
  // Row y of plane p into planes[p], for p below shape->planes (at most
  // ROWS_PLANES_MAX); valid until the next call. False when the source failed.
  bool (*row)(void* source, uint32_t y, const uint8_t** planes);
  // Back to row 0, for a writer that goes over the rows more than once (an
  // interlaced GIF); null when the source cannot. False when it failed.
  bool (*rewind)(void* source) = nullptr;
};
// The rows of an image in memory.
ImageRows image_rows(const Image* image);
// A row of any layout, as rows hand it out, as one index a byte.
void row_indices(const Image* shape, const uint8_t* const* planes, uint8_t* indices);

// ---- Display formats and pixel access ----

using GetPixel = uint16_t (*)(const Image* image, uint16_t x, uint16_t y);
using SetPixel = void (*)(Image* image, uint16_t x, uint16_t y, uint16_t value);

struct DisplayFormat {
  char name[20];
  uint8_t video_mode;
  uint16_t colors;
  Image template_;      // a full-screen image of this layout
  GetPixel get_pixel;
  SetPixel set_pixel;
};

// "VGA13", "EGA10", "BITMAP", "CGA4", then a row with an empty name.
extern const DisplayFormat display_formats[5];

const DisplayFormat* find_display_format(uint8_t planes, uint8_t depth);

// How many of the first `room` bytes at p equal value. Runs in pixel memory
// and line buffers are long, so 32 bytes are compared at a time, and the
// word that differs is then found eight bytes a step.
inline uint32_t count_equal_bytes(const uint8_t* p, uint32_t room, uint8_t value) {
  uint32_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    const auto differ_at = [p, pattern](uint32_t at) {
      uint64_t word;
      std::memcpy(&word, p + at, 8);
      return word ^ pattern;
    };
    for (; room - k >= 32; k += 32) {
      if ((differ_at(k) | differ_at(k + 8) | differ_at(k + 16) | differ_at(k + 24)) != 0) break;
    }
    for (; room - k >= 8; k += 8) {
      if (const uint64_t differ = differ_at(k); differ != 0)
        return k + static_cast<uint32_t>(std::countr_zero(differ) >> 3);
    }
  }
  while (k < room && p[k] == value) ++k;
  return k;
}

// ---- Index rows: a layout seen as rows of colour indices ----
// The formats of today store a row of indices of 1, 2, 4 or 8 bits; these
// routines carry rows between them and the four layouts.

// Bits an index takes: 8 for VGA13, 4 for EGA10's four planes, 2 for CGA4,
// 1 for BITMAP; 0 for a layout without display format.
unsigned image_index_bits(const Image* image);
// A new image of that layout, width x height, pixels 0; or null.
Image* image_new_indexed(const Memory* memory, uint16_t width, uint16_t height, unsigned bits);
// Row y as one index a byte (width bytes), and back.
void image_get_index_row(const Image* image, uint16_t y, uint8_t* indices);
void image_set_index_row(Image* image, uint16_t y, const uint8_t* indices);
// Indices packed `bits` (1, 2, 4 or 8) to a byte, the first in the high
// bits; packed rows are (width * bits + 7) / 8 bytes, the last one padded with 0.
void pack_index_row(const uint8_t* indices, uint32_t width, unsigned bits, uint8_t* packed);
void unpack_index_row(const uint8_t* packed, uint32_t width, unsigned bits, uint8_t* indices);
inline uint32_t packed_row_bytes(uint32_t width, unsigned bits) {
  return static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8);
}

// ---- Colour map ----

struct ColorMap {
  uint8_t first;     // colour index of the first entry
  uint16_t count;    // entries, at most 256
  uint8_t* entries;  // count RGB triples of 6-bit levels
};

// One heap block holding the record and its entries, all black; or null.
ColorMap* colormap_new(const Memory* memory, uint8_t first, uint16_t count);
// A new map with the entries of `entries` (count triples); or null.
ColorMap* colormap_copy(const Memory* memory, uint8_t first, uint16_t count, const uint8_t* entries);
// Gives back a map colormap_new made; null is left alone.
void colormap_destroy(const Memory* memory, ColorMap* map);

// A map level (6 bits) as today's 8-bit level, by bit replication so that
// 63 is 255; and an 8-bit level back, its exact inverse.
inline uint8_t level_to_8bit(uint8_t level) { return static_cast<uint8_t>(level << 2 | level >> 4); }
inline uint8_t level_from_8bit(uint8_t level) { return static_cast<uint8_t>(level >> 2); }

// The 16 colours of the EGA card, as 6-bit levels: the colour map of
// 16-colour pictures that carry none.
extern const uint8_t ega_palette[16 * 3];
