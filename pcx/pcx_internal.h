// PCX reader internals the tests reach.
#pragma once

#include <cstdint>

// Bits of a colour index for a file's planes and bits per pixel: 1, 2, 4 or
// 8; 0 for a combination no layout holds.
unsigned pcx_index_bits(uint8_t planes, uint8_t bits);

// The 16 colours of the EGA card (6-bit levels), for files that carry no palette.
extern const uint8_t pcx_ega_palette[16 * 3];
