// Reading a WebP: libwebp decodes from bytes in memory, so the file is read
// whole first; a still picture is decoded straight into RGBA, an animated
// one frame by frame up to the one asked for (each frame is drawn over the
// ones before it).
#include <algorithm>
#include <cstring>

#include "colors/colors.h"
#include "webp/webp.h"
#include "webp/webp_internal.h"
#include "webp/webp_library.h"

namespace {

const char* const read_failure = "could not read WebP file %s.\n";

Result out_of_memory() { return fail(Status::memory, "out of memory.\n"); }
Result damaged(const CodecOptions& options) { return fail(Status::format, read_failure, options.name); }

Result status_failure(VP8StatusCode status, const CodecOptions& options) {
  if (status == VP8_STATUS_OUT_OF_MEMORY) return out_of_memory();
  return damaged(options);
}

Result decode_still(const WebpBytes& file, const CodecOptions& options, FullColor* full) {
  if (options.frame != 0) return no_such_frame(options, 1);
  const size_t bytes = size_t{full->width} * full->height * 4;
  if (libwebp.decode_rgba_into(file.data, file.size, full->pixels, bytes, static_cast<int>(full->width * 4)) == nullptr)
    return damaged(options);
  return ok();
}

struct Animation {
  WebPAnimDecoder* decoder = nullptr;
  Animation() = default;
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;
  ~Animation() {
    if (decoder != nullptr) libwebpdemux.decoder_delete(decoder);
  }
};

Result decode_frame(const WebpBytes& file, const CodecOptions& options, FullColor* full, DecodeReport* report) {
  Result result = load_webp_demux_library();
  if (failed(result)) return result;
  WebPAnimDecoderOptions settings;
  if (!libwebpdemux.options_init(&settings, WEBP_DEMUX_ABI_VERSION)) return damaged(options);
  settings.color_mode = MODE_RGBA;
  settings.use_threads = 0;
  const WebPData data = {file.data, file.size};
  Animation animation;
  animation.decoder = libwebpdemux.decoder_new(&data, &settings, WEBP_DEMUX_ABI_VERSION);
  WebPAnimInfo info;
  if (animation.decoder == nullptr || !libwebpdemux.get_info(animation.decoder, &info) ||
      info.canvas_width != full->width || info.canvas_height != full->height || info.frame_count == 0)
    return damaged(options);
  report->frames = info.frame_count;
  report->frame = options.frame;
  if (options.frame >= info.frame_count) return no_such_frame(options, info.frame_count);
  uint8_t* canvas = nullptr;
  for (uint32_t i = 0; i <= options.frame; ++i) {
    int timestamp = 0;
    if (!libwebpdemux.get_next(animation.decoder, &canvas, &timestamp)) return damaged(options);
  }
  std::memcpy(full->pixels, canvas, size_t{full->width} * full->height * 4);
  return ok();
}

}  // namespace

int is_webp(const uint8_t* start) {
  return std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0;
}

void free_whole(const Memory* memory, WebpBytes* file) {
  memory_give(memory, Pool::heap, file->data);
  *file = WebpBytes{};
}

// A RIFF file counts its bytes after the first 8; what follows them is not
// the picture's, so a file that claims little is read no further.
constexpr size_t RIFF_AT_SIZE = 4;
constexpr size_t RIFF_HEADER_BYTES = 8;
constexpr size_t FIRST_READ_BYTES = size_t{1} << 20;

Result read_whole(ByteSource* source, const CodecOptions& options, WebpBytes* file) {
  const Memory* memory = options.memory;
  *file = WebpBytes{};
  uint8_t riff[RIFF_HEADER_BYTES];
  if (source_read(source, riff, sizeof riff) != sizeof riff)
    return fail(source->failed ? Status::io : Status::format, read_failure, options.name);
  // Where a size_t is 32 bits a count past it is held to it: the reading
  // stops at the file's end, and a file that short is damaged, not too large.
  const uint64_t counted = uint64_t{get_le32(riff + RIFF_AT_SIZE)} + RIFF_HEADER_BYTES;
  const size_t total = counted > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(counted);
  // Grown by doubling, never past the count: a header that claims more
  // than the file holds costs no more than the file.
  size_t capacity = 0;
  for (;;) {
    const size_t wanted = capacity == 0 ? std::min<size_t>(total, FIRST_READ_BYTES)
                                        : std::min<size_t>(total, capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2);
    auto* grown = static_cast<uint8_t*>(memory_resize(memory, Pool::heap, file->data, file->size, wanted));
    if (grown == nullptr) {
      free_whole(memory, file);
      return out_of_memory();
    }
    file->data = grown;
    capacity = wanted;
    if (file->size == 0) {
      std::memcpy(file->data, riff, sizeof riff);
      file->size = sizeof riff;
    }
    const size_t got = source_read(source, file->data + file->size, capacity - file->size);
    file->size += got;
    if (file->size < capacity || capacity == total) break;
  }
  if (source->failed) {
    free_whole(memory, file);
    return fail(Status::io, read_failure, options.name);
  }
  return ok();
}

Result read_webp_pixels(const WebpBytes& file, const CodecOptions& options, FullColor* full, DecodeReport* report) {
  *full = FullColor{};
  Result result = load_webp_library();
  if (failed(result)) return result;
  WebPBitstreamFeatures features;
  const VP8StatusCode status = libwebp.get_features(file.data, file.size, &features, WEBP_DECODER_ABI_VERSION);
  if (status != VP8_STATUS_OK) return status_failure(status, options);
  result = check_picture_size(options, static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height));
  if (failed(result)) return result;
  result = full_color_new(options.memory, static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height), full);
  if (failed(result)) return result;
  result = features.has_animation ? decode_frame(file, options, full, report) : decode_still(file, options, full);
  if (failed(result)) full_color_free(options.memory, full);
  return result;
}

Result from_webp(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  WebpBytes file;
  Result result = read_whole(source, options, &file);
  FullColor full;
  DecodeReport report;
  if (!failed(result)) result = read_webp_pixels(file, options, &full, &report);
  free_whole(options.memory, &file);
  if (failed(result)) return result;
  result = full_color_to_image(&full, options, image_slot, map_slot, &report);
  full_color_free(options.memory, &full);
  if (!failed(result)) report_decoded(options, report);
  return result;
}
