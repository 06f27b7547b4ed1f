// A picture file's image row by row: the reader checks the image as a read
// does and leaves it in the source, noting where each plane begins; a
// second pass decodes it a band of rows at a time as the writer asks for
// them, each plane from where its last band ended.
#include <algorithm>
#include <cstring>
#include <new>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// A band of rows: enough for the writer's lines to stay in the cache.
constexpr uint32_t BAND_BYTES = 65536;

// The image and the map, in bit order as a read takes them; both or nothing.
Result read_chunks(ByteSource* source, const CodecOptions& options, PictureRowsState* state, ColorMap** map_slot) {
  PictureDirectory directory;
  if (Result read = read_directory(source, options, &directory); failed(read)) return read;
  uint32_t offset = 0;
  const bool has_image = find_chunk(directory, std::countr_zero(CHUNK_PM), &offset);
  if (has_image) {
    if (!source_seek(source, offset)) return cannot_load(source, options, Status::io);
    Image stored;
    if (Result read = read_descriptor(source, options, &stored); failed(read)) return read;
    const bool by_rows = stored.planes >= 1 && stored.planes <= ROWS_PLANES_MAX;
    const Result read = by_rows ? check_image_data(source, options, &stored, state)
                                : read_image_data(source, options, &stored, &state->whole);
    if (failed(read)) return read;
  }
  const bool has_map = find_chunk(directory, std::countr_zero(CHUNK_CM), &offset);
  if (has_map) {
    if (!source_seek(source, offset)) return cannot_load(source, options, Status::io);
    if (Result read = read_colormap_chunk(source, options, map_slot); failed(read)) return read;
  }
  if (!has_image || !has_map) return cannot_load(source, options, Status::format);
  return ok();
}

// The decoding pass over the data the reader checked, from its beginning.
Result start_decoding(PictureRowsState* state) {
  std::copy(state->plane_start, state->plane_start + ROWS_PLANES_MAX, state->plane_next);
  if (!source_seek(state->source, state->plane_start[0].at)) return cannot_load(state->source, state->options, Status::io);
  return ok();
}

bool fill_plane(PictureRowsState* state, PlaneCursor* cursor, uint8_t* out, uint32_t bytes) {
  ByteSource* source = state->source;
  // One plane's bands follow one another; planes' take turns.
  const bool turns = state->shape.planes > 1;
  if (turns && !source_seek(source, cursor->at)) return false;
  if (state->shape.scheme != 0) {
    uint32_t written = 0;
    if (!unpacker_take(&cursor->unpacker, out, bytes, &written)) return false;
    // Where the packed data ends early, a read leaves its fresh memory zero.
    std::memset(out + written, 0, bytes - written);
  } else if (!read_exactly(source, state->options, out, bytes)) {
    return false;
  }
  if (turns) cursor->at = source_tell(source);
  return true;
}

bool fill_band(PictureRowsState* state, uint32_t first) {
  const uint32_t stride = state->shape.stride;
  const uint32_t held = std::min(state->band_rows, uint32_t{state->shape.height} - first);
  for (uint32_t p = 0; p < state->shape.planes; ++p) {
    uint8_t* out = state->band + p * state->band_rows * stride;
    if (!fill_plane(state, &state->plane_next[p], out, held * stride)) return false;
  }
  state->band_first = first;
  state->band_held = held;
  return true;
}

bool band_row(void* source, uint32_t y, const uint8_t** planes) {
  auto* rows = static_cast<PictureRows*>(source);
  PictureRowsState* state = rows->state;
  if (failed(rows->failure)) return false;
  if (y < state->band_first || y >= state->band_first + state->band_held) {
    if (!fill_band(state, y)) {
      rows->failure = cannot_load(state->source, state->options, Status::format);
      return false;
    }
  }
  const uint32_t stride = state->shape.stride;
  for (uint32_t p = 0; p < state->shape.planes; ++p)
    planes[p] = state->band + (p * state->band_rows + (y - state->band_first)) * stride;
  return true;
}

// The decoding pass begun again, for a writer that takes the rows twice.
bool band_rewind(void* source) {
  auto* rows = static_cast<PictureRows*>(source);
  PictureRowsState* state = rows->state;
  if (failed(rows->failure)) return false;
  state->band_first = state->band_held = 0;
  if (Result started = start_decoding(state); failed(started)) {
    rows->failure = started;
    return false;
  }
  return true;
}

void release(PictureRowsState* state) {
  if (state == nullptr) return;
  const Memory* memory = state->options.memory;
  block_free(memory, state->band);
  image_destroy(memory, state->whole);
  memory_give(memory, Pool::heap, state);
}

}  // namespace

Result check_image_data(ByteSource* source, const CodecOptions& options, const Image* stored,
                        PictureRowsState* state) {
  if (!stored_rows_fit(stored)) return refuse_data(source, options);
  uint32_t size = 0;
  const uint32_t planes = stored->planes;
  const uint32_t band_rows = std::max<uint32_t>(1, BAND_BYTES / std::max<uint32_t>(stored->stride, 1));
  // Room for the band's rows and no more, as every byte of it is cleared.
  const uint32_t rows_held = std::min<uint32_t>(band_rows, stored->height);
  uint8_t* band = fits_32(image_bytes(stored), &size)
                      ? block_alloc(options.memory, std::max(planes * rows_held * uint32_t{stored->stride}, 16u))
                      : nullptr;
  if (band == nullptr) return no_memory(options);
  // The planes follow one another, each padded as an image's memory is.
  const uint32_t plane_bytes = size / planes;
  if (stored->scheme != 0) {
    Unpacker unpacker;
    bool whole = unpacker_open(source, options, size, stored->scheme, &unpacker);
    for (uint32_t p = 0; whole && p < planes; ++p) {
      state->plane_start[p] = PlaneCursor{source_tell(source), unpacker};
      uint32_t written = 0;
      whole = unpacker_take(&unpacker, nullptr, plane_bytes, &written);
    }
    if (!whole) {
      block_free(options.memory, band);
      return refuse_data(source, options);
    }
  } else {
    const uint64_t data_at = source_tell(source);
    for (uint32_t p = 0; p < planes; ++p) state->plane_start[p].at = data_at + uint64_t{p} * plane_bytes;
    if (!pass_over(source, size)) {
      block_free(options.memory, band);
      return cut_short(source, options);
    }
  }
  state->shape = *stored;
  state->checked = true;
  state->band = band;
  state->band_rows = rows_held;
  return ok();
}

Result picture_rows_open(ByteSource* source, const CodecOptions& options, PictureRows* rows, ColorMap** map_slot) {
  *rows = PictureRows{};
  *map_slot = nullptr;
  void* slot = memory_take(options.memory, Pool::heap, sizeof(PictureRowsState));
  if (slot == nullptr) return fail(Status::memory, LOAD_FAILED, options.name);
  auto* state = new (slot) PictureRowsState{};
  state->options = options;
  state->source = source;
  Result result = read_chunks(source, options, state, map_slot);
  if (!failed(result) && state->checked) result = start_decoding(state);
  if (failed(result)) {
    release(state);
    colormap_destroy(options.memory, *map_slot);
    *map_slot = nullptr;
    return result;
  }
  rows->state = state;
  return result;
}

ImageRows picture_rows(PictureRows* rows) {
  if (rows->state->whole != nullptr) return image_rows(rows->state->whole);
  return ImageRows{&rows->state->shape, nullptr, rows, band_row, band_rewind};
}

void picture_rows_close(PictureRows* rows) {
  release(rows->state);
  rows->state = nullptr;
}
