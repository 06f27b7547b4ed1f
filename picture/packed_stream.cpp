// The buffered stream that packed data is written and read through: a
// duplicate of the caller's handle, so that the caller's own handle is never
// closed here, with a buffer sized to the data and to the heap.
#include <algorithm>
#include <cstdint>

#include "fileio/fileio.h"
#include "picture/picture_internal.h"

bool packed_stream_open(uint16_t handle, uint32_t hint, PackedStream* packed) {
  uint16_t duplicate;
  if (dos_duplicate(handle, &duplicate) != DOS_OK) return false;
  Stream* stream = stream_open_handle(duplicate, "r+b");
  if (stream == nullptr) {
    dos_close(duplicate);
    return false;
  }
  if (stream_set_buffer(stream, nullptr, STREAM_UNBUFFERED, 0) != 0) {
    stream_close(stream);
    return false;
  }
  uint32_t size = heap_largest_block();
  if (size == 0) {
    stream_close(stream);
    return false;
  }
  if (hint < 65536) size = std::min(size, hint);
  size = std::min<uint32_t>(size, STREAM_BUFFER_CAP);
  auto* buffer = static_cast<uint8_t*>(heap_alloc(size));
  if (buffer == nullptr) {
    stream_close(stream);
    return false;
  }
  if (stream_set_buffer(stream, buffer, STREAM_FULL, size) != 0) {
    stream_close(stream);
    heap_free(buffer);
    return false;
  }
  packed->stream = stream;
  packed->buffer = buffer;
  return true;
}

bool packed_stream_close(PackedStream* packed) {
  const int closed = stream_close(packed->stream);
  heap_free(packed->buffer);
  packed->stream = nullptr;
  packed->buffer = nullptr;
  return closed == 0;
}
