// Writing an image as a GIF of one frame, giflib's encoder over our stream.
#include <gif_lib.h>

#include "dos/dos.h"
#include "gif/gif.h"

namespace {

constexpr char WRITE_FAILURE[] = "could not write GIF file %s.\n";
constexpr int COLOR_RESOLUTION = 8;  // bits of each level in the table

// The first failed write fails the output, whether or not giflib checks
// the count it is given back.
struct Output {
  Stream* stream;
  bool failed;
};

int write_bytes(GifFileType* gif, const GifByteType* bytes, int count) {
  Output* output = static_cast<Output*>(gif->UserData);
  if (output->failed || count < 0) return 0;
  const size_t wanted = static_cast<size_t>(count);
  if (wanted > 0 && stream_write(bytes, 1, wanted, output->stream) != wanted) {
    output->failed = true;
    return 0;
  }
  return count;
}

// Entry k of the table is triple k of the map, whatever the map's first index.
void fill_table(const ColorMap* map, unsigned entries, GifColorType* colors) {
  for (unsigned k = 0; k < entries; ++k) {
    colors[k] = {0, 0, 0};
    if (map == nullptr || k >= map->count) continue;
    const uint8_t* triple = map->entries + 3 * k;
    colors[k] = {level_to_8bit(triple[0]), level_to_8bit(triple[1]), level_to_8bit(triple[2])};
  }
}

bool put_frame(GifFileType* gif, const Image* image, const ColorMap* map, unsigned bits, uint8_t* row) {
  GifColorType colors[256];
  const unsigned entries = 1u << bits;
  fill_table(map, entries, colors);
  const ColorMapObject table = {static_cast<int>(entries), static_cast<int>(bits), false, colors};
  const int width = image->width, height = image->height;
  if (EGifPutScreenDesc(gif, width, height, COLOR_RESOLUTION, 0, &table) != GIF_OK) return false;
  if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) return false;
  for (uint32_t y = 0; y < image->height; ++y) {
    print_progress(y, image->height);
    image_get_index_row(image, static_cast<uint16_t>(y), row);
    if (EGifPutLine(gif, row, width) != GIF_OK) return false;
  }
  return true;
}

// The whole file through giflib; the encoder is given back on every path.
bool write_gif(Output* output, const Image* image, const ColorMap* map, unsigned bits, uint8_t* row) {
  int error = 0;
  GifFileType* gif = EGifOpen(output, write_bytes, &error);
  if (gif == nullptr) return false;
  const bool framed = put_frame(gif, image, map, bits, row);
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  return framed && closed && !output->failed;
}

}  // namespace

Result to_gif(const Image* image, const ColorMap* map, const char* path) {
  const unsigned bits = image_index_bits(image);
  if (bits == 0) return fail("unknown image format\n");
  if (image->width == 0 || image->height == 0) {
    return fail("cannot write a picture of %u x %u pixels as GIF.\n", static_cast<unsigned>(image->width),
                static_cast<unsigned>(image->height));
  }
  // Taken before the output exists, so that a refusal leaves no file.
  uint8_t* row = static_cast<uint8_t*>(heap_alloc(image->width));
  if (row == nullptr) return fail("not enough memory for GIF line buffer.\n");
  Stream* stream = open_stream(path, "wb");
  if (stream == nullptr) {
    heap_free(row);
    return fail("could not open output file %s.\n", path);
  }
  dos_remove_at_exit(path);
  Output output = {stream, false};
  const bool written = write_gif(&output, image, map, bits, row);
  heap_free(row);
  // The last bytes reach the disk only at the close: a failure there counts.
  const bool closed = stream_close(stream) == 0;
  if (!written || !closed) return fail(WRITE_FAILURE, path);
  return commit_output(path, WRITE_FAILURE);
}
