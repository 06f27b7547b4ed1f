// Writing an image as a GIF of one frame over our stream: giflib writes the
// file's records, our own encoder the compressed pixels.

#include "dos/dos.h"
#include "gif/gif.h"
#include "gif/gif_library.h"
#include "gif/gif_internal.h"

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

// What a frame takes from the heap and where its compressed pixels go. It is
// made before the output exists, so that a refusal leaves no file.
struct Frame {
  uint8_t* row;
  LzwEncoder* encoder;
  GifFileType* gif;  // set only while giflib waits for the pixels
  bool started;      // giflib takes the first sub-block apart from the rest
};

bool put_block(void* context, const uint8_t* block) {
  Frame* frame = static_cast<Frame*>(context);
  if (frame->gif == nullptr) return false;
  if (frame->started) return giflib.egif_put_code_next(frame->gif, block) == GIF_OK;
  frame->started = true;
  return giflib.egif_put_code(frame->gif, 0, block) == GIF_OK;
}

bool put_pixels(GifFileType* gif, const Image* image, Frame* frame) {
  frame->gif = gif;
  for (uint32_t y = 0; y < image->height; ++y) {
    print_progress(y, image->height);
    image_get_index_row(image, static_cast<uint16_t>(y), frame->row);
    if (!lzw_add_row(frame->encoder, frame->row, image->width)) return false;
  }
  LzwEncoder* encoder = frame->encoder;
  frame->encoder = nullptr;
  return lzw_finish(encoder) && giflib.egif_put_code_next(gif, nullptr) == GIF_OK;
}

// The image record giflib writes ends with the minimum code size, its table's
// bits but at least 2: the size to_gif begins the encoder with.
bool put_frame(GifFileType* gif, const Image* image, const ColorMap* map, unsigned bits, Frame* frame) {
  GifColorType colors[256];
  const unsigned entries = 1u << bits;
  fill_table(map, entries, colors);
  const ColorMapObject table = {static_cast<int>(entries), static_cast<int>(bits), false, colors};
  const int width = image->width, height = image->height;
  if (giflib.egif_put_screen_desc(gif, width, height, COLOR_RESOLUTION, 0, &table) != GIF_OK) return false;
  if (giflib.egif_put_image_desc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) return false;
  const bool written = put_pixels(gif, image, frame);
  frame->gif = nullptr;
  return written;
}

// The whole file through giflib, which is given back on every path.
bool write_gif(Output* output, const Image* image, const ColorMap* map, unsigned bits, Frame* frame) {
  int error = 0;
  GifFileType* gif = giflib.egif_open(output, write_bytes, &error);
  if (gif == nullptr) return false;
  const bool framed = put_frame(gif, image, map, bits, frame);
  const bool closed = giflib.egif_close_file(gif, &error) == GIF_OK;
  return framed && closed && !output->failed;
}

// An encoder left over from a failure is ended without output.
void free_frame(Frame* frame) {
  heap_free(frame->row);
  if (frame->encoder != nullptr) lzw_finish(frame->encoder);
}

}  // namespace

Result to_gif(const Image* image, const ColorMap* map, const char* path) {
  const unsigned bits = image_index_bits(image);
  if (bits == 0) return fail("unknown image format\n");
  if (image->width == 0 || image->height == 0) {
    return fail("cannot write a picture of %u x %u pixels as GIF.\n", static_cast<unsigned>(image->width),
                static_cast<unsigned>(image->height));
  }
  Result loaded = load_gif_library();
  if (failed(loaded)) return loaded;
  Frame frame = {static_cast<uint8_t*>(heap_alloc(image->width)), nullptr, nullptr, false};
  if (frame.row == nullptr) return fail("not enough memory for GIF line buffer.\n");
  frame.encoder = lzw_begin(bits < 2 ? 2 : bits, put_block, &frame);
  if (frame.encoder == nullptr) {
    free_frame(&frame);
    return fail("not enough memory for GIF code table.\n");
  }
  Stream* stream = open_stream(path, "wb");
  if (stream == nullptr) {
    free_frame(&frame);
    return fail("could not open output file %s.\n", path);
  }
  dos_register_output(path);
  Output output = {stream, false};
  const bool written = write_gif(&output, image, map, bits, &frame);
  free_frame(&frame);
  // The last bytes reach the disk only at the close: a failure there counts.
  const bool closed = stream_close(stream) == 0;
  if (!written || !closed) return fail(WRITE_FAILURE, path);
  return commit_output(path, WRITE_FAILURE);
}
