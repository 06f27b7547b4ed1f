// PackBits coding of one row: replicate packets for runs, literals between.
#include "image/image.h"
#include "tiff/tiff_internal.h"

namespace {
constexpr uint32_t LONGEST_PACKET = 128;
constexpr uint8_t FULL_LITERAL = LONGEST_PACKET - 1;  // header of a 128-byte literal
}  // namespace

uint32_t packbits_row(const uint8_t* row, uint32_t n, uint8_t* out) {
  uint8_t* next = out;
  uint8_t* literal = nullptr;  // header of the literal still open, or null
  uint32_t x = 0;
  while (x < n) {
    const uint8_t value = row[x];
    const uint32_t run = 1 + count_equal_bytes(row + x + 1, n - x - 1, value);
    x += run;
    uint32_t loose = run;  // bytes left for a literal
    // A pair pays as a packet only when no literal is open to take it for
    // one byte less than a packet and a new literal's header.
    const bool literal_has_room = literal != nullptr && *literal != FULL_LITERAL;
    if (run >= 3 || (run == 2 && !literal_has_room)) {
      while (loose >= 2) {
        const uint32_t take = loose < LONGEST_PACKET ? loose : LONGEST_PACKET;
        *next++ = static_cast<uint8_t>(257 - take);
        *next++ = value;
        loose -= take;
      }
      literal = nullptr;
    }
    for (; loose > 0; --loose) {
      if (literal == nullptr || *literal == FULL_LITERAL) {
        literal = next++;
        *literal = 0;
      } else {
        ++*literal;
      }
      *next++ = value;
    }
  }
  return static_cast<uint32_t>(next - out);
}
