// Reading a run-length encoded PCX file into an image of the layout its
// planes and bits call for, with its palette as the colour map; or, of
// three or four planes of 8 bits, into full colour for colors/.
#include <cstring>

#include "colors/colors.h"
#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"

namespace {

constexpr uint8_t MANUFACTURER = 10;
constexpr uint8_t RUN_LENGTH = 1;
constexpr uint8_t RUN_MARK = 0xC0;
constexpr uint8_t PALETTE_MARK = 12;
constexpr uint32_t TRAILER_BYTES = 1 + 256 * 3;
const char TRUNCATED[] = "PCX file %s ends inside its image data.\n";

struct Layout {
  uint16_t width = 0, height = 0, bytes_per_line = 0;
  uint8_t version = 0, planes = 0, bits = 0;
  unsigned index_bits = 0;  // 0: full colour
};

// Red, green and blue planes, and alpha in a fourth (ImageMagick's for
// pictures with transparency).
bool is_full_color(uint8_t planes, uint8_t bits) { return (planes == 3 || planes == 4) && bits == 8; }

Result read_layout(const uint8_t* header, const char* name, Layout* layout) {
  if (!pcx_signature(header, PCX_HEADER_BYTES)) return fail(Status::format, "unknown PCX format in file %s.\n", name);
  const uint8_t planes = header[PCX_AT_PLANES], bits = header[PCX_AT_DEPTH];
  layout->index_bits = pcx_index_bits(planes, bits);
  if (layout->index_bits == 0 && !is_full_color(planes, bits))
    return fail(Status::unsupported, "PCX file %s has %u planes of %u bits, which a picture file cannot hold.\n",
                name, unsigned{planes}, unsigned{bits});
  const uint16_t xmin = get_le16(header + PCX_AT_XMIN), xmax = get_le16(header + PCX_AT_XMAX);
  const uint16_t ymin = get_le16(header + PCX_AT_YMIN), ymax = get_le16(header + PCX_AT_YMAX);
  if (xmax < xmin || ymax < ymin)
    return fail(Status::format, "PCX file %s has a window that ends before it starts.\n", name);
  const uint32_t width = uint32_t{xmax} - xmin + 1, height = uint32_t{ymax} - ymin + 1;
  if (width > LARGEST_SIDE || height > LARGEST_SIDE)
    return fail(Status::unsupported, "PCX file %s is more than %u pixels wide or high.\n", name,
                unsigned{LARGEST_SIDE});
  const uint16_t bytes_per_line = get_le16(header + PCX_AT_BYTES_PER_LINE);
  if (bytes_per_line < packed_row_bytes(width, bits))
    return fail(Status::format, "PCX file %s has fewer bytes per line than its width needs.\n", name);
  layout->width = static_cast<uint16_t>(width);
  layout->height = static_cast<uint16_t>(height);
  layout->bytes_per_line = bytes_per_line;
  layout->version = header[PCX_AT_VERSION];
  layout->planes = planes;
  layout->bits = bits;
  return ok();
}

// A run of the body: it may go on from one plane or line into the next.
struct Run {
  uint32_t count = 0;
  uint8_t value = 0;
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

// A line of colour planes as RGBA pixels.
void line_to_colors(const Layout& layout, const uint8_t* line, uint8_t* pixels) {
  const uint32_t plane = layout.bytes_per_line;
  const bool alpha = layout.planes == 4;
  for (uint32_t x = 0; x < layout.width; ++x, pixels += 4) {
    pixels[0] = line[x];
    pixels[1] = line[plane + x];
    pixels[2] = line[2 * plane + x];
    pixels[3] = alpha ? line[3 * plane + x] : 255;
  }
}

// The data ended, or the source failed, inside what had to come.
Result cut_short(const ByteSource* source, const char* message, const char* name) {
  return fail(source->failed ? Status::io : Status::format, message, name);
}

// The next line of the body: the run carried over from the line before,
// then runs until the line is full; the rest of the last one is carried on.
// `left` counts the bytes of the body that no run has covered yet.
Result fill_line(ByteSource* source, const char* name, uint8_t* line, uint32_t line_bytes, Run* carried,
                 uint64_t* left) {
  Run run = *carried;
  uint32_t filled = 0;
  for (;;) {
    const uint32_t take = run.count < line_bytes - filled ? run.count : line_bytes - filled;
    std::memset(line + filled, run.value, take);
    filled += take;
    run.count -= take;
    if (filled == line_bytes) break;
    const int code = source_getc(source);
    if (code < 0) return cut_short(source, TRUNCATED, name);
    run.count = 1;
    int value = code;
    if ((code & RUN_MARK) == RUN_MARK) {
      run.count = static_cast<uint32_t>(code & ~RUN_MARK);
      value = source_getc(source);
      if (value < 0) return cut_short(source, TRUNCATED, name);
    }
    if (run.count > *left) return fail(Status::format, "PCX file %s has a run past the end of its image.\n", name);
    *left -= run.count;
    run.value = static_cast<uint8_t>(value);
  }
  *carried = run;
  return ok();
}

// What a read holds while it runs: the line, and the rows it goes to.
struct PcxRead {
  const Memory* memory;
  uint8_t* line = nullptr;
  uint8_t* indices = nullptr;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  FullColor full = {};
};

void take_line(const Layout& layout, uint32_t y, PcxRead* read) {
  if (layout.index_bits == 0) {
    line_to_colors(layout, read->line, full_color_row(&read->full, y));
    return;
  }
  line_to_indices(layout, read->line, read->indices);
  image_set_index_row(read->image, static_cast<uint16_t>(y), read->indices);
}

Result decode_body(ByteSource* source, const CodecOptions& options, const Layout& layout, PcxRead* read) {
  const uint32_t line_bytes = uint32_t{layout.bytes_per_line} * layout.planes;
  uint64_t left = uint64_t{line_bytes} * layout.height;
  Run carried;
  for (uint32_t y = 0; y < layout.height; ++y) {
    if (Result filled = fill_line(source, options.name, read->line, line_bytes, &carried, &left); failed(filled))
      return filled;
    if (Result going = report_progress(options, y, layout.height); failed(going)) return going;
    take_line(layout, y, read);
  }
  return ok();
}

// The 256-colour palette: the last 769 bytes of the file, after the body.
Result read_trailer(ByteSource* source, ColorMap* map, const char* name) {
  uint8_t tail[TRAILER_BYTES];
  uint8_t block[4096];
  uint32_t kept = 0;
  for (;;) {
    const uint32_t got = static_cast<uint32_t>(source_read(source, block, sizeof block));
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
  if (source->failed || kept < TRAILER_BYTES || tail[0] != PALETTE_MARK)
    return cut_short(source, "PCX file %s ends before its 256-colour palette.\n", name);
  for (uint32_t i = 0; i < 256 * 3; ++i) map->entries[i] = level_from_8bit(tail[1 + i]);
  return ok();
}

// Whether the defaults stand in for the header's palette: files of versions
// 0 and 3 carry none. Other programs' files of versions 2 and 4 often leave
// it unset, all black or the two 1-bit entries one colour, and mean the
// defaults too. A version-5 file's palette is what it says, even all black.
bool takes_default_palette(const uint8_t* triples, const Layout& layout) {
  if (layout.version == 0 || layout.version == 3) return true;
  if (layout.version == 5) return false;
  if (layout.index_bits == 1) return std::memcmp(triples, triples + 3, 3) == 0;
  for (uint32_t i = 0; i < 48; ++i)
    if (triples[i] != 0) return false;
  return true;
}

// The header's palette; by default black and white for 1 bit, else the EGA colours.
void header_palette(const uint8_t* header, const Layout& layout, ColorMap* map) {
  const uint8_t* triples = header + PCX_AT_PALETTE;
  const uint32_t bytes = uint32_t{map->count} * 3;
  if (!takes_default_palette(triples, layout)) {
    for (uint32_t i = 0; i < bytes; ++i) map->entries[i] = level_from_8bit(triples[i]);
  } else if (layout.index_bits == 1) {
    std::memset(map->entries, 0, 3);
    std::memset(map->entries + 3, 63, 3);
  } else {
    std::memcpy(map->entries, ega_palette, bytes);
  }
}

// The pixel memory: an image of indices and its map, or a full-colour picture.
Result take_pixel_memory(const Layout& layout, PcxRead* read) {
  const uint32_t line_bytes = uint32_t{layout.bytes_per_line} * layout.planes;
  read->line = static_cast<uint8_t*>(memory_take(read->memory, Pool::heap, line_bytes));
  if (read->line == nullptr) return fail(Status::memory, "out of memory.\n");
  if (layout.index_bits == 0) return full_color_new(read->memory, layout.width, layout.height, &read->full);
  read->indices = static_cast<uint8_t*>(memory_take(read->memory, Pool::heap, layout.width));
  read->image = image_new_indexed(read->memory, layout.width, layout.height, layout.index_bits);
  const uint16_t colors = layout.index_bits == 8 ? 256 : static_cast<uint16_t>(1u << (layout.planes * layout.bits));
  read->map = colormap_new(read->memory, 0, colors);
  if (read->indices == nullptr || read->image == nullptr || read->map == nullptr)
    return fail(Status::memory, "out of memory.\n");
  return ok();
}

Result read_pcx(ByteSource* source, const CodecOptions& options, PcxRead* read) {
  const char* name = options.name;
  uint8_t header[PCX_HEADER_BYTES];
  if (source_read(source, header, PCX_HEADER_BYTES) != PCX_HEADER_BYTES)
    return cut_short(source, "could not read PCX file %s.\n", name);
  Layout layout;
  if (Result result = read_layout(header, name, &layout); failed(result)) return result;
  if (Result result = check_pixel_limit(options, layout.width, layout.height); failed(result)) return result;
  if (Result result = take_pixel_memory(layout, read); failed(result)) return result;
  if (Result result = decode_body(source, options, layout, read); failed(result)) return result;
  if (layout.index_bits == 0) return ok();
  if (layout.index_bits == 8) return read_trailer(source, read->map, name);
  header_palette(header, layout, read->map);
  return ok();
}

}  // namespace

unsigned pcx_index_bits(uint8_t planes, uint8_t bits) {
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 8)) return bits;
  if ((planes == 1 && bits == 4) || (planes >= 2 && planes <= 4 && bits == 1)) return 4;
  return 0;
}

bool pcx_signature(const uint8_t* start, size_t n) {
  if (n < 4 || start[PCX_AT_MANUFACTURER] != MANUFACTURER || start[PCX_AT_ENCODING] != RUN_LENGTH) return false;
  const uint8_t version = start[PCX_AT_VERSION], bits = start[PCX_AT_DEPTH];
  const bool known_version = version == 0 || (version >= 2 && version <= 5);
  return known_version && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

int is_pcx(const uint8_t start[16]) { return pcx_signature(start, 16); }

// A layout asked for: the palette picture's indices and palette, one a
// byte and 8-bit levels, through indexed_to_image.
Result to_layout_asked(const CodecOptions& options, const PcxRead& read, Image** image_slot, ColorMap** map_slot,
                       DecodeReport* report) {
  const Image* image = read.image;
  auto* indices = static_cast<uint8_t*>(memory_take(read.memory, Pool::block, size_t{image->width} * image->height));
  if (indices == nullptr) return fail(Status::memory, "out of memory.\n");
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), indices + size_t{y} * image->width);
  Rgb palette[256];
  for (uint32_t i = 0; i < read.map->count; ++i) {
    const uint8_t* entry = read.map->entries + 3 * i;
    palette[i] = Rgb{level_to_8bit(entry[0]), level_to_8bit(entry[1]), level_to_8bit(entry[2])};
  }
  const IndexedPicture picture{indices, image->width, image->height, image_index_bits(image), palette, read.map->count};
  Result result = indexed_to_image(picture, options, image_slot, map_slot, report);
  memory_give(read.memory, Pool::block, indices);
  return result;
}

Result from_pcx(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (options.frame != 0) return no_such_frame(options, 1);
  PcxRead read{options.memory};
  Result result = read_pcx(source, options, &read);
  DecodeReport report;
  if (!failed(result) && read.full.pixels != nullptr) {
    result = full_color_to_image(&read.full, options, image_slot, map_slot, &report);
  } else if (!failed(result) && options.colors != 0) {
    result = to_layout_asked(options, read, image_slot, map_slot, &report);
  } else if (!failed(result)) {
    *image_slot = read.image;
    *map_slot = read.map;
    read.image = nullptr;
    read.map = nullptr;
  }
  memory_give(read.memory, Pool::heap, read.line);
  memory_give(read.memory, Pool::heap, read.indices);
  image_destroy(read.memory, read.image);
  colormap_destroy(read.memory, read.map);
  full_color_free(read.memory, &read.full);
  if (!failed(result)) report_decoded(options, report);
  return result;
}

Result pcx_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  uint8_t header[PCX_HEADER_BYTES];
  if (source_read(source, header, PCX_HEADER_BYTES) != PCX_HEADER_BYTES)
    return cut_short(source, "could not read PCX file %s.\n", options.name);
  Layout layout;
  if (Result result = read_layout(header, options.name, &layout); failed(result)) return result;
  add_number(facts, "width", layout.width);
  add_number(facts, "height", layout.height);
  add_number(facts, "version", layout.version);
  add_number(facts, "planes", layout.planes);
  add_number(facts, "bits", layout.bits);
  add_number(facts, "bytes_per_line", layout.bytes_per_line);
  const char* palette = layout.index_bits == 0                                  ? "none"
                        : layout.index_bits == 8                                  ? "trailer"
                        : takes_default_palette(header + PCX_AT_PALETTE, layout) ? "default"
                                                                                 : "header";
  add_text(facts, "palette", palette);
  return ok();
}
