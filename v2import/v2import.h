// Version-2 import: reading a version-2 picture and mapping its colours.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "image/image.h"

inline constexpr uint32_t V2_HEADER_BYTES = 18;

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

Image* from_v2(const char* path, Image** image_out, ColorMap** map_out, int color_option);
int v2_decode_words(uint8_t* buffer, uint32_t byte_count, Stream* stream, V2Decoder* decoder);
uint8_t v2_pixel_packing1(const uint8_t* row, uint16_t x);
uint8_t v2_pixel_packing2(const uint8_t* row, uint16_t x);

extern const uint8_t v2_color_sets[4][4];
// The two built-in maps, shared and never released.
ColorMap* v2_colormap_16();
ColorMap* v2_colormap_256();
