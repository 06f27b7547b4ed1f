// Writing rows as a palette PNG, one at a time through libspng into the sink.
#include <zlib.h>

#include "png/png.h"
#include "png/png_library.h"

namespace {

const char WRITE_FAILURE[] = "could not write PNG file %s.\n";

// A nonzero return makes libspng stop and hand the code back from the call that was encoding, so a
// sink failure reaches set_up or write_rows as a status.
int write_to_sink(spng_ctx*, void* user, void* bytes, size_t length) {
  return sink_write(static_cast<ByteSink*>(user), bytes, length) ? 0 : SPNG_IO_ERROR;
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

// rows, sink and options are borrowed from the caller. ctx and the two buffers are filled by
// encode and released by to_png, so encode can return at any step without cleaning up.
struct Encoding {
  const ImageRows* rows;
  ByteSink* sink;
  const CodecOptions* options;
  unsigned bits;
  spng_ctx* ctx = nullptr;
  uint8_t* indices = nullptr;  // the layouts of fewer bits: a row as indices,
  uint8_t* packed = nullptr;   // and packed as the file holds it
};

Result encode_failure(const Encoding& e, int status) {
  if (status == SPNG_EMEM) return fail(Status::memory, WRITE_FAILURE, e.options->name);
  return fail(sink_status(e.sink, Status::io), WRITE_FAILURE, e.options->name);
}

// Flat fills dominate paint-program pictures: unfiltered rows and run-only
// matching compress them about as well as the default and several times faster.
int set_up(const Encoding& e, const ColorMap* map) {
  spng_ihdr header = {};
  header.width = e.rows->shape->width;
  header.height = e.rows->shape->height;
  header.bit_depth = static_cast<uint8_t>(e.bits);
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette = {};
  // One entry for each index a row can hold: 4 bits give 16, 8 bits give 256. A map of 10 colours
  // at 4 bits leaves entries 10 to 15 black.
  fill_palette(map, 1u << e.bits, &palette);
  int status = spng.set_png_stream(e.ctx, write_to_sink, e.sink);
  if (status == 0) status = spng.set_ihdr(e.ctx, &header);
  if (status == 0) status = spng.set_plte(e.ctx, &palette);
  if (status == 0) status = spng.set_option(e.ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (status == 0) status = spng.set_option(e.ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  if (status == 0) status = spng.set_option(e.ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  // No image is passed, since write_rows supplies the rows one by one through encode_row.
  // SPNG_FMT_PNG means that they arrive in the file's own bit depth, and the finalize flag has
  // libspng end the file after the last row.
  if (status == 0)
    status = spng.encode_image(e.ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  return status;
}

// The last row gives SPNG_EOI once the file is finished.
Result write_rows(const Encoding& e) {
  const Image* shape = e.rows->shape;
  const uint32_t width = shape->width, height = shape->height;
  const size_t row_bytes = packed_row_bytes(width, e.bits);
  for (uint32_t y = 0; y < height; ++y) {
    Result progress = report_progress(*e.options, y, height);
    if (failed(progress)) return progress;
    const uint8_t* planes[ROWS_PLANES_MAX] = {};
    if (!e.rows->row(e.rows->source, y, planes)) return fail(Status::io, "could not read line %u.\n", y);
    // A row of the byte layout is its own packed form.
    const uint8_t* packed = planes[0];
    // indices holds one byte a pixel, which pack_index_row then squeezes to e.bits each; both
    // buffers are reused from row to row.
    if (e.bits != 8) {
      row_indices(shape, planes, e.indices);
      pack_index_row(e.indices, width, e.bits, e.packed);
      packed = e.packed;
    }
    const int status = spng.encode_row(e.ctx, packed, row_bytes);
    // SPNG_EOI counts as success on the last row alone: of 3 rows, at y = 2. On an earlier row it
    // is a failure like any other status.
    if (status != 0 && !(status == SPNG_EOI && y + 1 == height)) return encode_failure(e, status);
  }
  return ok();
}

Result encode(Encoding* e, const ColorMap* map) {
  const Memory* memory = e->options->memory;
  const uint32_t width = e->rows->shape->width;
  if (e->bits != 8) {
    e->indices = static_cast<uint8_t*>(memory_take(memory, Pool::heap, width));
    e->packed = static_cast<uint8_t*>(memory_take(memory, Pool::heap, packed_row_bytes(width, e->bits)));
  }
  e->ctx = spng.ctx_new(SPNG_CTX_ENCODER);
  // The buffers are checked only below 8 bits, since at 8 they are never taken and stay null.
  if (e->ctx == nullptr || (e->bits != 8 && (e->indices == nullptr || e->packed == nullptr)))
    return fail(Status::memory, WRITE_FAILURE, e->options->name);
  const int status = set_up(*e, map);
  if (status != 0) return encode_failure(*e, status);
  return write_rows(*e);
}

}  // namespace

Result to_png(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options) {
  const Image* shape = rows.shape;
  const unsigned bits = image_index_bits(shape);
  if (bits == 0) return fail(Status::unsupported, "unknown image format\n");
  if (shape->width == 0 || shape->height == 0) {
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as PNG.\n", unsigned{shape->width},
                unsigned{shape->height});
  }
  // The refusals above come first, so a picture that cannot be written neither loads the library
  // nor touches the sink. Loading has to succeed before encode, which calls libspng through spng.
  Result loaded = load_library(&png_library, "PNG");
  if (failed(loaded)) return loaded;
  Encoding e{&rows, sink, &options, bits};
  Result result = encode(&e, map);
  // Reached on success and failure alike. ctx is null when ctx_new failed, and the buffers are
  // still null at 8 bits.
  spng.ctx_free(e.ctx);
  memory_give(options.memory, Pool::heap, e.packed);
  memory_give(options.memory, Pool::heap, e.indices);
  return result;
}
