// The run time's buffered streams over DOS handles. A stream is either
// reading (next..read_end holds bytes read ahead) or writing (buffer..next
// holds bytes not yet written); the inline getc and putc use those ranges.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

constexpr uint32_t kRuntimeBufferBytes = 4096;
// Decides how release_buffer gives the memory back: kHeap through heap_free, kRuntime through
// std::free, kCaller and kNone not at all.
enum BufferSource : uint8_t { kNone, kRuntime, kHeap, kCaller };

Stream* newest_open = nullptr;

struct ModeFlags {
  bool ok;
  bool read;
  bool write;
  bool create;
};

// The first letter picks the kind and a plus anywhere adds the other direction, so "r+" also
// writes and "w+" also reads. Other letters after the first are ignored. A null mode or another
// first letter leaves ok false, which stream_open reports as EINVAL.
ModeFlags parse_mode(const char* mode) {
  ModeFlags flags = {false, false, false, false};
  if (mode == nullptr) return flags;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': flags = {true, true, plus, false}; break;
    case 'w': flags = {true, plus, true, true}; break;
    default: break;
  }
  return flags;
}

// Leaves size 0, which means unbuffered, while next still points into the old buffer; a stream
// that lives on needs use_buffer next, whose idle call resets it.
void release_buffer(Stream* stream) {
  if (stream->buffer_source == kHeap) heap_free(stream->buffer);
  if (stream->buffer_source == kRuntime) std::free(stream->buffer);
  stream->buffer_source = kNone;
  stream->buffer = nullptr;
  stream->size = 0;
}

// With both ends null the stream is neither reading nor writing. At most one of them is set at a
// time: start_writing drops the read range first, and refill flushes the write range first.
void idle(Stream* stream) {
  stream->next = stream->buffer;
  stream->read_end = nullptr;
  stream->write_end = nullptr;
}

bool use_buffer(Stream* stream, uint8_t* buffer, uint32_t size, BufferSource source) {
  stream->buffer = buffer;
  stream->size = size;
  stream->buffer_source = source;
  idle(stream);
  return true;
}

bool give_runtime_buffer(Stream* stream) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(kRuntimeBufferBytes));
  if (buffer == nullptr) return use_buffer(stream, nullptr, 0, kNone);
  return use_buffer(stream, buffer, kRuntimeBufferBytes, kRuntime);
}

// Writes out buffer..next; on a short count the stream is in error.
bool flush_writes(Stream* stream) {
  if (stream->write_end == nullptr) return true;
  uint8_t* from = stream->buffer;
  uint32_t pending = static_cast<uint32_t>(stream->next - from);
  // The range is emptied before the writes, so after a failure the pending bytes are gone and a
  // later flush or close does not write them again.
  idle(stream);
  while (pending > 0) {
    uint16_t piece = pending > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(pending);
    uint16_t done = 0;
    // A full disk can show as DOS_OK with a short count, so the count is tested as well as the
    // code.
    if (dos_write(stream->handle, from, piece, &done) != DOS_OK || done < piece) {
      stream->error = true;
      return false;
    }
    from += done;
    pending -= done;
  }
  return true;
}

// Gives back bytes read ahead, so that the handle's position is the stream's.
bool drop_read_ahead(Stream* stream) {
  if (stream->read_end == nullptr) return true;
  // After a read of 4096 bytes of which 100 were taken, the handle is at 4096 and 3996 are unread,
  // so the seek goes back to 100.
  off_t unread = stream->read_end - stream->next;
  idle(stream);
  if (unread == 0) return true;
  off_t position = lseek(stream->handle, 0, SEEK_CUR);
  if (position < unread || dos_seek(stream->handle, static_cast<uint32_t>(position - unread)) != DOS_OK) {
    stream->error = true;
    return false;
  }
  return true;
}

bool start_writing(Stream* stream) {
  if (!stream->can_write || stream->error) {
    stream->error = true;
    return false;
  }
  if (stream->write_end != nullptr) return true;
  if (!drop_read_ahead(stream)) return false;
  if (stream->size > 0) stream->write_end = stream->buffer + stream->size;
  return true;
}

// Reads directly from the handle; false at the end or on failure.
bool read_handle(Stream* stream, uint8_t* into, uint32_t want, uint32_t* got) {
  uint16_t piece = want > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(want);
  uint16_t done = 0;
  if (dos_read(stream->handle, into, piece, &done) != DOS_OK) {
    stream->error = true;
    return false;
  }
  if (done == 0) {
    stream->at_end = true;
    return false;
  }
  *got = done;
  return true;
}

// Expects a used-up read range and a size above 0: unread bytes would be overwritten, and a read
// of size 0 would look like the end of the file.
bool refill(Stream* stream) {
  if (!stream->can_read || stream->error) return false;
  if (!flush_writes(stream)) return false;
  uint32_t got = 0;
  if (!read_handle(stream, stream->buffer, stream->size, &got)) return false;
  stream->next = stream->buffer;
  stream->read_end = stream->buffer + got;
  return true;
}

Stream* make_stream(uint16_t handle, const ModeFlags& flags) {
  auto* stream = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
  if (stream == nullptr) return nullptr;
  stream->handle = handle;
  stream->can_read = flags.read;
  stream->can_write = flags.write;
  give_runtime_buffer(stream);
  stream->older = newest_open;
  newest_open = stream;
  return stream;
}

void forget(Stream* stream) {
  for (Stream** link = &newest_open; *link != nullptr; link = &(*link)->older) {
    if (*link == stream) {
      *link = stream->older;
      return;
    }
  }
}

}  // namespace

Stream* stream_open(const char* name, const char* mode) {
  ModeFlags flags = parse_mode(mode);
  if (!flags.ok) {
    remember_open_failure(EINVAL);
    return nullptr;
  }
  if (uint16_t error = seam_enter(DosService::stream_open, nullptr)) {
    remember_open_failure(host_errno_for(error));
    return nullptr;
  }
  uint16_t handle = 0;
  uint16_t error = flags.create ? dos_create(name, 0, &handle)
                                : dos_open(name, static_cast<uint8_t>(flags.write ? 2 : 0), &handle);
  if (error != DOS_OK) {
    remember_open_failure(host_errno_for(error));
    return nullptr;
  }
  Stream* stream = make_stream(handle, flags);
  if (stream == nullptr) {
    dos_close(handle);
    remember_open_failure(ENOMEM);
  }
  return stream;
}

// Returns 0 when the request is met and 1 otherwise. A 1 from the mode, size or allocation checks
// still leaves the old buffer released and a run time buffer asked for.
int stream_set_buffer(Stream* stream, void* buffer, int mode, uint32_t size) {
  if (seam_enter(DosService::stream_buffer, nullptr) != 0) return 1;
  // Pending and read-ahead bytes live in the old buffer, so they are settled before it is
  // released.
  if (!flush_writes(stream) || !drop_read_ahead(stream)) return 1;
  release_buffer(stream);
  if (mode == STREAM_UNBUFFERED) {
    use_buffer(stream, nullptr, 0, kNone);
    return 0;
  }
  if (mode != STREAM_FULL || size == 0) {
    give_runtime_buffer(stream);
    return 1;
  }
  if (buffer != nullptr) {
    // The stream keeps the caller's pointer and does not free it, so the memory must last until
    // the buffer is replaced or the stream closed.
    use_buffer(stream, static_cast<uint8_t*>(buffer), size, kCaller);
    return 0;
  }
  auto* granted = static_cast<uint8_t*>(heap_alloc(size));
  if (granted == nullptr) {
    // Refused: the stream keeps working on the run time's own buffer.
    give_runtime_buffer(stream);
    return 1;
  }
  use_buffer(stream, granted, size, kHeap);
  return 0;
}

int stream_putc_slow(int byte, Stream* stream) {
  if (!start_writing(stream)) return STREAM_EOF;
  uint8_t value = static_cast<uint8_t>(byte);
  if (stream->size == 0) {
    uint16_t done = 0;
    if (dos_write(stream->handle, &value, 1, &done) != DOS_OK || done != 1) {
      stream->error = true;
      return STREAM_EOF;
    }
    return value;
  }
  if (!flush_writes(stream)) return STREAM_EOF;
  // flush_writes leaves the stream idle, even when nothing was pending, so the write range is
  // opened again before the byte is stored.
  stream->write_end = stream->buffer + stream->size;
  *stream->next++ = value;
  return value;
}

int stream_getc_slow(Stream* stream) {
  if (stream->size == 0) {
    uint8_t value = 0;
    uint32_t got = 0;
    if (!stream->can_read || !flush_writes(stream) || !read_handle(stream, &value, 1, &got)) {
      return STREAM_EOF;
    }
    return value;
  }
  if (!refill(stream)) return STREAM_EOF;
  return *stream->next++;
}

size_t stream_read(void* destination, size_t size, size_t items, Stream* stream) {
  if (size == 0 || items == 0) return 0;
  auto* into = static_cast<uint8_t*>(destination);
  uint64_t wanted = static_cast<uint64_t>(size) * items;
  uint64_t copied = 0;
  while (copied < wanted) {
    uint64_t ready = stream->read_end != nullptr ? static_cast<uint64_t>(stream->read_end - stream->next) : 0;
    if (ready > 0) {
      uint64_t take = ready < wanted - copied ? ready : wanted - copied;
      std::memcpy(into + copied, stream->next, take);
      stream->next += take;
      copied += take;
      continue;
    }
    // With 96 bytes ready and 10000 wanted, the first round copies 96 and the next asks the handle
    // for 9904. A rest smaller than the buffer goes through refill; a stream of size 0 always
    // reads here.
    if (wanted - copied >= stream->size) {
      // Large reads bypass the buffer.
      if (!stream->can_read || !flush_writes(stream)) break;
      uint32_t got = 0;
      uint64_t left = wanted - copied;
      if (!read_handle(stream, into + copied, left > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(left), &got)) break;
      copied += got;
      continue;
    }
    if (!refill(stream)) break;
  }
  // Counts whole items: 10 bytes read as items of 4 give 2, though the last 2 bytes were taken
  // from the stream as well.
  return static_cast<size_t>(copied / size);
}

size_t stream_write(const void* source, size_t size, size_t items, Stream* stream) {
  if (size == 0 || items == 0) return 0;
  if (!start_writing(stream)) return 0;
  auto* from = static_cast<const uint8_t*>(source);
  uint64_t wanted = static_cast<uint64_t>(size) * items;
  uint64_t written = 0;
  while (written < wanted) {
    uint64_t room = stream->write_end != nullptr ? static_cast<uint64_t>(stream->write_end - stream->next) : 0;
    uint64_t left = wanted - written;
    // Fills up a partly used buffer, but lets a large write pass an empty one: with 4000 of 4096
    // bytes used, a write of 10000 copies 96, flushes, and sends 9904 directly.
    if (room >= left || (room > 0 && stream->next != stream->buffer)) {
      uint64_t take = room < left ? room : left;
      std::memcpy(stream->next, from + written, take);
      stream->next += take;
      written += take;
      continue;
    }
    if (!flush_writes(stream)) break;
    if (left >= stream->size) {
      uint16_t piece = left > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left);
      uint16_t done = 0;
      if (dos_write(stream->handle, from + written, piece, &done) != DOS_OK || done < piece) {
        stream->error = true;
        written += done;
        break;
      }
      written += done;
      continue;
    }
    stream->write_end = stream->buffer + stream->size;
  }
  return static_cast<size_t>(written / size);
}

int stream_error(const Stream* stream) { return stream->error ? 1 : 0; }

// The later steps run even when the flush fails, so the stream is gone whatever the result. The
// flush comes first because it needs both the handle and the buffer.
int stream_close(Stream* stream) {
  if (stream == nullptr) return STREAM_EOF;
  bool flushed = flush_writes(stream);
  bool closed = dos_close(stream->handle) == DOS_OK;
  release_buffer(stream);
  forget(stream);
  std::free(stream);
  return flushed && closed ? 0 : STREAM_EOF;
}

// Gives the number of bytes ready at next without taking them, reading more when none are left; 0
// means the end, a failure or an unbuffered stream.
size_t stream_fill(Stream* stream) {
  if (stream->read_end != nullptr && stream->next < stream->read_end) return static_cast<size_t>(stream->read_end - stream->next);
  if (stream->size == 0 || !refill(stream)) return 0;
  return static_cast<size_t>(stream->read_end - stream->next);
}

int stream_seek(Stream* stream, uint32_t offset) {
  // Pending bytes belong at the old position, so they go out before the handle moves. Read-ahead
  // bytes can simply be dropped, since the seek is absolute.
  if (!flush_writes(stream)) return STREAM_EOF;
  idle(stream);
  stream->at_end = false;
  if (dos_seek(stream->handle, offset) != DOS_OK) {
    stream->error = true;
    return STREAM_EOF;
  }
  return 0;
}

// The handle runs ahead of a reading stream and behind a writing one: at 4096 with 3996 unread the
// answer is 100, at 4096 with 10 pending it is 4106.
int64_t stream_tell(Stream* stream) {
  uint32_t at = 0;
  if (dos_tell(stream->handle, &at) != DOS_OK) return -1;
  if (stream->write_end != nullptr) return int64_t{at} + (stream->next - stream->buffer);
  if (stream->read_end != nullptr) return int64_t{at} - (stream->read_end - stream->next);
  return at;
}

int32_t stream_length(Stream* stream) {
  if (seam_enter(DosService::stream_length, nullptr) != 0) return -1;
  struct stat status;
  if (fstat(stream->handle, &status) != 0 || status.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(status.st_size);
}

// stream_close unlinks the stream it is given, so each round finds the next older one at the head.
void streams_close_all() {
  while (newest_open != nullptr) stream_close(newest_open);
}
