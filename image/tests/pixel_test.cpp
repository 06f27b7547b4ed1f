/*
 * Pins the table of display layouts and the routines that read and write single pixels in each.
 * Small images over a test's own buffer show which bit or byte a pixel occupies, how x_offset
 * shifts it and how oversized values are cut. Larger allocated images check addressing past 64
 * KiB, where every pixel is written before the first is read so that overlaps show up. The last
 * test covers the counting of equal bytes in a run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "image/image.h"
#include "image/image_internal.h"
#include "tests/support/test_support.h"

namespace {

// An image over a test-owned buffer, with the layout of a table row.
struct Canvas {
  // image.pixels points into this buffer, so it must keep its size and outlive every use of image.
  Bytes memory;
  Image image;
  Canvas(const char* layout, uint16_t width, uint16_t height) {
    const DisplayFormat* row = nullptr;
    for (const DisplayFormat& format : display_formats) {
      if (std::string(format.name) == layout) row = &format;
    }
    // A non-fatal check, since GoogleTest's fatal ones cannot be used in a constructor. The name
    // must be one of the table's, as the row is read next.
    EXPECT_NE(row, nullptr);
    image = row->template_;
    image.width = width;
    image.height = height;
    // The order counts: the stride is set for the new width before image_bytes sizes the buffer
    // from the descriptor.
    image_set_stride(&image, width);
    memory.assign(image_bytes(&image), 0);
    image.pixels = memory.data();
    image.borrowed = 1;
  }
};

TEST(ImagePixels, TableHoldsTheFourLayouts) {
  struct Row {
    const char* name;
    uint8_t video_mode;
    uint16_t colors, stride, width, height;
    uint8_t planes, depth;
  };
  // The order is part of the check, as other tests pick layouts by position. The stride is the
  // bytes of one row in one plane: 640 one-bit pixels take 80, and so do 320 two-bit pixels.
  const Row rows[] = {
      {"VGA13", 0x13, 256, 320, 320, 200, 1, 8},
      {"EGA10", 0x10, 16, 80, 640, 350, 4, 1},
      {"BITMAP", 0x11, 2, 80, 640, 480, 1, 1},
      {"CGA4", 0x04, 4, 80, 320, 200, 1, 2},
  };
  for (size_t i = 0; i < 4; ++i) {
    const DisplayFormat& format = display_formats[i];
    const Image& t = format.template_;
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(format.name, rows[i].name);
    EXPECT_EQ(format.video_mode, rows[i].video_mode);
    EXPECT_EQ(format.colors, rows[i].colors);
    EXPECT_EQ(t.stride, rows[i].stride);
    EXPECT_EQ(t.width, rows[i].width);
    EXPECT_EQ(t.height, rows[i].height);
    EXPECT_EQ(t.planes, rows[i].planes);
    EXPECT_EQ(t.depth, rows[i].depth);
    EXPECT_EQ(t.pixels, nullptr);
    // Joined by OR, the fields give 0 only if each of them is 0.
    EXPECT_EQ(t.x_offset | t.borrowed | t.reserved[0] | t.reserved[1] | t.reserved[2] | t.scheme, 0);
    // Compares addresses: the search must return the table's own entry, not merely an equal one.
    EXPECT_EQ(find_display_format(t.planes, t.depth), &format);
  }
  EXPECT_EQ(display_formats[4].name[0], '\0');
  EXPECT_EQ(display_formats[4].get_pixel, nullptr);
  EXPECT_EQ(display_formats[4].set_pixel, nullptr);
  EXPECT_EQ(display_formats[0].get_pixel, vga13_get_pixel);
  EXPECT_EQ(display_formats[1].set_pixel, ega10_set_pixel);
  EXPECT_EQ(display_formats[2].get_pixel, bitmap_get_pixel);
  EXPECT_EQ(display_formats[3].set_pixel, cga4_set_pixel);
  EXPECT_EQ(bit_masks[0], 0x80);
  EXPECT_EQ(bit_masks[7], 0x01);
}

TEST(ImagePixels, OtherPlanesAndDepthsFindNoLayout) {
  // Planes and depth must match as a pair. {2, 1} has the two bits per pixel of CGA4 and {1, 4}
  // the four of EGA10, yet neither is a layout.
  const uint8_t pairs[][2] = {{4, 8}, {2, 1}, {1, 4}, {0, 0}, {3, 1}, {1, 24}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(find_display_format(pair[0], pair[1]), nullptr)
        << int{pair[0]} << " planes of " << int{pair[1]} << " bits";
  }
}

TEST(ImagePixels, TwoBitPixelsFillBytesFromTheLowPair) {
  Canvas canvas("CGA4", 8, 2);
  Image* image = &canvas.image;
  // 0xE4 is 11 10 01 00, so counted from the low pair each pixel holds its own column number.
  canvas.memory[0] = 0xE4;
  for (uint16_t x = 0; x < 4; ++x) EXPECT_EQ(cga4_get_pixel(image, x, 0), x);
  cga4_set_pixel(image, 3, 0, 0);
  EXPECT_EQ(canvas.memory[0], 0x24);
  cga4_set_pixel(image, 0, 0, 3);
  EXPECT_EQ(canvas.memory[0], 0x27);

  cga4_set_pixel(image, 5, 1, 2);  // row 1 starts at the stride, 3 bytes on
  // Column 5 is the second pair of the second byte, bits 3..2, and 2 shifted there is 0x08.
  EXPECT_EQ(canvas.memory[image->stride + 1], 0x08);
  image->x_offset = 2;
  EXPECT_EQ(cga4_get_pixel(image, 3, 1), 2) << "x_offset moves every column";
  EXPECT_EQ(cga4_get_pixel(image, 0, 0), 2);  // bits 5..4 of 0x27
}

TEST(ImagePixels, OneBitPixelsStartAtTheTopBit) {
  Canvas canvas("BITMAP", 16, 2);
  Image* image = &canvas.image;
  canvas.memory[0] = 0x80;
  EXPECT_EQ(bitmap_get_pixel(image, 0, 0), 1);
  for (uint16_t x = 1; x < 8; ++x) EXPECT_EQ(bitmap_get_pixel(image, x, 0), 0);

  // Columns 3 and 4 become 8 and 9, the top two bits of the row's second byte. Clearing the first
  // must leave the second, 0x40.
  image->x_offset = 5;
  bitmap_set_pixel(image, 3, 1, 2);  // 2 sets the bit
  EXPECT_EQ(canvas.memory[image->stride + 1], 0x80);
  EXPECT_EQ(bitmap_get_pixel(image, 3, 1), 1);
  bitmap_set_pixel(image, 4, 1, 1);
  bitmap_set_pixel(image, 3, 1, 256);  // only the low byte counts
  EXPECT_EQ(canvas.memory[image->stride + 1], 0x40);
}

TEST(ImagePixels, EightBitPixelsIgnoreTheOffset) {
  Canvas canvas("VGA13", 4, 2);
  Image* image = &canvas.image;
  image->x_offset = 3;
  vga13_set_pixel(image, 0, 0, 0x1FF);
  EXPECT_EQ(canvas.memory[0], 0xFF);
  vga13_set_pixel(image, 1, 1, 0x42);
  // Row 1 starts at byte 4, so column 1 is byte 5, with the offset of 3 left out.
  EXPECT_EQ(canvas.memory[5], 0x42);
  EXPECT_EQ(vga13_get_pixel(image, 1, 1), 0x42);
  EXPECT_EQ(vga13_get_pixel(image, 0, 0), 0xFF);
}

TEST(ImagePixels, FourPlanesReachBeyondTheFirstSixtyFourKilobytes) {
  SeamGuard seam;
  Image descriptor = display_formats[1].template_;  // stride 80, height 350
  Image* image = image_new_like(dos_memory(), &descriptor);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image_bytes(image), 112000u);
  uint8_t* p = image->pixels;
  // 80 bytes by 350 rows. The last pixel of a plane is bit 0 of its byte 27999.
  const uint32_t plane = 28000;
  for (int k = 0; k < 4; ++k) p[k * plane + 27999] = 0xFE;
  p[1 * plane + 27999] = 0xFF;  // plane 1's bit is set beforehand, to be cleared

  // 9 is 1001 in binary: planes 0 and 3 get the bit, planes 1 and 2 lose it.
  ega10_set_pixel(image, 639, 349, 9);
  EXPECT_EQ(p[27999], 0xFF);
  EXPECT_EQ(p[plane + 27999], 0xFE);
  EXPECT_EQ(p[2 * plane + 27999], 0xFE);
  EXPECT_EQ(p[111999], 0xFF) << "plane 3 lies past 64 KiB";
  EXPECT_EQ(ega10_get_pixel(image, 639, 349), 9);
  // The neighbour's bit, 0x02, is set in all four planes by the 0xFE fill, and the write beside it
  // must not disturb it.
  EXPECT_EQ(ega10_get_pixel(image, 638, 349), 15);

  // The low four bits of 0x1F0 are 0, so each plane's bit is cleared and the higher bits are
  // dropped.
  ega10_set_pixel(image, 639, 349, 0x1F0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k * plane + 27999], 0xFE) << "plane " << k;
  EXPECT_EQ(ega10_get_pixel(image, 639, 349), 0);
  image_destroy(dos_memory(), image);
}

// Neighbours in a row differ in the lowest bit, because 7 is odd, so even one-bit layouts
// alternate. At x 1, y 8 it gives 111 ^ 1 = 110, which is 14 of 16 values.
uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>((x * 7 + y * 13) ^ (y >> 3)); }

// Every pixel written and read back: with planes past 64 KiB no two pixels
// may share a byte or a bit.
TEST(ImagePixels, EveryPixelOfLargePlanesIsItsOwn) {
  SeamGuard seam;
  struct Case {
    // Position in display_formats.
    int row;
    uint16_t width, height;
    uint8_t x_offset;
    uint16_t values;
  };
  const Case cases[] = {
      {0, 640, 200, 0, 256},   // 128,000 bytes in one plane
      {1, 640, 350, 3, 16},    // 113,408 bytes in four planes
      {1, 2000, 300, 0, 16},   // four planes of 75,312 bytes each
      {2, 2000, 600, 7, 2},    // 150,600 bytes
      {3, 1000, 600, 1, 4},    // 150,600 bytes
  };
  for (const Case& c : cases) {
    const DisplayFormat& format = display_formats[c.row];
    SCOPED_TRACE(format.name);
    Image descriptor = format.template_;
    descriptor.width = c.width;
    descriptor.height = c.height;
    descriptor.x_offset = c.x_offset;
    // Set from the width without the offset, so the shift must fit in the row's spare bits:
    // 150,600 bytes over 600 rows are 251 a row, 2,008 bits for 2000 + 7 columns.
    image_set_stride(&descriptor, c.width);
    Image* image = image_new_like(dos_memory(), &descriptor);
    ASSERT_NE(image, nullptr);
    for (uint16_t y = 0; y < c.height; ++y) {
      for (uint16_t x = 0; x < c.width; ++x) format.set_pixel(image, x, y, pattern(x, y) % c.values);
    }
    uint32_t wrong = 0;
    for (uint16_t y = 0; y < c.height; ++y) {
      // Counted rather than asserted, so that a broken layout gives one failure and not up to 1.2
      // million.
      for (uint16_t x = 0; x < c.width; ++x) wrong += format.get_pixel(image, x, y) != pattern(x, y) % c.values;
    }
    EXPECT_EQ(wrong, 0u);
    if (c.row == 0) {
      // Looks at memory directly: byte 127,999 is the last of the plane, which a set and a get
      // sharing the same wrong address would miss.
      EXPECT_EQ(image->pixels[199u * 640 + 639], pattern(639, 199) % 256);
    }
    image_destroy(dos_memory(), image);
  }
}

// Every length around the word and block steps, at every alignment, with the
// other byte one bit away and equal bytes past the room that must not count.
TEST(ImageRuns, CountOfEqualBytesStopsAtTheFirstOtherByteOrTheRoom) {
  // The furthest start and room reach byte 87 of 96, so equal bytes always follow the room.
  std::vector<uint8_t> memory(8 + 80 + 8);
  for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
    for (uint32_t at = 0; at < 8; ++at) {
      for (uint32_t room = 0; room <= 80; ++room) {
        // other == room stands for no differing byte, and the count must then be the whole room, 0
        // included.
        for (uint32_t other = 0; other <= room; ++other) {
          std::fill(memory.begin(), memory.end(), value);
          // With at 3 and other 4, byte 7 differs in its lowest bit alone and the count must be 4.
          if (other < room) memory[at + other] = static_cast<uint8_t>(value ^ 1);
          ASSERT_EQ(count_equal_bytes(memory.data() + at, room, value), other)
              << "value " << +value << " at " << at << " room " << room;
        }
      }
    }
  }
}

}  // namespace
