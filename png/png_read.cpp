// Reading a PNG as an image and colour map: palette and low-bit grey
// pictures keep their indices, every other kind gets an exact palette.
// Rows are decoded one at a time, an interlaced picture's pass by pass
// into the image, so that a reading holds the image and a few rows.

#include <algorithm>
#include <cstring>
#include <new>

#include "png/png.h"
#include "png/png_library.h"

namespace {

const char READ_FAILURE[] = "could not read PNG file %s.\n";
const char OUT_OF_MEMORY[] = "out of memory.\n";
const char TOO_MANY_COLOURS[] =
    "%s has %u colours; at most 256 fit in a picture file.\n"
    "Reduce the colours first, for example with pngquant or convert -colors 256.\n";
const char MORE_THAN_256_COLOURS[] =
    "%s has more than 256 colours; at most 256 fit in a picture file.\n"
    "Reduce the colours first, for example with pngquant or convert -colors 256.\n";
constexpr uint32_t LARGEST_SIDE = 65535;          // a picture file's 16-bit fields
constexpr size_t CHUNK_LIMIT = size_t{1} << 24;   // no honest ancillary chunk comes near
constexpr size_t CHUNK_CACHE_LIMIT = size_t{1} << 26;
constexpr uint32_t MOST_COLOURS = 256;
constexpr uint32_t COLOUR_SPACE = 1u << 24;
constexpr uint32_t SIGNATURE_BYTES = 8;
constexpr uint32_t CHUNK_HEADER_BYTES = 8;  // length and type
constexpr uint32_t CRC_BYTES = 4;
constexpr uint8_t ANCILLARY_BIT = 0x20;     // in the first letter of a chunk's type

// Where each pass of an interlaced picture puts its pixels in a row.
constexpr uint32_t PASS_FIRST_X[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t PASS_STEP_X[7] = {8, 8, 4, 4, 2, 2, 1};

uint32_t get_be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// ---- The file as libspng sees it: its critical chunks alone ----

// libspng keeps every ancillary chunk it reads, counts them, and refuses a
// file of more than 1000 (a limit 0.7.3 cannot raise). An image of indices
// needs none of them, so they are passed over here, each still held to
// the size limit, and libspng reads the signature and the critical chunks.
struct CriticalChunks {
  ByteSource* source;
  uint8_t header[CHUNK_HEADER_BYTES] = {};
  uint32_t header_left = 0;               // header bytes not yet handed on
  uint64_t chunk_left = SIGNATURE_BYTES;  // data and CRC bytes not yet handed on; first the signature
  bool oversized = false;                 // an ancillary chunk over the limit
};

int end_of_data(const CriticalChunks* c) { return c->source->failed ? SPNG_IO_ERROR : SPNG_IO_EOF; }

int next_critical_chunk(CriticalChunks* c) {
  for (;;) {
    if (source_read(c->source, c->header, CHUNK_HEADER_BYTES) != CHUNK_HEADER_BYTES) return end_of_data(c);
    const uint32_t length = get_be32(c->header);
    if ((c->header[4] & ANCILLARY_BIT) == 0) {
      c->header_left = CHUNK_HEADER_BYTES;
      c->chunk_left = uint64_t{length} + CRC_BYTES;
      return 0;
    }
    if (length > CHUNK_LIMIT) {
      c->oversized = true;
      return SPNG_IO_ERROR;
    }
    if (!source_skip(c->source, uint64_t{length} + CRC_BYTES)) return end_of_data(c);
  }
}

int read_critical(spng_ctx*, void* user, void* to, size_t length) {
  auto* c = static_cast<CriticalChunks*>(user);
  auto* into = static_cast<uint8_t*>(to);
  while (length > 0) {
    if (c->header_left > 0) {
      const size_t take = std::min<size_t>(length, c->header_left);
      std::memcpy(into, c->header + CHUNK_HEADER_BYTES - c->header_left, take);
      c->header_left -= static_cast<uint32_t>(take);
      into += take;
      length -= take;
    } else if (c->chunk_left > 0) {
      const auto take = static_cast<size_t>(std::min<uint64_t>(length, c->chunk_left));
      if (source_read(c->source, into, take) != take) return end_of_data(c);
      c->chunk_left -= take;
      into += take;
      length -= take;
    } else if (const int status = next_critical_chunk(c); status != 0) {
      return status;
    }
  }
  return 0;
}

// ---- Colours to indices ----

// Distinct RGB colours in order of first appearance, with an open-addressed
// table to find them; past 256, a bit per colour counts the rest exactly.
struct Palette {
  static constexpr uint32_t SLOTS = 1024;  // a power of two, at most a quarter full
  const Memory* memory;
  uint32_t keys[SLOTS] = {};               // colour + 1; 0 is an empty slot
  uint8_t indices[SLOTS] = {};
  uint32_t colours[MOST_COLOURS] = {};
  uint32_t first_at[MOST_COLOURS] = {};    // interlaced: each colour's first pixel, y << 16 | x
  uint32_t count = 0;
  uint8_t* seen = nullptr;  // COLOUR_SPACE bits once counting goes on past 256
  bool counted = true;      // false when the bits could not be had

  explicit Palette(const Memory* from) : memory(from) {}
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
    palette->first_at[palette->count] = UINT32_MAX;
    return static_cast<int>(palette->count++);
  }
  if (!palette->counted) return -1;
  palette->seen = static_cast<uint8_t*>(memory_take(palette->memory, Pool::heap, COLOUR_SPACE / 8));
  if (palette->seen == nullptr) {
    palette->counted = false;
    return -1;
  }
  std::memset(palette->seen, 0, COLOUR_SPACE / 8);
  for (uint32_t i = 0; i < MOST_COLOURS; ++i)
    palette->seen[palette->colours[i] >> 3] |= static_cast<uint8_t>(1u << (palette->colours[i] & 7));
  return palette_index(palette, colour);
}

// ---- The reading ----

// How the stored samples become indices.
enum class Samples { indices, grey_levels, colours };

struct Reading {
  const CodecOptions* options;
  CriticalChunks chunks;
  spng_ctx* ctx = nullptr;
  spng_ihdr header = {};
  Samples samples = Samples::colours;
  unsigned bits = 8;        // index bits of the layout
  size_t row_bytes = 0;     // one stored row
  uint32_t pixel_bytes = 0; // colours: one stored pixel, and where its green and blue start
  uint32_t green_at = 0, blue_at = 0;
  uint8_t* row = nullptr;
  uint8_t* indices = nullptr;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Palette* palette = nullptr;
};

void release(Reading* r) {
  const Memory* memory = r->options->memory;
  if (r->palette != nullptr) memory_give(memory, Pool::heap, r->palette->seen);
  memory_give(memory, Pool::heap, r->palette);
  colormap_destroy(memory, r->map);
  image_destroy(memory, r->image);
  memory_give(memory, Pool::heap, r->indices);
  memory_give(memory, Pool::heap, r->row);
  spng.ctx_free(r->ctx);
}

Result spng_failure(const Reading* r, int status) {
  if (status == SPNG_EMEM) return fail(Status::memory, OUT_OF_MEMORY);
  return fail(r->chunks.source->failed ? Status::io : Status::format, READ_FAILURE, r->options->name);
}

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
  if (r->ctx == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
  int status = spng.set_png_stream(r->ctx, read_critical, &r->chunks);
  if (status == 0) status = spng.set_image_limits(r->ctx, LARGEST_SIDE, LARGEST_SIDE);
  if (status == 0) status = spng.set_chunk_limits(r->ctx, CHUNK_LIMIT, CHUNK_CACHE_LIMIT);
  if (status == 0) status = spng.set_crc_action(r->ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (status == 0) status = spng.get_ihdr(r->ctx, &r->header);
  if (status == SPNG_EUSER_WIDTH || status == SPNG_EUSER_HEIGHT) {
    return fail(Status::unsupported,
                "%s is larger than %u x %u pixels, the largest picture a picture file holds.\n",
                r->options->name, unsigned{LARGEST_SIDE}, unsigned{LARGEST_SIDE});
  }
  if (status != 0) return spng_failure(r, status);
  const spng_ihdr& h = r->header;
  if (h.color_type == SPNG_COLOR_TYPE_INDEXED) {
    r->samples = Samples::indices;
    r->bits = h.bit_depth;
  } else if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE && h.bit_depth < 8) {
    r->samples = Samples::grey_levels;
    r->bits = h.bit_depth;
  }
  const unsigned channels = channels_of(h.color_type);
  r->row_bytes = packed_row_bytes(h.width, channels * h.bit_depth);
  // Of a 16-bit sample only its high byte counts, and alpha is dropped.
  const unsigned sample = h.bit_depth / 8;
  const bool grey = channels < 3;
  r->pixel_bytes = channels * sample;
  r->green_at = grey ? 0 : sample;
  r->blue_at = grey ? 0 : 2 * sample;
  return check_pixel_limit(*r->options, h.width, h.height);
}

Result make_map(Reading* r) {
  const Memory* memory = r->options->memory;
  if (r->samples == Samples::indices) {
    spng_plte palette = {};
    const int status = spng.get_plte(r->ctx, &palette);
    if (status != 0) return spng_failure(r, status);
    r->map = colormap_new(memory, 0, static_cast<uint16_t>(palette.n_entries));
    if (r->map == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
    for (uint32_t i = 0; i < palette.n_entries; ++i) {
      r->map->entries[3 * i] = level_from_8bit(palette.entries[i].red);
      r->map->entries[3 * i + 1] = level_from_8bit(palette.entries[i].green);
      r->map->entries[3 * i + 2] = level_from_8bit(palette.entries[i].blue);
    }
  } else if (r->samples == Samples::grey_levels) {
    const uint32_t levels = 1u << r->bits;
    r->map = colormap_new(memory, 0, static_cast<uint16_t>(levels));
    if (r->map == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
    for (uint32_t v = 0; v < levels; ++v) {
      const uint8_t grey = static_cast<uint8_t>(v * 255 / (levels - 1));
      std::memset(r->map->entries + 3 * v, level_from_8bit(grey), 3);
    }
  } else {
    const Palette& palette = *r->palette;
    r->map = colormap_new(memory, 0, static_cast<uint16_t>(palette.count));
    if (r->map == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
    for (uint32_t i = 0; i < palette.count; ++i) {
      const uint32_t colour = palette.colours[i];
      r->map->entries[3 * i] = level_from_8bit(static_cast<uint8_t>(colour >> 16));
      r->map->entries[3 * i + 1] = level_from_8bit(static_cast<uint8_t>(colour >> 8));
      r->map->entries[3 * i + 2] = level_from_8bit(static_cast<uint8_t>(colour));
    }
  }
  return ok();
}

// ---- Rows ----

// Stored rows are big-endian: a sample's high byte comes first.
uint32_t colour_at(const Reading* r, const uint8_t* stored, uint32_t x) {
  const uint8_t* pixel = stored + size_t{x} * r->pixel_bytes;
  return uint32_t{pixel[0]} << 16 | uint32_t{pixel[r->green_at]} << 8 | pixel[r->blue_at];
}

// Sample x of a row of 1, 2, 4 or 8 bits a sample, the first in the high bits.
uint8_t sample_at(const uint8_t* stored, uint32_t x, unsigned bits) {
  if (bits == 8) return stored[x];
  const uint32_t bit = x * bits;
  return static_cast<uint8_t>(stored[bit >> 3] >> (8 - bits - (bit & 7)) & ((1u << bits) - 1));
}

// Past 256 colours the image no longer matters; the colours are counted.
bool keeps_rows(const Reading* r) { return r->palette == nullptr || r->palette->seen == nullptr; }

void take_row(Reading* r, uint32_t y, const uint8_t* stored) {
  const uint32_t width = r->header.width;
  if (r->samples == Samples::colours) {
    // Drawings are runs of a colour: a pixel like the one before needs no lookup.
    uint32_t last = UINT32_MAX;
    int index = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t colour = colour_at(r, stored, x);
      if (colour != last) index = palette_index(r->palette, colour);
      last = colour;
      r->indices[x] = static_cast<uint8_t>(index < 0 ? 0 : index);
    }
  } else {
    unpack_index_row(stored, width, r->bits, r->indices);
  }
  if (keeps_rows(r)) image_set_index_row(r->image, static_cast<uint16_t>(y), r->indices);
}

// One pass's pixels of row y go to their columns; the others stay. Colours
// need the byte layout, whose row takes them in place.
void take_pass_row(Reading* r, uint32_t y, unsigned pass, const uint8_t* stored) {
  const uint32_t width = r->header.width, first = PASS_FIRST_X[pass], step = PASS_STEP_X[pass];
  if (r->samples != Samples::colours) {
    image_get_index_row(r->image, static_cast<uint16_t>(y), r->indices);
    for (uint32_t x = first; x < width; x += step) r->indices[x] = sample_at(stored, x, r->bits);
    image_set_index_row(r->image, static_cast<uint16_t>(y), r->indices);
    return;
  }
  Palette* palette = r->palette;
  uint8_t* line = r->image->pixels + size_t{y} * r->image->stride;
  uint32_t last = UINT32_MAX;
  int index = -1;
  for (uint32_t x = first; x < width; x += step) {
    const uint32_t colour = colour_at(r, stored, x);
    // A run's first pixel comes first in the picture too.
    if (colour != last) {
      index = palette_index(palette, colour);
      if (index >= 0) palette->first_at[index] = std::min(palette->first_at[index], y << 16 | x);
    }
    last = colour;
    if (index >= 0) line[x] = static_cast<uint8_t>(index);
  }
}

// The passes meet the colours out of order: they are numbered again in the
// order of the pixels, as the same picture stored plainly has them.
void renumber_colours(Reading* r) {
  Palette* palette = r->palette;
  uint8_t order[MOST_COLOURS];
  for (uint32_t i = 0; i < palette->count; ++i) order[i] = static_cast<uint8_t>(i);
  std::sort(order, order + palette->count,
            [palette](uint8_t a, uint8_t b) { return palette->first_at[a] < palette->first_at[b]; });
  uint8_t renumbered[MOST_COLOURS] = {};
  uint32_t colours[MOST_COLOURS] = {};
  for (uint32_t rank = 0; rank < palette->count; ++rank) {
    renumbered[order[rank]] = static_cast<uint8_t>(rank);
    colours[rank] = palette->colours[order[rank]];
  }
  std::memcpy(palette->colours, colours, sizeof colours);
  Image* image = r->image;  // of the byte layout: colours need 8 bits
  for (uint32_t y = 0; y < image->height; ++y) {
    uint8_t* line = image->pixels + size_t{y} * image->stride;
    for (uint32_t x = 0; x < image->width; ++x) line[x] = renumbered[line[x]];
  }
}

// Row by row; an interlaced picture gives each row once in each pass that
// has pixels in it. The last row gives SPNG_EOI, or the call after it does.
Result decode_rows(Reading* r) {
  const bool interlaced = r->header.interlace_method != SPNG_INTERLACE_NONE;
  // libspng ors samples of fewer than 8 bits into an interlaced row.
  const bool clear_rows = interlaced && r->header.bit_depth < 8;
  int status = spng.decode_image(r->ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  while (status == 0) {
    spng_row_info info = {};
    status = spng.get_row_info(r->ctx, &info);
    if (status != 0) break;
    if (info.row_num >= r->header.height || info.pass < 0 || info.pass > 6) return spng_failure(r, SPNG_EINTERNAL);
    if (clear_rows) std::memset(r->row, 0, r->row_bytes);
    status = spng.decode_row(r->ctx, r->row, r->row_bytes);
    if (status != 0 && status != SPNG_EOI) break;
    if (interlaced) take_pass_row(r, info.row_num, static_cast<unsigned>(info.pass), r->row);
    else take_row(r, info.row_num, r->row);
  }
  if (status != SPNG_EOI) return spng_failure(r, status);
  if (interlaced && r->palette != nullptr && keeps_rows(r)) renumber_colours(r);
  return ok();
}

Result read_png(Reading* r) {
  Result header = read_header(r);
  if (failed(header)) return header;
  const spng_ihdr& h = r->header;
  const Memory* memory = r->options->memory;
  r->image = image_new_indexed(memory, static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height), r->bits);
  r->indices = static_cast<uint8_t*>(memory_take(memory, Pool::heap, h.width));
  r->row = static_cast<uint8_t*>(memory_take(memory, Pool::heap, r->row_bytes));
  if (r->image == nullptr || r->indices == nullptr || r->row == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
  if (r->samples == Samples::colours) {
    void* slot = memory_take(memory, Pool::heap, sizeof(Palette));
    if (slot == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
    r->palette = new (slot) Palette(memory);
  }
  Result rows = decode_rows(r);
  if (failed(rows)) return rows;
  if (r->palette != nullptr && r->palette->count > MOST_COLOURS)
    return fail(Status::unsupported, TOO_MANY_COLOURS, r->options->name, r->palette->count);
  if (r->palette != nullptr && !r->palette->counted)
    return fail(Status::unsupported, MORE_THAN_256_COLOURS, r->options->name);
  return make_map(r);
}

}  // namespace

int is_png(const uint8_t start[16]) {
  static const uint8_t signature[SIGNATURE_BYTES] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return std::memcmp(start, signature, sizeof signature) == 0;
}

Result from_png(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Result loaded = load_library(&png_library, "PNG");
  if (failed(loaded)) return loaded;
  Reading reading{&options, CriticalChunks{source}};
  Result result = read_png(&reading);
  if (!failed(result)) {
    *image_slot = reading.image;
    *map_slot = reading.map;
    reading.image = nullptr;
    reading.map = nullptr;
  }
  release(&reading);
  return result;
}
