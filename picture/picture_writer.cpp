// The picture file writer: a zeroed directory, the chunks in bit order, then
// the real directory over the zeroed one. A failure removes the file.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "fileio/fileio.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

constexpr int MAX_ENTRIES = 20;
constexpr uint32_t DIRECTORY_BUFFER_BYTES = PICTURE_HEADER_BYTES + MAX_ENTRIES * CHUNK_ENTRY_BYTES;
constexpr const char* SAVE_FAILED = "could not save output file %s.\n";

struct ChunkSources {
  const Image* pm;
  const ColorMap* map;
  const Image* ts;
  const Image* ps;
  int fn_value;
};

struct ChunkWriter {
  int bit;
  uint32_t (*write)(uint16_t handle, const ChunkSources& sources);
};

uint32_t write_pm(uint16_t handle, const ChunkSources& s) { return write_image_chunk(handle, s.pm); }
uint32_t write_cm(uint16_t handle, const ChunkSources& s) { return write_colormap_chunk(handle, s.map); }
uint32_t write_ts(uint16_t handle, const ChunkSources& s) { return write_image_chunk(handle, s.ts); }
uint32_t write_ps(uint16_t handle, const ChunkSources& s) { return write_image_chunk(handle, s.ps); }
uint32_t write_fn(uint16_t handle, const ChunkSources& s) { return write_fn_chunk(handle, s.fn_value); }

// In the order the chunks follow the directory.
constexpr ChunkWriter chunk_writers[] = {
    {0, write_pm}, {3, write_cm}, {7, write_ts}, {8, write_ps}, {9, write_fn},
};

bool write_all(uint16_t handle, const uint8_t* bytes, uint32_t count) {
  return file_write(handle, bytes, static_cast<uint16_t>(count)) >= 0;
}

bool write_chunks(uint16_t handle, ChunkSet chunks, uint32_t entries, const ChunkSources& sources) {
  uint8_t directory[DIRECTORY_BUFFER_BYTES] = {};
  const uint32_t directory_bytes = PICTURE_HEADER_BYTES + entries * CHUNK_ENTRY_BYTES;
  if (!write_all(handle, directory, directory_bytes)) return false;

  uint64_t offset = directory_bytes;  // wide: a sum past 32 bits cannot be stored
  uint8_t* entry = directory + PICTURE_HEADER_BYTES;
  for (const ChunkWriter& writer : chunk_writers) {
    if ((chunks & (1u << writer.bit)) == 0) continue;
    if (offset > 0xFFFFFFFFu) return false;
    const uint32_t length = writer.write(handle, sources);
    if (length == 0) return false;
    put_le16(entry, chunk_tag(writer.bit));
    put_le32(entry + ENTRY_AT_OFFSET, static_cast<uint32_t>(offset));
    entry += CHUNK_ENTRY_BYTES;
    offset += length;
  }

  if (dos_seek(handle, 0) != DOS_OK) return false;
  put_le16(directory, PICTURE_MAGIC);
  put_le16(directory + PICTURE_AT_COUNT, static_cast<uint16_t>(entries));
  return write_all(handle, directory, directory_bytes);
}

}  // namespace

Result save_picture(const char* path, int ask, ChunkSet chunks, const Image* pm,
                    const ColorMap* map, const Image* ts, const Image* ps, int fn_value) {
  const int entries = std::popcount(chunks);
  // Refused before the file is touched: the directory area holds 20 entries
  // and the colour-map chunk 256 entries.
  if (entries > MAX_ENTRIES) return fail(SAVE_FAILED, path);
  if ((chunks & CHUNK_CM) != 0 && map != nullptr && map->count > MAX_MAP_ENTRIES) return fail(SAVE_FAILED, path);

  const int16_t handle = ask != 0 ? file_create_checked(path, FILE_DEFAULT_MODE)
                                  : file_create(path, FILE_DEFAULT_MODE);
  if (handle < 0) return fail(SAVE_FAILED, path);
  dos_register_output(path);  // a run ended by Ctrl-C leaves no half-written file
  const ChunkSources sources{pm, map, ts, ps, fn_value};
  if (!write_chunks(static_cast<uint16_t>(handle), chunks, static_cast<uint32_t>(entries), sources)) {
    close_if_open(static_cast<uint16_t>(handle));
    discard_output(path);
    return fail(SAVE_FAILED, path);
  }
  if (dos_close(static_cast<uint16_t>(handle)) != DOS_OK) {
    discard_output(path);
    return fail(SAVE_FAILED, path);
  }
  return commit_output(path, SAVE_FAILED);
}

Result to_picture(const Image* image, const ColorMap* map, const char* path) {
  return save_picture(path, 0, CHUNK_PM | CHUNK_CM, image, map, nullptr, nullptr, 0);
}

uint32_t write_image_chunk(uint16_t handle, const Image* image) {
  uint32_t size = 0;
  if (!fits_32(image_bytes(image), &size)) return 0;
  uint8_t record[IMAGE_RECORD_BYTES];
  image_to_record(image, record);
  record[IMAGE_AT_BORROWED] = 0;  // the file's copy owns its pixels
  // Raw data is stored as scheme 0, whatever the image says, so that it reads back.
  record[IMAGE_AT_SCHEME] = worth_packing(image->pixels, size, 2) ? 2 : 0;
  if (!write_all(handle, record, IMAGE_RECORD_BYTES)) return 0;

  if (record[IMAGE_AT_SCHEME] == 2) {
    const uint32_t packed = write_packed(handle, image->pixels, size, 2);
    if (packed == 0 || packed > 0xFFFFFFFFu - IMAGE_RECORD_BYTES) return 0;
    return IMAGE_RECORD_BYTES + packed;
  }
  if (size > 0xFFFFFFFFu - IMAGE_RECORD_BYTES) return 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = std::min(size - done, RAW_PIECE_MAX);
    if (file_write_far(handle, image->pixels + done, static_cast<uint16_t>(piece)) != 0) return 0;
    done += piece;
  }
  return IMAGE_RECORD_BYTES + size;
}

uint16_t write_colormap_chunk(uint16_t handle, const ColorMap* map) {
  if (map->count > MAX_MAP_ENTRIES) return 0;
  uint8_t chunk[COLORMAP_HEADER_BYTES + 3 * MAX_MAP_ENTRIES];
  put_le16(chunk, map->first);
  put_le16(chunk + COLORMAP_AT_COUNT, map->count);
  const uint32_t entry_bytes = 3u * map->count;
  if (entry_bytes != 0) std::memcpy(chunk + COLORMAP_HEADER_BYTES, map->entries, entry_bytes);
  if (!write_all(handle, chunk, COLORMAP_HEADER_BYTES + entry_bytes)) return 0;
  return static_cast<uint16_t>(COLORMAP_HEADER_BYTES + entry_bytes);
}

uint16_t write_fn_chunk(uint16_t, int) {
  return 0;  // no payload is defined for it: a request to write one fails
}
