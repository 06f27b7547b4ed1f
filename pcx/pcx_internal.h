// The PCX writer's and reader's pieces, for their tests.
#pragma once

#include <cstddef>
#include <cstdint>

// The 128-byte header; every field little-endian.
inline constexpr uint32_t PCX_HEADER_BYTES = 128;
inline constexpr uint32_t PCX_AT_MANUFACTURER = 0;  // 0A
inline constexpr uint32_t PCX_AT_VERSION = 1;       // 5
inline constexpr uint32_t PCX_AT_ENCODING = 2;      // 1: run-length
inline constexpr uint32_t PCX_AT_DEPTH = 3;         // bits per pixel in a plane
inline constexpr uint32_t PCX_AT_XMIN = 4;          // the window: xmin, ymin, xmax, ymax
inline constexpr uint32_t PCX_AT_YMIN = 6;
inline constexpr uint32_t PCX_AT_XMAX = 8;
inline constexpr uint32_t PCX_AT_YMAX = 10;
inline constexpr uint32_t PCX_AT_X_RESOLUTION = 12;
inline constexpr uint32_t PCX_AT_Y_RESOLUTION = 14;
inline constexpr uint32_t PCX_AT_PALETTE = 16;      // 16 triples
inline constexpr uint32_t PCX_AT_PLANES = 65;
inline constexpr uint32_t PCX_AT_BYTES_PER_LINE = 66;
inline constexpr uint32_t PCX_AT_PALETTE_INFO = 68;

// ---- Writing ----

// The header of a version-5 file of that size and layout, with the first 16
// of the palette's triples (8-bit levels).
void pcx_header(uint8_t header[PCX_HEADER_BYTES], const uint8_t* triples, uint16_t width, uint16_t height,
                uint8_t planes, uint8_t depth, uint16_t bytes_per_line);
// The run-length tokens of one line of `bytes` bytes (at least 1) at out,
// which has room for 2 x bytes; the count of bytes stored.
uint32_t pcx_encode_line(const uint8_t* line, uint32_t bytes, uint8_t* out);

// ---- Reading ----

bool pcx_signature(const uint8_t* start, size_t n);
// Bits of a colour index for a file's planes and bits per pixel: 1, 2, 4 or
// 8; 0 for a combination no layout holds.
unsigned pcx_index_bits(uint8_t planes, uint8_t bits);
