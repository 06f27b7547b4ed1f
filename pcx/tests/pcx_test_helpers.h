// Shared by the PCX writer's tests: images from pixel values, and a reader
// of PCX files written from the format alone.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "image/image.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

using ImagePtr = std::unique_ptr<Image, void (*)(Image*)>;

// An image of a known layout whose pixel memory holds values (row-major).
inline ImagePtr make_image(uint8_t planes, uint8_t depth, uint16_t width, uint16_t height,
                           const std::vector<uint8_t>& values) {
  const DisplayFormat* format = find_display_format(planes, depth);
  if (format == nullptr) return ImagePtr(nullptr, image_destroy);
  Image descriptor = format->template_;
  descriptor.width = width;
  descriptor.height = height;
  image_set_stride(&descriptor, width);
  ImagePtr image(image_new_like(&descriptor), image_destroy);
  if (image == nullptr) return image;
  Bytes memory = lay_out_pixels(width, height, planes, depth, values);
  if (!memory.empty() && memory.size() <= image_bytes(image.get())) std::memcpy(image->pixels, memory.data(), memory.size());
  return image;
}

// A map of count entries whose components are (i, i + 1, i + 2) mod 64.
struct MapStore {
  std::vector<uint8_t> entries;
  ColorMap map;
  explicit MapStore(uint16_t count, uint8_t first = 0) : entries(3u * count), map{first, count, nullptr} {
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>((i / 3 + i % 3) % 64);
    map.entries = entries.data();
  }
};

struct PcxFile {
  bool ok = false;
  Bytes header;
  std::vector<Bytes> lines;  // each planes x bytes-per-line bytes, decoded
  Bytes rest;                // what follows the last line
};

inline uint16_t get16(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Decodes `rows` lines of a file's run-length data; runs must not pass a line.
inline PcxFile read_pcx(const Bytes& file, uint32_t rows) {
  PcxFile pcx;
  if (file.size() < 128) return pcx;
  pcx.header.assign(file.begin(), file.begin() + 128);
  const uint32_t line_size = uint32_t{get16(file, 66)} * file[65];
  size_t at = 128;
  for (uint32_t y = 0; y < rows; ++y) {
    Bytes line;
    while (line.size() < line_size) {
      if (at >= file.size()) return pcx;
      uint8_t byte = file[at++];
      uint32_t count = 1;
      if (byte >= 0xC0) {
        count = byte - 0xC0u;
        if (at >= file.size() || count == 0) return pcx;
        byte = file[at++];
      }
      if (line.size() + count > line_size) return pcx;
      line.insert(line.end(), count, byte);
    }
    pcx.lines.push_back(line);
  }
  pcx.rest.assign(file.begin() + static_cast<long>(at), file.end());
  pcx.ok = true;
  return pcx;
}
