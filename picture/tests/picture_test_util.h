// Helpers of the picture tests: data builders, hand-made picture files, the
// codecs over bytes in memory with the notices they give, a memory that
// refuses a chosen request and counts what is outstanding, a source that
// hands out a few bytes at a time, and the program's way of reading and
// writing a picture file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "tests/support/test_support.h"

inline Bytes rep(uint8_t value, size_t n) { return Bytes(n, value); }
// first, first + 1, ... last
inline Bytes seq(uint8_t first, uint8_t last) {
  Bytes bytes;
  for (int v = first; v <= last; ++v) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}
// n bytes in which no byte equals its predecessor, so no run ever opens.
inline Bytes no_repeats(size_t n, uint8_t start = 1) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i % 200);
  return bytes;
}
// Stretches of random length 1 to max_stretch and random value.
inline Bytes stretches(std::mt19937& random, size_t n, uint32_t max_stretch = 300) {
  Bytes bytes;
  bytes.reserve(n);
  std::uniform_int_distribution<uint32_t> length(1, max_stretch), value(0, 255);
  while (bytes.size() < n) {
    const size_t take = std::min<size_t>(length(random), n - bytes.size());
    bytes.insert(bytes.end(), take, static_cast<uint8_t>(value(random)));
  }
  return bytes;
}

inline uint16_t le16_at(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline uint32_t le32_at(const Bytes& bytes, size_t at) {
  return le16_at(bytes, at) | static_cast<uint32_t>(le16_at(bytes, at + 2)) << 16;
}

// ---- Memory ----

// The system's memory, refusing the request numbered refuse_at (from 1;
// 0 refuses none), and counting the blocks not yet given back.
struct TestMemory {
  TestMemory() = default;
  TestMemory(const TestMemory&) = delete;
  TestMemory& operator=(const TestMemory&) = delete;

  Memory memory{this, take, give};
  uint32_t requests = 0;
  uint32_t refuse_at = 0;
  bool refuse_blocks = false;  // every request for pixel memory
  int64_t outstanding = 0;

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* m = static_cast<TestMemory*>(context);
    if (++m->requests == m->refuse_at || (pool == Pool::block && m->refuse_blocks)) return nullptr;
    void* block = system_memory()->take(nullptr, pool, bytes);
    if (block != nullptr) ++m->outstanding;
    return block;
  }
  static void give(void* context, Pool pool, void* block) {
    --static_cast<TestMemory*>(context)->outstanding;
    system_memory()->give(nullptr, pool, block);
  }
};

// ---- Images and maps ----

// An image of the layout, its stride by the usual rule, pixel memory filled
// by fill(i) for byte i.
template <class Fill>
Image* make_image(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, Fill fill,
                  uint8_t x_offset = 0) {
  Image descriptor{};
  descriptor.width = width;
  descriptor.height = height;
  descriptor.planes = planes;
  descriptor.depth = depth;
  descriptor.x_offset = x_offset;
  image_set_stride(&descriptor, width);
  Image* image = image_new_like(system_memory(), &descriptor);
  if (image == nullptr) return nullptr;
  const uint64_t size = image_bytes(image);
  for (uint64_t i = 0; i < size; ++i) image->pixels[i] = fill(static_cast<uint32_t>(i));
  return image;
}

// An image of a layout, by name, for tables of cases.
struct LayoutCase {
  const char* name;
  uint16_t width, height;
  uint8_t planes, depth, x_offset;
};

// Bytes that never repeat their predecessor: packing never pays.
inline uint8_t unpackable_byte(uint32_t i) { return static_cast<uint8_t>(i % 251); }
// Long stretches: packing pays.
inline uint8_t packable_byte(uint32_t i) { return static_cast<uint8_t>(i / 100); }

inline ColorMap* make_map(uint8_t first, uint16_t count) {
  ColorMap* map = colormap_new(system_memory(), first, count);
  for (uint32_t i = 0; i < 3u * count; ++i) map->entries[i] = static_cast<uint8_t>(i % 64);
  return map;
}

// Frees, when the test ends, the images and maps given to it (each once).
// Images handed to the reader in a slot are given only afterwards, as the
// slot then holds them: the reader may have destroyed the one it was offered.
class Owned {
 public:
  explicit Owned(const Memory* memory = system_memory()) : memory_(memory) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    for (Image* image : images_) image_destroy(memory_, image);
    for (ColorMap* map : maps_) colormap_destroy(memory_, map);
  }
  Image* operator()(Image* image) {
    if (image != nullptr && std::find(images_.begin(), images_.end(), image) == images_.end())
      images_.push_back(image);
    return image;
  }
  ColorMap* operator()(ColorMap* map) {
    if (map != nullptr && std::find(maps_.begin(), maps_.end(), map) == maps_.end()) maps_.push_back(map);
    return map;
  }

 private:
  const Memory* memory_;
  std::vector<Image*> images_;
  std::vector<ColorMap*> maps_;
};

// ---- Hand-made picture files ----

struct Entry {
  const char* tag;  // two letters, or "" for an empty entry
  uint32_t offset;
};
inline Bytes directory(uint16_t entry_count, std::initializer_list<Entry> entries) {
  Bytes bytes = {0x50, 0x32, static_cast<uint8_t>(entry_count), static_cast<uint8_t>(entry_count >> 8)};
  for (const Entry& e : entries) {
    bytes.push_back(e.tag[0] != 0 ? static_cast<uint8_t>(e.tag[0]) : 0);
    bytes.push_back(e.tag[0] != 0 ? static_cast<uint8_t>(e.tag[1]) : 0);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(e.offset >> shift));
  }
  return bytes;
}
inline Bytes stored_descriptor(uint16_t stride, uint16_t width, uint16_t height, uint8_t planes,
                               uint8_t depth, uint8_t scheme = 0, uint8_t x_offset = 0) {
  return {0, 0, 0, 0,
          static_cast<uint8_t>(stride), static_cast<uint8_t>(stride >> 8),
          static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
          static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
          x_offset, 0, planes, depth, 0, 0, 0, scheme};
}

// ---- The codecs over memory ----

// Options that name "in.st" and keep every notice given.
struct Quiet {
  std::vector<Notice> notices;
  CodecOptions options;
  explicit Quiet(const Memory* memory = system_memory(), const char* name = "in.st") {
    options.name = name;
    options.memory = memory;
    options.user = this;
    options.notice = [](void* user, Notice notice) { static_cast<Quiet*>(user)->notices.push_back(notice); };
  }
};
using Notices = std::vector<Notice>;

// What a MemorySink holds, and the sink given back.
inline Bytes taken(MemorySink* sink) {
  Bytes bytes(sink->data, sink->data + sink->size);
  memory_sink_close(sink);
  return bytes;
}

// save_picture into memory.
inline Bytes saved(ChunkSet chunks, const Image* pm, const ColorMap* map, const Image* ts = nullptr,
                   const Image* ps = nullptr, Result* result = nullptr) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  const Result got = save_picture(&sink.sink, Quiet().options, chunks, pm, map, ts, ps, 0);
  EXPECT_TRUE(result != nullptr || !failed(got)) << got.message;
  if (result != nullptr) *result = got;
  return taken(&sink);
}
// The conversion's file of an image and its map.
inline Bytes picture_file(const Image* image, const ColorMap* map) { return saved(CHUNK_PM | CHUNK_CM, image, map); }

// load_picture from bytes: the set read, the result and the notices.
struct Load {
  ChunkSet loaded = 0;
  Result result;
  Notices notices;
};
inline Load load(const Bytes& file, ChunkSet wanted, ChunkSet to_load, Image** image, ColorMap** map = nullptr,
                 const CodecOptions* options = nullptr) {
  Quiet quiet;
  CodecOptions given = options != nullptr ? *options : quiet.options;
  given.user = &quiet;
  given.notice = quiet.options.notice;
  ByteSource source = memory_source(file.data(), file.size());
  Load got;
  got.result = load_picture(&source, given, wanted, to_load, PictureSlots{image, map}, &got.loaded);
  got.notices = quiet.notices;
  return got;
}
inline Load load(const Bytes& file, ChunkSet wanted, ChunkSet to_load, ColorMap** map) {
  return load(file, wanted, to_load, nullptr, map);
}

// Packed data into memory: the bytes written; *status says how it went.
inline Bytes pack(const Bytes& data, uint8_t scheme, Status* status = nullptr, uint32_t* written = nullptr) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  uint32_t length = 0;
  const Status got = write_packed(&sink.sink, system_memory(), data.data(), static_cast<uint32_t>(data.size()),
                                  scheme, &length);
  if (status != nullptr) *status = got;
  if (written != nullptr) *written = length;
  const Bytes bytes = taken(&sink);
  EXPECT_EQ(length, got == Status::ok ? bytes.size() : 0u);
  return bytes;
}

// ---- A source that hands out `piece` bytes at a time ----

// Every path of a reader that does not have its data at hand: refills,
// direct reads and seeks of a few bytes each.
struct TrickleSource {
  ByteSource source;
  const Bytes* data;
  size_t piece;
  size_t at = 0;  // of the bytes at hand's end

  TrickleSource(const Bytes& bytes, size_t piece_bytes) : data(&bytes), piece(piece_bytes) {
    static constexpr SourceCalls calls = {refill, read, seek, tell};
    source.calls = &calls;
    source.context = this;
  }
  static TrickleSource* of(const ByteSource* source) { return static_cast<TrickleSource*>(source->context); }
  static bool refill(ByteSource* source) {
    TrickleSource* t = of(source);
    const size_t take = std::min(t->piece, t->data->size() - t->at);
    source->next = t->data->data() + t->at;
    source->end = source->next + take;
    t->at += take;
    return take > 0;
  }
  static size_t read(ByteSource* source, uint8_t* to, size_t count) {
    TrickleSource* t = of(source);
    const size_t take = std::min({t->piece, count, t->data->size() - t->at});
    std::memcpy(to, t->data->data() + t->at, take);
    t->at += take;
    source->next = source->end = nullptr;
    return take;
  }
  static bool seek(ByteSource* source, uint64_t offset) {
    of(source)->at = static_cast<size_t>(std::min<uint64_t>(offset, of(source)->data->size()));
    source->next = source->end = nullptr;
    return true;
  }
  static uint64_t tell(const ByteSource* source) {
    return of(source)->at - static_cast<size_t>(source->end - source->next);
  }
};

// ---- The program's way ----

// As the program reads a picture file: checked access, DOS memory, the
// file routines' messages on the console.
inline Result read_as_program(const char* path, Image** image, ColorMap** map) {
  return read_file(path, FileAccess::checked, LOAD_FAILED, from_picture, program_options(path), image, map);
}
// As the program writes one: write(sink, options) through publish_output.
template <class Write>
Result write_as_program(const char* path, Write write) {
  const CodecOptions options = program_options(path);
  return publish_output(OutputFile{path, FileAccess::checked, nullptr, SAVE_FAILED, SAVE_FAILED},
                        [&](ByteSink* sink) { return write(sink, options); });
}
inline Result write_picture_as_program(const char* path, const Image* image, const ColorMap* map) {
  return write_as_program(path, [&](ByteSink* sink, const CodecOptions& options) {
    return to_picture(image_rows(image), map, sink, options);
  });
}
