// Outputs as byte sinks, and the one routine that publishes an output: the
// file is made beside its name at the first byte, registered, closed and put
// in place whole, or removed on any failure.
#include <algorithm>
#include <string>

#include "fileio/fileio_internal.h"

namespace {

constexpr uint32_t LARGEST_PIECE = 0xFFFF;

struct FileSink {
  ByteSink sink;
  const OutputFile* file;
  bool opened = false;
  bool open_failed = false;
  int16_t handle = -1;       // checked access
  Stream* stream = nullptr;  // stream access
};

FileSink* file_of(ByteSink* sink) { return static_cast<FileSink*>(sink->context); }

// At the first byte: a writer that refuses its picture before writing
// anything leaves no file behind, whatever the reason.
bool ensure_open(FileSink* out) {
  if (out->opened) return true;
  if (out->open_failed) return false;
  const char* path = out->file->path;
  if (out->file->access == FileAccess::checked) {
    out->handle = file_create(path, FILE_DEFAULT_MODE);
    out->opened = out->handle >= 0;
  } else {
    out->stream = open_stream(path, out->file->mode);
    out->opened = out->stream != nullptr;
  }
  if (!out->opened) {
    out->open_failed = true;
    out->sink.failure = Status::io;
    return false;
  }
  dos_register_output(path);  // a run ended before the commit leaves no half-written file
  return true;
}

bool sink_failed(FileSink* out) {
  out->sink.failure = Status::io;
  return false;
}

bool file_write(ByteSink* sink, const uint8_t* bytes, size_t count) {
  FileSink* out = file_of(sink);
  if (sink->failure != Status::ok || !ensure_open(out)) return false;
  if (out->stream != nullptr)
    return stream_write(bytes, 1, count, out->stream) == count || sink_failed(out);
  for (size_t done = 0; done < count;) {
    const auto piece = static_cast<uint16_t>(std::min<size_t>(count - done, LARGEST_PIECE));
    if (file_write_far(static_cast<uint16_t>(out->handle), bytes + done, piece) != 0) return sink_failed(out);
    done += piece;
  }
  return true;
}

bool file_seek(ByteSink* sink, uint64_t offset) {
  FileSink* out = file_of(sink);
  if (sink->failure != Status::ok || !ensure_open(out) || offset > UINT32_MAX) return sink_failed(out);
  const bool moved = out->stream != nullptr ? stream_seek(out->stream, static_cast<uint32_t>(offset)) == 0
                                            : dos_seek(static_cast<uint16_t>(out->handle), static_cast<uint32_t>(offset)) == DOS_OK;
  return moved || sink_failed(out);
}

bool file_tell(ByteSink* sink, uint64_t* offset) {
  FileSink* out = file_of(sink);
  if (sink->failure != Status::ok || !ensure_open(out)) return false;
  if (out->stream != nullptr) {
    const int64_t at = stream_tell(out->stream);
    if (at < 0) return sink_failed(out);
    *offset = static_cast<uint64_t>(at);
    return true;
  }
  uint32_t at = 0;
  if (dos_tell(static_cast<uint16_t>(out->handle), &at) != DOS_OK) return sink_failed(out);
  *offset = at;
  return true;
}

constexpr SinkCalls file_sink_calls = {file_write, file_seek, file_tell};

// The last bytes reach the disk only at the close: a failure there counts.
bool close_sink(FileSink* out) {
  if (!out->opened) return true;
  if (out->stream != nullptr) {
    const bool closed = stream_close(out->stream) == 0;
    out->stream = nullptr;
    return closed;
  }
  uint16_t info;
  // The file routines close the handle themselves on some failures.
  if (dos_handle_info(static_cast<uint16_t>(out->handle), &info) == DOS_INVALID_HANDLE) return false;
  return dos_close(static_cast<uint16_t>(out->handle)) == DOS_OK;
}

}  // namespace

Result commit_output(const char* path, const char* write_failure) {
  const uint16_t error = dos_commit_output(path);
  if (error == DOS_OK) return ok();
  if (error == DOS_FILE_EXISTS) return fail(Status::io, "Output file %s already exists.\n", path);
  return fail(Status::io, write_failure, path);
}

Result publish_output(const OutputFile& file, Result (*encode)(void* work, ByteSink* sink), void* work) {
  FileSink out;
  out.sink.calls = &file_sink_calls;
  out.sink.context = &out;
  out.file = &file;
  Result result = encode(work, &out.sink);
  // A writer that wrote nothing still makes its (empty) file.
  if (!failed(result) && !ensure_open(&out)) result = fail(Status::io, file.open_failure, file.path);
  if (failed(result)) {
    close_sink(&out);
    if (out.opened) dos_discard_output(file.path);
    if (out.open_failed) return fail(Status::io, file.open_failure, file.path);
    return result;
  }
  if (!close_sink(&out)) {
    dos_discard_output(file.path);
    return fail(Status::io, file.write_failure, file.path);
  }
  return commit_output(file.path, file.write_failure);
}
