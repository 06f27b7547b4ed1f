// For the tests of the readers over bytes: a memory that counts and refuses,
// and a picture read from bytes with its pixels as the picture file keeps them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "image/image.h"

// Refuses the allocation numbered `refuse` (from 0); counts what is out,
// and the pixel memory taken.
struct CountingMemory {
  Memory memory{this, take, give};
  int calls = 0;
  int refuse = -1;
  int outstanding = 0;
  int blocks_taken = 0;

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* self = static_cast<CountingMemory*>(context);
    if (self->calls++ == self->refuse) return nullptr;
    void* block = pool == Pool::block ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (block != nullptr) ++self->outstanding;
    if (pool == Pool::block) ++self->blocks_taken;
    return block;
  }
  static void give(void* context, Pool, void* block) {
    --static_cast<CountingMemory*>(context)->outstanding;
    std::free(block);
  }
};

using Reader = Result (*)(ByteSource*, const CodecOptions&, Image**, ColorMap**);

// What a reader made of some bytes.
struct ReadPicture {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  DecodeReport report;
  bool reported = false;

  ReadPicture() = default;
  ReadPicture(const ReadPicture&) = delete;
  ReadPicture& operator=(const ReadPicture&) = delete;
  ~ReadPicture() {
    image_destroy(system_memory(), image);
    colormap_destroy(system_memory(), map);
  }
  uint32_t width() const { return image->width; }
  uint32_t height() const { return image->height; }
  unsigned bits() const { return image_index_bits(image); }
  uint8_t index(uint32_t x, uint32_t y) const {
    std::vector<uint8_t> row(image->width);
    image_get_index_row(image, static_cast<uint16_t>(y), row.data());
    return row[x];
  }
  // Pixel (x, y) as 0xRRGGBB of the map's levels widened to 8 bits; an
  // index past the map is black.
  uint32_t color(uint32_t x, uint32_t y) const {
    const uint8_t i = index(x, y);
    if (i >= map->count) return 0;
    const uint8_t* e = map->entries + 3 * i;
    return uint32_t{level_to_8bit(e[0])} << 16 | uint32_t{level_to_8bit(e[1])} << 8 | level_to_8bit(e[2]);
  }
};

inline void read_picture(Reader reader, const std::vector<uint8_t>& bytes, const CodecOptions& given,
                         ReadPicture* out) {
  CodecOptions options = given;
  options.user = out;
  options.decoded = [](void* user, const DecodeReport& report) {
    static_cast<ReadPicture*>(user)->report = report;
    static_cast<ReadPicture*>(user)->reported = true;
  };
  ByteSource source = memory_source(bytes.data(), bytes.size());
  out->result = reader(&source, options, &out->image, &out->map);
}

// An 8-bit colour as the picture file keeps it: each level's top six bits, widened again.
inline uint32_t as_stored(uint32_t rgb) {
  uint32_t stored = 0;
  for (int shift = 16; shift >= 0; shift -= 8)
    stored |= uint32_t{level_to_8bit(level_from_8bit(static_cast<uint8_t>(rgb >> shift)))} << shift;
  return stored;
}

// Every refused allocation in turn gives a clean memory failure and leaves
// nothing out, until the read goes through; the reads that failed.
inline int refusals_fail_cleanly(Reader reader, const std::vector<uint8_t>& bytes, std::string* finding) {
  for (int refuse = 0;; ++refuse) {
    CountingMemory memory;
    memory.refuse = refuse;
    CodecOptions options;
    options.memory = &memory.memory;
    Image* image = nullptr;
    ColorMap* map = nullptr;
    ByteSource source = memory_source(bytes.data(), bytes.size());
    const Result result = reader(&source, options, &image, &map);
    if (!failed(result)) {
      image_destroy(&memory.memory, image);
      colormap_destroy(&memory.memory, map);
      if (memory.outstanding != 0) *finding = "a read left memory out";
      return refuse;
    }
    if (result.status != Status::memory || image != nullptr || map != nullptr || memory.outstanding != 0) {
      *finding = "refusal " + std::to_string(refuse) + ": " + result.message;
      return refuse;
    }
  }
}
