// The picture file reader: one read of the directory, then each wanted chunk
// in bit order through the reader of its tag.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fileio/fileio.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// The directory is read in one piece of at most this many entries.
constexpr uint32_t MAX_READ_ENTRIES = 55;
constexpr uint32_t HEADER_BUFFER_BYTES = PICTURE_HEADER_BYTES + MAX_READ_ENTRIES * CHUNK_ENTRY_BYTES;
constexpr int32_t MIN_HEADER_BYTES = 10;
constexpr uint16_t COLORMAP_BUFFER_BYTES = COLORMAP_HEADER_BYTES + 3 * MAX_MAP_ENTRIES;
constexpr ChunkSet PICTURE_CHUNKS = CHUNK_PM | CHUNK_CM;

// Bytes that the pixel routines address in one row: the bit-level layouts
// shift every column by x_offset.
uint64_t row_bytes_needed(uint32_t width, uint32_t x_offset, uint32_t depth) {
  const uint64_t pixels = depth < 8 ? uint64_t{width} + x_offset : width;
  return (pixels * depth + 7) / 8;
}

bool rows_fit(uint16_t stride, uint16_t width, uint16_t height, uint8_t x_offset, uint8_t depth) {
  if (width == 0 || height == 0) return true;
  return stride >= row_bytes_needed(width, x_offset, depth);
}

bool reusable(const Image* current, const Image* stored) {
  return current != nullptr && current->width == stored->width &&
         current->height == stored->height && image_bytes(current) == image_bytes(stored) &&
         rows_fit(current->stride, current->width, current->height, stored->x_offset,
                  current->depth);
}

Image* refuse_format(Image* image) {
  show_message(MSG_FORMAT_NOT_RECOGNIZED);
  image_destroy(image);
  return nullptr;
}

// Entry k of the directory, or 0 when it lies beyond the bytes read.
uint16_t entry_tag(const uint8_t* header, int32_t got, uint32_t k) {
  const uint32_t at = PICTURE_HEADER_BYTES + k * CHUNK_ENTRY_BYTES;
  if (at + CHUNK_ENTRY_BYTES > static_cast<uint32_t>(got)) return 0;
  return get_le16(header + at);
}

// The directory entry holding `tag`, or -1.
int32_t find_entry(const uint8_t* header, int32_t got, uint16_t tag) {
  const uint32_t count = std::min<uint32_t>(get_le16(header + PICTURE_AT_COUNT), MAX_READ_ENTRIES);
  for (uint32_t k = 0; k < count; ++k) {
    if (entry_tag(header, got, k) == tag) return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace

const ChunkReader chunk_readers[CHUNK_TAG_COUNT] = {
    read_pm_chunk,   no_chunk_reader, no_chunk_reader, read_cm_chunk,   no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
};

namespace {

// The size a stored descriptor declares, measured against the picture limit
// before any memory is taken for it. A descriptor that cannot be read is
// left to the chunk reader to refuse.
Result check_stored_size(uint16_t handle, uint32_t offset, const char* path) {
  uint8_t record[IMAGE_RECORD_BYTES];
  if (dos_seek(handle, offset) != DOS_OK) return ok();
  uint16_t got = 0;
  if (dos_read(handle, record, IMAGE_RECORD_BYTES, &got) != DOS_OK || got != IMAGE_RECORD_BYTES) return ok();
  Image stored;
  image_from_record(record, &stored);
  return check_pixel_limit(path, stored.width, stored.height);
}

}  // namespace

Result load_picture(const char* path, ChunkSet wanted, ChunkSet to_load, const PictureSlots& slots,
                    ChunkSet* loaded) {
  *loaded = 0;
  const int16_t opened = file_open(path, FILE_DEFAULT_MODE);
  if (opened < 0) return fail("could not load input file %s.\n", path);
  const auto handle = static_cast<uint16_t>(opened);
  uint8_t header[HEADER_BUFFER_BYTES];
  const int32_t got = file_read(handle, header, HEADER_BUFFER_BYTES);
  if (got < MIN_HEADER_BYTES) {
    close_if_open(handle);
    return fail("could not load input file %s.\n", path);
  }

  const ChunkSet asked = wanted & to_load;
  for (int i = 0; i < CHUNK_TAG_COUNT; ++i) {
    const ChunkSet bit = 1u << i;
    if ((asked & bit) == 0) continue;
    if ((bit == CHUNK_PM && slots.image == nullptr) || (bit == CHUNK_CM && slots.map == nullptr)) continue;
    const int32_t k = find_entry(header, got, chunk_tag(i));
    if (k < 0) continue;
    const uint32_t offset = get_le32(header + PICTURE_HEADER_BYTES + k * CHUNK_ENTRY_BYTES + ENTRY_AT_OFFSET);
    if (bit == CHUNK_PM) {
      // A few bytes of packed data can declare 65535 x 65535 pixels.
      if (Result limit = check_stored_size(handle, offset, path); failed(limit)) {
        image_destroy(*slots.image);  // as a failed read of the chunk does
        *slots.image = nullptr;
        close_if_open(handle);
        return limit;
      }
    }
    if (dos_seek(handle, offset) != DOS_OK || !chunk_readers[i](handle, slots)) {
      close_if_open(handle);
      return fail("could not load input file %s.\n", path);
    }
    *loaded |= bit;
  }
  dos_close(handle);
  return ok();
}

Result from_picture(const char* path, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  ChunkSet loaded = 0;
  const Result result =
      load_picture(path, PICTURE_CHUNKS, PICTURE_CHUNKS, PictureSlots{image_slot, map_slot}, &loaded);
  // Both chunks or nothing: a file without one of them is no input either.
  if (!failed(result) && loaded == PICTURE_CHUNKS) return result;
  image_destroy(*image_slot);
  colormap_destroy(*map_slot);
  *image_slot = nullptr;
  *map_slot = nullptr;
  return failed(result) ? result : fail("could not load input file %s.\n", path);
}

bool read_pm_chunk(uint16_t handle, const PictureSlots& slots) {
  if (slots.rows == nullptr) {
    *slots.image = read_image_chunk(handle, *slots.image);
    return *slots.image != nullptr;
  }
  uint8_t record[IMAGE_RECORD_BYTES];
  if (file_read_all(handle, record, IMAGE_RECORD_BYTES) < 0) return false;
  Image stored;
  image_from_record(record, &stored);
  if (stored.planes == 1) return check_image_data(handle, &stored, slots.rows);
  *slots.image = read_image_data(handle, &stored, *slots.image);
  return *slots.image != nullptr;
}

bool read_cm_chunk(uint16_t handle, const PictureSlots& slots) {
  *slots.map = read_colormap_chunk(handle);
  return *slots.map != nullptr;
}

bool no_chunk_reader(uint16_t, const PictureSlots&) { return false; }

Image* read_image_chunk(uint16_t handle, Image* current) {
  uint8_t record[IMAGE_RECORD_BYTES];
  if (file_read_all(handle, record, IMAGE_RECORD_BYTES) < 0) return nullptr;
  Image stored;
  image_from_record(record, &stored);
  return read_image_data(handle, &stored, current);
}

Image* read_image_data(uint16_t handle, const Image* stored, Image* current) {
  // A descriptor whose rows overrun its stride would send the pixel routines
  // outside the pixel memory.
  if (!rows_fit(stored->stride, stored->width, stored->height, stored->x_offset, stored->depth)) {
    return refuse_format(current);
  }
  Image* target = current;
  if (!reusable(current, stored)) {
    image_destroy(current);
    target = image_new_like(stored);
    if (target == nullptr) {
      report_no_memory();
      return nullptr;
    }
  }
  target->scheme = stored->scheme;
  target->x_offset = stored->x_offset;
  uint32_t size = 0;
  fits_32(image_bytes(target), &size);  // its memory exists, so it fits

  if (target->scheme != 0) {
    const int unpacked = read_packed(handle, target->pixels, size, target->scheme);
    if (unpacked == 0) return refuse_format(target);
    // No stream for the data (no handle or memory left): not the file's fault.
    if (unpacked < 0) {
      image_destroy(target);
      return nullptr;
    }
    target->scheme = 0;
    return target;
  }
  if (!read_raw(handle, target->pixels, size, true)) {
    image_destroy(target);
    return nullptr;
  }
  return target;
}

bool read_raw(uint16_t handle, uint8_t* to, uint32_t size, bool advance) {
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = std::min(size - done, RAW_PIECE_MAX);
    if (file_read_far_all(handle, advance ? to + done : to, static_cast<uint16_t>(piece)) != 0) return false;
    done += piece;
  }
  return true;
}

namespace {

// A band of rows: enough for the writer's lines to stay in the cache.
constexpr uint32_t BAND_BYTES = 65536;

bool refuse(uint8_t* band) {
  block_free(band);
  show_message(MSG_FORMAT_NOT_RECOGNIZED);
  return false;
}

}  // namespace

bool check_image_data(uint16_t handle, const Image* stored, PictureRowsState* rows) {
  if (!rows_fit(stored->stride, stored->width, stored->height, stored->x_offset, stored->depth)) {
    show_message(MSG_FORMAT_NOT_RECOGNIZED);
    return false;
  }
  uint32_t size = 0;
  const uint32_t band_rows = std::max<uint32_t>(1, BAND_BYTES / std::max<uint32_t>(stored->stride, 1));
  // Room for the band's rows, and for the pieces a check of raw data reads;
  // no more, as every byte of it is cleared.
  const uint32_t rows_held = std::min<uint32_t>(band_rows, stored->height);
  uint8_t* band = fits_32(image_bytes(stored), &size)
                      ? block_alloc(std::max({rows_held * uint32_t{stored->stride}, std::min(size, RAW_PIECE_MAX), 16u}))
                      : nullptr;
  if (band == nullptr) {
    report_no_memory();
    return false;
  }
  uint32_t data_at = 0;
  if (dos_tell(handle, &data_at) != DOS_OK) {
    block_free(band);
    return false;
  }
  if (stored->scheme != 0) {
    Unpacker unpacker;
    const int opened = unpacker_open(handle, size, stored->scheme, &unpacker);
    if (opened == 0) return refuse(band);
    if (opened < 0) {
      block_free(band);
      return false;
    }
    uint32_t written = 0;
    const bool whole = unpacker_take(&unpacker, nullptr, size, &written);
    unpacker_close(&unpacker);
    if (!whole) return refuse(band);
  } else if (!read_raw(handle, band, size, false)) {
    block_free(band);
    return false;
  }
  block_free(rows->band);
  *rows = PictureRowsState{};
  rows->shape = *stored;
  rows->checked = true;
  rows->data_at = data_at;
  rows->data_bytes = size;
  rows->band = band;
  rows->band_rows = band_rows;
  return true;
}

ColorMap* read_colormap_chunk(uint16_t handle) {
  uint8_t chunk[COLORMAP_BUFFER_BYTES];
  const int32_t got = file_read(handle, chunk, COLORMAP_BUFFER_BYTES);
  if (got < 0) return nullptr;
  const bool whole_header = got >= static_cast<int32_t>(COLORMAP_HEADER_BYTES);
  const uint16_t count = whole_header ? get_le16(chunk + COLORMAP_AT_COUNT) : 0;
  if (!whole_header || count > MAX_MAP_ENTRIES) {
    show_message(MSG_FORMAT_NOT_RECOGNIZED);
    return nullptr;
  }
  ColorMap* map = colormap_new(chunk[0], count);
  if (map == nullptr) {
    report_no_memory();
    return nullptr;
  }
  // Entries missing from the file stay black.
  const uint32_t present = std::min<uint32_t>(3u * count, static_cast<uint32_t>(got) - COLORMAP_HEADER_BYTES);
  if (present != 0) std::memcpy(map->entries, chunk + COLORMAP_HEADER_BYTES, present);
  return map;
}
