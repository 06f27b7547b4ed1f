// Shared by the PNG tests: images of each layout from index values, colour
// maps, and a walk over a PNG file's chunks written from the format alone.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

using ImagePtr = std::unique_ptr<Image, void (*)(Image*)>;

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
  ImagePtr image(image_new_like(&descriptor), image_destroy);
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
