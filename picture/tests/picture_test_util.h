// Helpers of the picture tests: data builders, packing through real files,
// and a count of the open descriptors to show that nothing leaks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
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

inline uint16_t create_file(const char* name) {
  uint16_t handle = 0;
  EXPECT_EQ(dos_create(name, 0, &handle), DOS_OK);
  return handle;
}
inline uint16_t open_file(const char* name) {
  uint16_t handle = 0;
  EXPECT_EQ(dos_open(name, 2, &handle), DOS_OK);
  return handle;
}

// Writes one byte at the handle's position: 1 when the handle is open.
inline int handle_takes_a_byte(uint16_t handle) {
  uint16_t done = 0;
  return dos_write(handle, "X", 1, &done) == DOS_OK && done == 1 ? 1 : 0;
}

// Packs into a fresh file of the current directory; *written is the result.
inline Bytes pack_through_file(const Bytes& data, uint8_t scheme, uint32_t* written) {
  const uint16_t handle = create_file("packed.bin");
  *written = write_packed(handle, data.data(), static_cast<uint32_t>(data.size()), scheme);
  dos_close(handle);
  return read_bytes("packed.bin");
}

// Unpacks n bytes from a file holding `packed`; the buffer starts as 0xEE.
inline int unpack_through_file(const Bytes& packed, uint32_t n, uint8_t scheme, Bytes* out) {
  write_bytes("unpack.bin", packed);
  out->assign(n, 0xEE);
  const uint16_t handle = open_file("unpack.bin");
  const int result = read_packed(handle, out->data(), n, scheme);
  dos_close(handle);
  return result;
}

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
  Image* image = image_new_like(&descriptor);
  if (image == nullptr) return nullptr;
  const uint32_t size = image_bytes(image);
  for (uint32_t i = 0; i < size; ++i) image->pixels[i] = fill(i);
  return image;
}
// Bytes that never repeat their predecessor: packing never pays.
// An image of a layout, by name, for tables of cases.
struct LayoutCase {
  const char* name;
  uint16_t width, height;
  uint8_t planes, depth, x_offset;
};

inline uint8_t unpackable_byte(uint32_t i) { return static_cast<uint8_t>(i % 251); }
// Long stretches: packing pays.
inline uint8_t packable_byte(uint32_t i) { return static_cast<uint8_t>(i / 100); }

inline ColorMap* make_map(uint8_t first, uint16_t count) {
  ColorMap* map = colormap_new(first, count);
  for (uint32_t i = 0; i < 3u * count; ++i) map->entries[i] = static_cast<uint8_t>(i % 64);
  return map;
}

inline uint16_t le16_at(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline uint32_t le32_at(const Bytes& bytes, size_t at) {
  return le16_at(bytes, at) | static_cast<uint32_t>(le16_at(bytes, at + 2)) << 16;
}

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

// Frees, when the test ends, the images and maps given to it (each once).
// Images handed to the reader in a slot are given only afterwards, as the
// slot then holds them: the reader may have destroyed the one it was offered.
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    for (Image* image : images_) image_destroy(image);
    for (ColorMap* map : maps_) heap_free(map);
  }
  Image* operator()(Image* image) {
    if (image != nullptr && std::find(images_.begin(), images_.end(), image) == images_.end()) {
      images_.push_back(image);
    }
    return image;
  }
  ColorMap* operator()(ColorMap* map) {
    if (map != nullptr && std::find(maps_.begin(), maps_.end(), map) == maps_.end()) maps_.push_back(map);
    return map;
  }

 private:
  std::vector<Image*> images_;
  std::vector<ColorMap*> maps_;
};

// The chunk set load_picture read, whether it then failed or not.
inline ChunkSet loaded_set(const char* path, ChunkSet wanted, ChunkSet to_load, Image** image,
                           ColorMap** map = nullptr) {
  ChunkSet loaded = 0;
  load_picture(path, wanted, to_load, PictureSlots{image, map}, &loaded);
  return loaded;
}
inline ChunkSet loaded_set(const char* path, ChunkSet wanted, ChunkSet to_load, ColorMap** map) {
  return loaded_set(path, wanted, to_load, nullptr, map);
}

// save_picture's outcome as 1 or 0.
inline int saved(const char* path, int ask, ChunkSet chunks, const Image* pm, const ColorMap* map,
                 const Image* ts, const Image* ps, int fn_value) {
  return failed(save_picture(path, ask, chunks, pm, map, ts, ps, fn_value)) ? 0 : 1;
}
