// Writing an image as a palette PNG, row by row through the platform streams.
#include <zlib.h>

#include "png/png.h"
#include "png/png_library.h"

namespace {

const char* const write_failure = "could not write PNG file %s.\n";

int write_to_stream(spng_ctx*, void* user, void* bytes, size_t length) {
  Stream* stream = static_cast<Stream*>(user);
  return stream_write(bytes, 1, length, stream) == length ? 0 : SPNG_IO_ERROR;
}

// Entries past the map are black; map entries past the palette are ignored.
void fill_palette(const ColorMap* map, uint32_t entries, spng_plte* palette) {
  palette->n_entries = entries;
  for (uint32_t i = 0; i < entries; ++i) {
    const bool held = map != nullptr && i < map->count;
    const uint8_t* levels = held ? map->entries + 3 * i : nullptr;
    palette->entries[i].red = held ? level_to_8bit(levels[0]) : 0;
    palette->entries[i].green = held ? level_to_8bit(levels[1]) : 0;
    palette->entries[i].blue = held ? level_to_8bit(levels[2]) : 0;
    palette->entries[i].alpha = 255;
  }
}

// Flat fills dominate paint-program pictures: unfiltered rows and run-only
// matching compress them about as well as the default and several times faster.
bool set_up(spng_ctx* ctx, const Image* image, const ColorMap* map, unsigned bits, Stream* stream) {
  spng_ihdr header = {};
  header.width = image->width;
  header.height = image->height;
  header.bit_depth = static_cast<uint8_t>(bits);
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette = {};
  fill_palette(map, 1u << bits, &palette);
  return spng.set_png_stream(ctx, write_to_stream, stream) == 0 && spng.set_ihdr(ctx, &header) == 0 &&
         spng.set_plte(ctx, &palette) == 0 &&
         spng.set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1) == 0 &&
         spng.set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE) == 0 &&
         spng.set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE) == 0 &&
         spng.encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
}

// The last row gives SPNG_EOI once the file is finished.
bool write_rows(spng_ctx* ctx, const Image* image, unsigned bits, uint8_t* indices, uint8_t* packed) {
  const uint32_t height = image->height;
  const size_t row_bytes = packed_row_bytes(image->width, bits);
  for (uint32_t y = 0; y < height; ++y) {
    print_progress(y, height);
    image_get_index_row(image, static_cast<uint16_t>(y), indices);
    pack_index_row(indices, image->width, bits, packed);
    const int status = spng.encode_row(ctx, packed, row_bytes);
    if (status != 0 && !(status == SPNG_EOI && y + 1 == height)) return false;
  }
  return true;
}

bool encode(const Image* image, const ColorMap* map, unsigned bits, Stream* stream) {
  spng_ctx* ctx = spng.ctx_new(SPNG_CTX_ENCODER);
  uint8_t* indices = static_cast<uint8_t*>(heap_alloc(image->width));
  uint8_t* packed = static_cast<uint8_t*>(heap_alloc(packed_row_bytes(image->width, bits)));
  const bool written = ctx != nullptr && indices != nullptr && packed != nullptr &&
                       set_up(ctx, image, map, bits, stream) && write_rows(ctx, image, bits, indices, packed);
  heap_free(packed);
  heap_free(indices);
  spng.ctx_free(ctx);
  return written;
}

}  // namespace

Result to_png(const Image* image, const ColorMap* map, const char* path) {
  const unsigned bits = image_index_bits(image);
  if (bits == 0) return fail("unknown image format\n");
  if (image->width == 0 || image->height == 0) {
    return fail("cannot write a picture of %u x %u pixels as PNG.\n", unsigned{image->width},
                unsigned{image->height});
  }
  Result loaded = load_png_library();
  if (failed(loaded)) return loaded;
  Stream* stream = open_stream(path, "wb");
  if (stream == nullptr) return fail("could not open output file %s.\n", path);
  // Until it is committed, a failure or an interrupted run takes the file away.
  dos_register_output(path);
  const bool written = encode(image, map, bits, stream);
  // The last bytes reach the disk only at the close.
  if (stream_close(stream) != 0 || !written) return fail(write_failure, path);
  return commit_output(path, write_failure);
}
