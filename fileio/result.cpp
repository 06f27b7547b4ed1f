// Conversion results, the picture size limit and the last step of an output.
#include <cstdarg>
#include <cstdio>

#include "fileio/fileio.h"

namespace {
// One limit for the whole program; a change counts for the checks made after it.
uint64_t current_pixel_limit = DEFAULT_PIXEL_LIMIT;
}

// Formats in two passes: the first only measures, the second fills a message of exactly that
// length. A format that gives no text, or fails, leaves message as it was made.
Result fail(const char* format, ...) {
  Result result;
  result.format = format;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring pass uses up its argument list, so the second pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    result.message.resize(static_cast<size_t>(length));
    // The + 1 makes room for the closing null; without it the last character would be lost.
    std::vsnprintf(result.message.data(), result.message.size() + 1, format, again);
  }
  va_end(again);
  return result;
}

void set_pixel_limit(uint64_t pixels) { current_pixel_limit = pixels; }
uint64_t pixel_limit() { return current_pixel_limit; }

Result check_pixel_limit(const char* path, uint32_t width, uint32_t height) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass. A picture of
  // exactly the limit is allowed.
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels <= current_pixel_limit) return ok();
  return fail("%s: a picture of %u x %u pixels is over the limit of %llu pixels.\n"
              "Use --max-pixels=N to allow a larger one.\n",
              path, static_cast<unsigned>(width), static_cast<unsigned>(height),
              static_cast<unsigned long long>(current_pixel_limit));
}

Result commit_output(const char* path, const char* write_failure) {
  const uint16_t error = dos_keep_at_exit(path);
  if (error == DOS_OK) return ok();
  if (error == DOS_FILE_EXISTS) return fail("Output file %s already exists.\n", path);
  return fail(write_failure, path);
}

void discard_output(const char* path) {
  dos_delete(path);
  dos_keep_at_exit(path);
}
