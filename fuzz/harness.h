// Shared by every fuzz target: findings, the input's hash, and messages
// matched against the formats a routine may fail with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A finding: the description, with the step under way (see note_step),
// goes to the sanitizers' report channel; then abort.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(condition, ...)               \
  do {                                           \
    if (!(condition)) ::fuzz::fail(__VA_ARGS__); \
  } while (0)

// What a finding reports it happened during ("a failure of call 2 of
// write"); empty for none. Copied.
void note_step(const char* step);

// A small stable hash, to pick a fault point from the input.
uint32_t hash_bytes(const uint8_t* data, size_t size);

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(get16(p)) | static_cast<uint32_t>(get16(p + 2)) << 16;
}

// True when message is what one of the null-terminated formats gives, each
// %s one of the null-terminated names. The text is compared up to the first
// conversion other than %s; what follows it is not.
bool message_is_one_of(const std::string& message, const char* const* formats, const char* const* names);

}  // namespace fuzz
