/*
 * Checks the routines that move a whole row of indices against the one-pixel routines of each
 * display layout. The first test writes rows and reads them back by row and by pixel. The second
 * fills two images with the same noise, writes one by row and the other by pixel, and compares all
 * their memory. The last two pin the packed bytes of a row and the conversion between six-bit
 * levels and bytes with worked values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "image/image.h"
#include "image/image_internal.h"

namespace {

// bits is planes times depth: {4, 4, 1} spreads an index over four planes of one bit, {8, 1, 8}
// keeps it in one byte.
struct LayoutCase {
  unsigned bits;
  uint8_t planes, depth;
};
const LayoutCase layouts[] = {{1, 1, 1}, {2, 1, 2}, {4, 4, 1}, {8, 1, 8}};

TEST(IndexRows, EachLayoutKeepsIndicesOfItsWidth) {
  for (const LayoutCase& c : layouts) {
    for (uint16_t width : {1, 7, 8, 321}) {
      Image* image = image_new_indexed(dos_memory(), width, 3, c.bits);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->planes, c.planes);
      EXPECT_EQ(image->depth, c.depth);
      EXPECT_EQ(image_index_bits(image), c.bits);
      const uint8_t top = static_cast<uint8_t>((1u << c.bits) - 1);
      std::vector<uint8_t> row(width), back(width);
      for (uint32_t y = 0; y < 3; ++y) {
        // The mask keeps the index within the layout: x 5 in row 2 gives 41, stored as 9 in four
        // bits and as 1 in one bit.
        for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3) & top);
        image_set_index_row(image, static_cast<uint16_t>(y), row.data());
      }
      // The pixel routine is a second reader: a row set and a row get that misplaced bits in the
      // same way would agree with each other, but not with it.
      const DisplayFormat* layout = find_display_format(c.planes, c.depth);
      for (uint32_t y = 0; y < 3; ++y) {
        image_get_index_row(image, static_cast<uint16_t>(y), back.data());
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t want = static_cast<uint8_t>((x * 7 + y * 3) & top);
          ASSERT_EQ(back[x], want) << c.bits << " bits, x " << x;
          ASSERT_EQ(layout->get_pixel(image, static_cast<uint16_t>(x), static_cast<uint16_t>(y)), want);
        }
      }
      image_destroy(dos_memory(), image);
    }
  }
}

// An image of the layout for `bits`-bit indices whose columns are shifted
// by `offset`, with room for the shift in every row.
Image* shifted_image(uint16_t width, uint16_t height, unsigned bits, uint8_t offset) {
  Image descriptor = layout_for_index_bits(bits)->template_;
  descriptor.width = width;
  descriptor.height = height;
  // The last pixel lands in column width - 1 + offset, so the stride must cover the sum; the
  // largest here, 333 + 255 = 588, fits 16 bits.
  image_set_stride(&descriptor, static_cast<uint16_t>(width + offset));
  Image* image = image_new_like(dos_memory(), &descriptor);
  if (image != nullptr) image->x_offset = offset;
  return image;
}

// Rows against the pixel routines on memory full of other bits: the same
// pixel memory after a set, the same indices from a get, for every layout,
// widths around a byte of pixels and every offset within two bytes of them
// (and the largest), with indices the layout holds and with any bytes.
TEST(IndexRows, RowsAgreeWithThePixelRoutines) {
  uint32_t seed = 12345;
  // The fixed seed gives every run the same bytes. Unsigned arithmetic wraps by definition, and
  // bits 16 to 23 are taken because the lowest bits of such a generator repeat quickly.
  auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  std::vector<uint8_t> offsets(17);
  for (uint8_t k = 0; k < offsets.size(); ++k) offsets[k] = k;
  offsets.push_back(255);
  for (const LayoutCase& c : layouts) {
    const DisplayFormat* layout = find_display_format(c.planes, c.depth);
    for (uint16_t width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 333}) {
      for (uint8_t offset : offsets) {
        if (c.depth == 8 && offset != 0) continue;  // no bits to shift
        for (bool any_bytes : {false, true}) {
          SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << width << ", offset " << int{offset}
                                          << (any_bytes ? ", any bytes" : ""));
          Image* by_row = shifted_image(width, 2, c.bits, offset);
          Image* by_pixel = shifted_image(width, 2, c.bits, offset);
          ASSERT_NE(by_row, nullptr);
          ASSERT_NE(by_pixel, nullptr);
          const size_t bytes = image_bytes(by_row);
          // One call of next() feeds both images, so they start equal and any later difference
          // comes from the writes.
          for (size_t i = 0; i < bytes; ++i) by_row->pixels[i] = by_pixel->pixels[i] = next();
          const uint8_t top = any_bytes ? 0xFF : static_cast<uint8_t>((1u << c.bits) - 1);
          std::vector<uint8_t> row(width), got(width);
          for (auto& index : row) index = next() & top;
          // Row 1 is written and row 0 left alone, so the comparison below also catches a write
          // that strays into the row before it or into the unused bits around the pixels.
          image_set_index_row(by_row, 1, row.data());
          for (uint32_t x = 0; x < width; ++x) layout->set_pixel(by_pixel, static_cast<uint16_t>(x), 1, row[x]);
          EXPECT_EQ(std::memcmp(by_row->pixels, by_pixel->pixels, bytes), 0);
          for (uint16_t y : {0, 1}) {
            image_get_index_row(by_row, y, got.data());
            for (uint32_t x = 0; x < width; ++x)
              ASSERT_EQ(got[x], layout->get_pixel(by_row, static_cast<uint16_t>(x), y)) << "x " << x;
          }
          image_destroy(dos_memory(), by_row);
          image_destroy(dos_memory(), by_pixel);
        }
      }
    }
  }
}

// For two bits the indices 1, 0, 1, 1 pack to 01 00 01 01, 0x45. This is the reverse of CGA4 pixel
// memory, which fills from the low pair and would hold 0x51.
TEST(IndexRows, PackingPutsTheFirstIndexHighAndPadsWithZero) {
  const uint8_t indices[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 3, 2};
  struct Case {
    unsigned bits;
    uint32_t width;
    std::vector<uint8_t> packed;
  };
  const Case cases[] = {
      {1, 9, {0xB2, 0x80}},
      {2, 5, {0x45, 0x00}},
      {4, 3, {0x10, 0x10}},
      {8, 3, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    // Filled with 0xEE so that padding must really be written: the ninth one-bit index leaves
    // seven bits of the second byte, and they have to come out 0.
    std::vector<uint8_t> packed(packed_row_bytes(c.width, c.bits), 0xEE);
    pack_index_row(indices, c.width, c.bits, packed.data());
    EXPECT_EQ(packed, c.packed) << c.bits;
    std::vector<uint8_t> back(c.width);
    unpack_index_row(packed.data(), c.width, c.bits, back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(indices, indices + c.width)) << c.bits;
  }
  EXPECT_EQ(packed_row_bytes(65535, 8), 65535u);
  // 65535 / 8 is 8191.875, rounded up to whole bytes.
  EXPECT_EQ(packed_row_bytes(65535, 1), 8192u);
}

TEST(IndexRows, LevelsReplicateToEightBitsAndBack) {
  EXPECT_EQ(level_to_8bit(63), 255);
  EXPECT_EQ(level_to_8bit(0), 0);
  // The top bits of the six are repeated below them: 100000 becomes 10000010, 130.
  EXPECT_EQ(level_to_8bit(32), 130);
  for (unsigned v = 0; v < 64; ++v) EXPECT_EQ(level_from_8bit(level_to_8bit(static_cast<uint8_t>(v))), v);
  EXPECT_EQ(level_from_8bit(252), 63);  // the PCX writer's x 4 comes back too
}

}  // namespace
