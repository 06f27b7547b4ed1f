// What every codec is given and gives back: bytes to read from or write to,
// the memory it may take, its options, and its result. Nothing here reaches
// a file, the console or any state of the process: a host (the program's
// DOS layer, the C library over bytes in memory) supplies all of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

// ---- Results ----

// Why a step failed. The message says it to a person; the status says it to a program.
enum class Status : uint8_t {
  ok,
  format,       // damaged, cut short or not a picture of the kind
  limit,        // over the pixel limit
  memory,       // memory ran out
  unsupported,  // a valid picture that no layout or format holds
  cancelled,    // the progress callback asked to stop
  argument,     // a request that makes no sense
  library,      // a format library could not be loaded
  io,           // the host's file or stream failed
};

// Success, or the message the host shows for the failure.
struct Result {
  Status status = Status::ok;
  std::string message;
};
inline bool failed(const Result& result) { return result.status != Status::ok; }
inline Result ok() { return {}; }
Result fail(Status status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Memory ----

// Records and buffers come from the heap; pixel memory is one block an
// image, may be large, and comes cleared so that no stale byte reaches a file.
enum class Pool : uint8_t { heap, block };
struct Memory {
  void* context;
  void* (*take)(void* context, Pool pool, size_t bytes);  // null when refused
  void (*give)(void* context, Pool pool, void* block);    // null is ignored
  // Optional: the block (null: none yet) at a new size, its bytes kept up to
  // the smaller size; null when refused, and then the block is untouched.
  void* (*resize)(void* context, Pool pool, void* block, size_t bytes) = nullptr;
};
// malloc, calloc and realloc; a large block mapped on its own, in huge pages
// where the system has them.
const Memory* system_memory();

inline void* memory_take(const Memory* memory, Pool pool, size_t bytes) {
  return memory->take(memory->context, pool, bytes);
}
inline void memory_give(const Memory* memory, Pool pool, void* block) {
  if (block != nullptr) memory->give(memory->context, pool, block);
}
// The block at a new size through resize, or else as a new block with the
// kept bytes copied over (kept at most the old size); null when refused,
// and then the block is untouched.
void* memory_resize(const Memory* memory, Pool pool, void* block, size_t kept, size_t bytes);

// ---- Options ----

// The paint program's own dialogue at the points where it showed it; a host
// without a console ignores it. The final message is the Result's.
enum class Notice : uint8_t {
  format_not_recognized,  // "File Format Not Recognized"
  no_memory,              // "No Memory\nReturning to DOS"
  cannot_read,            // "Cannot Read File\nBad Disk or Bad File": the data ends early
};

// An 8-bit colour.
struct Rgb {
  uint8_t red, green, blue;
};

// What became of a picture's colours and frames on the way in.
struct DecodeReport {
  uint32_t colors_found = 0;    // distinct colours of a full-colour input; 0 for a palette input
  uint32_t colors_reduced = 0;  // the colours they were reduced to; 0 when none were reduced
  bool transparent = false;     // some pixel was put on the background
  uint32_t frames = 1;          // in the file
  uint32_t frame = 0;           // the one read
};

// By default a picture of more than 2^28 pixels (16384 x 16384) is refused
// before any memory is taken for it.
inline constexpr uint64_t DEFAULT_PIXEL_LIMIT = uint64_t{1} << 28;

struct CodecOptions {
  int color_option = 0;  // a version-2 picture: 0 is 256 colours (/f), 1 is 16 (/r)
  uint64_t max_pixels = DEFAULT_PIXEL_LIMIT;
  const char* name = "input";  // the file the messages name
  const Memory* memory = system_memory();
  // Before row rows_done of rows, in the conversions that show progress;
  // non-zero stops the conversion.
  int (*progress)(void* user, uint32_t rows_done, uint32_t rows) = nullptr;
  void (*notice)(void* user, Notice notice) = nullptr;
  void* user = nullptr;
  // Full-colour and animated inputs. colors: the layout's colours (2, 4, 16
  // or 256); 0 lets a palette input keep its depth and any other take the
  // smallest layout that holds its colours exactly, else 256.
  uint16_t colors = 0;
  bool dither = true;  // error diffusion when the colours are reduced
  Rgb background = {255, 255, 255};  // what a transparent pixel is put on
  uint32_t frame = 0;                // of an animated picture; 0 is the first
  // What a reader did to the picture, once, on success; the program prints it.
  void (*decoded)(void* user, const DecodeReport& report) = nullptr;
};

// The failure of a conversion its progress callback stopped.
Result cancelled();
// Before row `done` of `rows`: ok(), or cancelled().
inline Result report_progress(const CodecOptions& options, uint32_t done, uint32_t rows) {
  if (options.progress == nullptr || options.progress(options.user, done, rows) == 0) return ok();
  return cancelled();
}
inline void report_notice(const CodecOptions& options, Notice notice) {
  if (options.notice != nullptr) options.notice(options.user, notice);
}
inline void report_decoded(const CodecOptions& options, const DecodeReport& report) {
  if (options.decoded != nullptr) options.decoded(options.user, report);
}
// ok(), or the failure that names the picture's size and the limit.
Result check_pixel_limit(const CodecOptions& options, uint32_t width, uint32_t height);
// The failure of options.frame asked of a picture of `frames` frames (1: a still one).
Result no_such_frame(const CodecOptions& options, uint32_t frames);

// ---- Facts ----

// What a file says of itself, for `vmconvrt --info` and vmc_info: named
// values in the order they are told, so that the text and the JSON forms
// come from one list. Keys are static strings; a text is cut to fit.
enum class FactKind : uint8_t {
  number,
  text,
  entry,  // one entry of a directory: the list `key` of a tag (text) at an offset (number)
};
inline constexpr uint32_t FACT_TEXT_BYTES = 32;
// A picture file's directory of 55 entries read, and the rest.
inline constexpr uint32_t FACTS_MAX = 96;
struct Fact {
  const char* key;
  FactKind kind;
  uint64_t number;
  char text[FACT_TEXT_BYTES];
};
struct Facts {
  Fact items[FACTS_MAX];
  uint32_t count = 0;
};
// Each adds one fact; a full list takes no more.
void add_number(Facts* facts, const char* key, uint64_t value);
void add_text(Facts* facts, const char* key, const char* text);
void add_entry(Facts* facts, const char* key, const char* tag, uint64_t offset);
// The fact of that key, or null.
const Fact* find_fact(const Facts& facts, const char* key);

// ---- Bytes in ----

// Bytes at hand (next to end) and the calls that bring more. A memory
// source has all of its bytes at hand; a file source a buffer's worth.
struct ByteSource;
struct SourceCalls {
  // More bytes at hand, or false at the end of the data or on a failure
  // (failed is then set).
  bool (*refill)(ByteSource* source);
  // With nothing at hand: up to count bytes straight into to, for large
  // reads; the count read, short at the end or on a failure.
  size_t (*read)(ByteSource* source, uint8_t* to, size_t count);
  // To offset from the start, dropping what is at hand; false when the
  // source cannot (failed is then set).
  bool (*seek)(ByteSource* source, uint64_t offset);
  // The offset of next from the start.
  uint64_t (*tell)(const ByteSource* source);
  // The length of the data, or UINT64_MAX when the source cannot say; a
  // source without the call cannot.
  uint64_t (*size)(const ByteSource* source) = nullptr;
};
struct ByteSource {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  const SourceCalls* calls = nullptr;
  void* context = nullptr;
  bool failed = false;  // a read or seek failed: more than the end of the data
};

int source_getc_slow(ByteSource* source);
// The next byte, or -1 at the end or on a failure.
inline int source_getc(ByteSource* source) {
  if (source->next < source->end) return *source->next++;
  return source_getc_slow(source);
}
// Up to count bytes; fewer only at the end or on a failure.
size_t source_read(ByteSource* source, void* to, size_t count);
// count bytes passed over; false when the data ended first.
bool source_skip(ByteSource* source, uint64_t count);
inline bool source_seek(ByteSource* source, uint64_t offset) { return source->calls->seek(source, offset); }
inline uint64_t source_tell(const ByteSource* source) { return source->calls->tell(source); }
inline uint64_t source_size(const ByteSource* source) {
  return source->calls->size != nullptr ? source->calls->size(source) : UINT64_MAX;
}

// The bytes stay the caller's and must outlive the source.
ByteSource memory_source(const void* data, size_t size);

// ---- Bytes out ----

struct ByteSink;
struct SinkCalls {
  // Every byte, or false (failure is then set).
  bool (*write)(ByteSink* sink, const uint8_t* bytes, size_t count);
  // To offset from the start; a later write goes there. False when the sink cannot.
  bool (*seek)(ByteSink* sink, uint64_t offset);
  // The offset the next write goes to; false when the sink cannot say.
  bool (*tell)(ByteSink* sink, uint64_t* offset);
};
struct ByteSink {
  const SinkCalls* calls = nullptr;
  void* context = nullptr;
  Status failure = Status::ok;  // why a write failed: memory, or the host's io
};

// The status a writer's failure takes from its sink: the sink's own reason
// when it has one (memory ran out, the host failed), else `otherwise`.
inline Status sink_status(const ByteSink* sink, Status otherwise) {
  return sink->failure != Status::ok ? sink->failure : otherwise;
}

inline bool sink_write(ByteSink* sink, const void* bytes, size_t count) {
  if (count == 0) return sink->failure == Status::ok;
  return sink->calls->write(sink, static_cast<const uint8_t*>(bytes), count);
}
inline bool sink_seek(ByteSink* sink, uint64_t offset) { return sink->calls->seek(sink, offset); }
inline bool sink_tell(ByteSink* sink, uint64_t* offset) { return sink->calls->tell(sink, offset); }

// A growing buffer in the codec's memory. A seek past the end fills the gap
// with zeros at the next write.
struct MemorySink {
  ByteSink sink;
  const Memory* memory = nullptr;
  uint8_t* data = nullptr;  // from memory's heap; the owner's once taken
  size_t size = 0;          // bytes written, up to the furthest
  size_t capacity = 0;
  size_t position = 0;
};
void memory_sink_open(MemorySink* sink, const Memory* memory);
// Gives the buffer back to the memory it came from.
void memory_sink_close(MemorySink* sink);

// ---- Format libraries ----

// A format library mapped the first time a conversion needs it, so that
// conversions without it do not pay for it; once for every thread. In a
// build that links the libraries in, the slots are filled from `linked`.
struct LibrarySymbol {
  const char* name;
  void** slot;
  void* linked;  // the routine itself where the build links it in, else null
};
struct LazyLibrary {
  const char* soname;
  const LibrarySymbol* symbols;
  uint32_t count;
  std::mutex lock{};
  std::atomic<bool> ready{false};
  void* handle = nullptr;
};
// Opens the library once and fills every slot, or fails with "could not
// load the <what> library: <the loader's reason>."; a failure is tried
// again on the next call.
Result load_library(LazyLibrary* library, const char* what);
// The library looked for under another name from the next load on; one
// loaded before stays mapped (tests: a library that is not there).
void library_use_name(LazyLibrary* library, const char* soname);
// The `linked` field: the routine itself in a build that links the format
// libraries in (VMCONVRT_LINK_FORMATS), else null.
#ifdef VMCONVRT_LINK_FORMATS
#define VMC_LINKED(routine) reinterpret_cast<void*>(&(routine))
#else
#define VMC_LINKED(routine) nullptr
#endif
template <typename F>
void** library_slot(F* routine) {
  return reinterpret_cast<void**>(routine);
}

