// Reading a version-2 picture: header, run-length coded words, 2-bit pixels.
#include <bit>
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

// The one walk over the run-length coded words of a row, shared by every
// form the words are wanted in: `out` is given each word that stands for
// itself (word) and each stretch of a run within the row (run), by the
// word's index in the row. A run may carry over into the next row.
template <class Out>
int decode_row(ByteSource* source, V2Decoder* decoder, uint32_t words, Out& out) {
  uint32_t at = 0;
  const auto take_run = [&] {
    const uint32_t copies = decoder->owed < words - at ? decoder->owed : words - at;
    if (copies == 0) return;
    out.run(at, copies, decoder->value);
    decoder->owed -= copies;
    at += copies;
  };
  take_run();
  while (at < words) {
    uint8_t low, high;
    if (source->end - source->next >= 2) {  // busy rows: no end test a byte
      low = source->next[0];
      high = source->next[1];
      source->next += 2;
    } else {
      const int first = source_getc(source);
      if (first < 0) return 0;
      low = static_cast<uint8_t>(first);
      high = byte_or_zero(source);
    }
    const uint16_t word = static_cast<uint16_t>(low | high << 8);
    if (word != decoder->escape) {
      out.word(at++, low, high);
      continue;
    }
    // The repeat record after the escape: the count, then the word.
    if (source->end - source->next >= 4) {
      decoder->owed = get_le16(source->next);
      decoder->value = get_le16(source->next + 2);
      source->next += 4;
    } else {
      const int count_low = source_getc(source);
      if (count_low < 0) return 0;
      decoder->owed = static_cast<uint32_t>(count_low | byte_or_zero(source) << 8);
      const uint8_t value_low = byte_or_zero(source);
      decoder->value = static_cast<uint16_t>(value_low | byte_or_zero(source) << 8);
    }
    take_run();
  }
  return 1;
}

// The words as their bytes, low byte first.
struct WordBytes {
  uint8_t* bytes;
  void word(uint32_t at, uint8_t low, uint8_t high) {
    bytes[2 * at] = low;
    bytes[2 * at + 1] = high;
  }
  void run(uint32_t at, uint32_t count, uint16_t value) {
    for (uint32_t i = at; i < at + count; ++i) word(i, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8));
  }
};

// The colours of the four pixels of one byte, the first in bits 7 and 6, as
// four index bytes of a number (the first lowest), for every byte value.
struct ByteColors {
  uint32_t of[256];
};

ByteColors byte_colors(const uint8_t colors[4]) {
  ByteColors table;
  for (unsigned b = 0; b < 256; ++b) {
    table.of[b] = uint32_t{colors[b >> 6]} | uint32_t{colors[b >> 4 & 3]} << 8 | uint32_t{colors[b >> 2 & 3]} << 16 |
                  uint32_t{colors[b & 3]} << 24;
  }
  return table;
}

// The same four pixels as a nibble of each plane (plane k in byte k, the
// first pixel in bit 3), so that two of them make a word's byte in every plane.
struct ByteNibbles {
  uint32_t of[256];
};

ByteNibbles byte_nibbles(const uint8_t colors[4]) {
  ByteNibbles table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned color = colors[b >> (6 - 2 * j) & 3];
      for (unsigned k = 0; k < 4; ++k) table.of[b] |= uint32_t{(color >> k) & 1u} << (8 * k + 3 - j);
    }
  }
  return table;
}

// A word's two bytes in pixel order: `swap` 1 takes them in the order
// packing 2 stores them, the high byte first.
template <unsigned swap>
inline uint8_t first_byte(uint8_t low, uint8_t high) {
  return swap ? high : low;
}
template <unsigned swap>
inline uint8_t second_byte(uint8_t low, uint8_t high) {
  return swap ? low : high;
}

// One colour index a pixel, eight a word; a run's eight bytes are worked out once.
template <unsigned swap>
struct IndexRow {
  const ByteColors* table;
  uint8_t* indices;
  uint64_t eight(uint8_t low, uint8_t high) const {
    return table->of[first_byte<swap>(low, high)] | uint64_t{table->of[second_byte<swap>(low, high)]} << 32;
  }
  void word(uint32_t at, uint8_t low, uint8_t high) { put_eight(indices + 8 * at, eight(low, high)); }
  void run(uint32_t at, uint32_t count, uint16_t value) {
    const uint64_t pattern = eight(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8));
    for (uint8_t *p = indices + 8 * at, *end = p + 8 * count; p < end; p += 8) put_eight(p, pattern);
  }
  static void put_eight(uint8_t* at, uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &value, 8);
    } else {
      for (unsigned i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
};

// Four planes of one bit a pixel: a word's eight pixels are one byte of each.
template <unsigned swap>
struct PlaneRow {
  const ByteNibbles* table;
  uint8_t* plane[4];
  uint32_t bytes(uint8_t low, uint8_t high) const {
    return table->of[first_byte<swap>(low, high)] << 4 | table->of[second_byte<swap>(low, high)];
  }
  void put(uint32_t at, uint32_t four) {
    plane[0][at] = static_cast<uint8_t>(four);
    plane[1][at] = static_cast<uint8_t>(four >> 8);
    plane[2][at] = static_cast<uint8_t>(four >> 16);
    plane[3][at] = static_cast<uint8_t>(four >> 24);
  }
  void word(uint32_t at, uint8_t low, uint8_t high) { put(at, bytes(low, high)); }
  void run(uint32_t at, uint32_t count, uint16_t value) {
    const uint32_t four = bytes(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8));
    for (unsigned k = 0; k < 4; ++k) std::memset(plane[k] + at, static_cast<uint8_t>(four >> (8 * k)), count);
  }
};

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
  WordBytes out{buffer};
  return decode_row(source, decoder, byte_count / 2, out);
}

namespace {

// One row of the image from the words: the layout's routine for a packing.
struct RowJob {
  ByteSource* source;
  V2Decoder* decoder;
  Image* image;
  uint32_t words;
  uint8_t* scratch;  // a row's indices with its last word whole, where the width ends inside it
  const ByteColors* colors;
  const ByteNibbles* nibbles;
};
using RowReader = int (*)(const RowJob& job, uint16_t y);

// Straight into the image's row, unless the last word passes the width.
template <unsigned swap>
int read_index_row(const RowJob& job, uint16_t y) {
  Image* image = job.image;
  uint8_t* row = image->pixels + uint32_t{y} * image->stride;
  IndexRow<swap> out{job.colors, job.scratch != nullptr ? job.scratch : row};
  if (!decode_row(job.source, job.decoder, job.words, out)) return 0;
  if (job.scratch != nullptr) std::memcpy(row, job.scratch, image->width);
  return 1;
}

// The planes start on a byte (the layout's x_offset is 0) and have a byte
// to spare past the last word; bits past the width stay 0.
template <unsigned swap>
int read_plane_row(const RowJob& job, uint16_t y) {
  Image* image = job.image;
  const uint64_t plane_bytes = image_bytes(image) / 4;
  uint8_t* first = image->pixels + uint32_t{y} * image->stride;
  PlaneRow<swap> out{job.nibbles, {first, first + plane_bytes, first + 2 * plane_bytes, first + 3 * plane_bytes}};
  if (!decode_row(job.source, job.decoder, job.words, out)) return 0;
  if (const unsigned tail = image->width % 8; tail != 0 && job.words > 0) {
    const auto keep = static_cast<uint8_t>(0xFF << (8 - tail));
    for (uint8_t* plane : out.plane) plane[job.words - 1] &= keep;
  }
  return 1;
}

// By colour option, then packing 1 and 2.
constexpr RowReader row_readers[2][2] = {{read_index_row<0>, read_index_row<1>},
                                         {read_plane_row<0>, read_plane_row<1>}};

// What a read holds while it runs; each failure gives it all back.
struct V2Read {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  uint8_t* scratch = nullptr;
};

void release(const Memory* memory, V2Read* read) {
  memory_give(memory, Pool::heap, read->scratch);
  image_destroy(memory, read->image);
  colormap_destroy(memory, read->map);
  *read = V2Read{};
}

// Data that ends where a byte is needed, or a source that failed.
Result cannot_read(const ByteSource* source, const char* name) {
  return fail(source->failed ? Status::io : Status::format, "could not read input file %s.\n", name);
}

// As the reader has always read it: a short header with zeros for the rest.
bool read_header(ByteSource* source, V2Header* header) {
  uint8_t bytes[V2_HEADER_BYTES] = {};
  if (source_read(source, bytes, V2_HEADER_BYTES) == 0) return false;
  v2_parse_header(bytes, header);
  return true;
}

// The layout's descriptor at the header's size.
Image shape_of(const DisplayFormat& format, const V2Header& header) {
  Image shape = format.template_;
  shape.width = header.width;
  shape.height = header.height;
  image_set_stride(&shape, header.width);
  return shape;
}

// The header's checks, in the order the failures are reported: the
// compression before the image is made, the colour set and packing after.
Result decode(ByteSource* source, const CodecOptions& options, const Configuration& configuration, V2Read* read) {
  const char* name = options.name;
  const Memory* memory = options.memory;
  V2Header header;
  if (!read_header(source, &header)) return cannot_read(source, name);
  if (header.compression != 1) return fail(Status::format, "unknown compression scheme in file %s.\n", name);

  const DisplayFormat* format = find_display_format(configuration.planes, configuration.depth);
  if (format == nullptr) return fail(Status::unsupported, "unknown image format\n");
  // A few bytes of repeat records can declare 65535 x 65535 pixels.
  if (Result limit = check_pixel_limit(options, header.width, header.height); failed(limit)) return limit;
  const Image descriptor = shape_of(*format, header);
  read->image = image_new_like(memory, &descriptor);
  if (read->image == nullptr) return fail(Status::memory, "out of memory.\n");
  const uint32_t row_length = row_bytes(header.width);
  // A row's words and their indices, as the reader has always taken them,
  // so that a small heap fails here and before the header's later checks
  // as it did; a width of 0 takes none. The indices are a row to spare for
  // a width that ends inside the last word.
  if (row_length > 0) {
    read->scratch = static_cast<uint8_t*>(memory_take(memory, Pool::heap, 5 * row_length));
    if (read->scratch == nullptr) return fail(Status::memory, "out of memory.\n");
  }
  const uint32_t words = row_length / 2;
  uint8_t* const spare_row = configuration.depth == 8 && header.width % 8 != 0 ? read->scratch : nullptr;
  read->map = v2_colormap(memory, options.color_option);
  if (read->map == nullptr) return fail(Status::memory, "out of memory.\n");

  // Colour sets past the fourth do not exist; the nibble is no row number.
  const unsigned set = header.color >> 4;
  if (set >= 4) return fail(Status::format, "unknown format: %s.\n", name);
  uint8_t colors[4];
  std::memcpy(colors, v2_color_sets[set], sizeof colors);
  colors[0] = header.color & 0x0F;
  if (header.packing != 1 && header.packing != 2) return fail(Status::format, "unknown format: %s.\n", name);
  const RowReader read_row = row_readers[options.color_option][header.packing - 1];
  ByteColors index_table;
  ByteNibbles plane_table;
  if (configuration.depth == 8) index_table = byte_colors(colors);
  else plane_table = byte_nibbles(colors);

  V2Decoder decoder = {header.escape, 0, 0};
  const RowJob job{source, &decoder, read->image, words, spare_row, &index_table, &plane_table};
  for (uint32_t y = 0; y < header.height; ++y) {
    if (Result going = report_progress(options, y, header.height); failed(going)) return going;
    if (!read_row(job, static_cast<uint16_t>(y))) return cannot_read(source, name);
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
  V2Header header;
  if (!read_header(source, &header)) return cannot_read(source, options.name);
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

Result v2_header(ByteSource* source, const CodecOptions& options, Image* shape, ColorMap** map_slot) {
  *map_slot = nullptr;
  if (options.color_option != 0 && options.color_option != 1)
    return fail(Status::argument, "unrecognized color option.\n");
  V2Header header;
  if (!read_header(source, &header)) return cannot_read(source, options.name);
  if (header.compression != 1) return fail(Status::format, "unknown compression scheme in file %s.\n", options.name);
  if (Result limit = check_pixel_limit(options, header.width, header.height); failed(limit)) return limit;
  if (header.color >> 4 >= 4 || (header.packing != 1 && header.packing != 2))
    return fail(Status::format, "unknown format: %s.\n", options.name);
  const Configuration& configuration = configurations[options.color_option];
  *shape = shape_of(*find_display_format(configuration.planes, configuration.depth), header);
  *map_slot = v2_colormap(options.memory, options.color_option);
  if (*map_slot == nullptr) return fail(Status::memory, "out of memory.\n");
  return ok();
}
