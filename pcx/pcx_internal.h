// The PCX writer's and reader's pieces, for their tests.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// The 128-byte header; every field little-endian.
inline constexpr uint32_t PCX_HEADER_BYTES = 128;
inline constexpr uint32_t PCX_AT_MANUFACTURER = 0;  // 0A
inline constexpr uint32_t PCX_AT_VERSION = 1;       // 5
inline constexpr uint32_t PCX_AT_ENCODING = 2;      // 1: run-length
inline constexpr uint32_t PCX_AT_DEPTH = 3;         // bits per pixel in a plane
inline constexpr uint32_t PCX_AT_WINDOW = 4;        // x0, y0, x1, y1
inline constexpr uint32_t PCX_AT_X_RESOLUTION = 12;
inline constexpr uint32_t PCX_AT_Y_RESOLUTION = 14;
inline constexpr uint32_t PCX_AT_PALETTE = 16;      // 16 triples
inline constexpr uint32_t PCX_AT_PLANES = 65;
inline constexpr uint32_t PCX_AT_BYTES_PER_LINE = 66;
inline constexpr uint32_t PCX_AT_PALETTE_INFO = 68;

int pcx_write_header(Stream* stream, const uint8_t* triples, uint16_t width, uint16_t height,
                     uint8_t planes, uint8_t depth, uint16_t bytes_per_line);
// The run-length tokens of one line of `bytes` bytes (at least 1) at out,
// which has room for 2 x bytes; the count of bytes stored.
uint32_t pcx_encode_line(const uint8_t* line, uint32_t bytes, uint8_t* out);
// The same line written to the stream; 0 when a byte is not taken.
int pcx_write_line(Stream* stream, const uint8_t* buffer, uint16_t bytes_per_line, uint8_t planes);
int pcx_put_run(Stream* stream, uint8_t value, uint16_t count);
int pcx_write_palette(Stream* stream, const uint8_t* triples);
int plane_set_bits(uint8_t value, uint16_t x, uint8_t* buffer, uint16_t plane_stride, uint8_t planes);

// ---- Reading ----

// Bits of a colour index for a file's planes and bits per pixel: 1, 2, 4 or
// 8; 0 for a combination no layout holds.
unsigned pcx_index_bits(uint8_t planes, uint8_t bits);

// The 16 colours of the EGA card (6-bit levels), for files that carry no palette.
extern const uint8_t pcx_ega_palette[16 * 3];
