// The body of the targets of today's readers (PCX, PNG, GIF): the fuzzed
// bytes read as a file, then everything that an accepted image goes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/fileio.h"
#include "image/image.h"

namespace fuzz {

struct ReaderTarget {
  Result (*read)(const char* path, Image** image_slot, ColorMap** map_slot);
  const char* input;                // file name in the scratch directory
  const char* const* messages;      // what a failed read may say, null-terminated
};

// Once, from LLVMFuzzerInitialize: the scratch directory, and a pixel limit
// that keeps each run short (the reader refuses larger pictures itself).
void reader_setup(ReaderTarget* target);
// One input: the read, the same read with fresh memory filled with other
// bytes, a read with one platform fault, and on success the picture file
// round trip and every writer.
int run_reader(const ReaderTarget& target, const uint8_t* data, size_t size);

}  // namespace fuzz
