// The BMP headers' layout and the reader's steps, for the reader and its tests.
#pragma once

#include "bmp/bmp.h"
#include "colors/colors.h"

// The file header.
inline constexpr size_t BMP_FILE_HEADER_BYTES = 14;
inline constexpr size_t BMP_AT_MAGIC = 0;        // "BM"
inline constexpr size_t BMP_AT_DATA_OFFSET = 10;
// The information header, from its size field on.
inline constexpr size_t INFO_AT_SIZE = 0;
inline constexpr size_t INFO_AT_WIDTH = 4;       // signed
inline constexpr size_t INFO_AT_HEIGHT = 8;      // signed: below 0, the rows go top-down
inline constexpr size_t INFO_AT_PLANES = 12;
inline constexpr size_t INFO_AT_BITS = 14;
inline constexpr size_t INFO_AT_COMPRESSION = 16;
inline constexpr size_t INFO_AT_COLORS_USED = 32;
inline constexpr size_t INFO_AT_MASKS = 40;      // red, green, blue, alpha, in the larger headers
inline constexpr size_t INFO_V3_BYTES = 40;      // Windows 3
inline constexpr size_t INFO_LARGEST_BYTES = 124;

enum BmpCompression : uint32_t {
  BMP_RGB = 0,
  BMP_RLE8 = 1,
  BMP_RLE4 = 2,
  BMP_BITFIELDS = 3,
  BMP_ALPHABITFIELDS = 6,
};

struct BmpHeader {
  uint32_t data_offset = 0;
  uint32_t info_bytes = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool top_down = false;
  uint16_t bits = 0;
  uint32_t compression = BMP_RGB;
  uint32_t masks[4] = {};   // red, green, blue, alpha (0: opaque)
  uint32_t entries = 0;     // palette entries read
  Rgb palette[256] = {};
};

// The headers and the palette, up to where they end; the source is then
// at the first byte after them.
Result read_bmp_header(ByteSource* source, const CodecOptions& options, BmpHeader* header, uint64_t* offset);
