// Writing an image as a run-length encoded PCX file of version 5.
#include <cstring>

#include "driver/driver.h"
#include "fileio/fileio.h"
#include "pcx/pcx.h"

namespace {

constexpr uint32_t PALETTE_BYTES = 256 * 3;
constexpr uint32_t HEADER_PALETTE_BYTES = 16 * 3;
constexpr uint8_t PALETTE_MARK = 12;
constexpr uint16_t LONGEST_RUN = 63;

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The map's 6-bit levels become the file's 8-bit ones, in the map itself;
// entries the map does not have stay black in the palette.
void scale_palette(ColorMap* map, uint8_t palette[PALETTE_BYTES]) {
  uint32_t bytes = uint32_t{map->count} * 3;
  for (uint32_t i = 0; i < bytes; ++i) map->entries[i] = static_cast<uint8_t>(map->entries[i] << 2);
  std::memcpy(palette, map->entries, bytes < PALETTE_BYTES ? bytes : PALETTE_BYTES);
}

// Fill one row of the line buffer from the image; the buffer is clear.
using RowBuilder = void (*)(const Image* image, GetPixel get_pixel, uint16_t y, uint8_t* line,
                            uint16_t bytes_per_line);

// The routine is a template argument so that a known one is inlined; the
// descriptor is copied so that stores to the line cannot alias its fields.
template <GetPixel get_pixel>
void build_bytes_with(const Image* image, GetPixel, uint16_t y, uint8_t* line, uint16_t) {
  const Image local = *image;
  const uint32_t width = local.width;
  for (uint32_t x = 0; x < width; ++x) line[x] = static_cast<uint8_t>(get_pixel(&local, static_cast<uint16_t>(x), y));
}

void build_bytes(const Image* image, GetPixel get_pixel, uint16_t y, uint8_t* line, uint16_t) {
  const uint32_t width = image->width;
  for (uint32_t x = 0; x < width; ++x) line[x] = static_cast<uint8_t>(get_pixel(image, static_cast<uint16_t>(x), y));
}

void build_planes(const Image* image, GetPixel get_pixel, uint16_t y, uint8_t* line, uint16_t bytes_per_line) {
  const uint32_t width = image->width;
  const uint8_t planes = image->planes;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t value = static_cast<uint8_t>(get_pixel(image, static_cast<uint16_t>(x), y));
    plane_set_bits(value, static_cast<uint16_t>(x), line, bytes_per_line, planes);
  }
}

// Two bits a pixel, the first pixel of each byte in bits 7 and 6.
void build_pairs(const Image* image, GetPixel get_pixel, uint16_t y, uint8_t* line, uint16_t) {
  const uint32_t width = image->width;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t value = static_cast<uint8_t>(get_pixel(image, static_cast<uint16_t>(x), y) & 3);
    line[x / 4] = static_cast<uint8_t>(line[x / 4] | value << (6 - 2 * (x % 4)));
  }
}

RowBuilder row_builder(uint8_t depth, GetPixel get_pixel) {
  if (get_pixel == vga13_get_pixel) return build_bytes_with<vga13_get_pixel>;
  switch (depth) {
    case 1: return build_planes;
    case 2: return build_pairs;
    default: return build_bytes;
  }
}

// A run of 1 to 63 bytes: a count byte when needed, then the value.
inline bool put_run(Stream* stream, uint8_t value, uint32_t count) {
  if (count > 1 || value >= 0xC0) {
    if (stream_putc(static_cast<int>(0xC0 + count), stream) == STREAM_EOF) return false;
  }
  return stream_putc(value, stream) != STREAM_EOF;
}

}  // namespace

int pcx_put_run(Stream* stream, uint8_t value, uint16_t count) {
  if (stream == nullptr || count > LONGEST_RUN) return 0;
  if (count == 0) return 1;
  return put_run(stream, value, count);
}

int pcx_write_line(Stream* stream, const uint8_t* buffer, uint16_t bytes_per_line, uint8_t planes) {
  if (stream == nullptr || buffer == nullptr || bytes_per_line == 0 || planes == 0) return 0;
  const uint8_t* next = buffer;
  const uint8_t* const end = buffer + uint32_t{bytes_per_line} * planes;
  while (next < end) {
    const uint8_t value = *next;
    // Most runs in busy rows are one byte long: look at the next byte first.
    const uint32_t run = next + 1 < end && next[1] == value
                             ? 2 + count_equal_bytes(next + 2, static_cast<uint32_t>(end - next - 2), value)
                             : 1;
    next += run;
    uint32_t left = run;
    for (; left > LONGEST_RUN; left -= LONGEST_RUN) {
      if (!put_run(stream, value, LONGEST_RUN)) return 0;
    }
    if (!put_run(stream, value, left)) return 0;
  }
  return 1;
}

int pcx_write_header(Stream* stream, const uint8_t* triples, uint16_t width, uint16_t height,
                     uint8_t planes, uint8_t depth, uint16_t bytes_per_line) {
  uint8_t header[PCX_HEADER_BYTES] = {};
  header[0] = 10;  // manufacturer
  header[1] = 5;   // version
  header[2] = 1;   // run-length encoding
  header[3] = depth;
  put16(header + 8, static_cast<uint16_t>(width - 1));
  put16(header + 10, static_cast<uint16_t>(height - 1));
  put16(header + 12, width);  // the size in pixels stands in the resolution fields
  put16(header + 14, height);
  std::memcpy(header + 16, triples, HEADER_PALETTE_BYTES);
  header[65] = planes;
  put16(header + 66, bytes_per_line);
  put16(header + 68, 1);  // palette information
  return stream_write(header, PCX_HEADER_BYTES, 1, stream) == 1;
}

int pcx_write_palette(Stream* stream, const uint8_t* triples) {
  if (stream_write(&PALETTE_MARK, 1, 1, stream) != 1) return 0;
  return stream_write(triples, PALETTE_BYTES, 1, stream) == 1;
}

int plane_set_bits(uint8_t value, uint16_t x, uint8_t* buffer, uint16_t plane_stride, uint8_t planes) {
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
  uint8_t* byte = buffer + x / 8;
  for (uint8_t p = 0; p < planes; ++p, byte += plane_stride) {
    if (value >> p & 1) *byte = static_cast<uint8_t>(*byte | mask);
    else *byte = static_cast<uint8_t>(*byte & ~mask);
  }
  return 1;
}

int to_pcx(Image* image, ColorMap* map, const char* path, int /*color_option*/) {
  const uint16_t width = image->width, height = image->height;
  const uint8_t planes = image->planes, depth = image->depth;
  Stream* stream = open_stream(path, "wb");
  if (stream == nullptr) exit_msg("could not open output file %s.\n", path);
  // Every failure below ends the run; the partial file goes with it.
  dos_remove_at_exit(path);

  uint8_t palette[PALETTE_BYTES] = {};
  scale_palette(map, palette);
  // Wide: 8,192 pixels of 8 bits are 8,192 bytes, not a wrapped 0.
  const uint32_t line_bytes = (uint32_t{width} * depth + 7) / 8;
  const uint16_t bytes_per_line = static_cast<uint16_t>(line_bytes);
  if (!pcx_write_header(stream, palette, width, height, planes, depth, bytes_per_line))
    exit_msg("could not write PCX file header.\n");

  const DisplayFormat* format = find_display_format(planes, depth);
  if (format == nullptr) exit_msg("unknown image format\n");
  const uint32_t line_size = uint32_t{planes} * line_bytes;
  // A width of 0 needs no buffer; its first line is then refused.
  uint8_t* line = line_size > 0 ? static_cast<uint8_t*>(heap_alloc(line_size)) : nullptr;
  if (line == nullptr && line_size > 0) exit_msg("not enough memory for PCX line buffer.\n");

  const RowBuilder build_row = row_builder(depth, format->get_pixel);
  for (uint32_t y = 0; y < height; ++y) {
    print_progress(y, height);
    // Bit lines are built by setting bits: no stale bits past the width.
    if (depth != 8 && line_size > 0) std::memset(line, 0, line_size);
    build_row(image, format->get_pixel, static_cast<uint16_t>(y), line, bytes_per_line);
    if (!pcx_write_line(stream, line, bytes_per_line, planes)) exit_msg("could not write line %d.\n", static_cast<int>(y));
  }
  if (depth == 8 && !pcx_write_palette(stream, palette)) exit_msg("could not write PCX 256 color palette.\n");
  heap_free(line);
  // The last bytes reach the disk only here: a full disk now is a failure too.
  if (stream_close(stream) != 0) exit_msg("could not write PCX file %s.\n", path);
  dos_keep_at_exit(path);
  return 0;
}
