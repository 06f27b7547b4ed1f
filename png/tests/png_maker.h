// PNG files written from the format alone, with zlib for the compressed
// data and nothing of libspng: any colour type, depth and interlacing, and
// chunks of any kind where a test wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct PngChunk {
  std::string type;
  Bytes data;
  bool bad_crc = false;
};

struct PngPicture {
  uint32_t width = 0, height = 0;
  uint8_t bit_depth = 8, color_type = 3;
  bool interlaced = false;
  std::vector<uint16_t> samples;  // channels a pixel, row by row, each below 2^bit_depth
  Bytes palette;                  // PLTE data; empty: no PLTE chunk
  std::vector<PngChunk> before_data;  // after IHDR and PLTE
  std::vector<PngChunk> after_data;   // before IEND
  size_t idat_bytes = SIZE_MAX;       // compressed data split into IDAT chunks of this size
};

unsigned png_channels(uint8_t color_type);
void put_png_chunk(Bytes* file, const PngChunk& chunk);
// Signature, IHDR, PLTE, before_data, IDAT (unfiltered rows, Adam7 passes
// when interlaced), after_data, IEND.
Bytes make_png(const PngPicture& picture);
