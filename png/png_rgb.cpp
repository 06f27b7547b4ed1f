// An RGB picture as a PNG, for thumbnails, whose averaged pixels no palette holds.
#include "png/png.h"
#include "png/png_library.h"

namespace {

constexpr uint32_t RGB_BYTES = 3;
const char WRITE_FAILURE[] = "could not write PNG file %s.\n";

int write_to_sink(spng_ctx*, void* user, void* bytes, size_t length) {
  return sink_write(static_cast<ByteSink*>(user), bytes, length) ? 0 : SPNG_IO_ERROR;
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

// A thumbnail is written once and read once. Without filters, level 1
// deflates flat fills at once (a 256 x 192 thumbnail of the sample's house
// in 0.23 ms to 4 KB; the sub filter took twice as long for 5 KB); where
// most pixels change, deflate took most of the whole run for a third off
// the size (the benchmark's drawing, noise every eighth row: 1.1 ms for
// 46 KB), and the data is stored instead (0.3 ms, 148 KB).
int set_up(spng_ctx* ctx, const uint8_t* rgb, uint32_t width, uint32_t height, ByteSink* sink) {
  spng_ihdr header = {};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int status = spng.set_png_stream(ctx, write_to_sink, sink);
  if (status == 0) status = spng.set_ihdr(ctx, &header);
  const int level = mostly_flat(rgb, width, height) ? 1 : 0;
  if (status == 0) status = spng.set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  if (status == 0) status = spng.set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  return status;
}

}  // namespace

Result rgb_to_png(const uint8_t* rgb, uint32_t width, uint32_t height, ByteSink* sink, const CodecOptions& options) {
  const uint64_t bytes = uint64_t{width} * height * RGB_BYTES;
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as PNG.\n", unsigned{width},
                unsigned{height});
  if (Result loaded = load_library(&png_library, "PNG"); failed(loaded)) return loaded;
  spng_ctx* ctx = spng.ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) return fail(Status::memory, WRITE_FAILURE, options.name);
  int status = set_up(ctx, rgb, width, height, sink);
  if (status == 0) status = spng.encode_image(ctx, rgb, static_cast<size_t>(bytes), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng.ctx_free(ctx);
  if (status == SPNG_EMEM) return fail(Status::memory, WRITE_FAILURE, options.name);
  if (status != 0) return fail(sink_status(sink, Status::io), WRITE_FAILURE, options.name);
  return ok();
}
