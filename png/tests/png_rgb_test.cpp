// RGB pictures as PNG in memory: the chunks and the pixels read back with
// zlib and the format's own row filters, and the sizes refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "png/png.h"
#include "png/tests/png_test_helpers.h"

namespace {

// The IDAT data inflated.
Bytes inflate_all(const Bytes& deflated, size_t expected) {
  // The spare byte lets one byte too many show as a wrong length; still longer data fails in
  // uncompress and comes back empty.
  Bytes out(expected + 1);
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, deflated.data(), static_cast<uLong>(deflated.size())) != Z_OK) return {};
  out.resize(length);
  return out;
}

uint8_t paeth(int a, int b, int c) {
  // Worked in int, as p can fall outside 0 to 255. For a = 10, b = 20, c = 12, p is 18 and the
  // distances are 8, 2 and 6, so b is taken; ties go to a, then b.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Rows of 3 bytes a pixel with their filters undone; empty when a filter is unknown.
Bytes unfilter(const Bytes& data, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} * 3;
  Bytes pixels;
  Bytes previous(stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = data[y * (stride + 1)];
    Bytes row(data.begin() + y * (stride + 1) + 1, data.begin() + (y + 1) * (stride + 1));
    for (size_t i = 0; i < stride; ++i) {
      // a is read from this row after its own filter was undone, so i has to rise; left of the
      // first pixel and above the first row the neighbours count as 0.
      const int a = i >= 3 ? row[i - 3] : 0, b = previous[i], c = i >= 3 ? previous[i - 3] : 0;
      const int add[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      if (filter > 4) return {};
      // Sums wrap modulo 256, as the format has it: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(row[i] + add[filter]);
    }
    pixels.insert(pixels.end(), row.begin(), row.end());
    previous = row;
  }
  return pixels;
}

struct Encoded {
  Result result;
  Bytes file;
};

Encoded encode(const Bytes& rgb, uint32_t width, uint32_t height) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  Encoded encoded{rgb_to_png(rgb.data(), width, height, &sink.sink, CodecOptions{}), {}};
  encoded.file.assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return encoded;
}

TEST(PngRgb, PixelsComeBackFromTheChunks) {
  // A single pixel has no neighbour to compare, so mostly_flat sees 0 >= 0 and it is deflated.
  // 65535 is the widest accepted, and its 196606 raw bytes need several IDAT chunks when stored.
  const struct { uint32_t width, height; } sizes[] = {{1, 1}, {5, 3}, {256, 192}, {65535, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Bytes rgb = noise_pixels(size.width * size.height * 3, size.width, 256);
    const Encoded encoded = encode(rgb, size.width, size.height);
    ASSERT_FALSE(failed(encoded.result)) << encoded.result.message;
    ASSERT_EQ(Bytes(encoded.file.begin(), encoded.file.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));

    const std::vector<Chunk> chunks = png_chunks(encoded.file);
    ASSERT_GE(chunks.size(), 3u);
    ASSERT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    const Bytes& ihdr = chunks.front().data;
    EXPECT_EQ(get_be32(&ihdr[0]), size.width);
    EXPECT_EQ(get_be32(&ihdr[4]), size.height);
    EXPECT_EQ(ihdr[8], 8);   // bits a channel
    EXPECT_EQ(ihdr[9], 2);   // RGB
    EXPECT_EQ(ihdr[12], 0);  // not interlaced
    // One zlib stream runs across the IDAT chunks, so they are joined in file order before
    // inflating.
    Bytes deflated;
    for (const Chunk& chunk : chunks) {
      if (chunk.type == "IDAT") deflated.insert(deflated.end(), chunk.data.begin(), chunk.data.end());
    }
    // Each row has its filter byte in front: 5 x 3 gives 3 * 16 = 48.
    const size_t raw = size_t{size.height} * (size_t{size.width} * 3 + 1);
    const Bytes data = inflate_all(deflated, raw);
    ASSERT_EQ(data.size(), raw);
    EXPECT_EQ(unfilter(data, size.width, size.height), rgb);
  }
}

// Deflate pays where pixels repeat; where most change, the rows are stored.
TEST(PngRgb, FlatFillsAreDeflatedAndChangingPixelsStored) {
  const size_t raw = 192 * (256 * 3 + 1);
  Bytes flat(256 * 192 * 3, 0x40);
  for (size_t i = 0; i < flat.size() / 2; i += 3) flat[i] = 0xC0;  // two fills
  Bytes changing = flat;
  // A changed pixel differs from both its neighbours, so of three comparisons along a row only one
  // finds a repeat, below the three quarters that mostly_flat asks for.
  for (size_t i = 0; i < changing.size(); i += 3 * 3) changing[i] ^= 1;  // one pixel in three differs
  const Encoded deflated = encode(flat, 256, 192), stored = encode(changing, 256, 192);
  ASSERT_FALSE(failed(deflated.result) || failed(stored.result));
  EXPECT_LT(deflated.file.size(), raw / 20);
  // Storing shrinks nothing and adds block headers and chunk framing, so the file has to exceed
  // the raw rows.
  EXPECT_GT(stored.file.size(), raw);
}

TEST(PngRgb, RefusesEmptyPictures) {
  Bytes rgb(3, 0);
  for (const auto& size : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 0}}) {
    const Encoded encoded = encode(rgb, size.first, size.second);
    EXPECT_EQ(encoded.result.status, Status::unsupported);
    EXPECT_EQ(encoded.result.message, "cannot write a picture of " + std::to_string(size.first) + " x " +
                                          std::to_string(size.second) + " pixels as PNG.\n");
    // The size check comes before the signature is written, so not even that reaches the sink.
    EXPECT_TRUE(encoded.file.empty());
  }
}

}  // namespace
