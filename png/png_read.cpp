// Reading a PNG as an image and colour map: palette and low-bit grey
// pictures keep their indices, every other kind gets an exact palette.

#include <cstring>
#include <new>

#include "png/png.h"
#include "png/png_library.h"

namespace {

const char* const read_failure = "could not read PNG file %s.\n";
constexpr uint32_t LARGEST_SIDE = 65535;           // a picture file's 16-bit fields
constexpr size_t CHUNK_LIMIT = size_t{1} << 24;    // no honest ancillary chunk comes near
constexpr size_t CHUNK_CACHE_LIMIT = size_t{1} << 26;
constexpr uint32_t MOST_COLOURS = 256;
constexpr uint32_t COLOUR_SPACE = 1u << 24;

int read_from_stream(spng_ctx*, void* user, void* bytes, size_t length) {
  Stream* stream = static_cast<Stream*>(user);
  if (stream_read(bytes, 1, length, stream) == length) return 0;
  return stream_error(stream) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// Distinct RGB colours in order of first appearance, with an open-addressed
// table to find them; past 256, a bit per colour counts the rest exactly.
struct Palette {
  static constexpr uint32_t SLOTS = 1024;  // a power of two, at most a quarter full
  uint32_t keys[SLOTS] = {};               // colour + 1; 0 is an empty slot
  uint8_t indices[SLOTS] = {};
  uint32_t colours[MOST_COLOURS] = {};
  uint32_t count = 0;
  uint8_t* seen = nullptr;  // COLOUR_SPACE bits once counting goes on past 256
  bool counted = true;      // false when the bits could not be had
};

// The index of colour, or -1 once the picture holds too many.
int palette_index(Palette* palette, uint32_t colour) {
  if (palette->seen != nullptr) {
    uint8_t& byte = palette->seen[colour >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (colour & 7));
    if ((byte & bit) == 0) ++palette->count;
    byte = static_cast<uint8_t>(byte | bit);
    return -1;
  }
  uint32_t slot = (colour * 2654435761u) >> 22;
  for (;; slot = (slot + 1) & (Palette::SLOTS - 1)) {
    if (palette->keys[slot] == colour + 1) return palette->indices[slot];
    if (palette->keys[slot] == 0) break;
  }
  if (palette->count < MOST_COLOURS) {
    palette->keys[slot] = colour + 1;
    palette->indices[slot] = static_cast<uint8_t>(palette->count);
    palette->colours[palette->count] = colour;
    return static_cast<int>(palette->count++);
  }
  if (!palette->counted) return -1;
  palette->seen = static_cast<uint8_t*>(heap_alloc(COLOUR_SPACE / 8));
  if (palette->seen == nullptr) {
    palette->counted = false;
    return -1;
  }
  std::memset(palette->seen, 0, COLOUR_SPACE / 8);
  for (uint32_t i = 0; i < MOST_COLOURS; ++i)
    palette->seen[palette->colours[i] >> 3] |= static_cast<uint8_t>(1u << (palette->colours[i] & 7));
  return palette_index(palette, colour);
}

// How the stored samples become indices.
enum class Source { indices, grey_levels, colours };

struct Reading {
  const char* path;
  Stream* stream = nullptr;
  spng_ctx* ctx = nullptr;
  spng_ihdr header = {};
  Source source = Source::colours;
  unsigned bits = 8;        // index bits of the layout
  size_t row_bytes = 0;     // one stored row
  uint8_t* rows = nullptr;  // one row, or every row of an interlaced picture
  uint8_t* indices = nullptr;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Palette* palette = nullptr;

  explicit Reading(const char* name) : path(name) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    if (palette != nullptr) heap_free(palette->seen);
    heap_free(palette);
    heap_free(map);
    image_destroy(image);
    heap_free(indices);
    if (rows != nullptr) block_free(rows);
    spng.ctx_free(ctx);
    if (stream != nullptr) stream_close(stream);
  }
};

unsigned channels_of(uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

Result read_header(Reading* r) {
  r->ctx = spng.ctx_new(0);
  if (r->ctx == nullptr) return fail("out of memory.\n");
  if (spng.set_png_stream(r->ctx, read_from_stream, r->stream) != 0 ||
      spng.set_image_limits(r->ctx, LARGEST_SIDE, LARGEST_SIDE) != 0 ||
      spng.set_chunk_limits(r->ctx, CHUNK_LIMIT, CHUNK_CACHE_LIMIT) != 0 ||
      spng.set_crc_action(r->ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != 0)
    return fail(read_failure, r->path);
  const int status = spng.get_ihdr(r->ctx, &r->header);
  if (status == SPNG_EUSER_WIDTH || status == SPNG_EUSER_HEIGHT)
    return fail("%s is larger than %u x %u pixels, the largest picture a picture file holds.\n", r->path,
                unsigned{LARGEST_SIDE}, unsigned{LARGEST_SIDE});
  if (status != 0) return fail(read_failure, r->path);
  const spng_ihdr& h = r->header;
  if (h.color_type == SPNG_COLOR_TYPE_INDEXED) {
    r->source = Source::indices;
    r->bits = h.bit_depth;
  } else if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE && h.bit_depth < 8) {
    r->source = Source::grey_levels;
    r->bits = h.bit_depth;
  }
  r->row_bytes = static_cast<size_t>(packed_row_bytes(h.width, channels_of(h.color_type) * h.bit_depth));
  return check_pixel_limit(r->path, h.width, h.height);
}

Result make_map(Reading* r) {
  if (r->source == Source::indices) {
    spng_plte palette = {};
    if (spng.get_plte(r->ctx, &palette) != 0) return fail(read_failure, r->path);
    r->map = colormap_new(0, static_cast<uint16_t>(palette.n_entries));
    if (r->map == nullptr) return fail("out of memory.\n");
    for (uint32_t i = 0; i < palette.n_entries; ++i) {
      r->map->entries[3 * i] = level_from_8bit(palette.entries[i].red);
      r->map->entries[3 * i + 1] = level_from_8bit(palette.entries[i].green);
      r->map->entries[3 * i + 2] = level_from_8bit(palette.entries[i].blue);
    }
  } else if (r->source == Source::grey_levels) {
    const uint32_t levels = 1u << r->bits;
    r->map = colormap_new(0, static_cast<uint16_t>(levels));
    if (r->map == nullptr) return fail("out of memory.\n");
    for (uint32_t v = 0; v < levels; ++v) {
      const uint8_t grey = static_cast<uint8_t>(v * 255 / (levels - 1));
      std::memset(r->map->entries + 3 * v, level_from_8bit(grey), 3);
    }
  } else {
    const Palette& palette = *r->palette;
    r->map = colormap_new(0, static_cast<uint16_t>(palette.count));
    if (r->map == nullptr) return fail("out of memory.\n");
    for (uint32_t i = 0; i < palette.count; ++i) {
      const uint32_t colour = palette.colours[i];
      r->map->entries[3 * i] = level_from_8bit(static_cast<uint8_t>(colour >> 16));
      r->map->entries[3 * i + 1] = level_from_8bit(static_cast<uint8_t>(colour >> 8));
      r->map->entries[3 * i + 2] = level_from_8bit(static_cast<uint8_t>(colour));
    }
  }
  return ok();
}

// One stored row (big-endian samples) to indices: of a 16-bit sample only
// its high byte counts, and alpha is dropped.
void colour_row(Reading* r, const uint8_t* stored) {
  const unsigned sample = r->header.bit_depth / 8;
  const unsigned pixel = channels_of(r->header.color_type) * sample;
  const bool grey = r->header.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                    r->header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  const unsigned green = grey ? 0 : sample, blue = grey ? 0 : 2 * sample;
  for (uint32_t x = 0; x < r->header.width; ++x, stored += pixel) {
    const uint32_t colour = uint32_t{stored[0]} << 16 | uint32_t{stored[green]} << 8 | stored[blue];
    const int index = palette_index(r->palette, colour);
    r->indices[x] = static_cast<uint8_t>(index < 0 ? 0 : index);
  }
}

void take_row(Reading* r, uint32_t y, const uint8_t* stored) {
  if (r->source == Source::colours) colour_row(r, stored);
  else unpack_index_row(stored, r->header.width, r->bits, r->indices);
  if (r->palette == nullptr || r->palette->seen == nullptr)
    image_set_index_row(r->image, static_cast<uint16_t>(y), r->indices);
}

// Interlaced pictures come whole; the others a row at a time.
bool decode_rows(Reading* r) {
  const spng_ihdr& h = r->header;
  if (h.interlace_method != SPNG_INTERLACE_NONE) {
    size_t bytes = 0;
    if (spng.decoded_image_size(r->ctx, SPNG_FMT_RAW, &bytes) != 0 || bytes != r->row_bytes * h.height ||
        bytes > BLOCK_ALLOC_LIMIT)
      return false;
    r->rows = block_alloc(static_cast<uint32_t>(bytes));
    if (r->rows == nullptr || spng.decode_image(r->ctx, r->rows, bytes, SPNG_FMT_RAW, 0) != 0) return false;
    for (uint32_t y = 0; y < h.height; ++y) take_row(r, y, r->rows + y * r->row_bytes);
    return true;
  }
  r->rows = block_alloc(static_cast<uint32_t>(r->row_bytes));
  if (r->rows == nullptr || spng.decode_image(r->ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE) != 0)
    return false;
  for (uint32_t y = 0; y < h.height; ++y) {
    const int status = spng.decode_row(r->ctx, r->rows, r->row_bytes);
    if (status != 0 && !(status == SPNG_EOI && y + 1 == h.height)) return false;
    take_row(r, y, r->rows);
  }
  return true;
}

Result read_png(Reading* r) {
  r->stream = open_stream(r->path, "rb");
  if (r->stream == nullptr) return fail("could not open input file %s.\n", r->path);
  Result header = read_header(r);
  if (failed(header)) return header;
  const spng_ihdr& h = r->header;
  r->image = image_new_indexed(static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height), r->bits);
  r->indices = static_cast<uint8_t*>(heap_alloc(h.width));
  if (r->image == nullptr || r->indices == nullptr) return fail("out of memory.\n");
  if (r->source == Source::colours) {
    r->palette = static_cast<Palette*>(heap_alloc(sizeof(Palette)));
    if (r->palette == nullptr) return fail("out of memory.\n");
    new (r->palette) Palette();
  }
  if (!decode_rows(r)) return fail(read_failure, r->path);
  if (r->palette != nullptr && r->palette->count > MOST_COLOURS) {
    return fail("%s has %u colours; at most 256 fit in a picture file.\n"
                "Reduce the colours first, for example with pngquant or convert -colors 256.\n",
                r->path, r->palette->count);
  }
  if (r->palette != nullptr && !r->palette->counted) {
    return fail("%s has more than 256 colours; at most 256 fit in a picture file.\n"
                "Reduce the colours first, for example with pngquant or convert -colors 256.\n",
                r->path);
  }
  return make_map(r);
}

}  // namespace

Result from_png(const char* path, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Result loaded = load_png_library();
  if (failed(loaded)) return loaded;
  Reading reading(path);
  Result result = read_png(&reading);
  if (failed(result)) return result;
  *image_slot = reading.image;
  *map_slot = reading.map;
  reading.image = nullptr;
  reading.map = nullptr;
  return result;
}
