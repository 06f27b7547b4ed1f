// Helpers shared by the picture file routines: the packing scan and the
// stream that packed data goes through.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dos/dos.h"
#include "image/image.h"

// The file routines close the handle on some failures and not on others;
// this closes it only when it is still open.
void close_if_open(uint16_t handle);

// ---- Packed data ----

inline constexpr uint32_t LITERAL_MAX = 65534;  // 0xFFFF is the end marker
inline constexpr uint16_t END_MARKER = 0xFFFF;
inline constexpr uint32_t RUN_MIN = 5;
inline constexpr uint32_t RUN_MAX = 255;
inline constexpr uint32_t MIN_PACKABLE = 11;

// Bytes of the size field that opens packed data.
inline uint32_t size_field_bytes(uint8_t scheme) { return scheme == 1 ? 2 : 4; }

// The one walk over the data shared by the worth test, the size count and
// the writer. It reports events to a visitor; an event that answers false
// stops the walk, and pack_scan then answers false too.
//   run_opens(literal, length)   a literal closes before a run of RUN_MIN
//   forced_run(literal)          a full literal of LITERAL_MAX bytes closes and
//                                a run of one byte opens at the next byte
//   run_grows(added)             the open run takes `added` more bytes
//   run_closes(value, count)
//   end_in_run(value, count)     the data ends inside a run
//   end_in_literal(tail, length) the data ends with a tail of `length` bytes
// n must be at least 1.
template <class Visitor>
bool pack_scan(const uint8_t* data, uint32_t n, Visitor& visitor) {
  uint8_t prev = data[0];
  uint32_t count = 1;    // equal bytes ending at prev
  uint32_t pending = 1;  // bytes gathered since the last run closed
  bool in_run = false;
  uint32_t i = 1;
  while (i < n) {
    if (in_run) {
      const uint32_t room = std::min(RUN_MAX - count, n - i);
      const uint32_t grown = count_equal_bytes(data + i, room, prev);
      if (grown != 0) {
        count += grown;
        i += grown;
        if (!visitor.run_grows(grown)) return false;
        if (i == n) break;
      }
      if (!visitor.run_closes(prev, count)) return false;
      in_run = false;
      prev = data[i++];
      count = 1;
      pending = 1;
      continue;
    }
    const uint8_t b = data[i];
    count = b == prev ? count + 1 : 1;
    if (count == RUN_MIN) {
      // The four equal bytes before b begin the run; the literal ends before them.
      if (!visitor.run_opens(data + i - pending, pending - (RUN_MIN - 1))) return false;
      in_run = true;
    } else if (pending == LITERAL_MAX) {
      // A full literal closes at b, whether b repeats its predecessor or not.
      if (!visitor.forced_run(data + i - LITERAL_MAX)) return false;
      count = 1;
      in_run = true;
    } else {
      ++pending;
    }
    prev = b;
    ++i;
  }
  return in_run ? visitor.end_in_run(prev, count)
                : visitor.end_in_literal(data + n - pending, pending);
}

// A stream over a duplicate of the caller's handle, with a heap buffer.
struct PackedStream {
  Stream* stream;
  uint8_t* buffer;
};
// hint: the bytes expected to pass through it.
bool packed_stream_open(uint16_t handle, uint32_t hint, PackedStream* packed);
// Closes (and so flushes) the stream, then gives the buffer back; false when
// the flush failed.
bool packed_stream_close(PackedStream* packed);
