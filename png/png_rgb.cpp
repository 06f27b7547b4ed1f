// An RGB picture as a PNG, for thumbnails, whose averaged pixels no palette
// holds. Written over zlib itself, linked in: a thumbnailer's run then maps
// neither libspng nor zlib at its start (0.3 ms of a 2.4 ms run).
#include <zlib.h>

#include <cstring>

#include "png/png.h"

namespace {

constexpr uint32_t RGB_BYTES = 3;
constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t IHDR_BYTES = 13;
constexpr uint8_t DEPTH_8 = 8, TRUECOLOR = 2;
constexpr uint32_t IDAT_BYTES = 1 << 15;  // deflated bytes a chunk holds
// The smallest state zlib has, for data it only stores.
constexpr int STORED_WINDOW_BITS = 9, STORED_MEMORY_LEVEL = 1;
constexpr int WINDOW_BITS = 15, MEMORY_LEVEL = 8;
const char WRITE_FAILURE[] = "could not write PNG file %s.\n";

void put_be32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Length, type, data and the CRC of type and data.
bool write_chunk(ByteSink* sink, const char type[4], const uint8_t* data, uint32_t length) {
  uint8_t head[8], tail[4];
  put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (length > 0) crc = crc32(crc, data, length);
  put_be32(tail, static_cast<uint32_t>(crc));
  return sink_write(sink, head, sizeof head) && sink_write(sink, data, length) && sink_write(sink, tail, sizeof tail);
}

// Of every fourth row, whether three pixels in four repeat the one before:
// the flat fills of a drawing.
bool mostly_flat(const uint8_t* rgb, uint32_t width, uint32_t height) {
  constexpr uint32_t ROW_STEP = 4;
  uint64_t repeats = 0, pixels = 0;
  for (uint32_t y = 0; y < height; y += ROW_STEP) {
    const uint8_t* row = rgb + uint64_t{y} * width * RGB_BYTES;
    for (uint32_t x = 1; x < width; ++x) {
      const uint8_t* pixel = row + uint64_t{x} * RGB_BYTES;
      repeats += pixel[0] == pixel[-3] && pixel[1] == pixel[-2] && pixel[2] == pixel[-1];
    }
    pixels += width - 1;
  }
  return 4 * repeats >= 3 * pixels;
}

voidpf z_take(voidpf memory, uInt items, uInt size) {
  const uint64_t bytes = uint64_t{items} * size;
  if (bytes > SIZE_MAX) return Z_NULL;
  return memory_take(static_cast<const Memory*>(memory), Pool::heap, static_cast<size_t>(bytes));
}
void z_give(voidpf memory, voidpf block) { memory_give(static_cast<const Memory*>(memory), Pool::heap, block); }

// The deflated rows go out as IDAT chunks of the buffer's size.
struct Deflating {
  z_stream z{};
  ByteSink* sink;
  uint8_t* out;
};

// Deflates what is at hand with flush; false when zlib or the sink fails.
bool deflate_all(Deflating* d, int flush) {
  for (;;) {
    const int status = deflate(&d->z, flush);
    if (status == Z_STREAM_ERROR) return false;
    const uint32_t held = IDAT_BYTES - d->z.avail_out;
    if (d->z.avail_out == 0 || (status == Z_STREAM_END && held > 0)) {
      if (!write_chunk(d->sink, "IDAT", d->out, held)) return false;
      d->z.next_out = d->out;
      d->z.avail_out = IDAT_BYTES;
      continue;
    }
    if (flush == Z_FINISH ? status == Z_STREAM_END : d->z.avail_in == 0) return true;
  }
}

// Each row is the filter byte 0 (none) and its pixels.
bool deflate_rows(Deflating* d, const uint8_t* rgb, uint32_t width, uint32_t height) {
  uint8_t no_filter = 0;
  const uint64_t row_bytes = uint64_t{width} * RGB_BYTES;
  for (uint32_t y = 0; y < height; ++y) {
    d->z.next_in = &no_filter;
    d->z.avail_in = 1;
    if (!deflate_all(d, Z_NO_FLUSH)) return false;
    d->z.next_in = const_cast<uint8_t*>(rgb + y * row_bytes);
    d->z.avail_in = static_cast<uInt>(row_bytes);
    if (!deflate_all(d, Z_NO_FLUSH)) return false;
  }
  return deflate_all(d, Z_FINISH);
}

}  // namespace

// Without filters, level 1 deflates flat fills at once (a 256 x 192
// thumbnail of the sample's house to 4 KB); where most pixels change,
// deflate took most of a thumbnail's run for a third off a file the desktop
// reads once (the benchmark's drawing, noise every eighth row: 1.1 ms for
// 46 KB), and the rows are stored (0.3 ms, 148 KB).
Result rgb_to_png(const uint8_t* rgb, uint32_t width, uint32_t height, ByteSink* sink, const CodecOptions& options) {
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as PNG.\n", unsigned{width},
                unsigned{height});
  Deflating d;
  d.sink = sink;
  d.out = static_cast<uint8_t*>(memory_take(options.memory, Pool::heap, IDAT_BYTES));
  d.z.zalloc = z_take;
  d.z.zfree = z_give;
  d.z.opaque = const_cast<Memory*>(options.memory);
  const bool flat = mostly_flat(rgb, width, height);
  if (d.out == nullptr || deflateInit2(&d.z, flat ? 1 : 0, Z_DEFLATED, flat ? WINDOW_BITS : STORED_WINDOW_BITS,
                                       flat ? MEMORY_LEVEL : STORED_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    memory_give(options.memory, Pool::heap, d.out);
    return fail(Status::memory, WRITE_FAILURE, options.name);
  }
  d.z.next_out = d.out;
  d.z.avail_out = IDAT_BYTES;
  uint8_t header[IHDR_BYTES] = {};
  put_be32(header, width);
  put_be32(header + 4, height);
  header[8] = DEPTH_8;
  header[9] = TRUECOLOR;  // compression, filter method and interlace: 0
  const bool written = sink_write(sink, SIGNATURE, sizeof SIGNATURE) &&
                       write_chunk(sink, "IHDR", header, IHDR_BYTES) && deflate_rows(&d, rgb, width, height) &&
                       write_chunk(sink, "IEND", nullptr, 0);
  deflateEnd(&d.z);
  memory_give(options.memory, Pool::heap, d.out);
  // zlib's only failure once it has its state is the sink's.
  if (!written) return fail(sink_status(sink, Status::io), WRITE_FAILURE, options.name);
  return ok();
}
