// An RGB picture as a PNG in memory, for thumbnails. Its own table of the
// few libspng routines it calls, over the same library the reader and the
// writer open.
#include <cstdlib>

#include "png/png.h"
#include "png/png_library.h"

namespace {

struct RgbRoutines {
  decltype(&spng_ctx_new) ctx_new;
  decltype(&spng_ctx_free) ctx_free;
  decltype(&spng_set_ihdr) set_ihdr;
  decltype(&spng_set_option) set_option;
  decltype(&spng_encode_image) encode_image;
  decltype(&spng_get_png_buffer) get_png_buffer;
};

// Filled by load_library; one table for every caller, as the library is one.
RgbRoutines rgb_spng;
const LibrarySymbol rgb_symbols[] = {
    {"spng_ctx_new", library_slot(&rgb_spng.ctx_new)},
    {"spng_ctx_free", library_slot(&rgb_spng.ctx_free)},
    {"spng_set_ihdr", library_slot(&rgb_spng.set_ihdr)},
    {"spng_set_option", library_slot(&rgb_spng.set_option)},
    {"spng_encode_image", library_slot(&rgb_spng.encode_image)},
    {"spng_get_png_buffer", library_slot(&rgb_spng.get_png_buffer)},
};
LazyLibrary rgb_library{PNG_LIBRARY_SONAME, rgb_symbols, sizeof rgb_symbols / sizeof rgb_symbols[0]};

inline constexpr uint32_t RGB_BYTES = 3;
// libspng's own bound on a side (the format's is 2^31 - 1).
inline constexpr uint32_t SIDE_MAX = 0x7FFFFFFF;

// Level 1 without filters: a thumbnail is written once and read once, and
// the flat fills of a drawing compress well enough at once (a 256 x 192
// thumbnail of the sample's house in 0.23 ms to 4 KB; the sub filter took
// twice as long for 5 KB, no compression 0.27 ms for 148 KB).
bool set_up(spng_ctx* ctx, uint32_t width, uint32_t height) {
  spng_ihdr header = {};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  return rgb_spng.set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 && rgb_spng.set_ihdr(ctx, &header) == 0 &&
         rgb_spng.set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1) == 0 &&
         rgb_spng.set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE) == 0;
}

}  // namespace

Result rgb_to_png(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t** png, size_t* png_bytes) {
  *png = nullptr;
  *png_bytes = 0;
  const uint64_t bytes = uint64_t{width} * height * RGB_BYTES;
  if (width == 0 || height == 0 || width > SIDE_MAX || height > SIDE_MAX || bytes > SIZE_MAX) {
    return fail("cannot write a picture of %u x %u pixels as PNG.\n", unsigned{width}, unsigned{height});
  }
  Result loaded = load_library(&rgb_library, "PNG");
  if (failed(loaded)) return loaded;
  spng_ctx* ctx = rgb_spng.ctx_new(SPNG_CTX_ENCODER);
  int status = ctx == nullptr || !set_up(ctx, width, height) ? SPNG_EINTERNAL : 0;
  if (status == 0) status = rgb_spng.encode_image(ctx, rgb, static_cast<size_t>(bytes), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  // The buffer is the caller's from here, from the context's allocator (malloc).
  if (status == 0) *png = static_cast<uint8_t*>(rgb_spng.get_png_buffer(ctx, png_bytes, &status));
  if (ctx != nullptr) rgb_spng.ctx_free(ctx);
  if (*png == nullptr || status != 0) {
    std::free(*png);
    *png = nullptr;
    *png_bytes = 0;
    return fail("could not encode the picture as PNG.\n");
  }
  return ok();
}
