// The version-2 reader's pieces, for its tests.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// The 18-byte header; every field little-endian.
inline constexpr uint32_t V2_HEADER_BYTES = 18;
inline constexpr uint32_t V2_AT_SIGNATURE = 0;    // EF BE
inline constexpr uint32_t V2_AT_COMPRESSION = 6;  // must be 1
inline constexpr uint32_t V2_AT_PACKING = 7;      // 1 or 2
inline constexpr uint32_t V2_AT_WIDTH = 9;
inline constexpr uint32_t V2_AT_HEIGHT = 11;
inline constexpr uint32_t V2_AT_ESCAPE = 15;
inline constexpr uint32_t V2_AT_COLOR = 17;

struct V2Header {
  uint8_t signature[2];  // EF BE
  uint8_t compression;   // must be 1
  uint8_t packing;       // 1: four pixels a byte; 2: eight pixels a word
  uint16_t width;
  uint16_t height;
  uint16_t escape;       // the word that introduces a repeat record
  uint8_t color;         // high nibble: colour set; low nibble: background
};
void v2_parse_header(const uint8_t bytes[V2_HEADER_BYTES], V2Header* header);

// The run-length decoder's state, kept for the whole file.
struct V2Decoder {
  uint16_t escape;
  uint16_t value;  // the current run's word
  uint32_t owed;   // copies the current run still owes
};

// byte_count / 2 words into buffer: 1, or 0 when the data gives no byte
// where a word or a repeat record's count starts. A byte missing after
// that counts as 0.
int v2_decode_words(uint8_t* buffer, uint32_t byte_count, ByteSource* source, V2Decoder* decoder);

// By colour set (the colour byte's high nibble): the colour of each 2-bit
// pixel value; value 0 takes the background nibble instead.
extern const uint8_t v2_color_sets[4][4];

// A new copy of a colour option's built-in map: 256 colours whose first 16
// are the EGA palette, or the EGA palette itself; null when the memory is
// refused or the option does not exist.
ColorMap* v2_colormap(const Memory* memory, int color_option);
