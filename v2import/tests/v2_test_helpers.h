// Shared by the version-2 reader's tests: streams over bytes and pictures.
#pragma once

#include <string>

#include "dos/dos.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

// A read stream over bytes, through a file in the current (scratch) directory.
inline Stream* stream_over(const Bytes& bytes, const std::string& name = "words.bin") {
  write_bytes(name, bytes);
  return stream_open(name.c_str(), "rb");
}

inline V2Picture drawing_picture(uint16_t width, uint16_t height, uint8_t color = 0x10, uint8_t packing = 2) {
  return v2_drawing(width, height, packing, color);
}
