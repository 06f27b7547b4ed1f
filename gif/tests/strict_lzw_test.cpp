// What the GIF writer's encoder puts out, read by a decoder that holds it to
// every rule of the image data, and that decoder's own strictness.
#include "gif/tests/strict_lzw.h"

#include <gtest/gtest.h>

#include <bit>

#include "gif/gif.h"
#include "gif/gif_internal.h"
#include "gif/tests/gif_fixture.h"
#include "tools/fixtures.h"

namespace {

bool keep_block(void* context, const uint8_t* block) {
  Bytes* data = static_cast<Bytes*>(context);
  data->insert(data->end(), block, block + 1 + block[0]);
  return true;
}

// The image data the encoder makes of the pixels, framed as in a file.
Bytes encoded(const Bytes& pixels, unsigned bits) {
  const unsigned min_size = bits < 2 ? 2 : bits;
  Bytes data = {static_cast<uint8_t>(min_size)};
  LzwEncoder* encoder = lzw_begin(system_memory(), min_size, keep_block, &data);
  EXPECT_NE(encoder, nullptr);
  EXPECT_TRUE(lzw_add_row(encoder, pixels.data(), pixels.size()));
  EXPECT_TRUE(lzw_finish(encoder));
  data.insert(data.end(), {0, 0x3B});
  return data;
}

TEST(StrictLzw, WhatToGifWritesMeetsEveryRuleWithFullTablesKeptAndGivenUp) {
  std::vector<CodedPicture> pictures = coded_pictures();
  // The layouts and sizes the other GIF tests write, on noise.
  struct Size {
    uint16_t width, height;
  };
  for (unsigned bits : {1u, 2u, 4u, 8u}) {
    for (Size size : {Size{321, 3}, Size{321, 9}, Size{1, 1}, Size{65535, 1}}) {
      const std::string name =
          std::to_string(bits) + " bits, " + std::to_string(size.width) + " x " + std::to_string(size.height);
      const uint32_t pixels = uint32_t{size.width} * size.height;
      pictures.push_back({name, bits, size.width, size.height, noise_pixels(pixels, size.width + bits, 1u << bits)});
    }
  }
  pictures.push_back({"8 bits, 400 x 400", 8, 400, 400, noise_pixels(400 * 400, 9, 256)});
  uint32_t full_tables = 0, given_up = 0;
  uint64_t codes_in_full_tables = 0;
  for (const CodedPicture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    ImageHandle image = indexed_image(picture.width, picture.height, picture.bits, picture.indices);
    MapHandle map = level_map(static_cast<uint16_t>(1u << picture.bits));
    Bytes file;
    ASSERT_FALSE(failed(write_gif_bytes(image_rows(image.get()), map.get(), &file)));
    const StrictImage read = strict_read_gif(file);
    ASSERT_EQ(read.fault, StrictFault::none) << read.detail;
    EXPECT_EQ(read.width, picture.width);
    EXPECT_EQ(read.height, picture.height);
    EXPECT_TRUE(read.indices == picture.indices);
    full_tables += read.full_tables;
    codes_in_full_tables += read.codes_in_full_table;
    given_up += read.clears_in_full_table;
  }
  // Else a full table kept, or one given up for a new one, went untried.
  EXPECT_GT(codes_in_full_tables, 0u);
  EXPECT_GT(given_up, 0u);
  EXPECT_GT(full_tables, given_up);
}

// A wrong width of the end code shows in the bytes only where it changes
// their count, so every short length of each layout is tried.
TEST(StrictLzw, EveryLengthEndsWithTheEndCodeAtTheWidthOfItsPlace) {
  for (unsigned bits : {1u, 2u, 4u, 8u}) {
    for (size_t length = 1; length <= 400; ++length) {
      const Bytes pixels = noise_pixels(static_cast<uint32_t>(length), bits, 1u << bits);
      const StrictImage image = strict_lzw(encoded(pixels, bits), length);
      ASSERT_EQ(image.fault, StrictFault::none) << bits << " bits, " << length << " pixels: " << image.detail;
      ASSERT_EQ(image.indices, pixels);
    }
  }
}

struct Code {
  uint32_t value;
  unsigned width;
};
using Codes = std::vector<Code>;

Codes operator+(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Roots 0, 1, 2, 3, 0, ... after a clear with 2-bit roots, each at the width
// it is read at: the k-th code may be as high as the code about to be
// added, 6 + (k - 1) but never past 4096, and takes its bits, at most 12.
Codes roots_after_clear(uint32_t count) {
  Codes codes;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t highest = std::min(6 + (k == 0 ? 0 : k - 1), 4096u);
    codes.push_back({k % 4, std::min(12u, static_cast<unsigned>(std::bit_width(highest)))});
  }
  return codes;
}

// Codes packed lowest bit first, then the extra bytes, in sub-blocks of 255
// after the minimum code size 2, closed by a zero block and the trailer.
Bytes stream(const Codes& codes, const Bytes& extra = {}) {
  Bytes data;
  uint64_t at = 0;
  for (const Code& code : codes) {
    for (unsigned bit = 0; bit < code.width; ++bit, ++at) {
      if (at % 8 == 0) data.push_back(0);
      data.back() = static_cast<uint8_t>(data.back() | (code.value >> bit & 1) << (at % 8));
    }
  }
  data.insert(data.end(), extra.begin(), extra.end());
  Bytes framed = {2};
  for (size_t from = 0; from < data.size(); from += 255) {
    const size_t length = std::min<size_t>(255, data.size() - from);
    framed.push_back(static_cast<uint8_t>(length));
    framed.insert(framed.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                  data.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  framed.insert(framed.end(), {0, 0x3B});
  return framed;
}

TEST(StrictLzw, FindsEachFaultALenientReaderForgives) {
  const Code clear3 = {4, 3}, end3 = {5, 3}, end4 = {5, 4};
  // Three roots take the table to 8 codes, so the end code is read at 4
  // bits; eleven take it to 16 and the end code to 5 bits, one bit past a
  // whole byte.
  const Codes three = Codes{clear3} + roots_after_clear(3);
  const Codes eleven = Codes{clear3} + roots_after_clear(11);
  // Roots until the table is full, then codes of the full table, then a
  // clear at 12 bits: a deferred clear.
  const Codes deferred = Codes{clear3} + roots_after_clear(4091 + 5) + Codes{{4095, 12}, {4, 12}, {1, 3}, end3};
  struct Case {
    const char* name;
    Bytes data;
    uint64_t pixels;
    StrictFault fault;
  };
  Bytes cut_block = stream(three + Codes{end4});
  cut_block[1] = 9;
  Bytes unclosed = stream(three + Codes{end4});
  unclosed.resize(unclosed.size() - 2);
  Bytes no_trailer = stream(three + Codes{end4});
  no_trailer.back() = 0x3A;
  Bytes after_trailer = stream(three + Codes{end4});
  after_trailer.push_back(0);
  const Case cases[] = {
      {"end code at its width", stream(three + Codes{end4}), 3, StrictFault::none},
      {"end code a bit wide, a byte more", stream(three + Codes{{5, 5}}), 3, StrictFault::after_end},
      {"end code at its second width", stream(eleven + Codes{{5, 5}}), 11, StrictFault::none},
      {"end code a bit narrow, a byte less", stream(eleven + Codes{end4}), 11, StrictFault::cut_code},
      {"the next code, one pixel more", stream({clear3, {1, 3}, {6, 3}, end3}), 3, StrictFault::none},
      {"deferred clear", stream(deferred), 4091 + 5 + 2 + 1, StrictFault::none},
      {"no clear code first", stream({{0, 3}, end3}), 1, StrictFault::no_first_clear},
      {"a code past the next", stream({clear3, {0, 3}, {7, 3}, end3}), 2, StrictFault::code_too_high},
      {"the next code after a clear", stream({clear3, {6, 3}, end3}), 2, StrictFault::code_too_high},
      {"padding not zero", stream({clear3, {0, 3}, end3, {1, 7}}), 1, StrictFault::padding},
      {"a byte after the end code", stream({clear3, {0, 3}, end3}, {0}), 1, StrictFault::after_end},
      {"no end code", stream({clear3, {0, 3}, {0, 3}}), 10, StrictFault::cut_code},
      {"a pixel short", stream(three + Codes{end4}), 4, StrictFault::pixel_count},
      {"a pixel over", stream(three + Codes{end4}), 2, StrictFault::pixel_count},
      {"a sub-block past the data", cut_block, 3, StrictFault::blocks},
      {"no zero block", unclosed, 3, StrictFault::blocks},
      {"no trailer", no_trailer, 3, StrictFault::trailer},
      {"a byte after the trailer", after_trailer, 3, StrictFault::trailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrictImage image = strict_lzw(c.data, c.pixels);
    EXPECT_EQ(image.fault, c.fault) << image.detail;
  }
  const StrictImage image = strict_lzw(stream(deferred), 4091 + 5 + 2 + 1);
  EXPECT_EQ(image.full_tables, 1u);
  EXPECT_EQ(image.codes_in_full_table, 6u);
  EXPECT_EQ(image.clears_in_full_table, 1u);
  EXPECT_EQ(image.indices.back(), 1);
}

}  // namespace
