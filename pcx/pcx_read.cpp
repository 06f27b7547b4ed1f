// Reading a run-length encoded PCX file into an image of the layout its
// planes and bits call for, with its palette as the colour map.
#include <cstring>

#include "fileio/fileio.h"
#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"

namespace {

constexpr uint32_t AT_MANUFACTURER = 0, AT_VERSION = 1, AT_ENCODING = 2, AT_BITS = 3;
constexpr uint32_t AT_XMIN = 4, AT_YMIN = 6, AT_XMAX = 8, AT_YMAX = 10;
constexpr uint32_t AT_PALETTE = 16, AT_PLANES = 65, AT_BYTES_PER_LINE = 66;
constexpr uint8_t MANUFACTURER = 10;
constexpr uint8_t RUN_LENGTH = 1;
constexpr uint8_t RUN_MARK = 0xC0;
constexpr uint8_t PALETTE_MARK = 12;
constexpr uint32_t TRAILER_BYTES = 1 + 256 * 3;
constexpr uint32_t LARGEST_SIDE = 65535;
const char TRUNCATED[] = "PCX file %s ends inside its image data.\n";

struct Layout {
  uint16_t width = 0, height = 0, bytes_per_line = 0;
  uint8_t version = 0, planes = 0, bits = 0;
  unsigned index_bits = 0;
};

Result read_layout(const uint8_t* header, const char* path, Layout* layout) {
  if (!pcx_signature(header, PCX_HEADER_BYTES)) return fail("unknown PCX format in file %s.\n", path);
  const uint8_t planes = header[AT_PLANES], bits = header[AT_BITS];
  layout->index_bits = pcx_index_bits(planes, bits);
  if (layout->index_bits == 0)
    return fail("PCX file %s has %u planes of %u bits, which a picture file cannot hold.\n", path,
                unsigned{planes}, unsigned{bits});
  const uint16_t xmin = get_le16(header + AT_XMIN), xmax = get_le16(header + AT_XMAX);
  const uint16_t ymin = get_le16(header + AT_YMIN), ymax = get_le16(header + AT_YMAX);
  if (xmax < xmin || ymax < ymin) return fail("PCX file %s has a window that ends before it starts.\n", path);
  const uint32_t width = uint32_t{xmax} - xmin + 1, height = uint32_t{ymax} - ymin + 1;
  if (width > LARGEST_SIDE || height > LARGEST_SIDE)
    return fail("PCX file %s is more than %u pixels wide or high.\n", path, unsigned{LARGEST_SIDE});
  const uint16_t bytes_per_line = get_le16(header + AT_BYTES_PER_LINE);
  if (bytes_per_line < packed_row_bytes(width, bits))
    return fail("PCX file %s has fewer bytes per line than its width needs.\n", path);
  layout->width = static_cast<uint16_t>(width);
  layout->height = static_cast<uint16_t>(height);
  layout->bytes_per_line = bytes_per_line;
  layout->version = header[AT_VERSION];
  layout->planes = planes;
  layout->bits = bits;
  return ok();
}

// Every byte of the body lands through this cursor, which covers exactly
// height lines of planes x bytes-per-line bytes and hands each full line on.
struct Cursor {
  uint8_t* line;
  uint32_t line_bytes;
  uint32_t filled = 0;
  uint64_t left;  // bytes of the body still to come
};

// Row y of indices from one decoded line; padding past the width is dropped.
void line_to_indices(const Layout& layout, const uint8_t* line, uint8_t* indices) {
  if (layout.planes == 1) {
    unpack_index_row(line, layout.width, layout.bits, indices);
    return;
  }
  std::memset(indices, 0, layout.width);
  for (uint32_t p = 0; p < layout.planes; ++p) {
    const uint8_t* plane = line + p * uint32_t{layout.bytes_per_line};
    for (uint32_t x = 0; x < layout.width; ++x)
      indices[x] = static_cast<uint8_t>(indices[x] | (plane[x / 8] >> (7 - x % 8) & 1) << p);
  }
}

Result decode_body(Stream* stream, const Layout& layout, Image* image, Cursor* cursor, uint8_t* indices,
                   const char* path) {
  uint32_t y = 0;
  while (cursor->left > 0) {
    const int code = stream_getc(stream);
    if (code == STREAM_EOF) return fail(TRUNCATED, path);
    uint32_t count = 1;
    int value = code;
    if ((code & RUN_MARK) == RUN_MARK) {
      count = static_cast<uint32_t>(code & ~RUN_MARK);
      value = stream_getc(stream);
      if (value == STREAM_EOF) return fail(TRUNCATED, path);
    }
    // A run may go on into the next plane or line, but not past the image.
    if (count > cursor->left) return fail("PCX file %s has a run past the end of its image.\n", path);
    cursor->left -= count;
    while (count > 0) {
      const uint32_t room = cursor->line_bytes - cursor->filled;
      const uint32_t take = count < room ? count : room;
      std::memset(cursor->line + cursor->filled, value, take);
      cursor->filled += take;
      count -= take;
      if (cursor->filled == cursor->line_bytes) {
        print_progress(y, layout.height);
        line_to_indices(layout, cursor->line, indices);
        image_set_index_row(image, static_cast<uint16_t>(y++), indices);
        cursor->filled = 0;
      }
    }
  }
  return ok();
}

// The 256-colour palette: the last 769 bytes of the file, after the body.
Result read_trailer(Stream* stream, ColorMap* map, const char* path) {
  uint8_t tail[TRAILER_BYTES];
  uint8_t block[4096];
  uint32_t kept = 0;
  for (;;) {
    const uint32_t got = static_cast<uint32_t>(stream_read(block, 1, sizeof block, stream));
    if (got == 0) break;
    if (got >= TRAILER_BYTES) {
      std::memcpy(tail, block + got - TRAILER_BYTES, TRAILER_BYTES);
      kept = TRAILER_BYTES;
      continue;
    }
    const uint32_t keep = kept + got > TRAILER_BYTES ? TRAILER_BYTES - got : kept;
    std::memmove(tail, tail + kept - keep, keep);
    std::memcpy(tail + keep, block, got);
    kept = keep + got;
  }
  if (stream_error(stream) || kept < TRAILER_BYTES || tail[0] != PALETTE_MARK)
    return fail("PCX file %s ends before its 256-colour palette.\n", path);
  for (uint32_t i = 0; i < 256 * 3; ++i) map->entries[i] = level_from_8bit(tail[1 + i]);
  return ok();
}

// Files of version 0 and 3 carry no palette; nor does a header palette all black.
void header_palette(const uint8_t* header, const Layout& layout, ColorMap* map) {
  const uint8_t* triples = header + AT_PALETTE;
  const uint32_t bytes = uint32_t{map->count} * 3;
  if (layout.index_bits == 1) {
    // One bit: the two entries, unless they are one colour; then black and white.
    if (std::memcmp(triples, triples + 3, 3) == 0) {
      std::memset(map->entries, 0, 3);
      std::memset(map->entries + 3, 63, 3);
      return;
    }
  } else {
    bool blank = true;
    for (uint32_t i = 0; i < 48; ++i) blank = blank && triples[i] == 0;
    if (layout.version == 0 || layout.version == 3 || blank) {
      std::memcpy(map->entries, pcx_ega_palette, bytes);
      return;
    }
  }
  for (uint32_t i = 0; i < bytes; ++i) map->entries[i] = level_from_8bit(triples[i]);
}

// The line buffer and the row of indices, from the heap.
struct Buffers {
  uint8_t* line = nullptr;
  uint8_t* indices = nullptr;
  ~Buffers() {
    heap_free(line);
    heap_free(indices);
  }
};

Result read_file(Stream* stream, const char* path, Image** image_slot, ColorMap** map_slot) {
  uint8_t header[PCX_HEADER_BYTES];
  if (stream_read(header, 1, PCX_HEADER_BYTES, stream) != PCX_HEADER_BYTES)
    return fail("could not read PCX file %s.\n", path);
  Layout layout;
  if (Result result = read_layout(header, path, &layout); failed(result)) return result;
  if (Result result = check_pixel_limit(path, layout.width, layout.height); failed(result)) return result;

  const uint32_t line_bytes = uint32_t{layout.bytes_per_line} * layout.planes;
  Cursor cursor{nullptr, line_bytes, 0, uint64_t{line_bytes} * layout.height};
  Buffers buffers;
  buffers.line = static_cast<uint8_t*>(heap_alloc(line_bytes));
  buffers.indices = static_cast<uint8_t*>(heap_alloc(layout.width));
  Image* image = image_new_indexed(layout.width, layout.height, layout.index_bits);
  const uint16_t colors = layout.index_bits == 8 ? 256 : static_cast<uint16_t>(1u << (layout.planes * layout.bits));
  ColorMap* map = colormap_new(0, colors);
  *image_slot = image;
  *map_slot = map;
  if (buffers.line == nullptr || buffers.indices == nullptr || image == nullptr || map == nullptr)
    return fail("out of memory.\n");
  cursor.line = buffers.line;

  if (Result result = decode_body(stream, layout, image, &cursor, buffers.indices, path); failed(result))
    return result;
  if (layout.index_bits == 8) return read_trailer(stream, map, path);
  header_palette(header, layout, map);
  return ok();
}

}  // namespace

const uint8_t pcx_ega_palette[16 * 3] = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,
};

unsigned pcx_index_bits(uint8_t planes, uint8_t bits) {
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 8)) return bits;
  if ((planes == 1 && bits == 4) || (planes >= 2 && planes <= 4 && bits == 1)) return 4;
  return 0;
}

bool pcx_signature(const uint8_t* start, size_t n) {
  if (n < 4 || start[AT_MANUFACTURER] != MANUFACTURER || start[AT_ENCODING] != RUN_LENGTH) return false;
  const uint8_t version = start[AT_VERSION], bits = start[AT_BITS];
  const bool known_version = version == 0 || (version >= 2 && version <= 5);
  return known_version && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

Result from_pcx(const char* path, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Stream* stream = open_stream(path, "rb");
  if (stream == nullptr) return fail("could not open input file %s.\n", path);
  Result result = read_file(stream, path, image_slot, map_slot);
  stream_close(stream);
  if (failed(result)) {
    image_destroy(*image_slot);
    heap_free(*map_slot);
    *image_slot = nullptr;
    *map_slot = nullptr;
  }
  return result;
}
