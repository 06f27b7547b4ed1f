// Reading a version-2 picture: header, run-length coded words, 2-bit pixels.
#include <cstring>

#include "fileio/fileio.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

// A byte that the end of the file does not deliver counts as 0.
inline uint8_t byte_or_zero(Stream* stream) {
  int byte = stream_getc(stream);
  return byte == STREAM_EOF ? 0 : static_cast<uint8_t>(byte);
}

struct Configuration {
  uint8_t planes;
  uint8_t depth;
  ColorMap* (*color_map)();
};

// By colour option: 0 full colour, 1 reduced colour.
const Configuration configurations[2] = {
    {1, 8, v2_colormap_256},
    {4, 1, v2_colormap_16},
};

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

uint8_t v2_pixel_packing1(const uint8_t* row, uint16_t x) {
  return static_cast<uint8_t>(row[x / 4] >> (2 * (3 - x % 4)) & 3);
}

// The leftmost pixel of a word sits in bits 15 and 14: pixels 0 to 3 come
// from the second byte of the pair, pixels 4 to 7 from the first.
uint8_t v2_pixel_packing2(const uint8_t* row, uint16_t x) {
  const uint8_t* word = row + 2 * (x / 8);
  unsigned pair = x % 8;
  uint8_t byte = pair < 4 ? word[1] : word[0];
  return static_cast<uint8_t>(byte >> (2 * (3 - pair % 4)) & 3);
}

int v2_decode_words(uint8_t* buffer, uint32_t byte_count, Stream* stream, V2Decoder* decoder) {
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
    int first = stream_getc(stream);
    if (first == STREAM_EOF) return 0;
    const uint8_t low = static_cast<uint8_t>(first), high = byte_or_zero(stream);
    if ((low | high << 8) != decoder->escape) {
      *out++ = low;
      *out++ = high;
      --wanted;
      continue;
    }
    int count_low = stream_getc(stream);  // the repeat record: count, then value
    if (count_low == STREAM_EOF) return 0;
    decoder->owed = static_cast<uint32_t>(count_low | byte_or_zero(stream) << 8);
    const uint8_t value_low = byte_or_zero(stream);
    decoder->value = static_cast<uint16_t>(value_low | byte_or_zero(stream) << 8);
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
  Stream* stream = nullptr;
  Image* image = nullptr;
  uint8_t* row = nullptr;
  uint8_t* indices = nullptr;
};

void release(V2Read* read) {
  heap_free(read->row);
  heap_free(read->indices);
  image_destroy(read->image);
  if (read->stream != nullptr) stream_close(read->stream);
  *read = V2Read{};
}

// The header's checks, in the order the failures are reported: the
// compression before the image is made, the colour set and packing after.
Result decode(const char* path, const Configuration& configuration, V2Read* read, Image** image) {
  read->stream = open_stream(path, "rb");
  if (read->stream == nullptr) return fail("could not open input file %s.\n", path);
  uint8_t header_bytes[V2_HEADER_BYTES] = {};
  if (stream_read(header_bytes, 1, V2_HEADER_BYTES, read->stream) == 0) {
    return fail("could not read input file %s.\n", path);
  }
  V2Header header;
  v2_parse_header(header_bytes, &header);
  if (header.compression != 1) return fail("unknown compression scheme in file %s.\n", path);

  const DisplayFormat* format = find_display_format(configuration.planes, configuration.depth);
  if (format == nullptr) return fail("unknown image format\n");
  // A few bytes of repeat records can declare 65535 x 65535 pixels.
  if (Result limit = check_pixel_limit(path, header.width, header.height); failed(limit)) return limit;
  Image descriptor = format->template_;
  descriptor.width = header.width;
  descriptor.height = header.height;
  image_set_stride(&descriptor, header.width);
  read->image = image_new_like(&descriptor);
  if (read->image == nullptr) return fail("out of memory.\n");
  const uint32_t row_length = row_bytes(header.width);
  // A width of 0 has rows of no bytes, which need no buffer. Every byte of
  // a row gives four indices, the padding of the last word too.
  if (row_length > 0) {
    read->row = static_cast<uint8_t*>(heap_alloc(row_length));
    if (read->row == nullptr) return fail("out of memory.\n");
    read->indices = static_cast<uint8_t*>(heap_alloc(4 * row_length));
    if (read->indices == nullptr) return fail("out of memory.\n");
  }

  // Colour sets past the fourth do not exist; the nibble is no row number.
  const unsigned set = header.color >> 4;
  if (set >= 4) return fail("unknown format: %s.\n", path);
  uint8_t colors[4];
  std::memcpy(colors, v2_color_sets[set], sizeof colors);
  colors[0] = header.color & 0x0F;
  const RowExpand expand = row_expand(header.packing);
  if (expand == nullptr) return fail("unknown format: %s.\n", path);
  const ByteColors table = byte_colors(colors);

  V2Decoder decoder = {header.escape, 0, 0};
  for (uint32_t y = 0; y < header.height; ++y) {
    print_progress(y, header.height);
    if (!v2_decode_words(read->row, row_length, read->stream, &decoder)) {
      return fail("could not read input file %s.\n", path);
    }
    if (row_length == 0) continue;
    expand(read->row, row_length, table, read->indices);
    image_set_index_row(read->image, static_cast<uint16_t>(y), read->indices);
  }
  *image = read->image;
  return ok();
}

}  // namespace

Result from_v2(const char* path, Image** image_slot, ColorMap** map_slot, int color_option) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (color_option != 0 && color_option != 1) return fail("unrecognized color option.\n");
  const Configuration& configuration = configurations[color_option];
  V2Read read;
  Image* image = nullptr;
  Result result = decode(path, configuration, &read, &image);
  if (failed(result)) {
    release(&read);
    return result;
  }
  read.image = nullptr;  // the caller's now
  release(&read);
  *image_slot = image;
  *map_slot = configuration.color_map();
  return ok();
}
