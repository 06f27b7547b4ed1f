// What a picture file's directory and image descriptor tell, without its pixels.
#include <bit>
#include <cstdio>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// A tag as its two characters, or a byte outside printable ASCII as \xNN.
void tag_text(uint16_t tag, char text[FACT_TEXT_BYTES]) {
  size_t at = 0;
  // The tag is little-endian, so its low byte comes first in the file: 0x4D50 gives "PM".
  for (const uint8_t c : {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8)}) {
    // A backslash is escaped too, as \x5C, so that a literal one can't be mistaken for the start
    // of an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') text[at++] = static_cast<char>(c);
    else at += static_cast<size_t>(std::snprintf(text + at, FACT_TEXT_BYTES - at, "\\x%02X", unsigned{c}));
  }
  // Two escaped bytes make eight characters, so the text takes at most nine bytes with its end.
  text[at] = '\0';
}

void add_directory(const PictureDirectory& directory, Facts* facts) {
  const uint16_t stored = get_le16(directory.bytes + PICTURE_AT_COUNT);
  add_number(facts, "entries", stored);
  // "entries" reports the count as stored, but the walk stops at what bytes can hold: a stored 200
  // is reported as 200 and at most 55 chunks are listed.
  const uint32_t count = std::min<uint32_t>(stored, MAX_READ_ENTRIES);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = PICTURE_HEADER_BYTES + k * CHUNK_ENTRY_BYTES;
    // With 16 bytes read, entries 0 and 1 end at 10 and 16; entry 2 would end at 22 and stops the
    // walk.
    if (at + CHUNK_ENTRY_BYTES > directory.got) break;  // beyond the bytes read: empty, as the reader has it
    const uint16_t tag = get_le16(directory.bytes + at);
    const uint32_t offset = get_le32(directory.bytes + at + ENTRY_AT_OFFSET);
    // Both must be zero: a zero tag with an offset is still listed, as \x00\x00.
    if (tag == 0 && offset == 0) continue;  // an empty slot
    char text[FACT_TEXT_BYTES];
    tag_text(tag, text);
    add_entry(facts, "chunks", text, offset);
  }
}

// The descriptor, and of packed data its size field.
Result add_image(ByteSource* source, const CodecOptions& options, Facts* facts) {
  // The source must already stand at the descriptor. Facts are added as they are learned, so a
  // size field cut short fails with the descriptor's numbers already in facts.
  uint8_t record[IMAGE_RECORD_BYTES];
  if (source_read(source, record, IMAGE_RECORD_BYTES) != IMAGE_RECORD_BYTES)
    return cannot_load(source, options, Status::format);
  Image stored;
  image_from_record(record, &stored);
  add_number(facts, "width", stored.width);
  add_number(facts, "height", stored.height);
  add_number(facts, "planes", stored.planes);
  add_number(facts, "depth", stored.depth);
  add_number(facts, "stride", stored.stride);
  add_number(facts, "x_offset", stored.x_offset);
  add_number(facts, "scheme", stored.scheme);
  add_number(facts, "raw_bytes", image_bytes(&stored));
  if (stored.scheme != 1 && stored.scheme != 2) return ok();
  const uint32_t field = size_field_bytes(stored.scheme);
  uint8_t size[4] = {};
  if (source_read(source, size, field) != field) return cannot_load(source, options, Status::format);
  // The field counts what follows the first literal's header.
  const uint32_t after = field == 2 ? get_le16(size) : get_le32(size);
  // The sum is taken in 64 bits, as a four-byte field near its maximum would wrap 32. A field of
  // 100 gives 104 in scheme 1 and 106 in scheme 2.
  add_number(facts, "packed_bytes", uint64_t{after} + field + 2);
  return ok();
}

}  // namespace

Result picture_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  PictureDirectory directory;
  if (Result read = read_directory(source, options, &directory); failed(read)) return read;
  uint32_t offset = 0;
  // The set's single bit becomes its tag index: CHUNK_PM gives 0. A file without an image is no
  // failure here; its directory is still told.
  const bool has_image = find_chunk(directory, std::countr_zero(CHUNK_PM), &offset);
  if (has_image) {
    if (!source_seek(source, offset)) return cannot_load(source, options, Status::io);
    if (Result image = add_image(source, options, facts); failed(image)) return image;
  }
  add_directory(directory, facts);
  return ok();
}

Result picture_header(ByteSource* source, const CodecOptions& options, Image* shape, ColorMap** map_slot) {
  *map_slot = nullptr;
  PictureDirectory directory;
  if (Result read = read_directory(source, options, &directory); failed(read)) return read;
  uint32_t image_at = 0, map_at = 0;
  // Unlike picture_facts, both chunks are required, and both are looked up before the source moves
  // to either.
  if (!find_chunk(directory, std::countr_zero(CHUNK_PM), &image_at) ||
      !find_chunk(directory, std::countr_zero(CHUNK_CM), &map_at))
    return cannot_load(source, options, Status::format);
  if (!source_seek(source, image_at)) return cannot_load(source, options, Status::io);
  if (Result read = read_descriptor(source, options, shape); failed(read)) return read;
  // By now shape is filled, so a refusal here leaves the descriptor's values in it.
  if (!stored_rows_fit(shape)) return refuse_data(source, options);
  if (!source_seek(source, map_at)) return cannot_load(source, options, Status::io);
  return read_colormap_chunk(source, options, map_slot);
}
