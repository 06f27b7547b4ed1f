// The buffered stream that packed data is written and read through: a
// duplicate of the caller's handle, so that the caller's own handle is never
// closed here, with a buffer sized to the data and to the heap.
#include <algorithm>
#include <cstdint>

#include "fileio/fileio.h"
#include "picture/picture_internal.h"

namespace {

constexpr int ERROR_NO_MEMORY = 0;
constexpr int ERROR_DISK_FULL = 6;
constexpr int ERROR_FILE_LIMIT = 9;

// Said here, as the file routines say theirs, so that the caller's final
// message does not stand alone and blame the file.
bool refuse(int row) {
  show_file_error(row);
  return false;
}

}  // namespace

bool packed_stream_open(uint16_t handle, uint32_t hint, PackedStream* packed) {
  uint16_t duplicate;
  if (const uint16_t error = dos_duplicate(handle, &duplicate); error != DOS_OK)
    return error == DOS_TOO_MANY_FILES ? refuse(ERROR_FILE_LIMIT) : false;
  Stream* stream = stream_open_handle(duplicate, "r+b");
  if (stream == nullptr) {
    dos_close(duplicate);
    return refuse(ERROR_NO_MEMORY);
  }
  if (stream_set_buffer(stream, nullptr, STREAM_UNBUFFERED, 0) != 0) {
    stream_close(stream);
    return refuse(ERROR_NO_MEMORY);
  }
  uint32_t size = heap_largest_block();
  if (size == 0) {
    stream_close(stream);
    return refuse(ERROR_NO_MEMORY);
  }
  if (hint < 65536) size = std::min(size, hint);
  size = std::min<uint32_t>(size, STREAM_BUFFER_CAP);
  auto* buffer = static_cast<uint8_t*>(heap_alloc(size));
  if (buffer == nullptr) {
    stream_close(stream);
    return refuse(ERROR_NO_MEMORY);
  }
  if (stream_set_buffer(stream, buffer, STREAM_FULL, size) != 0) {
    stream_close(stream);
    heap_free(buffer);
    return refuse(ERROR_NO_MEMORY);
  }
  packed->stream = stream;
  packed->buffer = buffer;
  packed->short_writes = dos_short_writes();
  return true;
}

bool packed_stream_close(PackedStream* packed) {
  const int closed = stream_close(packed->stream);
  heap_free(packed->buffer);
  packed->stream = nullptr;
  packed->buffer = nullptr;
  if (dos_short_writes() != packed->short_writes) return refuse(ERROR_DISK_FULL);
  return closed == 0;
}

bool packed_stream_patch(uint16_t handle, uint32_t back, const uint8_t* bytes, uint32_t count) {
  uint32_t end = 0;
  if (dos_tell(handle, &end) != DOS_OK || end < back || dos_seek(handle, end - back) != DOS_OK) return false;
  uint16_t done = 0;
  if (dos_write(handle, bytes, static_cast<uint16_t>(count), &done) != DOS_OK) return false;
  if (done < count) return refuse(ERROR_DISK_FULL);
  return dos_seek(handle, end) == DOS_OK;
}
