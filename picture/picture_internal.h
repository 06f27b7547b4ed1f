// The picture file's pieces: its byte layout, the chunk routines, and the
// run-length packing of image data with the stream it goes through. For the
// picture routines themselves and their tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "image/image.h"
#include "picture/picture.h"

// ---- Layout ----

// "P2", the entry count, then entries of a tag and a 32-bit offset.
inline constexpr uint16_t PICTURE_MAGIC = 0x3250;  // "P2"
inline constexpr uint32_t PICTURE_HEADER_BYTES = 4;
inline constexpr uint32_t PICTURE_AT_COUNT = 2;
inline constexpr uint32_t CHUNK_ENTRY_BYTES = 6;
inline constexpr uint32_t ENTRY_AT_OFFSET = 2;
// A colour-map chunk: the first index and the count (16 bits each), then
// count RGB triples.
inline constexpr uint32_t COLORMAP_HEADER_BYTES = 4;
inline constexpr uint32_t COLORMAP_AT_COUNT = 2;
inline constexpr uint32_t MAX_MAP_ENTRIES = 256;
// Raw pixel data moves in pieces that a 16-bit count can carry.
inline constexpr uint32_t RAW_PIECE_MAX = 0xFFFE;

// The 20 two-letter tags, in bit order.
extern const char chunk_tags[41];
// Tag i as the 16-bit value it is stored as ("PM" is 0x4D50).
uint16_t chunk_tag(int i);

// ---- Chunk writers: the bytes written, 0 on a failure ----
uint32_t write_image_chunk(uint16_t handle, const Image* image);
uint16_t write_colormap_chunk(uint16_t handle, const ColorMap* map);
uint16_t write_fn_chunk(uint16_t handle, int value);

// ---- Chunk readers ----
// A reader fills its slot of `slots` from the handle's position; false on a failure.
using ChunkReader = bool (*)(uint16_t handle, const PictureSlots& slots);
extern const ChunkReader chunk_readers[CHUNK_TAG_COUNT];
bool read_pm_chunk(uint16_t handle, const PictureSlots& slots);
bool read_cm_chunk(uint16_t handle, const PictureSlots& slots);
bool no_chunk_reader(uint16_t handle, const PictureSlots& slots);
Image* read_image_chunk(uint16_t handle, Image* current);
Image* read_image_data(uint16_t handle, const Image* stored, Image* current);
ColorMap* read_colormap_chunk(uint16_t handle);

// ---- Packed image data, schemes 1 and 2 ----
int worth_packing(const uint8_t* data, uint32_t n, uint8_t scheme);
uint32_t packed_size(const uint8_t* data, uint32_t n, uint8_t scheme);
uint32_t write_packed(uint16_t handle, const uint8_t* data, uint32_t n, uint8_t scheme);
// 1 when unpacked, 0 when the data is damaged, -1 when no stream could be
// set up for it (its file message shown).
int read_packed(uint16_t handle, uint8_t* buffer, uint32_t n, uint8_t scheme);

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

// Of the eight bytes at[1] to at[8], which equal the byte before them: bit t
// for at[t + 1]. The zero bytes of the two words' difference, found exactly.
inline uint32_t equal_neighbours(const uint8_t* at) {
  const uint64_t differ = (get_le32(at) | uint64_t{get_le32(at + 4)} << 32) ^
                          (get_le32(at + 1) | uint64_t{get_le32(at + 5)} << 32);
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t zero = ~(((differ & low7) + low7) | differ | low7);  // bit 7 of each zero byte
  return static_cast<uint32_t>((zero >> 7) * 0x0102040810204080ull >> 56);
}

// A literal that has `count` equal bytes at its end (1 to 4) meets the next
// eight bytes: the index among them (0 to 7) of the byte that opens a run of
// RUN_MIN, or 8 when none does, and then *count is the equal bytes at the end.
inline uint32_t literal_step(const uint8_t* at, uint32_t* count) {
  // Bit u: byte u - 3 of the eight equals the one before it; bits 0 to 2
  // come from the count, not the data, as a run closed at its longest restarts it.
  const uint32_t equal = equal_neighbours(at) << 3 | ((7u << (4 - *count)) & 7u);
  const uint32_t opens = equal & equal << 1 & equal << 2 & equal << 3 & 0x7F8u;
  if (opens != 0) return static_cast<uint32_t>(std::countr_zero(opens)) - 3;
  *count = 1 + static_cast<uint32_t>(std::countl_one(equal << 21));
  return 8;
}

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
    // Busy data: eight bytes a step while the literal stays short of full,
    // and straight to the byte that opens a run among them.
    if (n - i >= 8 && pending + 8 <= LITERAL_MAX) {
      const uint32_t taken = literal_step(data + i - 1, &count);
      pending += taken;
      i += taken;
      if (taken == 8) {
        prev = data[i - 1];
        continue;
      }
      if (!visitor.run_opens(data + i - pending, pending - (RUN_MIN - 1))) return false;
      in_run = true;
      count = RUN_MIN;
      prev = data[i++];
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
  uint32_t short_writes;  // the platform's count when it opened
};
// hint: the bytes expected to pass through it. A refusal shows the file
// message of its cause: no handle left, or no memory.
bool packed_stream_open(uint16_t handle, uint32_t hint, PackedStream* packed);
// Whether the buffer still holds all of the `bytes` written so far, the
// first of them at its start: nothing has gone to the file yet.
inline bool packed_stream_holds(const PackedStream* packed, uint64_t bytes) {
  const Stream* stream = packed->stream;
  return stream->write_end != nullptr && stream->buffer == packed->buffer &&
         static_cast<uint64_t>(stream->next - stream->buffer) == bytes;
}
// Closes (and so flushes) the stream, then gives the buffer back; false when
// the flush failed. A write through it that came up short shows the
// disk-space message.
bool packed_stream_close(PackedStream* packed);
// Writes `count` bytes over those `back` bytes before the handle's position,
// and leaves the position where it was; false on a failure, a write that came
// up short showing the disk-space message.
bool packed_stream_patch(uint16_t handle, uint32_t back, const uint8_t* bytes, uint32_t count);

// Packed data of n bytes unpacked a piece at a time: the same walk whether
// the pieces are the whole data or a few rows.
struct Unpacker {
  PackedStream packed{};
  uint8_t scheme = 0;
  uint32_t left = 0;       // output bytes not yet given to an event
  uint32_t remaining = 0;  // packed bytes after the first literal header
  uint32_t consumed = 0;   // packed bytes read after the first literal header
  uint32_t literal = 0;    // the literal header to act on next
  bool at_literal = false; // the next event is that literal, else a run's record
  uint32_t copying = 0;    // literal bytes still to copy
  uint32_t filling = 0;    // run bytes still to fill
  uint8_t value = 0;
  bool ended = false;      // the packed data is over; the output's rest is not written
  bool damaged = false;
};
// Reads the size field and the first header and sets up the stream: 1, 0
// when the data is damaged, -1 when no stream could be set up (as read_packed).
int unpacker_open(uint16_t handle, uint32_t n, uint8_t scheme, Unpacker* u);
// The next `count` bytes of the data into out (or only checked, when out is
// null); *written says how many the packed data gave before it ended. False
// when the data is damaged.
bool unpacker_take(Unpacker* u, uint8_t* out, uint32_t count, uint32_t* written);
void unpacker_close(Unpacker* u);

// A picture's image for picture_rows: what the reader found, then the pass
// that decodes it a band of rows at a time.
struct PictureRowsState {
  Image shape{};           // the stored descriptor (its scheme as stored); pixels null
  bool checked = false;    // a one-plane image was checked and left in the file
  uint32_t data_at = 0;    // where its data begins, after the descriptor
  uint32_t data_bytes = 0;
  uint8_t* band = nullptr;  // the rows decoded last; at least a raw piece long
  uint32_t band_rows = 0;   // rows a band holds
  uint32_t band_first = 0;  // the first row held
  uint32_t band_held = 0;   // rows held
  Image* whole = nullptr;   // a four-plane image, read whole
  std::string path;
  int16_t handle = -1;
  bool unpacking = false;
  Unpacker unpacker{};
};
// The reader's part for one plane: the checks and the walk over the data of
// a read, without keeping it; the band is taken here, where a read would take
// its pixel memory. False on a failure, its messages shown as a read shows them.
bool check_image_data(uint16_t handle, const Image* stored, PictureRowsState* rows);
// Raw data of `size` bytes read in the pieces a read takes, each into `to`
// when `advance` is false (a check), else one after another.
bool read_raw(uint16_t handle, uint8_t* to, uint32_t size, bool advance);
