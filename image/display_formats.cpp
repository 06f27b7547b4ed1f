// The four pixel layouts and their one-pixel routines. These run once per
// pixel of every conversion, so they compute the address and touch one byte
// (one per plane) and nothing else. Offsets are 32-bit: a plane may pass 64 KiB.
#include "image/image.h"
#include "image/image_internal.h"

const uint8_t bit_masks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

namespace {

constexpr Image screen(uint16_t stride, uint16_t width, uint16_t height, uint8_t planes,
                       uint8_t depth) {
  return Image{nullptr, stride, width, height, 0, 0, planes, depth, {0, 0, 0}, 0};
}

uint8_t* row_start(const Image* image, uint16_t y) {
  return image->pixels + static_cast<uint32_t>(y) * image->stride;
}

// Column plus x_offset, for the layouts with several pixels to a byte.
uint32_t shifted_x(const Image* image, uint16_t x) {
  return static_cast<uint32_t>(x) + image->x_offset;
}

}  // namespace

const DisplayFormat display_formats[5] = {
    {"VGA13", 0x13, 256, screen(320, 320, 200, 1, 8), vga13_get_pixel, vga13_set_pixel},
    {"EGA10", 0x10, 16, screen(80, 640, 350, 4, 1), ega10_get_pixel, ega10_set_pixel},
    {"BITMAP", 0x11, 2, screen(80, 640, 480, 1, 1), bitmap_get_pixel, bitmap_set_pixel},
    {"CGA4", 0x04, 4, screen(80, 320, 200, 1, 2), cga4_get_pixel, cga4_set_pixel},
    {"", 0, 0, Image{}, nullptr, nullptr},
};

const DisplayFormat* find_display_format(uint8_t planes, uint8_t depth) {
  for (const DisplayFormat* row = display_formats; row->name[0] != '\0'; ++row) {
    if (row->template_.depth == depth && row->template_.planes == planes) return row;
  }
  return nullptr;
}


uint16_t ega10_get_pixel(const Image* image, uint16_t x, uint16_t y) {
  uint32_t xs = shifted_x(image, x);
  const uint8_t* plane0 = row_start(image, y) + xs / 8;
  size_t plane_bytes = image_bytes(image) / 4;
  uint8_t mask = bit_masks[xs % 8];
  uint16_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (plane0[k * plane_bytes] & mask) value |= static_cast<uint16_t>(1u << k);
  }
  return value;
}

void ega10_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value) {
  uint32_t xs = shifted_x(image, x);
  uint8_t* plane0 = row_start(image, y) + xs / 8;
  size_t plane_bytes = image_bytes(image) / 4;
  uint8_t mask = bit_masks[xs % 8];
  for (int k = 0; k < 4; ++k) {
    uint8_t& byte = plane0[k * plane_bytes];
    if ((value >> k) & 1) {
      byte |= mask;
    } else {
      byte &= static_cast<uint8_t>(~mask);
    }
  }
}

uint16_t bitmap_get_pixel(const Image* image, uint16_t x, uint16_t y) {
  uint32_t xs = shifted_x(image, x);
  return (row_start(image, y)[xs / 8] & bit_masks[xs % 8]) != 0;
}

void bitmap_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value) {
  uint32_t xs = shifted_x(image, x);
  uint8_t& byte = row_start(image, y)[xs / 8];
  uint8_t mask = bit_masks[xs % 8];
  if ((value & 0xFF) != 0) {
    byte |= mask;
  } else {
    byte &= static_cast<uint8_t>(~mask);
  }
}

// Two bits a pixel, the first pixel of a byte in its lowest pair.
uint16_t cga4_get_pixel(const Image* image, uint16_t x, uint16_t y) {
  uint32_t xs = shifted_x(image, x);
  unsigned shift = 2 * (xs % 4);
  return (row_start(image, y)[xs / 4] >> shift) & 3;
}

void cga4_set_pixel(Image* image, uint16_t x, uint16_t y, uint16_t value) {
  uint32_t xs = shifted_x(image, x);
  unsigned shift = 2 * (xs % 4);
  uint8_t& byte = row_start(image, y)[xs / 4];
  byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(value) << shift));
}
