// TIFF writer internals the tests reach.
#pragma once

#include <cstdint>

// The bytes a PackBits row of n bytes can take at most.
inline uint32_t packbits_bound(uint32_t n) { return n + (n + 127) / 128; }
// One row PackBits-coded into out (room for packbits_bound(n)); the bytes written.
uint32_t packbits_row(const uint8_t* row, uint32_t n, uint8_t* out);
// A map level as a TIFF colour-map level (63 is 65535).
inline uint16_t level_to_16bit(uint8_t v) { return static_cast<uint16_t>(v << 10 | v << 4 | v >> 2); }
