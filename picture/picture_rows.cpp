// A picture file's image row by row: the reader checks it as a read does and
// leaves a one-plane image in the file; a second pass decodes it a band of
// rows at a time as the writer asks for them.
#include <algorithm>
#include <cstring>
#include <new>

#include "fileio/fileio.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

constexpr ChunkSet PICTURE_CHUNKS = CHUNK_PM | CHUNK_CM;

// The decoding pass over the data the reader checked.
bool start_decoding(PictureRowsState* state, const char* path) {
  const int16_t opened = file_open(path, FILE_DEFAULT_MODE);
  if (opened < 0) return false;
  state->handle = opened;
  const auto handle = static_cast<uint16_t>(opened);
  if (dos_seek(handle, state->data_at) != DOS_OK) return false;
  if (state->shape.scheme == 0) return true;
  if (unpacker_open(handle, state->data_bytes, state->shape.scheme, &state->unpacker) <= 0) return false;
  state->unpacking = true;
  return true;
}

bool fill_band(PictureRowsState* state, uint32_t first) {
  const uint32_t stride = state->shape.stride;
  const uint32_t held = std::min(state->band_rows, uint32_t{state->shape.height} - first);
  const uint32_t bytes = held * stride;
  if (state->unpacking) {
    uint32_t written = 0;
    if (!unpacker_take(&state->unpacker, state->band, bytes, &written)) return false;
    // Where the packed data ends early, a read leaves its fresh memory zero.
    std::memset(state->band + written, 0, bytes - written);
  } else if (!read_raw(static_cast<uint16_t>(state->handle), state->band, bytes, true)) {
    return false;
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
      rows->failure = fail("could not load input file %s.\n", state->path.c_str());
      return false;
    }
  }
  planes[0] = state->band + (y - state->band_first) * uint32_t{state->shape.stride};
  return true;
}

void release(PictureRowsState* state) {
  if (state == nullptr) return;
  if (state->unpacking) unpacker_close(&state->unpacker);
  if (state->handle >= 0) close_if_open(static_cast<uint16_t>(state->handle));
  block_free(state->band);
  image_destroy(state->whole);
  delete state;
}

}  // namespace

Result picture_rows_open(const char* path, PictureRows* rows, ColorMap** map_slot) {
  *rows = PictureRows{};
  *map_slot = nullptr;
  auto* state = new (std::nothrow) PictureRowsState;
  if (state == nullptr) return fail("could not load input file %s.\n", path);
  ChunkSet loaded = 0;
  Result result =
      load_picture(path, PICTURE_CHUNKS, PICTURE_CHUNKS, PictureSlots{&state->whole, map_slot, state}, &loaded);
  // Both chunks or nothing, as from_picture has it.
  if (!failed(result) && loaded != PICTURE_CHUNKS) result = fail("could not load input file %s.\n", path);
  state->path = path;
  if (!failed(result) && state->checked && !start_decoding(state, path))
    result = fail("could not load input file %s.\n", path);
  if (failed(result)) {
    release(state);
    colormap_destroy(*map_slot);
    *map_slot = nullptr;
    return result;
  }
  rows->state = state;
  return result;
}

ImageRows picture_rows(PictureRows* rows) {
  if (rows->state->whole != nullptr) return image_rows(rows->state->whole);
  return ImageRows{&rows->state->shape, rows, band_row};
}

void picture_rows_close(PictureRows* rows) {
  release(rows->state);
  rows->state = nullptr;
}
