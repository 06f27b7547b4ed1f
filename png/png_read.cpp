// Reading a PNG: palette and low-bit grey pictures keep their indices, their
// transparent entries put on the background in the palette itself; every
// other kind is decoded to RGBA by libspng and goes through colors/.

#include <algorithm>
#include <cstring>

#include "colors/colors.h"
#include "png/png.h"
#include "png/png_library.h"

namespace {

const char READ_FAILURE[] = "could not read PNG file %s.\n";
const char OUT_OF_MEMORY[] = "out of memory.\n";
constexpr size_t CHUNK_LIMIT = size_t{1} << 24;   // no honest ancillary chunk comes near
constexpr size_t CHUNK_CACHE_LIMIT = size_t{1} << 26;
constexpr uint32_t SIGNATURE_BYTES = 8;
constexpr uint32_t CHUNK_HEADER_BYTES = 8;  // length and type
constexpr uint32_t AT_CHUNK_TYPE = 4;
constexpr uint32_t CRC_BYTES = 4;
constexpr uint8_t ANCILLARY_BIT = 0x20;     // in the first letter of a chunk's type
constexpr uint32_t RGBA_BYTES = 4;

// Where each pass of an interlaced picture puts its pixels in a row.
constexpr uint32_t PASS_FIRST_X[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t PASS_STEP_X[7] = {8, 8, 4, 4, 2, 2, 1};

uint32_t get_be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// ---- The file as libspng sees it: the chunks a picture needs ----

// libspng keeps every ancillary chunk it reads, counts them, and refuses a
// file of more than 1000 (a limit 0.7.3 cannot raise). A picture needs none
// of them but its transparency, so the others are passed over here, each
// still held to the size limit, and libspng reads the signature, the
// critical chunks and tRNS.
struct NeededChunks {
  ByteSource* source;
  uint8_t header[CHUNK_HEADER_BYTES] = {};
  uint32_t header_left = 0;               // header bytes not yet handed on
  uint64_t chunk_left = SIGNATURE_BYTES;  // data and CRC bytes not yet handed on; first the signature
};

int end_of_data(const NeededChunks* c) { return c->source->failed ? SPNG_IO_ERROR : SPNG_IO_EOF; }

bool is_needed(const uint8_t* header) {
  return (header[AT_CHUNK_TYPE] & ANCILLARY_BIT) == 0 || std::memcmp(header + AT_CHUNK_TYPE, "tRNS", 4) == 0;
}

int next_needed_chunk(NeededChunks* c) {
  for (;;) {
    if (source_read(c->source, c->header, CHUNK_HEADER_BYTES) != CHUNK_HEADER_BYTES) return end_of_data(c);
    const uint32_t length = get_be32(c->header);
    if (is_needed(c->header)) {
      c->header_left = CHUNK_HEADER_BYTES;
      c->chunk_left = uint64_t{length} + CRC_BYTES;
      return 0;
    }
    if (length > CHUNK_LIMIT) return SPNG_IO_ERROR;
    if (!source_skip(c->source, uint64_t{length} + CRC_BYTES)) return end_of_data(c);
  }
}

int read_needed(spng_ctx*, void* user, void* to, size_t length) {
  auto* c = static_cast<NeededChunks*>(user);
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
    } else if (const int status = next_needed_chunk(c); status != 0) {
      return status;
    }
  }
  return 0;
}

// ---- The reading ----

struct Reading {
  const CodecOptions& options;
  NeededChunks chunks;
  spng_ctx* ctx = nullptr;
  spng_ihdr header = {};
  bool keeps_indices = false;  // palette and grey of fewer than 8 bits
  unsigned bits = 8;           // of an index
  size_t row_bytes = 0;        // one stored row
  uint8_t* row = nullptr;
  uint8_t* indices = nullptr;  // width x height, one a byte
  Rgb palette[256] = {};
  uint32_t entries = 0;
  bool clear[256] = {};        // entries that were not opaque
  FullColor full = {};
  DecodeReport report;

  Reading(ByteSource* source, const CodecOptions& o) : options(o), chunks{source} {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    memory_give(options.memory, Pool::heap, row);
    memory_give(options.memory, Pool::block, indices);
    full_color_free(options.memory, &full);
    spng.ctx_free(ctx);
  }
};

Result spng_failure(const Reading* r, int status) {
  if (status == SPNG_EMEM) return fail(Status::memory, OUT_OF_MEMORY);
  return fail(r->chunks.source->failed ? Status::io : Status::format, READ_FAILURE, r->options.name);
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
  int status = spng.set_png_stream(r->ctx, read_needed, &r->chunks);
  if (status == 0) status = spng.set_image_limits(r->ctx, LARGEST_SIDE, LARGEST_SIDE);
  if (status == 0) status = spng.set_chunk_limits(r->ctx, CHUNK_LIMIT, CHUNK_CACHE_LIMIT);
  if (status == 0) status = spng.set_crc_action(r->ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (status == 0) status = spng.get_ihdr(r->ctx, &r->header);
  if (status == SPNG_EUSER_WIDTH || status == SPNG_EUSER_HEIGHT) {
    return fail(Status::unsupported,
                "%s is larger than %u x %u pixels, the largest picture a picture file holds.\n",
                r->options.name, unsigned{LARGEST_SIDE}, unsigned{LARGEST_SIDE});
  }
  if (status != 0) return spng_failure(r, status);
  const spng_ihdr& h = r->header;
  r->keeps_indices = h.color_type == SPNG_COLOR_TYPE_INDEXED || (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE && h.bit_depth < 8);
  r->bits = h.bit_depth;
  r->row_bytes = packed_row_bytes(h.width, channels_of(h.color_type) * h.bit_depth);
  return check_pixel_limit(r->options, h.width, h.height);
}

// ---- Indices ----

// The palette, or the grey levels; an entry tRNS makes less than opaque is
// put on the background here, so that the indices stay as they are.
Result read_palette(Reading* r) {
  if (r->header.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte = {};
    if (const int status = spng.get_plte(r->ctx, &plte); status != 0) return spng_failure(r, status);
    r->entries = plte.n_entries;
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      r->palette[i] = Rgb{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
  } else {
    r->entries = 1u << r->bits;
    for (uint32_t v = 0; v < r->entries; ++v) {
      const auto grey = static_cast<uint8_t>(v * 255 / (r->entries - 1));
      r->palette[v] = Rgb{grey, grey, grey};
    }
  }
  spng_trns trns = {};
  const int status = spng.get_trns(r->ctx, &trns);
  if (status == SPNG_ECHUNKAVAIL) return ok();
  if (status != 0) return spng_failure(r, status);
  uint8_t alpha[256];
  std::memset(alpha, 255, sizeof alpha);
  if (r->header.color_type == SPNG_COLOR_TYPE_INDEXED) {
    std::memcpy(alpha, trns.type3_alpha, std::min<uint32_t>(trns.n_type3_entries, 256));
  } else if (trns.gray < r->entries) {
    alpha[trns.gray] = 0;
  }
  const Rgb under = r->options.background;
  auto blend = [](uint8_t level, uint8_t back, unsigned a) {
    return static_cast<uint8_t>((level * a + back * (255 - a) + 127) / 255);
  };
  for (uint32_t i = 0; i < r->entries; ++i) {
    if (alpha[i] == 255) continue;
    Rgb& c = r->palette[i];
    c = Rgb{blend(c.red, under.red, alpha[i]), blend(c.green, under.green, alpha[i]), blend(c.blue, under.blue, alpha[i])};
    r->clear[i] = true;
  }
  return ok();
}

// Sample x of a row of 1, 2, 4 or 8 bits a sample, the first in the high bits.
uint8_t sample_at(const uint8_t* stored, uint32_t x, unsigned bits) {
  if (bits == 8) return stored[x];
  const uint32_t bit = x * bits;
  return static_cast<uint8_t>(stored[bit >> 3] >> (8 - bits - (bit & 7)) & ((1u << bits) - 1));
}

// Row by row; an interlaced picture gives each row once in each pass that
// has pixels in it, those pixels at their places in the row. The last row
// gives SPNG_EOI, or the call after it does.
Result decode_indices(Reading* r) {
  const uint32_t width = r->header.width;
  const bool interlaced = r->header.interlace_method != SPNG_INTERLACE_NONE;
  int status = spng.decode_image(r->ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  while (status == 0) {
    spng_row_info info = {};
    status = spng.get_row_info(r->ctx, &info);
    if (status != 0) break;
    if (info.row_num >= r->header.height || info.pass < 0 || info.pass > 6) return spng_failure(r, SPNG_EINTERNAL);
    // libspng ors samples of fewer than 8 bits into an interlaced row.
    if (interlaced) std::memset(r->row, 0, r->row_bytes);
    status = spng.decode_row(r->ctx, r->row, r->row_bytes);
    if (status != 0 && status != SPNG_EOI) break;
    uint8_t* indices = r->indices + size_t{info.row_num} * width;
    if (!interlaced) {
      unpack_index_row(r->row, width, r->bits, indices);
      continue;
    }
    for (uint32_t x = PASS_FIRST_X[info.pass]; x < width; x += PASS_STEP_X[info.pass])
      indices[x] = sample_at(r->row, x, r->bits);
  }
  if (status != SPNG_EOI) return spng_failure(r, status);
  return ok();
}

bool shows_clear_entry(const Reading& r) {
  const size_t pixels = size_t{r.header.width} * r.header.height;
  for (size_t i = 0; i < pixels; ++i)
    if (r.clear[r.indices[i]]) return true;
  return false;
}

Result read_indices(Reading* r, Image** image_slot, ColorMap** map_slot) {
  const spng_ihdr& h = r->header;
  if (Result palette = read_palette(r); failed(palette)) return palette;
  r->row = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::heap, r->row_bytes));
  r->indices = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::block, size_t{h.width} * h.height));
  if (r->row == nullptr || r->indices == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
  if (Result rows = decode_indices(r); failed(rows)) return rows;
  r->report.transparent = shows_clear_entry(*r);
  const IndexedPicture picture{r->indices, h.width, h.height, r->bits, r->palette, r->entries};
  return indexed_to_image(picture, r->options, image_slot, map_slot, &r->report);
}

// ---- Colours ----

// libspng widens or narrows every kind to 8-bit RGBA, deinterlaces into
// the picture and applies tRNS: the picture and a few rows of its own.
Result read_colors(Reading* r, Image** image_slot, ColorMap** map_slot) {
  const spng_ihdr& h = r->header;
  if (Result made = full_color_new(r->options.memory, h.width, h.height, &r->full); failed(made)) return made;
  const size_t bytes = size_t{h.width} * h.height * RGBA_BYTES;
  const int status = spng.decode_image(r->ctx, r->full.pixels, bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (status != 0) return spng_failure(r, status);
  return full_color_to_image(&r->full, r->options, image_slot, map_slot, &r->report);
}

}  // namespace

int is_png(const uint8_t start[16]) {
  static const uint8_t signature[SIGNATURE_BYTES] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return std::memcmp(start, signature, sizeof signature) == 0;
}

Result from_png(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (options.frame != 0) return no_such_frame(options, 1);
  Result result = load_library(&png_library, "PNG");
  if (failed(result)) return result;
  Reading reading(source, options);
  result = read_header(&reading);
  if (failed(result)) return result;
  result = reading.keeps_indices ? read_indices(&reading, image_slot, map_slot)
                                 : read_colors(&reading, image_slot, map_slot);
  if (!failed(result)) report_decoded(options, reading.report);
  return result;
}

Result png_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  // The signature, then IHDR's length, type and 13 bytes.
  constexpr uint32_t AT_TYPE = SIGNATURE_BYTES + 4, AT_IHDR = SIGNATURE_BYTES + CHUNK_HEADER_BYTES;
  constexpr uint32_t IHDR_BYTES = 13;
  uint8_t start[AT_IHDR + IHDR_BYTES];
  if (source_read(source, start, sizeof start) != sizeof start || std::memcmp(start + AT_TYPE, "IHDR", 4) != 0)
    return fail(source->failed ? Status::io : Status::format, READ_FAILURE, options.name);
  const uint8_t* ihdr = start + AT_IHDR;
  add_number(facts, "width", get_be32(ihdr));
  add_number(facts, "height", get_be32(ihdr + 4));
  add_number(facts, "bit_depth", ihdr[8]);
  add_number(facts, "color_type", ihdr[9]);
  add_number(facts, "interlace", ihdr[12]);
  return ok();
}
