// The library over bytes, as a caller of the C interface uses it: the
// fuzzed bytes decoded, and every picture the library accepts encoded in
// every format and, where the library reads that format, decoded back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A kind of input the library reads: a row of the table in
// library_target.cpp. A new reader adds a row there and its name to the
// targets in CMakeLists.txt.
struct InputKind;
// The row of that name; null when none has it.
const InputKind* find_input_kind(const char* name);

// One input: its decodes under every check, and on success every encode.
// 0, or -1 for bytes that are not of the kind (kept out of the corpus).
int run_library(const InputKind& kind, const uint8_t* data, size_t size);

}  // namespace fuzz
