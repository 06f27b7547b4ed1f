// Findings through the sanitizers, the input's hash, and message matching.
#include "fuzz/harness.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {

char step[128] = "";

// The rest of format matches the rest of message.
bool matches(const char* message, const char* format, const char* const* names) {
  for (;;) {
    if (*format == '\0') return *message == '\0';
    if (*format != '%') {
      if (*message != *format) return false;
      ++message;
      ++format;
      continue;
    }
    if (format[1] == '%') {
      if (*message != '%') return false;
      ++message;
      format += 2;
      continue;
    }
    if (format[1] != 's') return true;  // a number or the like: the text before it matched
    for (const char* const* name = names; *name != nullptr; ++name) {
      const size_t length = std::strlen(*name);
      if (std::strncmp(message, *name, length) == 0 && matches(message + length, format + 2, names)) return true;
    }
    return false;
  }
}

}  // namespace

void fail(const char* format, ...) {
  // The fuzzer may have closed the error stream (-close_fd_mask); the
  // sanitizers' report channel stays open.
  char message[768] = "vmconvrt fuzz finding: ";
  const size_t lead = std::strlen(message);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message + lead, sizeof message - lead, format, arguments);
  va_end(arguments);
  if (step[0] != '\0') {
    const size_t used = std::strlen(message);
    std::snprintf(message + used, sizeof message - used, " (during %s)", step);
  }
  __sanitizer_report_error_summary(message);
  std::abort();
}

void note_step(const char* text) { std::snprintf(step, sizeof step, "%s", text != nullptr ? text : ""); }

uint32_t hash_bytes(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

bool message_is_one_of(const std::string& message, const char* const* formats, const char* const* names) {
  for (; *formats != nullptr; ++formats) {
    if (matches(message.c_str(), *formats, names)) return true;
  }
  return false;
}

}  // namespace fuzz
