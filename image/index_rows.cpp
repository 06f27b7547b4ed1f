// Rows of colour indices to and from the layouts. The byte layout's rows are
// indices, the four planes go eight pixels a step and the bit layouts a byte
// of pixels a step.
#include <cstring>

#include "image/image.h"
#include "image/image_internal.h"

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

Image* image_new_indexed(const Memory* memory, uint16_t width, uint16_t height, unsigned bits) {
  const DisplayFormat* layout = layout_for_index_bits(bits);
  Image descriptor = layout->template_;
  descriptor.width = width;
  descriptor.height = height;
  image_set_stride(&descriptor, width);
  return image_new_like(memory, &descriptor);
}

namespace {

// The four-plane layout one row at a time: eight pixels are one byte of each
// plane, the first pixel in bit 7. A row starts on a byte unless x_offset
// says otherwise; such rows go pixel by pixel.
bool planar_by_bytes(const Image* image) {
  return image->planes == 4 && image->depth == 1 && image->x_offset % 8 == 0;
}

inline uint64_t get_le64(const uint8_t* at) {
  uint64_t value;
  if constexpr (std::endian::native == std::endian::little) std::memcpy(&value, at, 8);
  else value = get_le32(at) | uint64_t{get_le32(at + 4)} << 32;
  return value;
}
inline void put_le64(uint8_t* at, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, 8);
  } else {
    put_le32(at, static_cast<uint32_t>(value));
    put_le32(at + 4, static_cast<uint32_t>(value >> 32));
  }
}

// Bit k of each of eight indices (the first in the lowest byte) as one
// byte, the first in bit 7: the multiply moves byte i's bit to bit 63 - i
// with no two products meeting.
inline uint8_t gather_bit(uint64_t eight, unsigned k) {
  return static_cast<uint8_t>(((eight >> k) & 0x0101010101010101ull) * 0x8040201008040201ull >> 56);
}

// The eight bits of a plane byte as eight bytes of 0 or 1, bit 7 first.
constexpr auto spread_table = [] {
  struct { uint64_t of[256]; } table{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned j = 0; j < 8; ++j) table.of[b] |= uint64_t{(b >> (7 - j)) & 1u} << (8 * j);
  return table;
}();

// The row's first byte in each plane.
struct PlanarRow {
  uint8_t* plane[4];
};

PlanarRow planar_row(const Image* image, uint16_t y) {
  const uint64_t plane_bytes = image_bytes(image) / 4;
  uint8_t* first = image->pixels + uint32_t{y} * image->stride + image->x_offset / 8;
  return {{first, first + plane_bytes, first + 2 * plane_bytes, first + 3 * plane_bytes}};
}

uint64_t planar_eight(const uint8_t* const* plane, uint32_t byte) {
  return spread_table.of[plane[0][byte]] | spread_table.of[plane[1][byte]] << 1 |
         spread_table.of[plane[2][byte]] << 2 | spread_table.of[plane[3][byte]] << 3;
}

// Planes that start on a byte, eight pixels a step.
void get_planar_row(const uint8_t* const* plane, uint32_t width, uint8_t* indices) {
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) put_le64(indices + x, planar_eight(plane, x / 8));
  if (x == width) return;
  uint8_t tail[8];
  put_le64(tail, planar_eight(plane, x / 8));
  std::memcpy(indices + x, tail, width - x);
}

// One plane of one bit a pixel, the first pixel in bit 7, from bit `shift` on.
inline unsigned bit_at(const uint8_t* row, uint32_t bit) { return row[bit >> 3] >> (7 - (bit & 7)) & 1u; }

void set_planar_row(Image* image, uint16_t y, const uint8_t* indices) {
  const PlanarRow row = planar_row(image, y);
  uint8_t* const p0 = row.plane[0];
  uint8_t* const p1 = row.plane[1];
  uint8_t* const p2 = row.plane[2];
  uint8_t* const p3 = row.plane[3];
  const uint32_t width = image->width;
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint64_t eight = get_le64(indices + x);
    const uint32_t at = x / 8;
    p0[at] = gather_bit(eight, 0);
    p1[at] = gather_bit(eight, 1);
    p2[at] = gather_bit(eight, 2);
    p3[at] = gather_bit(eight, 3);
  }
  if (x == width) return;
  uint8_t tail[8] = {};
  std::memcpy(tail, indices + x, width - x);
  const uint64_t eight = get_le64(tail);
  const uint8_t keep = static_cast<uint8_t>(0xFF >> (width - x));  // bits past the width stay
  for (unsigned k = 0; k < 4; ++k) {
    uint8_t& byte = row.plane[k][x / 8];
    byte = static_cast<uint8_t>((byte & keep) | gather_bit(eight, k));
  }
}

// The 1-bit and 2-bit layouts a byte at a time. Bytes whose pixels all lie
// in the row go whole; the few pixels of the bytes the row begins and ends
// inside (x_offset shifts every column) go through the pixel routines, which
// leave the bits outside the row as they leave them.
struct BitRow {
  uint32_t lead;   // pixels before the first whole byte
  uint32_t bytes;  // whole bytes
  uint32_t tail;   // the first pixel after them
  uint8_t* first;  // the first whole byte
};

BitRow bit_row(const Image* image, uint16_t y, unsigned per_byte) {
  const uint32_t width = image->width;
  const uint32_t skew = (per_byte - image->x_offset % per_byte) % per_byte;
  const uint32_t lead = skew < width ? skew : width;
  const uint32_t bytes = (width - lead) / per_byte;
  uint8_t* first = image->pixels + uint32_t{y} * image->stride + (image->x_offset + lead) / per_byte;
  return {lead, bytes, lead + bytes * per_byte, first};
}

// Eight indices as a byte of the 1-bit layout, the first in bit 7: a set bit
// for each index that is not 0, as bitmap_set_pixel has it.
inline uint8_t bitmap_byte(const uint8_t* eight) {
  uint64_t any = get_le64(eight);
  any |= any >> 4;
  any |= any >> 2;
  any |= any >> 1;  // bit 0 of each byte: any bit of that byte
  return gather_bit(any, 0);
}

// Four indices as a byte of the 2-bit layout, the first in the lowest pair,
// each cut to its two bits (what cga4_set_pixel leaves of a wider one once
// the pixels after it in the byte are set).
inline uint8_t cga4_byte(const uint8_t* four) {
  const uint32_t pairs = get_le32(four) & 0x03030303u;
  return static_cast<uint8_t>(pairs | pairs >> 6 | pairs >> 12 | pairs >> 18);
}

// A byte of the 2-bit layout as four indices, the lowest pair first.
constexpr auto quarter_table = [] {
  struct { uint32_t of[256]; } table{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned j = 0; j < 4; ++j) table.of[b] |= uint32_t{(b >> (2 * j)) & 3u} << (8 * j);
  return table;
}();

bool bit_layout(const DisplayFormat* layout) {
  return layout->get_pixel == bitmap_get_pixel || layout->get_pixel == cga4_get_pixel;
}

// A plane row of the 1-bit or 2-bit layout as indices, whole bytes by table.
void get_bit_row(const uint8_t* plane, uint32_t width, uint32_t shift, unsigned depth, uint8_t* indices) {
  const unsigned per_byte = 8u / depth;
  const uint32_t skew = (per_byte - shift % per_byte) % per_byte;
  const uint32_t lead = skew < width ? skew : width;
  const uint32_t bytes = (width - lead) / per_byte;
  const auto pixel = [&](uint32_t x) -> uint8_t {
    const uint32_t at = x + shift;
    if (depth == 1) return static_cast<uint8_t>(bit_at(plane, at));
    return static_cast<uint8_t>(plane[at >> 2] >> (2 * (at & 3)) & 3u);  // the first pixel in the lowest pair
  };
  for (uint32_t x = 0; x < lead; ++x) indices[x] = pixel(x);
  const uint8_t* first = plane + (shift + lead) / per_byte;
  uint8_t* at = indices + lead;
  if (per_byte == 8) {
    for (uint32_t k = 0; k < bytes; ++k, at += 8) put_le64(at, spread_table.of[first[k]]);
  } else {
    for (uint32_t k = 0; k < bytes; ++k, at += 4) put_le32(at, quarter_table.of[first[k]]);
  }
  for (uint32_t x = lead + bytes * per_byte; x < width; ++x) indices[x] = pixel(x);
}

void set_bit_row(Image* image, uint16_t y, const uint8_t* indices, const DisplayFormat* layout) {
  const unsigned per_byte = 8u / image->depth;
  const BitRow row = bit_row(image, y, per_byte);
  for (uint32_t x = 0; x < row.lead; ++x) layout->set_pixel(image, static_cast<uint16_t>(x), y, indices[x]);
  const uint8_t* at = indices + row.lead;
  if (per_byte == 8) {
    for (uint32_t k = 0; k < row.bytes; ++k, at += 8) row.first[k] = bitmap_byte(at);
  } else {
    for (uint32_t k = 0; k < row.bytes; ++k, at += 4) row.first[k] = cga4_byte(at);
  }
  for (uint32_t x = row.tail; x < image->width; ++x) layout->set_pixel(image, static_cast<uint16_t>(x), y, indices[x]);
}

}  // namespace

void row_indices(const Image* shape, const uint8_t* const* planes, uint8_t* indices) {
  const uint32_t width = shape->width, shift = shape->x_offset;
  if (shape->depth == 8) {
    std::memcpy(indices, planes[0], width);
  } else if (shape->planes == 4) {
    if (shift % 8 == 0) {
      const uint8_t* const from[4] = {planes[0] + shift / 8, planes[1] + shift / 8, planes[2] + shift / 8,
                                      planes[3] + shift / 8};
      return get_planar_row(from, width, indices);
    }
    for (uint32_t x = 0; x < width; ++x)
      indices[x] = static_cast<uint8_t>(bit_at(planes[0], x + shift) | bit_at(planes[1], x + shift) << 1 |
                                        bit_at(planes[2], x + shift) << 2 | bit_at(planes[3], x + shift) << 3);
  } else {
    get_bit_row(planes[0], width, shift, shape->depth, indices);
  }
}

void image_get_index_row(const Image* image, uint16_t y, uint8_t* indices) {
  const uint64_t plane_bytes = image->planes > 1 ? image_bytes(image) / image->planes : 0;
  const uint8_t* planes[ROWS_PLANES_MAX] = {};
  for (uint32_t p = 0; p < image->planes && p < ROWS_PLANES_MAX; ++p)
    planes[p] = image->pixels + p * plane_bytes + uint64_t{y} * image->stride;
  row_indices(image, planes, indices);
}

void image_set_index_row(Image* image, uint16_t y, const uint8_t* indices) {
  const DisplayFormat* layout = layout_of(image);
  if (layout->set_pixel == vga13_set_pixel) {
    std::memcpy(image->pixels + uint32_t{y} * image->stride, indices, image->width);
    return;
  }
  if (planar_by_bytes(image)) return set_planar_row(image, y, indices);
  if (bit_layout(layout)) return set_bit_row(image, y, indices, layout);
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
