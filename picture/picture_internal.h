// The picture file's pieces: its byte layout, chunk sets and the chunk
// routines, and the run-length packing of image data. For the picture
// routines themselves and their tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"
#include "picture/picture.h"

// ---- Layout ----

// "P2", the entry count, then entries of a tag and a 32-bit offset.
inline constexpr uint16_t PICTURE_MAGIC = 0x3250;  // "P2"
inline constexpr uint32_t PICTURE_HEADER_BYTES = 4;
inline constexpr uint32_t PICTURE_AT_COUNT = 2;
inline constexpr uint32_t CHUNK_ENTRY_BYTES = 6;
inline constexpr uint32_t ENTRY_AT_OFFSET = 2;
// The reader reads the directory in one piece of at most this many entries.
inline constexpr uint32_t MAX_READ_ENTRIES = 55;
inline constexpr uint32_t DIRECTORY_READ_BYTES = PICTURE_HEADER_BYTES + MAX_READ_ENTRIES * CHUNK_ENTRY_BYTES;
// A colour-map chunk: the first index and the count (16 bits each), then
// count RGB triples.
inline constexpr uint32_t COLORMAP_HEADER_BYTES = 4;
inline constexpr uint32_t COLORMAP_AT_COUNT = 2;
inline constexpr uint32_t MAX_MAP_ENTRIES = 256;

// A chunk set: bit i stands for tag i of chunk_tags; bits 20 to 31 name no tag.
using ChunkSet = uint32_t;
inline constexpr int CHUNK_TAG_COUNT = 20;
inline constexpr ChunkSet CHUNK_PM = 1u << 0;  // the image
inline constexpr ChunkSet CHUNK_CM = 1u << 3;  // the colour map
inline constexpr ChunkSet CHUNK_TS = 1u << 7;
inline constexpr ChunkSet CHUNK_PS = 1u << 8;
inline constexpr ChunkSet CHUNK_FN = 1u << 9;

// The 20 two-letter tags, in bit order.
extern const char chunk_tags[41];
// Tag i as the 16-bit value it is stored as ("PM" is 0x4D50).
uint16_t chunk_tag(int i);

inline constexpr const char* LOAD_FAILED = "could not load input file %s.\n";
inline constexpr const char* SAVE_FAILED = "could not save output file %s.\n";

// ---- Writing ----

// Writes the chunks of the set, in bit order, from the sources: a zeroed
// directory, the chunks, then the real directory over the zeroed one. Fails
// with "could not save output file %s.\n"; a set the file cannot describe
// (more than 20 entries, a map of more than 256 entries, a chunk without its
// source) is refused before anything is written.
Result save_picture(ByteSink* sink, const CodecOptions& options, ChunkSet chunks, const Image* pm,
                    const ColorMap* map, const Image* ts, const Image* ps, int fn_value);

// Chunk writers: Status::ok with *length the bytes written, or why not.
Status write_image_chunk(ByteSink* sink, const Memory* memory, const Image* image, uint32_t* length);
Status write_colormap_chunk(ByteSink* sink, const ColorMap* map, uint32_t* length);
Status write_fn_chunk(ByteSink* sink, int value, uint32_t* length);

// ---- Reading ----

// Where load_picture puts what it reads. Only the image and the colour map
// have readers; a wanted chunk of another tag that the file holds fails the load.
struct PictureSlots {
  Image** image = nullptr;   // "PM": an image already here is reused or replaced
  ColorMap** map = nullptr;  // "CM"
};
// Reads the chunks of wanted & to_load that the file lists and that have a
// slot, in bit order; *loaded is the set read. Chunks the file does not list
// are left out without failing. A failure keeps what was read before it in
// *loaded and in the slots.
Result load_picture(ByteSource* source, const CodecOptions& options, ChunkSet wanted, ChunkSet to_load,
                    const PictureSlots& slots, ChunkSet* loaded);

// A reader fills its slot from the source's position.
using ChunkReader = Result (*)(ByteSource* source, const CodecOptions& options, const PictureSlots& slots);
extern const ChunkReader chunk_readers[CHUNK_TAG_COUNT];
Result read_pm_chunk(ByteSource* source, const CodecOptions& options, const PictureSlots& slots);
Result read_cm_chunk(ByteSource* source, const CodecOptions& options, const PictureSlots& slots);
Result no_chunk_reader(ByteSource* source, const CodecOptions& options, const PictureSlots& slots);

// The directory as read: at most DIRECTORY_READ_BYTES, at least 10.
struct PictureDirectory {
  uint8_t bytes[DIRECTORY_READ_BYTES];
  uint32_t got;
};
Result read_directory(ByteSource* source, const CodecOptions& options, PictureDirectory* directory);
// The offset of the first entry with the tag of bit i; false when none has it.
bool find_chunk(const PictureDirectory& directory, int i, uint32_t* offset);
// The 18-byte descriptor at the source's position, its size measured against
// the pixel limit before any memory is taken for it.
Result read_descriptor(ByteSource* source, const CodecOptions& options, Image* stored);
// Whether the stored stride holds the rows: a descriptor whose rows overrun
// its stride would send the pixel routines outside the pixel memory.
bool stored_rows_fit(const Image* stored);
// The pixel data after a descriptor, into the image in *slot when it has the
// stored size, else into a new one; on failure *slot is empty.
Result read_image_data(ByteSource* source, const CodecOptions& options, const Image* stored, Image** slot);
// The colour-map chunk at the source's position into *slot.
Result read_colormap_chunk(ByteSource* source, const CodecOptions& options, ColorMap** slot);

// The reader's failures: "could not load input file %s.\n" with the status
// (io in place of format when the source failed), and the paint program's
// notice where it showed one.
Result cannot_load(const ByteSource* source, const CodecOptions& options, Status status);
Result refuse_data(const ByteSource* source, const CodecOptions& options);  // "File Format Not Recognized"
Result cut_short(const ByteSource* source, const CodecOptions& options);    // "Cannot Read File"
Result no_memory(const CodecOptions& options);                              // "No Memory"
// count bytes read exactly, else the cannot_read notice (unless the source
// failed, whose host has said why).
bool read_exactly(ByteSource* source, const CodecOptions& options, void* to, size_t count);
// count bytes passed over without copying what is at hand; false when the data ends first.
bool pass_over(ByteSource* source, uint64_t count);

// ---- Packed data, schemes 1 and 2 ----

inline constexpr uint32_t LITERAL_MAX = 65534;  // 0xFFFF is the end marker
inline constexpr uint16_t END_MARKER = 0xFFFF;
inline constexpr uint32_t RUN_MIN = 5;
inline constexpr uint32_t RUN_MAX = 255;
inline constexpr uint32_t MIN_PACKABLE = 11;
// The writer's buffer for packed data, at most.
inline constexpr uint32_t PACK_BUFFER_MAX = 32766;

int worth_packing(const uint8_t* data, uint32_t n, uint8_t scheme);
// The packed form through the sink in one pass; *written is its length.
// Data that cannot be packed in the scheme gives Status::unsupported with
// nothing written; a sink that fails gives its status.
Status write_packed(ByteSink* sink, const Memory* memory, const uint8_t* data, uint32_t n, uint8_t scheme,
                    uint32_t* written);
// n bytes unpacked into buffer; false when the data is damaged or ends early.
bool read_packed(ByteSource* source, const CodecOptions& options, uint8_t* buffer, uint32_t n, uint8_t scheme);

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

// Packed data of n bytes unpacked a piece at a time from the source: the
// same walk whether the pieces are the whole data or a few rows. The
// source's bytes at hand are its buffer.
struct Unpacker {
  ByteSource* source = nullptr;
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
// Reads the size field and the first header; false when the data is
// damaged or ends there.
bool unpacker_open(ByteSource* source, const CodecOptions& options, uint32_t n, uint8_t scheme, Unpacker* u);
// The next `count` bytes of the data into out (or only checked, when out is
// null); *written says how many the packed data gave before it ended. False
// when the data is damaged or ends early.
bool unpacker_take(Unpacker* u, uint8_t* out, uint32_t count, uint32_t* written);

// ---- Rows ----

// Where a plane's next rows are in the stored data: the source's position
// and, for packed data, the unpacking's state there.
struct PlaneCursor {
  uint64_t at = 0;
  Unpacker unpacker{};
};

// A picture's image for picture_rows: what the reader found, then the pass
// that decodes it a band of rows at a time, each plane from its own place.
struct PictureRowsState {
  CodecOptions options;
  ByteSource* source = nullptr;
  Image shape{};           // the stored descriptor (its scheme as stored); pixels null
  bool checked = false;    // the image was checked and left in the source
  uint8_t* band = nullptr;  // the rows decoded last, plane after plane
  uint32_t band_rows = 0;   // rows of a plane the band holds
  uint32_t band_first = 0;  // the first row held
  uint32_t band_held = 0;   // rows held
  PlaneCursor plane_start[ROWS_PLANES_MAX];
  PlaneCursor plane_next[ROWS_PLANES_MAX];
  Image* whole = nullptr;   // an image of planes no rows can hand out, read whole
};
// The reader's part for an image rows can hand out: the checks and the walk
// over the data of a read, without keeping it but where each plane begins;
// the band is taken here, where a read would take its pixel memory.
Result check_image_data(ByteSource* source, const CodecOptions& options, const Image* stored,
                        PictureRowsState* state);
