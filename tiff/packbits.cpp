// PackBits coding of one row: replicate packets for runs, literals between.
#include <bit>
#include <cstring>

#include "image/image.h"
#include "tiff/tiff_internal.h"

namespace {

constexpr uint32_t LONGEST_PACKET = 128;

struct Coder {
  uint8_t* next;
  uint8_t* literal = nullptr;  // header of the literal still open, or null
  uint32_t literal_bytes = 0;

  bool literal_has_room() const { return literal != nullptr && literal_bytes < LONGEST_PACKET; }

  void add_literal(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
      if (!literal_has_room()) {
        literal = next++;
        literal_bytes = 0;
      }
      const uint32_t take = count < LONGEST_PACKET - literal_bytes ? count : LONGEST_PACKET - literal_bytes;
      std::memcpy(next, bytes, take);
      next += take;
      bytes += take;
      count -= take;
      literal_bytes += take;
      *literal = static_cast<uint8_t>(literal_bytes - 1);
    }
  }

  // Packets of 2 to 128; a byte left over opens a literal.
  void add_run(const uint8_t* at, uint32_t run) {
    for (; run >= 2; run -= run < LONGEST_PACKET ? run : LONGEST_PACKET) {
      const uint32_t take = run < LONGEST_PACKET ? run : LONGEST_PACKET;
      *next++ = static_cast<uint8_t>(257 - take);
      *next++ = *at;
    }
    literal = nullptr;
    if (run == 1) add_literal(at, 1);
  }
};

// The first byte from `from` on that equals its successor, or the last byte
// when none does. Literals are long in dithered rows: eight bytes are
// compared with their successors at a time, and the first equal pair is
// the lowest zero byte of their difference.
uint32_t next_pair(const uint8_t* row, uint32_t from, uint32_t n) {
  uint32_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; uint64_t{i} + 9 <= n; i += 8) {
      uint64_t here, next;
      std::memcpy(&here, row + i, 8);
      std::memcpy(&next, row + i + 1, 8);
      const uint64_t differ = here ^ next;
      // Borrows only reach bytes above the lowest zero one, so that one is exact.
      const uint64_t zero = (differ - ones) & ~differ & highs;
      if (zero != 0) return i + static_cast<uint32_t>(std::countr_zero(zero) >> 3);
    }
  }
  while (i + 1 < n && row[i] != row[i + 1]) ++i;
  return i;
}

}  // namespace

uint32_t packbits_row(const uint8_t* row, uint32_t n, uint8_t* out) {
  Coder coder{out};
  uint32_t x = 0;
  while (x < n) {
    // Bytes that differ from their successor go to a literal as one stretch.
    const uint32_t start = next_pair(row, x, n);
    if (start + 1 >= n) {
      coder.add_literal(row + x, n - x);
      break;
    }
    coder.add_literal(row + x, start - x);
    const uint32_t run = 2 + count_equal_bytes(row + start + 2, n - start - 2, row[start]);
    x = start + run;
    // A pair pays as a packet only when no literal is open to take it for
    // one byte less than a packet and a new literal's header.
    if (run == 2 && coder.literal_has_room()) coder.add_literal(row + start, 2);
    else coder.add_run(row + start, run);
  }
  return static_cast<uint32_t>(coder.next - out);
}
