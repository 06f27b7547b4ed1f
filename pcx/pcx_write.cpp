// Writing an image as a run-length encoded PCX file of version 5.
#include <algorithm>
#include <cstring>

#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"

namespace {

constexpr uint32_t PALETTE_BYTES = 256 * 3;
constexpr uint32_t HEADER_PALETTE_BYTES = 16 * 3;
constexpr uint8_t PALETTE_MARK = 12;
constexpr uint16_t LONGEST_RUN = 63;

// The map's 6-bit levels as the file's 8-bit ones (times 4, as the paint
// program scales them); entries the map does not have stay black.
void scale_palette(const ColorMap* map, uint8_t palette[PALETTE_BYTES]) {
  const uint32_t bytes = std::min<uint32_t>(uint32_t{map->count} * 3, PALETTE_BYTES);
  for (uint32_t i = 0; i < bytes; ++i) palette[i] = static_cast<uint8_t>(map->entries[i] << 2);
}

// The 2-bit layout keeps a byte's first pixel in its lowest pair, a PCX
// line in its highest: each byte's pairs in reverse order.
struct PairsReversed {
  uint8_t of[256];
  constexpr PairsReversed() : of() {
    for (unsigned v = 0; v < 256; ++v)
      of[v] = static_cast<uint8_t>((v & 3) << 6 | (v >> 2 & 3) << 4 | (v >> 4 & 3) << 2 | v >> 6);
  }
};
constexpr PairsReversed pairs_reversed;

// One plane's row of a bit layout as a PCX plane line: bit b of the line is
// bit b + shift of the row, the first pixel in the high bit, and bits past
// the width are 0 (a loaded file may hold others there). Rows of the 2-bit
// layout are read through the pair reversal first.
void copy_bit_line(const uint8_t* row, uint32_t row_bytes, uint32_t shift, bool reverse_pairs, uint8_t* line,
                   uint32_t line_bytes, uint32_t line_bits) {
  const uint32_t skip = shift / 8, s = shift % 8;
  const auto byte_at = [&](uint32_t i) -> uint32_t {
    if (i >= row_bytes) return 0;
    return reverse_pairs ? pairs_reversed.of[row[i]] : row[i];
  };
  for (uint32_t k = 0; k < line_bytes; ++k) {
    const uint32_t high = byte_at(k + skip);
    line[k] = static_cast<uint8_t>(s == 0 ? high : (high << s | byte_at(k + skip + 1) >> (8 - s)));
  }
  if (line_bits % 8 != 0) line[line_bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - line_bits % 8));
}

// The planes of a row of a bit layout (1 or 4 planes of 1 bit, or 1 of 2).
void build_bit_lines(const Image* shape, const uint8_t* const* planes, uint8_t* line, uint16_t bytes_per_line) {
  const uint32_t depth = shape->depth;
  const uint32_t row_bytes = static_cast<uint32_t>((uint64_t{shape->width} + shape->x_offset) * depth + 7) / 8;
  for (uint32_t p = 0; p < shape->planes; ++p) {
    copy_bit_line(planes[p], row_bytes, uint32_t{shape->x_offset} * depth, depth == 2, line + p * bytes_per_line,
                  bytes_per_line, uint32_t{shape->width} * depth);
  }
}

// A token of one byte without a branch on its value: the count byte is
// stored, then the value over it unless it needs the count.
inline uint8_t* put_literal(uint8_t* out, uint8_t value) {
  const uint32_t counted = value >= 0xC0;
  out[0] = 0xC1;
  out[counted] = value;
  return out + 1 + counted;
}

// A run of 2 to 63 bytes.
inline uint8_t* put_run(uint8_t* out, uint8_t value, uint32_t count) {
  out[0] = static_cast<uint8_t>(0xC0 + count);
  out[1] = value;
  return out + 2;
}

}  // namespace

uint32_t pcx_encode_line(const uint8_t* line, uint32_t bytes, uint8_t* out) {
  const uint8_t* next = line;
  const uint8_t* const last = line + bytes - 1;
  uint8_t* const first = out;
  for (;;) {
    // Most bytes of busy rows differ from the next one.
    while (next < last && next[0] != next[1]) out = put_literal(out, *next++);
    if (next == last) out = put_literal(out, *next++);
    if (next > last) break;
    const uint8_t value = *next;
    uint32_t run = 2 + count_equal_bytes(next + 2, static_cast<uint32_t>(last - next - 1), value);
    next += run;
    for (; run > LONGEST_RUN; run -= LONGEST_RUN) out = put_run(out, value, LONGEST_RUN);
    out = run == 1 ? put_literal(out, value) : put_run(out, value, run);
  }
  return static_cast<uint32_t>(out - first);
}

void pcx_header(uint8_t header[PCX_HEADER_BYTES], const uint8_t* triples, uint16_t width, uint16_t height,
                uint8_t planes, uint8_t depth, uint16_t bytes_per_line) {
  std::memset(header, 0, PCX_HEADER_BYTES);
  header[PCX_AT_MANUFACTURER] = 10;
  header[PCX_AT_VERSION] = 5;
  header[PCX_AT_ENCODING] = 1;
  header[PCX_AT_DEPTH] = depth;
  // The window starts at 0, 0.
  put_le16(header + PCX_AT_XMAX, static_cast<uint16_t>(width - 1));
  put_le16(header + PCX_AT_YMAX, static_cast<uint16_t>(height - 1));
  put_le16(header + PCX_AT_X_RESOLUTION, width);  // the size in pixels stands in the resolution fields
  put_le16(header + PCX_AT_Y_RESOLUTION, height);
  std::memcpy(header + PCX_AT_PALETTE, triples, HEADER_PALETTE_BYTES);
  header[PCX_AT_PLANES] = planes;
  put_le16(header + PCX_AT_BYTES_PER_LINE, bytes_per_line);
  put_le16(header + PCX_AT_PALETTE_INFO, 1);
}

namespace {

// The buffers a write holds: the line a bit layout's row is built in, and
// one line's tokens, at most two bytes a byte.
struct PcxWrite {
  const Memory* memory;
  uint8_t* line = nullptr;
  uint8_t* encoded = nullptr;
};

// The line of a row: the byte layout's rows are PCX lines as they stand;
// the bit layouts copy theirs into the line buffer.
const uint8_t* row_line(const Image* shape, const uint8_t* const* planes, uint8_t* line, uint16_t bytes_per_line) {
  if (shape->depth == 8) return planes[0];
  build_bit_lines(shape, planes, line, bytes_per_line);
  return line;
}

Result write_pcx(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options,
                 PcxWrite* write) {
  const Image* shape = rows.shape;
  const uint16_t width = shape->width, height = shape->height;
  const uint8_t planes = shape->planes, depth = shape->depth;
  // The window's last column and row would wrap to 65535: no reader takes it.
  if (width == 0 || height == 0)
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as PCX.\n", unsigned{width},
                unsigned{height});

  // The trailer: its mark, then the map's 256 triples.
  uint8_t trailer[1 + PALETTE_BYTES] = {PALETTE_MARK};
  uint8_t* const palette = trailer + 1;
  scale_palette(map, palette);
  // Wide: 8,192 pixels of 8 bits are 8,192 bytes, not a wrapped 0.
  const uint32_t line_bytes = (uint32_t{width} * depth + 7) / 8;
  const uint16_t bytes_per_line = static_cast<uint16_t>(line_bytes);
  uint8_t header[PCX_HEADER_BYTES];
  pcx_header(header, palette, width, height, planes, depth, bytes_per_line);
  if (!sink_write(sink, header, sizeof header))
    return fail(sink_status(sink, Status::io), "could not write PCX file header.\n");

  const DisplayFormat* format = find_display_format(planes, depth);
  if (format == nullptr || planes > ROWS_PLANES_MAX) return fail(Status::unsupported, "unknown image format\n");
  const uint32_t line_size = uint32_t{planes} * line_bytes;
  const bool builds_lines = depth != 8;
  if (builds_lines) write->line = static_cast<uint8_t*>(memory_take(write->memory, Pool::heap, line_size));
  write->encoded = static_cast<uint8_t*>(memory_take(write->memory, Pool::heap, 2 * line_size));
  if ((builds_lines && write->line == nullptr) || write->encoded == nullptr)
    return fail(Status::memory, "not enough memory for PCX line buffer.\n");

  for (uint32_t y = 0; y < height; ++y) {
    if (Result going = report_progress(options, y, height); failed(going)) return going;
    const uint8_t* row_planes[ROWS_PLANES_MAX];
    if (!rows.row(rows.source, y, row_planes))
      return fail(Status::io, "could not read line %d.\n", static_cast<int>(y));
    const uint8_t* line = row_line(shape, row_planes, write->line, bytes_per_line);
    const uint32_t length = pcx_encode_line(line, line_size, write->encoded);
    if (!sink_write(sink, write->encoded, length))
      return fail(sink_status(sink, Status::io), "could not write line %d.\n", static_cast<int>(y));
  }
  if (depth == 8 && !sink_write(sink, trailer, sizeof trailer))
    return fail(sink_status(sink, Status::io), "could not write PCX 256 color palette.\n");
  return ok();
}

}  // namespace

Result to_pcx(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options) {
  PcxWrite write{options.memory};
  const Result result = write_pcx(rows, map, sink, options, &write);
  memory_give(write.memory, Pool::heap, write.line);
  memory_give(write.memory, Pool::heap, write.encoded);
  return result;
}
