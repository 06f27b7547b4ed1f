// Reading a version-2 picture: header, run-length coded words, 2-bit pixels.
#include <cstring>

#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

// A byte that the end of the data does not deliver counts as 0. The bytes
// at hand are taken without the end's test, which costs the decoder's
// busiest loop three instructions a word.
inline uint8_t byte_or_zero(ByteSource* source) {
  if (source->next < source->end) return *source->next++;
  const int byte = source_getc_slow(source);
  return byte < 0 ? 0 : static_cast<uint8_t>(byte);
}

// By colour option: 0 full colour, 1 reduced colour.
struct Configuration {
  uint8_t planes;
  uint8_t depth;
};
constexpr Configuration configurations[2] = {{1, 8}, {4, 1}};

// Two bytes of pixel data for every eight pixels of a row, computed wide so
// that a row of 65,535 pixels has its 16,384 bytes.
uint32_t row_bytes(uint16_t width) { return 2 * ((uint32_t{width} + 7) / 8); }

// The colours of the four pixels of one byte, the first in bits 7 and 6, as
// four index bytes (the first lowest), for every byte value.
struct ByteColors {
  uint32_t of[256];
};

ByteColors byte_colors(const uint8_t colors[4]) {
  ByteColors table;
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t four[4] = {colors[b >> 6], colors[b >> 4 & 3], colors[b >> 2 & 3], colors[b & 3]};
    std::memcpy(&table.of[b], four, 4);
  }
  return table;
}

// A row of 2-bit pixels as one colour index a pixel, a word (eight pixels)
// a step: `swap` 1 takes the word's bytes in the order packing 2 stores them.
// Rows are whole words.
template <unsigned swap>
void expand_row(const uint8_t* row, uint32_t bytes, const ByteColors& table, uint8_t* indices) {
  for (uint32_t i = 0; i < bytes; i += 2, indices += 8) {
    std::memcpy(indices, &table.of[row[i + swap]], 4);
    std::memcpy(indices + 4, &table.of[row[i + 1 - swap]], 4);
  }
}

}  // namespace

int is_v2(const uint8_t start[16]) { return start[V2_AT_SIGNATURE] == 0xEF && start[V2_AT_SIGNATURE + 1] == 0xBE; }

void v2_parse_header(const uint8_t bytes[V2_HEADER_BYTES], V2Header* header) {
  header->signature[0] = bytes[V2_AT_SIGNATURE];
  header->signature[1] = bytes[V2_AT_SIGNATURE + 1];
  header->compression = bytes[V2_AT_COMPRESSION];
  header->packing = bytes[V2_AT_PACKING];
  header->width = get_le16(bytes + V2_AT_WIDTH);
  header->height = get_le16(bytes + V2_AT_HEIGHT);
  header->escape = get_le16(bytes + V2_AT_ESCAPE);
  header->color = bytes[V2_AT_COLOR];
}

int v2_decode_words(uint8_t* buffer, uint32_t byte_count, ByteSource* source, V2Decoder* decoder) {
  uint32_t wanted = byte_count / 2;
  uint8_t* out = buffer;
  while (wanted > 0) {
    if (decoder->owed > 0) {
      uint32_t copies = decoder->owed < wanted ? decoder->owed : wanted;
      const uint8_t low = static_cast<uint8_t>(decoder->value), high = static_cast<uint8_t>(decoder->value >> 8);
      for (uint32_t i = 0; i < copies; ++i) {
        *out++ = low;
        *out++ = high;
      }
      decoder->owed -= copies;
      wanted -= copies;
      continue;
    }
    const int first = source_getc(source);
    if (first < 0) return 0;
    const uint8_t low = static_cast<uint8_t>(first), high = byte_or_zero(source);
    if ((low | high << 8) != decoder->escape) {
      *out++ = low;
      *out++ = high;
      --wanted;
      continue;
    }
    const int count_low = source_getc(source);  // the repeat record: count, then value
    if (count_low < 0) return 0;
    decoder->owed = static_cast<uint32_t>(count_low | byte_or_zero(source) << 8);
    const uint8_t value_low = byte_or_zero(source);
    decoder->value = static_cast<uint16_t>(value_low | byte_or_zero(source) << 8);
  }
  return 1;
}

namespace {

using RowExpand = void (*)(const uint8_t*, uint32_t, const ByteColors&, uint8_t*);

// The row routine for a packing, or null for a packing that does not exist.
RowExpand row_expand(uint8_t packing) {
  if (packing == 1) return expand_row<0>;
  if (packing == 2) return expand_row<1>;
  return nullptr;
}

// What a read holds while it runs; each failure gives it all back.
struct V2Read {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  uint8_t* row = nullptr;
  uint8_t* indices = nullptr;
};

void release(const Memory* memory, V2Read* read) {
  memory_give(memory, Pool::heap, read->row);
  memory_give(memory, Pool::heap, read->indices);
  image_destroy(memory, read->image);
  colormap_destroy(memory, read->map);
  *read = V2Read{};
}

// Data that ends where a byte is needed, or a source that failed.
Result cannot_read(const ByteSource* source, const char* name) {
  return fail(source->failed ? Status::io : Status::format, "could not read input file %s.\n", name);
}

uint8_t* take(const Memory* memory, uint32_t bytes) {
  return static_cast<uint8_t*>(memory_take(memory, Pool::heap, bytes));
}

// The header's checks, in the order the failures are reported: the
// compression before the image is made, the colour set and packing after.
Result decode(ByteSource* source, const CodecOptions& options, const Configuration& configuration, V2Read* read) {
  const char* name = options.name;
  const Memory* memory = options.memory;
  uint8_t header_bytes[V2_HEADER_BYTES] = {};
  if (source_read(source, header_bytes, V2_HEADER_BYTES) == 0) return cannot_read(source, name);
  V2Header header;
  v2_parse_header(header_bytes, &header);
  if (header.compression != 1) return fail(Status::format, "unknown compression scheme in file %s.\n", name);

  const DisplayFormat* format = find_display_format(configuration.planes, configuration.depth);
  if (format == nullptr) return fail(Status::unsupported, "unknown image format\n");
  // A few bytes of repeat records can declare 65535 x 65535 pixels.
  if (Result limit = check_pixel_limit(options, header.width, header.height); failed(limit)) return limit;
  Image descriptor = format->template_;
  descriptor.width = header.width;
  descriptor.height = header.height;
  image_set_stride(&descriptor, header.width);
  read->image = image_new_like(memory, &descriptor);
  if (read->image == nullptr) return fail(Status::memory, "out of memory.\n");
  const uint32_t row_length = row_bytes(header.width);
  // A width of 0 has rows of no bytes, which need no buffer. Every byte of
  // a row gives four indices, the padding of the last word too.
  if (row_length > 0) {
    read->row = take(memory, row_length);
    if (read->row == nullptr) return fail(Status::memory, "out of memory.\n");
    read->indices = take(memory, 4 * row_length);
    if (read->indices == nullptr) return fail(Status::memory, "out of memory.\n");
  }
  read->map = v2_colormap(memory, options.color_option);
  if (read->map == nullptr) return fail(Status::memory, "out of memory.\n");

  // Colour sets past the fourth do not exist; the nibble is no row number.
  const unsigned set = header.color >> 4;
  if (set >= 4) return fail(Status::format, "unknown format: %s.\n", name);
  uint8_t colors[4];
  std::memcpy(colors, v2_color_sets[set], sizeof colors);
  colors[0] = header.color & 0x0F;
  const RowExpand expand = row_expand(header.packing);
  if (expand == nullptr) return fail(Status::format, "unknown format: %s.\n", name);
  const ByteColors table = byte_colors(colors);

  V2Decoder decoder = {header.escape, 0, 0};
  for (uint32_t y = 0; y < header.height; ++y) {
    if (Result going = report_progress(options, y, header.height); failed(going)) return going;
    if (!v2_decode_words(read->row, row_length, source, &decoder)) return cannot_read(source, name);
    if (row_length == 0) continue;
    expand(read->row, row_length, table, read->indices);
    image_set_index_row(read->image, static_cast<uint16_t>(y), read->indices);
  }
  return ok();
}

}  // namespace

Result from_v2(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (options.color_option != 0 && options.color_option != 1)
    return fail(Status::argument, "unrecognized color option.\n");
  V2Read read;
  const Result result = decode(source, options, configurations[options.color_option], &read);
  if (failed(result)) {
    release(options.memory, &read);
    return result;
  }
  *image_slot = read.image;
  *map_slot = read.map;
  read.image = nullptr;  // the caller's now
  read.map = nullptr;
  release(options.memory, &read);
  return ok();
}

Result v2_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  // As the reader has it: a short header is read with zeros for the rest.
  uint8_t bytes[V2_HEADER_BYTES] = {};
  if (source_read(source, bytes, V2_HEADER_BYTES) == 0) return cannot_read(source, options.name);
  V2Header header;
  v2_parse_header(bytes, &header);
  add_number(facts, "width", header.width);
  add_number(facts, "height", header.height);
  add_number(facts, "compression", header.compression);
  add_number(facts, "packing", header.packing);
  add_number(facts, "escape", header.escape);
  add_number(facts, "color_byte", header.color);
  add_number(facts, "color_set", header.color >> 4);
  add_number(facts, "background", header.color & 0x0F);
  return ok();
}
