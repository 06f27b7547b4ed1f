// The body of the targets of the readers over bytes (BMP, JPEG, WebP): the
// fuzzed bytes decoded from memory with options the last byte picks, under
// a memory that counts what is out; a failure must leave both slots null,
// carry a status and hold nothing; an image must be one of the layouts with
// a map it can use, be given the same way again, and give back everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "image/image.h"

namespace fuzz {

using CodecReader = Result (*)(ByteSource*, const CodecOptions&, Image**, ColorMap**);

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "vmconvrt fuzz finding: %s\n", what);
  std::abort();
}
#define CODEC_CHECK(condition, what) \
  do {                               \
    if (!(condition)) ::fuzz::finding(what); \
  } while (0)

struct Counted {
  Memory memory{this, take, give};
  long outstanding = 0;
  static void* take(void* context, Pool pool, size_t bytes) {
    void* block = pool == Pool::block ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (block != nullptr) ++static_cast<Counted*>(context)->outstanding;
    return block;
  }
  static void give(void* context, Pool, void* block) {
    --static_cast<Counted*>(context)->outstanding;
    std::free(block);
  }
};

struct Decoded {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  DecodeReport report;
  std::vector<uint8_t> indices;  // every row, one index a byte
};

inline void decode(CodecReader reader, const uint8_t* data, size_t size, const CodecOptions& base, Counted* memory,
                   Decoded* out) {
  CodecOptions options = base;
  options.memory = &memory->memory;
  options.user = &out->report;
  options.decoded = [](void* user, const DecodeReport& report) { *static_cast<DecodeReport*>(user) = report; };
  ByteSource source = memory_source(data, size);
  out->result = reader(&source, options, &out->image, &out->map);
  if (failed(out->result)) {
    CODEC_CHECK(out->image == nullptr && out->map == nullptr, "a failed read left a slot filled");
    CODEC_CHECK(!out->result.message.empty() && out->result.message.back() == '\n', "a failure without its message");
    CODEC_CHECK(memory->outstanding == 0, "a failed read kept memory");
    return;
  }
  const Image* image = out->image;
  const unsigned bits = image_index_bits(image);
  CODEC_CHECK(bits != 0 && image->width > 0 && image->height > 0, "an image of no layout or no pixels");
  CODEC_CHECK(out->map != nullptr && out->map->count <= 256, "a map of more than 256 entries");
  const int asked = base.colors == 2 ? 1 : base.colors == 4 ? 2 : base.colors == 16 ? 4 : base.colors == 256 ? 8 : 0;
  CODEC_CHECK(asked == 0 || bits == static_cast<unsigned>(asked), "not the layout asked for");
  out->indices.resize(size_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), out->indices.data() + size_t{y} * image->width);
  // Colours counted or reduced make a map every index is in.
  if (out->report.colors_found > 0) {
    for (uint8_t index : out->indices) CODEC_CHECK(index < out->map->count, "an index past the map");
    CODEC_CHECK(out->report.colors_reduced <= (1u << bits), "reduced past the layout");
  }
}

inline void release(Counted* memory, Decoded* d) {
  image_destroy(&memory->memory, d->image);
  colormap_destroy(&memory->memory, d->map);
  d->image = nullptr;
  d->map = nullptr;
}

// The fuzz input, then the same with the options its last byte picks, twice.
inline int run_codec_reader(CodecReader reader, const uint8_t* data, size_t size) {
  // Pictures above this are the pixel limit's to refuse, and keep runs short.
  constexpr uint64_t MAX_PIXELS = uint64_t{1} << 20;
  CodecOptions options;
  options.max_pixels = MAX_PIXELS;
  Counted memory;
  Decoded plain;
  decode(reader, data, size, options, &memory, &plain);
  release(&memory, &plain);
  CODEC_CHECK(memory.outstanding == 0, "memory kept after the image and map were given back");
  if (size == 0) return 0;
  const uint8_t pick = data[size - 1];
  static const uint16_t layouts[] = {0, 2, 4, 16, 256};
  options.colors = layouts[pick % 5];
  options.dither = (pick & 8) == 0;
  options.frame = pick >> 6;
  options.background = {pick, static_cast<uint8_t>(~pick), 0x80};
  Decoded once, twice;
  decode(reader, data, size, options, &memory, &once);
  decode(reader, data, size, options, &memory, &twice);
  CODEC_CHECK(failed(once.result) == failed(twice.result) && once.result.message == twice.result.message,
              "the same bytes read twice gave two answers");
  if (!failed(once.result)) {
    CODEC_CHECK(once.indices == twice.indices && once.map->count == twice.map->count &&
                    std::memcmp(once.map->entries, twice.map->entries, 3u * once.map->count) == 0,
                "the same bytes read twice gave two pictures");
  }
  release(&memory, &once);
  release(&memory, &twice);
  CODEC_CHECK(memory.outstanding == 0, "memory kept after the images and maps were given back");
  return 0;
}

}  // namespace fuzz
