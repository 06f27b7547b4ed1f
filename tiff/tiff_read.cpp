// Reading a TIFF through libtiff's client procedures over the source: a
// palette TIFF in strips keeps its indices, every other kind is read as
// RGBA and goes through colors/.
#include <bit>
#include <cstdarg>
#include <cstring>

#include "colors/colors.h"
#include "tiff/tiff.h"
#include "tiff/tiff_library.h"

namespace {

const char READ_FAILURE[] = "could not read TIFF file %s.\n";

Result out_of_memory() { return fail(Status::memory, "out of memory.\n"); }
Result not_read_here(const CodecOptions& options) {
  return fail(Status::unsupported, "%s is a kind of TIFF file this program does not read.\n", options.name);
}
// The file as libtiff sees it: a position it moves at will, read from the
// source only when libtiff asks for bytes there.
struct TiffInput {
  ByteSource* source;
  uint64_t size;  // UINT64_MAX: the source cannot say
  uint64_t position = 0;
  bool short_of_memory = false;  // libtiff reported memory it could not have
  bool cut_short = false;        // libtiff passed over a tag whose values were not there
};

tmsize_t input_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* input = static_cast<TiffInput*>(handle);
  if (size < 0) return -1;
  // Past the end there is nothing to seek to: a damaged offset, not a failed source.
  if (input->position >= input->size) return 0;
  ByteSource* source = input->source;
  if (source_tell(source) != input->position && !source_seek(source, input->position)) return -1;
  const size_t got = source_read(source, buffer, static_cast<size_t>(size));
  input->position += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t no_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t input_seek(thandle_t handle, toff_t offset, int whence) {
  auto* input = static_cast<TiffInput*>(handle);
  if (whence == SEEK_CUR) {
    input->position += offset;
  } else if (whence == SEEK_END) {
    if (input->size == UINT64_MAX) return static_cast<toff_t>(-1);
    input->position = input->size + offset;
  } else {
    input->position = offset;
  }
  return input->position;
}

toff_t input_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->size; }
int no_close(thandle_t) { return 0; }  // the source is its owner's
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's complaints end up in our own message; only whether memory ran
// out is kept, from the words libtiff uses for it (not "Requested memory
// size ... is greater than filesize", which is the file's fault).
int note_error(TIFF*, void* user_data, const char*, const char* format, va_list) {
  static const char* const memory_words[] = {"Out of memory", "Failed to allocate memory", "Not enough memory",
                                             "No space for", "Cannot allocate"};
  for (const char* words : memory_words) {
    if (std::strstr(format, words) != nullptr) static_cast<TiffInput*>(user_data)->short_of_memory = true;
  }
  return 1;
}
// libtiff reads on past a tag it could not read, and may then take the
// picture for another kind (a palette without its map as grey): the file
// is damaged.
int note_warning(TIFF*, void* user_data, const char*, const char* format, va_list) {
  if (std::strstr(format, "IO error") != nullptr) static_cast<TiffInput*>(user_data)->cut_short = true;
  return 1;
}

// libtiff failed: the source's failure, memory, or else the data.
Result read_failure(const TiffInput& input, const CodecOptions& options) {
  Status status = Status::format;
  if (input.source->failed) status = Status::io;
  else if (input.short_of_memory) status = Status::memory;
  return fail(status, READ_FAILURE, options.name);
}

TIFF* open_tiff(TiffInput* input, const char* name) {
  TIFFOpenOptions* options = tifflib.open_options_alloc();
  if (options == nullptr) return nullptr;
  tifflib.open_options_set_error_handler(options, note_error, input);
  tifflib.open_options_set_warning_handler(options, note_warning, input);
  TIFF* tiff = tifflib.client_open(name, "r", input, input_read, no_write, input_seek, no_close, input_size, no_map,
                                   no_unmap, options);
  tifflib.open_options_free(options);
  return tiff;
}

// One directory's tags, as far as the reader needs them.
struct Directory {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  bool tiled = false;
};

bool read_directory(TIFF* tiff, Directory* d) {
  if (tifflib.get_field(tiff, TIFFTAG_IMAGEWIDTH, &d->width) != 1 ||
      tifflib.get_field(tiff, TIFFTAG_IMAGELENGTH, &d->height) != 1)
    return false;
  tifflib.get_field(tiff, TIFFTAG_PHOTOMETRIC, &d->photometric);  // libtiff supplies one a file lacks
  const auto get = tifflib.get_field_defaulted;
  get(tiff, TIFFTAG_BITSPERSAMPLE, &d->bits);
  get(tiff, TIFFTAG_SAMPLESPERPIXEL, &d->samples);
  get(tiff, TIFFTAG_COMPRESSION, &d->compression);
  get(tiff, TIFFTAG_ORIENTATION, &d->orientation);
  d->tiled = tifflib.is_tiled(tiff) != 0;
  return true;
}

// A palette TIFF whose indices can be kept as they are stored.
bool keeps_indices(const Directory& d) {
  const bool index_depth = d.bits == 1 || d.bits == 2 || d.bits == 4 || d.bits == 8;
  return d.photometric == PHOTOMETRIC_PALETTE && index_depth && d.samples == 1 && !d.tiled &&
         d.orientation == ORIENTATION_TOPLEFT;
}

// What a reading holds while it runs.
struct Reading {
  const CodecOptions& options;
  TiffInput input;
  TIFF* tiff = nullptr;
  Directory directory;
  uint8_t* row = nullptr;      // one stored row
  uint8_t* indices = nullptr;  // a palette picture's, width x height
  Rgb palette[256] = {};
  FullColor full;
  DecodeReport report;

  Reading(ByteSource* source, const CodecOptions& o) : options(o), input{source, source_size(source)} {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    memory_give(options.memory, Pool::heap, row);
    memory_give(options.memory, Pool::block, indices);
    full_color_free(options.memory, &full);
    if (tiff != nullptr) tifflib.close(tiff);
  }
};

// Old writers stored the colour map's levels in 8 bits: no level of such a
// map reaches 256, as libtiff's own reader judges.
bool eight_bit_levels(const uint16_t* const levels[3], uint32_t entries) {
  for (uint32_t i = 0; i < entries; ++i)
    if (levels[0][i] >= 256 || levels[1][i] >= 256 || levels[2][i] >= 256) return false;
  return true;
}

Result read_palette(Reading* r) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (tifflib.get_field(r->tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return read_failure(r->input, r->options);
  const uint16_t* const levels[3] = {red, green, blue};
  const uint32_t entries = uint32_t{1} << r->directory.bits;
  const unsigned shift = eight_bit_levels(levels, entries) ? 0 : 8;
  for (uint32_t i = 0; i < entries; ++i)
    r->palette[i] = Rgb{static_cast<uint8_t>(red[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                        static_cast<uint8_t>(blue[i] >> shift)};
  return ok();
}

Result read_indices(Reading* r) {
  const Directory& d = r->directory;
  if (Result palette = read_palette(r); failed(palette)) return palette;
  const uint64_t row_bytes = tifflib.scanline_size(r->tiff);
  if (row_bytes < packed_row_bytes(d.width, d.bits) || row_bytes > SIZE_MAX) return read_failure(r->input, r->options);
  r->row = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::heap, static_cast<size_t>(row_bytes)));
  r->indices = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::block, size_t{d.width} * d.height));
  if (r->row == nullptr || r->indices == nullptr) return out_of_memory();
  for (uint32_t y = 0; y < d.height; ++y) {
    if (tifflib.read_scanline(r->tiff, r->row, y, 0) != 1) return read_failure(r->input, r->options);
    unpack_index_row(r->row, d.width, d.bits, r->indices + size_t{y} * d.width);
  }
  return ok();
}

// libtiff's RGBA has its alpha associated: a colour is already multiplied
// by its alpha, so the background goes under it by the alpha left over.
bool put_associated_on_background(FullColor* full, Rgb background) {
  const unsigned under[3] = {background.red, background.green, background.blue};
  bool transparent = false;
  uint8_t* p = full->pixels;
  const size_t pixels = size_t{full->width} * full->height;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned alpha = p[3];
    if (alpha == 255) continue;
    transparent = true;
    for (unsigned c = 0; c < 3; ++c) {
      const unsigned level = p[c] + (under[c] * (255 - alpha) + 127) / 255;
      p[c] = static_cast<uint8_t>(level > 255 ? 255 : level);
    }
    p[3] = 255;
  }
  return transparent;
}

// libtiff packs a pixel as a 32-bit word, red in the low byte: RGBA bytes
// where words are little-endian.
void words_to_bytes(FullColor* full) {
  if constexpr (std::endian::native == std::endian::big) {
    uint8_t* p = full->pixels;
    const size_t pixels = size_t{full->width} * full->height;
    for (size_t i = 0; i < pixels; ++i, p += 4) {
      uint32_t word;
      std::memcpy(&word, p, 4);
      for (unsigned c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(word >> (8 * c));
    }
  }
}

Result read_colors(Reading* r) {
  const Directory& d = r->directory;
  if (Result made = full_color_new(r->options.memory, d.width, d.height, &r->full); failed(made)) return made;
  // The block is the memory's, aligned as malloc aligns.
  auto* raster = reinterpret_cast<uint32_t*>(r->full.pixels);
  if (tifflib.read_rgba_image(r->tiff, d.width, d.height, raster, ORIENTATION_TOPLEFT, 1) != 1)
    return read_failure(r->input, r->options);
  words_to_bytes(&r->full);
  if (put_associated_on_background(&r->full, r->options.background)) r->report.transparent = true;
  return ok();
}

// Whether libtiff can give the directory as RGBA: its own check, then the
// setting up that finds a routine for the kind.
Result check_rgba(Reading* r) {
  char why[1024];
  TIFFRGBAImage rgba;
  if (tifflib.rgba_image_ok(r->tiff, why) != 1 || tifflib.rgba_image_begin(&rgba, r->tiff, 1, why) != 1) {
    if (r->input.short_of_memory) return out_of_memory();
    return not_read_here(r->options);
  }
  tifflib.rgba_image_end(&rgba);
  return ok();
}

// Opens the file, finds the directory asked for and checks what it holds
// before any pixel memory is taken.
Result open_directory(Reading* r) {
  r->tiff = open_tiff(&r->input, r->options.name);
  if (r->tiff == nullptr) return read_failure(r->input, r->options);
  const uint32_t frames = tifflib.number_of_directories(r->tiff);
  if (frames == 0) return read_failure(r->input, r->options);
  r->report.frames = frames;
  r->report.frame = r->options.frame;
  if (r->options.frame >= frames) return no_such_frame(r->options, frames);
  if (r->options.frame != 0 && tifflib.set_directory(r->tiff, r->options.frame) != 1)
    return read_failure(r->input, r->options);
  Directory& d = r->directory;
  if (r->input.cut_short || !read_directory(r->tiff, &d)) return read_failure(r->input, r->options);
  if (Result size = check_picture_size(r->options, d.width, d.height); failed(size)) return size;
  if (tifflib.is_codec_configured(d.compression) != 1) return not_read_here(r->options);
  return keeps_indices(d) ? ok() : check_rgba(r);
}

}  // namespace

int is_tif(const uint8_t start[16]) {
  // 42 in the file's byte order; 43 for BigTIFF.
  if (start[0] == 'I' && start[1] == 'I') return (start[2] == 42 || start[2] == 43) && start[3] == 0;
  if (start[0] == 'M' && start[1] == 'M') return start[2] == 0 && (start[3] == 42 || start[3] == 43);
  return 0;
}

Result from_tif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Result result = load_library(&tiff_library, "TIFF");
  if (failed(result)) return result;
  Reading r(source, options);
  result = open_directory(&r);
  if (failed(result)) return result;
  const Directory& d = r.directory;
  if (keeps_indices(d)) {
    result = read_indices(&r);
    if (failed(result)) return result;
    const IndexedPicture picture{r.indices, d.width, d.height, d.bits, r.palette, uint32_t{1} << d.bits};
    result = indexed_to_image(picture, options, image_slot, map_slot, &r.report);
  } else {
    result = read_colors(&r);
    if (failed(result)) return result;
    result = full_color_to_image(&r.full, options, image_slot, map_slot, &r.report);
  }
  if (!failed(result)) report_decoded(options, r.report);
  return result;
}
