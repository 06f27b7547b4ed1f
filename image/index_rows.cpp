// Rows of colour indices to and from the layouts. Every pixel goes through
// its layout's own routine but for the byte layout, whose rows are indices.
#include <cstring>

#include "image/image.h"

namespace {
const DisplayFormat* layout_of(const Image* image) {
  return find_display_format(image->planes, image->depth);
}
}  // namespace

unsigned image_index_bits(const Image* image) {
  if (layout_of(image) == nullptr) return 0;
  return image->planes == 4 ? 4u : image->depth;
}

const DisplayFormat* layout_for_index_bits(unsigned bits) {
  switch (bits) {
    case 1: return find_display_format(1, 1);
    case 2: return find_display_format(1, 2);
    case 4: return find_display_format(4, 1);
    default: return find_display_format(1, 8);
  }
}

Image* image_new_indexed(uint16_t width, uint16_t height, unsigned bits) {
  const DisplayFormat* layout = layout_for_index_bits(bits);
  Image descriptor = layout->template_;
  descriptor.width = width;
  descriptor.height = height;
  image_set_stride(&descriptor, width);
  return image_new_like(&descriptor);
}

void image_get_index_row(const Image* image, uint16_t y, uint8_t* indices) {
  const DisplayFormat* layout = layout_of(image);
  if (layout->get_pixel == vga13_get_pixel) {
    std::memcpy(indices, image->pixels + uint32_t{y} * image->stride, image->width);
    return;
  }
  for (uint32_t x = 0; x < image->width; ++x)
    indices[x] = static_cast<uint8_t>(layout->get_pixel(image, static_cast<uint16_t>(x), y));
}

void image_set_index_row(Image* image, uint16_t y, const uint8_t* indices) {
  const DisplayFormat* layout = layout_of(image);
  if (layout->set_pixel == vga13_set_pixel) {
    std::memcpy(image->pixels + uint32_t{y} * image->stride, indices, image->width);
    return;
  }
  for (uint32_t x = 0; x < image->width; ++x)
    layout->set_pixel(image, static_cast<uint16_t>(x), y, indices[x]);
}

void pack_index_row(const uint8_t* indices, uint32_t width, unsigned bits, uint8_t* packed) {
  if (bits == 8) {
    std::memcpy(packed, indices, width);
    return;
  }
  const unsigned per_byte = 8 / bits;
  const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
  std::memset(packed, 0, packed_row_bytes(width, bits));
  for (uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - bits * (x % per_byte + 1);
    packed[x / per_byte] = static_cast<uint8_t>(packed[x / per_byte] | (indices[x] & mask) << shift);
  }
}

void unpack_index_row(const uint8_t* packed, uint32_t width, unsigned bits, uint8_t* indices) {
  if (bits == 8) {
    std::memcpy(indices, packed, width);
    return;
  }
  const unsigned per_byte = 8 / bits;
  const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
  for (uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - bits * (x % per_byte + 1);
    indices[x] = static_cast<uint8_t>(packed[x / per_byte] >> shift & mask);
  }
}
