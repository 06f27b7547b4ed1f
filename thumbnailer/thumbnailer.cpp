// A picture decoded by the library, its indices scaled, the RGB as PNG.
#include "thumbnailer/thumbnailer.h"

#include "capi/capi_internal.h"
#include "image/image.h"
#include "png/png.h"
#include "thumbnail/thumbnail.h"

namespace {

constexpr uint32_t RGB_BYTES = 3;
constexpr uint32_t MOST_ENTRIES = 256;

// What a thumbnail holds while it is made; each path out gives it all back.
struct Work {
  const Memory* memory;
  vmc_picture* picture = nullptr;
  uint8_t* indices = nullptr;  // null while the picture's own pixels are its indices
  uint8_t* rgb = nullptr;
  void* scratch = nullptr;
};

// The picture and its indices go first, so that the PNG's memory can be theirs.
void release_picture(Work* work) {
  vmc_picture_free(work->picture);
  memory_give(work->memory, Pool::heap, work->indices);
  memory_give(work->memory, Pool::heap, work->scratch);
  work->picture = nullptr;
  work->indices = nullptr;
  work->scratch = nullptr;
}

uint8_t* take(const Memory* memory, uint64_t bytes) {
  if (bytes > SIZE_MAX) return nullptr;
  return static_cast<uint8_t*>(memory_take(memory, Pool::heap, static_cast<size_t>(bytes)));
}

Result decode(const uint8_t* data, size_t size, const CodecOptions& options, Work* work) {
  vmc_options decoding;
  vmc_options_init(&decoding);
  decoding.max_pixels = options.max_pixels;
  decoding.name = options.name;
  return vmc_decode_result(options.memory, data, size, &decoding, &work->picture);
}

// One index a byte, rows one after another: an 8-bit image's pixel memory
// as it is when its rows have no padding, else a copy.
Result indices_of(const Image* image, const char* name, Work* work, const uint8_t** indices) {
  if (image_index_bits(image) == 0)
    return fail(Status::unsupported, "%s has a layout no display shows; it has no thumbnail.\n", name);
  if (image->planes == 1 && image->depth == 8 && image->stride == image->width) {
    *indices = image->pixels;
    return ok();
  }
  work->indices = take(work->memory, uint64_t{image->width} * image->height);
  if (work->indices == nullptr) return fail(Status::memory, "out of memory.\n");
  for (uint16_t y = 0; y < image->height; ++y) image_get_index_row(image, y, work->indices + uint64_t{y} * image->width);
  *indices = work->indices;
  return ok();
}

Result scale(const ThumbnailSize& fit, const char* name, Work* work) {
  const Image* image = vmc_picture_image(work->picture);
  const uint8_t* indices = nullptr;
  if (Result got = indices_of(image, name, work, &indices); failed(got)) return got;
  uint8_t palette[RGB_BYTES * MOST_ENTRIES];
  const uint32_t entries = vmc_palette(work->picture, palette);
  const uint64_t rgb_bytes = uint64_t{fit.width} * fit.height * RGB_BYTES;
  const size_t scratch_bytes = thumbnail_work_bytes(fit.width);
  work->rgb = take(work->memory, rgb_bytes);
  work->scratch = take(work->memory, scratch_bytes);
  if (work->rgb == nullptr || work->scratch == nullptr) return fail(Status::memory, "out of memory.\n");
  const ThumbnailPicture picture = {image->width, image->height, indices, size_t{image->width} * image->height,
                                    palette, entries};
  if (!thumbnail_render(&picture, fit.width, fit.height, work->rgb, rgb_bytes, work->scratch, scratch_bytes))
    return fail(Status::argument, "the picture cannot be scaled to %u x %u.\n", fit.width, fit.height);
  return ok();
}

}  // namespace

Result make_thumbnail(const uint8_t* data, size_t size, uint32_t box, const CodecOptions& options, MemorySink* png) {
  if (box == 0 || box > THUMBNAIL_SIZE_MAX)
    return fail(Status::argument, "a thumbnail is 1 to %u pixels square, not %u.\n", THUMBNAIL_SIZE_MAX, box);
  Work work{options.memory};
  Result result = decode(data, size, options, &work);
  ThumbnailSize fit{};
  if (!failed(result) && !thumbnail_size(vmc_width(work.picture), vmc_height(work.picture), box, &fit))
    result = fail(Status::unsupported, "%s: a picture of %u x %u pixels has no thumbnail.\n", options.name,
                  vmc_width(work.picture), vmc_height(work.picture));
  if (!failed(result)) result = scale(fit, options.name, &work);
  release_picture(&work);
  if (!failed(result)) result = rgb_to_png(work.rgb, fit.width, fit.height, &png->sink, options);
  memory_give(work.memory, Pool::heap, work.rgb);
  return result;
}
