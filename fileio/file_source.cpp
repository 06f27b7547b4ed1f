// Input files as byte sources: through the checked file routines, which
// show every failure as the paint program did, or through a run-time stream.
#include <algorithm>

#include "fileio/fileio_internal.h"

namespace {

// checked_refill passes the buffer size as 16 bits, so this cap must not exceed 0xFFFF.
constexpr uint32_t CHECKED_BUFFER_BYTES = STREAM_BUFFER_CAP;
constexpr uint32_t SMALLEST_BUFFER_BYTES = 512;
constexpr uint32_t LARGEST_PIECE = 0xFFFE;  // what one checked read carries

// The context points back at the FileSource itself, so an open one must not be copied or moved.
FileSource* file_of(const ByteSource* source) { return static_cast<FileSource*>(source->context); }

// end_at is the file offset just past the bytes at hand. After a first refill of 512 bytes with
// 100 used, 412 are left and the position is 512 - 412 = 100.
uint64_t file_tell(const ByteSource* source) {
  return file_of(source)->end_at - static_cast<uint64_t>(source->end - source->next);
}

// With next equal to end nothing is at hand, so file_tell gives exactly the offset set here.
void drop_at_hand(FileSource* file, uint64_t offset) {
  file->source.next = file->source.end = file->buffer;
  file->end_at = offset;
}

// ---- Checked: the file routines, with a buffer of our own ----

bool checked_refill(ByteSource* source) {
  FileSource* file = file_of(source);
  // A failed read may have closed the handle already, so it isn't used again.
  if (source->failed) return false;
  uint16_t got = 0;
  if (file_read_far(static_cast<uint16_t>(file->handle), file->buffer, static_cast<uint16_t>(file->buffer_size),
                    &got) != 0) {
    source->failed = true;
    return false;
  }
  source->next = file->buffer;
  source->end = file->buffer + got;
  file->end_at += got;
  // No bytes without a failure means the end of the file: the result is false but failed stays
  // clear.
  return got > 0;
}

// Reads straight into the caller's memory and leaves next and end alone. Bytes still at hand are
// not delivered, so the caller must use them up first.
size_t checked_read(ByteSource* source, uint8_t* to, size_t count) {
  FileSource* file = file_of(source);
  size_t done = 0;
  while (done < count && !source->failed) {
    // One read carries at most 65534 bytes: a request for 100000 goes as 65534 and then 34466.
    const auto piece = static_cast<uint16_t>(std::min<size_t>(count - done, LARGEST_PIECE));
    uint16_t got = 0;
    if (file_read_far(static_cast<uint16_t>(file->handle), to + done, piece, &got) != 0) source->failed = true;
    done += got;
    file->end_at += got;
    // A short piece means the end of the file or a failure; either way another read is pointless.
    if (got < piece) break;
  }
  return done;
}

bool checked_seek(ByteSource* source, uint64_t offset) {
  FileSource* file = file_of(source);
  // The DOS seek takes 32 bits; without the range test a larger offset would be cut to a wrong
  // position.
  if (offset > UINT32_MAX || dos_seek(static_cast<uint16_t>(file->handle), static_cast<uint32_t>(offset)) != DOS_OK) {
    source->failed = true;
    return false;
  }
  // The buffer holds bytes from the old position, so it is dropped even if the target lies inside
  // it.
  drop_at_hand(file, offset);
  return true;
}

// The file routines have no call for a file's length: such a source cannot say.
constexpr SourceCalls checked_calls = {checked_refill, checked_read, checked_seek, file_tell};

// The largest buffer the heap grants, down to 512 bytes; null when not even that.
uint8_t* take_buffer(uint32_t* size) {
  for (uint32_t trial = CHECKED_BUFFER_BYTES; trial >= SMALLEST_BUFFER_BYTES; trial /= 2) {
    if (auto* buffer = static_cast<uint8_t*>(heap_alloc(trial))) {
      *size = trial;
      return buffer;
    }
  }
  return nullptr;
}

bool open_checked(FileSource* file, const char* path) {
  file->handle = file_open(path, FILE_DEFAULT_MODE);
  // file_open has already shown the error on the console.
  if (file->handle < 0) return false;
  file->buffer = take_buffer(&file->buffer_size);
  if (file->buffer == nullptr) {
    report_no_memory();
    // The file was opened before the buffer was sought, so the handle has to be given back here.
    close_if_open(static_cast<uint16_t>(file->handle));
    return false;
  }
  file->source.calls = &checked_calls;
  return true;
}

// ---- Stream: the bytes at hand are the stream's own buffer ----

Stream* synced(ByteSource* source) {
  // Readers advance source->next without telling the stream. The place is copied back before the
  // stream is used, or it would hand out the same bytes again. The range test leaves the stream
  // alone when next points at the spare byte or is null after a seek.
  Stream* stream = file_of(source)->stream;
  if (stream->read_end != nullptr && source->next >= stream->buffer && source->next <= stream->read_end)
    stream->next = const_cast<uint8_t*>(source->next);
  return stream;
}

bool stream_refill(ByteSource* source) {
  FileSource* file = file_of(source);
  Stream* stream = synced(source);
  size_t got = stream_fill(stream);
  if (got == 0 && stream->size == 0 && !stream_error(stream)) {
    // No buffer at all: a byte at a time through a spare one.
    got = stream_read(&file->spare, 1, 1, stream);
    // The window is then the spare byte alone, so each byte takes a refill of its own.
    source->next = &file->spare;
    source->end = &file->spare + got;
  } else {
    source->next = stream->next;
    source->end = stream->next + got;
  }
  file->end_at += got;
  if (stream_error(stream)) source->failed = true;
  return got > 0;
}

// Counts on nothing being at hand on entry: end_at already includes such bytes, and adding got
// would count them twice.
size_t stream_read_direct(ByteSource* source, uint8_t* to, size_t count) {
  FileSource* file = file_of(source);
  Stream* stream = synced(source);
  const size_t got = stream_read(to, 1, count, stream);
  // Leaves an empty window at the stream's own place, so the next sync changes nothing.
  source->next = source->end = stream->next;
  file->end_at += got;
  if (stream_error(stream)) source->failed = true;
  return got;
}

bool stream_source_seek(ByteSource* source, uint64_t offset) {
  FileSource* file = file_of(source);
  if (offset > UINT32_MAX || stream_seek(synced(source), static_cast<uint32_t>(offset)) != 0) {
    source->failed = true;
    return false;
  }
  // The old pointers refer to bytes from before the seek; null makes the window empty and keeps
  // synced from copying them back.
  source->next = source->end = nullptr;
  file->end_at = offset;
  return true;
}

uint64_t stream_source_size(const ByteSource* source) {
  const int32_t length = stream_length(file_of(source)->stream);
  // UINT64_MAX stands for a length that can't be found.
  return length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
}

constexpr SourceCalls stream_calls = {stream_refill, stream_read_direct, stream_source_seek, file_tell,
                                      stream_source_size};

}  // namespace

bool file_source_open(FileSource* file, const char* path, FileAccess access) {
  *file = FileSource{};
  file->access = access;
  file->source.context = file;
  if (access == FileAccess::checked) return open_checked(file, path);
  file->stream = open_stream(path, "rb");
  if (file->stream == nullptr) return false;
  file->source.calls = &stream_calls;
  return true;
}

void file_source_close(FileSource* file) {
  if (file->stream != nullptr) {
    synced(&file->source);
    stream_close(file->stream);
  }
  // The handle may already be closed, since file_read_far closes it on some failures; hence the
  // check instead of a plain close.
  if (file->handle >= 0) close_if_open(static_cast<uint16_t>(file->handle));
  heap_free(file->buffer);
  *file = FileSource{};
}

// Both slots are cleared first, so they are null if the open fails. The open_failure text is a
// format that receives the path. The source lives on this stack frame and is closed whether
// decoding succeeds or not, so decode must not keep a pointer to it.
Result read_file(const char* path, FileAccess access, const char* open_failure, Decode decode,
                 const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  FileSource file;
  if (!file_source_open(&file, path, access)) return fail(Status::io, open_failure, path);
  Result result = decode(&file.source, options, image_slot, map_slot);
  file_source_close(&file);
  return result;
}
