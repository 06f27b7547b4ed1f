// Writing rows as a GIF of one frame into a sink: giflib writes the file's
// records, our own encoder the compressed pixels.

#include "gif/gif.h"
#include "gif/gif_internal.h"
#include "gif/gif_library.h"

namespace {

constexpr char WRITE_FAILURE[] = "could not write GIF file %s.\n";
constexpr int COLOR_RESOLUTION = 8;  // bits of each level in the table

// The first failed write fails the output, whether or not giflib checks
// the count it is given back; once the write has stopped nothing more goes out.
struct Output {
  ByteSink* sink;
  bool stopped;
};

int write_bytes(GifFileType* gif, const GifByteType* bytes, int count) {
  Output* output = static_cast<Output*>(gif->UserData);
  if (output->stopped || count < 0) return 0;
  if (!sink_write(output->sink, bytes, static_cast<size_t>(count))) {
    output->stopped = true;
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

// What a frame takes from memory and where its compressed pixels go. It is
// made before the first byte, so that a refusal writes nothing.
struct Frame {
  const ImageRows* rows;
  const CodecOptions* options;
  uint8_t* row;      // a row as indices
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

// A failure of giflib's: memory it could not have, or the sink's.
Result write_failure(const GifFileType* gif, const Output& output, const CodecOptions& options) {
  if (gif != nullptr && gif->Error == E_GIF_ERR_NOT_ENOUGH_MEM) return fail(Status::memory, WRITE_FAILURE, options.name);
  return fail(sink_status(output.sink, Status::io), WRITE_FAILURE, options.name);
}

// Rows of an interlaced frame go in four passes; each pass goes over the
// rows in order and codes those of its own.
struct Pass {
  uint32_t first, step;
};
constexpr Pass interlaced_passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr Pass sequential_pass[] = {{0, 1}};

Result put_pixels(GifFileType* gif, const Output& output, Frame* frame, bool interlaced) {
  const ImageRows& rows = *frame->rows;
  const Image* shape = rows.shape;
  frame->gif = gif;
  const Pass* passes = interlaced ? interlaced_passes : sequential_pass;
  const size_t pass_count = interlaced ? 4 : 1;
  uint32_t coded = 0;
  for (size_t p = 0; p < pass_count; ++p) {
    if (p > 0 && !rows.rewind(rows.source)) return fail(Status::io, "could not read line %u.\n", 0u);
    for (uint32_t y = 0; y < shape->height; ++y) {
      const uint8_t* planes[ROWS_PLANES_MAX] = {};
      if (!rows.row(rows.source, y, planes)) return fail(Status::io, "could not read line %u.\n", y);
      if (y < passes[p].first || (y - passes[p].first) % passes[p].step != 0) continue;
      Result progress = report_progress(*frame->options, coded++, shape->height);
      if (failed(progress)) return progress;
      // A row of the byte layout is its own indices.
      const uint8_t* indices = planes[0];
      if (shape->depth != 8) {
        row_indices(shape, planes, frame->row);
        indices = frame->row;
      }
      if (!lzw_add_row(frame->encoder, indices, shape->width)) return write_failure(gif, output, *frame->options);
    }
  }
  LzwEncoder* encoder = frame->encoder;
  frame->encoder = nullptr;
  if (!lzw_finish(encoder) || giflib.egif_put_code_next(gif, nullptr) != GIF_OK)
    return write_failure(gif, output, *frame->options);
  return ok();
}

// The image record giflib writes ends with the minimum code size, its table's
// bits but at least 2: the size to_gif begins the encoder with.
Result put_frame(GifFileType* gif, const Output& output, const ColorMap* map, unsigned bits, Frame* frame) {
  GifColorType colors[256];
  const unsigned entries = 1u << bits;
  fill_table(map, entries, colors);
  const ColorMapObject table = {static_cast<int>(entries), static_cast<int>(bits), false, colors};
  const int width = frame->rows->shape->width, height = frame->rows->shape->height;
  // Interlaced, as viewers show a picture coming in, and smaller for a
  // drawing with noise every few rows: its passes keep like rows together.
  // A source that gives its rows only once gets them in order.
  const bool interlaced = frame->rows->rewind != nullptr && height > 1;
  if (giflib.egif_put_screen_desc(gif, width, height, COLOR_RESOLUTION, 0, &table) != GIF_OK ||
      giflib.egif_put_image_desc(gif, 0, 0, width, height, interlaced, nullptr) != GIF_OK)
    return write_failure(gif, output, *frame->options);
  Result written = put_pixels(gif, output, frame, interlaced);
  frame->gif = nullptr;
  return written;
}

// The whole file through giflib, which is given back on every path.
Result write_gif(Output* output, const ColorMap* map, unsigned bits, Frame* frame) {
  int error = 0;
  GifFileType* gif = giflib.egif_open(output, write_bytes, &error);
  if (gif == nullptr) {
    if (error == E_GIF_ERR_NOT_ENOUGH_MEM) return fail(Status::memory, WRITE_FAILURE, frame->options->name);
    return write_failure(nullptr, *output, *frame->options);
  }
  Result framed = put_frame(gif, *output, map, bits, frame);
  // A stopped write ends without its trailer.
  if (failed(framed)) output->stopped = true;
  const bool closed = giflib.egif_close_file(gif, &error) == GIF_OK;
  if (failed(framed)) return framed;
  if (!closed || output->stopped) {
    if (error == E_GIF_ERR_NOT_ENOUGH_MEM) return fail(Status::memory, WRITE_FAILURE, frame->options->name);
    return write_failure(nullptr, *output, *frame->options);
  }
  return ok();
}

// An encoder left over from a failure is ended without output.
void free_frame(Frame* frame) {
  memory_give(frame->options->memory, Pool::heap, frame->row);
  if (frame->encoder != nullptr) lzw_finish(frame->encoder);
}

}  // namespace

Result to_gif(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options) {
  const Image* shape = rows.shape;
  const unsigned bits = image_index_bits(shape);
  if (bits == 0) return fail(Status::unsupported, "unknown image format\n");
  if (shape->width == 0 || shape->height == 0) {
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as GIF.\n",
                static_cast<unsigned>(shape->width), static_cast<unsigned>(shape->height));
  }
  Result loaded = load_library(&gif_library, "GIF");
  if (failed(loaded)) return loaded;
  Frame frame = {&rows, &options, nullptr, nullptr, nullptr, false};
  frame.row = static_cast<uint8_t*>(memory_take(options.memory, Pool::heap, shape->width));
  if (frame.row == nullptr) return fail(Status::memory, "not enough memory for GIF line buffer.\n");
  frame.encoder = lzw_begin(options.memory, bits < 2 ? 2 : bits, put_block, &frame);
  if (frame.encoder == nullptr) {
    free_frame(&frame);
    return fail(Status::memory, "not enough memory for GIF code table.\n");
  }
  Output output = {sink, false};
  Result written = write_gif(&output, map, bits, &frame);
  free_frame(&frame);
  return written;
}
