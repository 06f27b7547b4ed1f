// The program's side of the codecs: memory from the DOS layer, the paint
// program's dialogue and progress line on the console, input files as byte
// sources, and outputs that appear whole or not at all.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "dos/dos.h"

struct Image;
struct ColorMap;

// The DOS layer's heap (records, buffers) and memory blocks (pixel memory).
const Memory* dos_memory();
// The options a run gives every codec: DOS memory, the file routines'
// messages for the codecs' notices, and "converting: %d%%\r" before each row.
CodecOptions program_options(const char* name);

// How a file is reached: through the checked file routines, which show every
// failure on the console as the paint program did (the picture file's own
// reader and writer), or as a run-time stream with the largest buffer that
// fits, quietly (the others).
enum class FileAccess : uint8_t { checked, stream };

// ---- Inputs ----

struct FileSource {
  ByteSource source;
  FileAccess access = FileAccess::stream;
  Stream* stream = nullptr;   // stream access
  int16_t handle = -1;        // checked access
  uint8_t* buffer = nullptr;  // checked access: the bytes at hand are read into it
  uint32_t buffer_size = 0;
  uint64_t end_at = 0;  // the file offset of source.end
  uint8_t spare = 0;    // a stream without any buffer reads a byte at a time into it
};
// False when the file cannot be opened (checked access has shown why).
bool file_source_open(FileSource* file, const char* path, FileAccess access);
void file_source_close(FileSource* file);

using Decode = Result (*)(ByteSource* source, const CodecOptions& options, Image** image_slot,
                          ColorMap** map_slot);
// The file at path read by decode, as the program reads it; a file that
// cannot be opened fails with open_failure (one %s: the path).
Result read_file(const char* path, FileAccess access, const char* open_failure, Decode decode,
                 const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// ---- Outputs ----

struct OutputFile {
  const char* path;
  FileAccess access;
  const char* mode;           // a stream's: "wb", or "w+b"
  const char* open_failure;   // one %s, the path: the file cannot be made
  const char* write_failure;  // one %s: it cannot be finished (the last bytes, the close, the rename)
};
// The one way an output is made: encode writes it through the sink, which
// makes the file beside its name at the first byte and registers it, so
// that a run ended meanwhile removes it; then it is closed and put in place
// whole. On any failure the unfinished file goes and the file that had the
// name stays.
Result publish_output(const OutputFile& file, Result (*encode)(void* work, ByteSink* sink), void* work);
template <class Encode>
Result publish_output(const OutputFile& file, Encode&& encode) {
  auto call = [&encode](ByteSink* sink) { return encode(sink); };
  using Call = decltype(call);
  return publish_output(
      file, [](void* work, ByteSink* sink) { return (*static_cast<Call*>(work))(sink); }, &call);
}
