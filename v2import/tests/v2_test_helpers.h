// Shared by the version-2 reader's tests: sources over bytes, memory that
// counts and refuses, and pictures.
#pragma once

#include "codec/codec.h"
#include "tests/support/codec_test_support.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

// The bytes, then a failure where more are asked for, as a file whose read
// goes wrong after them.
inline bool refused_refill(ByteSource* source) {
  source->failed = true;
  return false;
}
inline size_t refused_read(ByteSource* source, uint8_t*, size_t) {
  refused_refill(source);
  return 0;
}
inline bool refused_seek(ByteSource* source, uint64_t) { return refused_refill(source); }
inline uint64_t no_tell(const ByteSource*) { return 0; }
inline ByteSource failing_source(const Bytes& bytes) {
  static constexpr SourceCalls calls = {refused_refill, refused_read, refused_seek, no_tell};
  ByteSource source = memory_source(bytes.data(), bytes.size());
  source.calls = &calls;
  return source;
}

inline V2Picture drawing_picture(uint16_t width, uint16_t height, uint8_t color = 0x10, uint8_t packing = 2) {
  return v2_drawing(width, height, packing, color);
}
