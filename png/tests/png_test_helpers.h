// Shared by the PNG tests: images of each layout from index values, colour
// maps, a walk over a PNG file's chunks written from the format alone, and
// the codec run over memory or as the program runs it over files.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "image/image.h"
#include "png/png.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

struct ImageFree {
  const Memory* memory = system_memory();
  void operator()(Image* image) const { image_destroy(memory, image); }
};
using ImagePtr = std::unique_ptr<Image, ImageFree>;

struct Layout {
  const char* name;
  unsigned bits;  // index bits
  uint8_t planes, depth;
};
inline constexpr Layout layouts[] = {
    {"8-bit", 8, 1, 8}, {"4 planes", 4, 4, 1}, {"1-bit", 1, 1, 1}, {"2-bit", 2, 1, 2}};

// An image whose pixel memory is laid out by the fixtures, not by the product.
inline ImagePtr layout_picture(const Layout& layout, uint16_t width, uint16_t height,
                               const std::vector<uint8_t>& values) {
  const DisplayFormat* format = find_display_format(layout.planes, layout.depth);
  Image descriptor = format->template_;
  descriptor.width = width;
  descriptor.height = height;
  descriptor.stride = layout_stride(width, layout.depth);
  ImagePtr image(image_new_like(system_memory(), &descriptor));
  if (image == nullptr) return image;
  Bytes memory = lay_out_pixels(width, height, layout.planes, layout.depth, values);
  if (!memory.empty()) std::memcpy(image->pixels, memory.data(), memory.size());
  return image;
}

inline Bytes pixel_memory(const Image* image) { return Bytes(image->pixels, image->pixels + image_bytes(image)); }

// count entries of varied 6-bit levels.
struct MapStore {
  std::vector<uint8_t> entries;
  ColorMap map;
  explicit MapStore(uint16_t count) : entries(3u * count), map{0, count, nullptr} {
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>((i * 37 + i / 3) % 64);
    map.entries = entries.data();
  }
};

struct Chunk {
  std::string type;
  Bytes data;
  size_t offset;  // of its length field in the file
};

inline uint32_t get_be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The chunks after the signature; empty when the file does not parse.
inline std::vector<Chunk> png_chunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = get_be32(&file[at]);
    if (length > file.size() - at - 12) return {};
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      Bytes(file.begin() + at + 8, file.begin() + at + 8 + length), at});
    at += 12 + length;
  }
  return at == file.size() ? chunks : std::vector<Chunk>{};
}

// ---- The codec over memory ----

inline CodecOptions named(const char* name, const Memory* memory = system_memory()) {
  CodecOptions options;
  options.name = name;
  options.memory = memory;
  return options;
}

// What a read gave, given back to the memory it came from.
struct Decoded {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Memory* memory = system_memory();
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() {
    image_destroy(memory, image);
    colormap_destroy(memory, map);
  }
};

inline void decode_png(const Bytes& file, Decoded* decoded, const CodecOptions& options = named("in.png")) {
  decoded->memory = options.memory;
  ByteSource source = memory_source(file.data(), file.size());
  decoded->result = from_png(&source, options, &decoded->image, &decoded->map);
}

inline Result encode_png(const ImageRows& rows, const ColorMap* map, Bytes* file,
                         const CodecOptions& options = named("out.png")) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  Result result = to_png(rows, map, &sink.sink, options);
  file->assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return result;
}

// ---- As the program reads and writes files ----

inline Result program_read_png(const char* path, Image** image, ColorMap** map) {
  return read_file(path, FileAccess::stream, "could not open input file %s.\n", from_png, program_options(path),
                   image, map);
}

inline Result program_write_png(const Image* image, const ColorMap* map, const char* path) {
  const OutputFile file{path, FileAccess::stream, "wb", "could not open output file %s.\n",
                        "could not write PNG file %s.\n"};
  const CodecOptions options = program_options(path);
  const ImageRows rows = image_rows(image);
  return publish_output(file, [&](ByteSink* sink) { return to_png(rows, map, sink, options); });
}
