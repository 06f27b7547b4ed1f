// File access: DOS file operations that report every failure on the console
// and as a negative code, and buffered streams with the largest buffer that fits.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"

// ---- What a conversion step gives back ----

// Success, or the final message that ends the run. The format decides the
// exit status; the message is the format with its arguments, as printed.
struct Result {
  const char* format = nullptr;  // null: success
  std::string message;
};
inline bool failed(const Result& result) { return result.format != nullptr; }
inline Result ok() { return {}; }
Result fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- The largest picture a reader accepts ----

// By default a picture of more than 2^28 pixels (16384 x 16384) is refused
// before any memory is taken; --max-pixels=N moves the limit.
inline constexpr uint64_t DEFAULT_PIXEL_LIMIT = uint64_t{1} << 28;
void set_pixel_limit(uint64_t pixels);
uint64_t pixel_limit();
// ok(), or the failure that names the picture's size and the limit.
Result check_pixel_limit(const char* path, uint32_t width, uint32_t height);

// ---- Outputs ----

// Puts a finished, closed output in place (dos_keep_at_exit). A file that
// appeared under the name meanwhile gives "Output file %s already exists.";
// any other failure gives write_failure (a format with one %s, the path).
Result commit_output(const char* path, const char* write_failure);
// The other end of a failed write: the output goes and is no longer
// registered, so that a run that carries on cannot lose a later file of that name.
void discard_output(const char* path);

// Result codes. DOS error e becomes -(e + 16).
inline constexpr int16_t dos_error_code(uint16_t error) {
  return static_cast<int16_t>(-(static_cast<int>(error) + 16));
}
inline constexpr int16_t FILE_SHORT_READ = -40;
inline constexpr int16_t FILE_DISK_FULL = -46;
inline constexpr int16_t FILE_NOT_OVERWRITTEN = -47;
inline constexpr int16_t FILE_FAILED = -1;

// The attribute word of a create and the mode word of an open.
inline constexpr uint16_t FILE_DEFAULT_MODE = 0x8000;

extern const char* const file_error_messages[11];
extern const char* const prompt_messages[6];   // numbered 1 to 5; [0] is unused
extern const char* const app_messages[19];     // only the program's own rows are carried
inline constexpr int MSG_FORMAT_NOT_RECOGNIZED = 11;

int ask_user(int prompt, const char* name);
int show_file_error(int row);
int report_no_memory();
int show_message(int row);

int16_t file_create(const char* name, uint16_t attributes);
int16_t file_create_checked(const char* name, uint16_t attributes);
int16_t file_open(const char* name, uint16_t mode);
int16_t file_read_far(uint16_t handle, void* buffer, uint16_t count, uint16_t* bytes_read);
int16_t file_read_far_all(uint16_t handle, void* buffer, uint16_t count);
int16_t file_write_far(uint16_t handle, const void* buffer, uint16_t count);
// The data-area forms give a count on success; kept 32-bit so that a count
// can never look like an error.
int32_t file_read(uint16_t handle, void* buffer, uint16_t count);
int32_t file_read_all(uint16_t handle, void* buffer, uint16_t count);
int32_t file_write(uint16_t handle, const void* buffer, uint16_t count);

inline constexpr uint16_t STREAM_BUFFER_CAP = 32766;
Stream* open_stream(const char* name, const char* mode);

// "converting: %d%%\r" on the standard output before row `row` of `height`.
void print_progress(uint32_t row, uint32_t height);

// ---- Format libraries opened on first use ----

// A run maps a format's shared library only when it converts that format,
// so that the others cost its start-up nothing.
struct LibrarySymbol {
  const char* name;
  void** slot;
};
struct LazyLibrary {
  const char* soname;
  const LibrarySymbol* symbols;
  uint32_t count;
  void* handle = nullptr;
  bool ready = false;
};
// Opens the library once and fills every slot, or fails with "could not
// load the <what> library: <the loader's reason>."; a failure is tried
// again on the next call.
Result load_library(LazyLibrary* library, const char* what);
// The slot of a table's routine, as the loader fills it.
template <typename F>
void** library_slot(F* routine) {
  return reinterpret_cast<void**>(routine);
}
