// The GIF writer's encoder on its own: what reaches its sink, however the
// pixels are handed to it.
#include <gtest/gtest.h>

#include "gif/gif_internal.h"
#include "gif/tests/gif_fixture.h"
#include "tools/fixtures.h"

namespace {

struct Blocks {
  std::vector<Bytes> blocks;
  size_t refuse_at = SIZE_MAX;  // the block the sink refuses
};

bool keep_block(void* context, const uint8_t* block) {
  Blocks* kept = static_cast<Blocks*>(context);
  kept->blocks.emplace_back(block, block + 1 + block[0]);
  return kept->blocks.size() != kept->refuse_at;
}

// The sub-blocks of the pixels handed over in pieces of the given sizes, in turn.
std::vector<Bytes> encode(const CodedPicture& picture, const std::vector<size_t>& pieces) {
  Blocks kept;
  LzwEncoder* encoder = lzw_begin(system_memory(), picture.bits < 2 ? 2 : picture.bits, keep_block, &kept);
  EXPECT_NE(encoder, nullptr);
  for (size_t at = 0, k = 0; at < picture.indices.size(); ++k) {
    const size_t count = std::min(pieces[k % pieces.size()], picture.indices.size() - at);
    EXPECT_TRUE(lzw_add_row(encoder, picture.indices.data() + at, count));
    at += count;
  }
  EXPECT_TRUE(lzw_finish(encoder));
  return kept.blocks;
}

TEST(LzwEncode, PiecesOfAnySizeGiveTheSameFullSubBlocks) {
  for (const CodedPicture& picture : coded_pictures()) {
    if (picture.indices.size() > 1000000) continue;
    SCOPED_TRACE(picture.name);
    const std::vector<Bytes> rows = encode(picture, {picture.width});
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i + 1 < rows.size(); ++i) ASSERT_EQ(rows[i][0], 255) << "block " << i;
    EXPECT_GE(rows.back()[0], 1);
    // Pieces that end inside runs and strings, and empty ones.
    EXPECT_EQ(encode(picture, {1, 0, 7, 700, 3, 4096}), rows);
  }
}

TEST(LzwEncode, NoiseCostsLittleMoreThanItsOwnBits) {
  const CodedPicture noise = {"noise", 8, 512, 512, noise_pixels(512 * 512, 11, 256)};
  size_t bytes = 0;
  for (const Bytes& block : encode(noise, {noise.width})) bytes += block.size();
  // A table that keeps growing on noise would take 12-bit codes for it.
  EXPECT_LT(bytes * 8, noise.indices.size() * 92 / 10);
}

size_t encoded_bytes(const CodedPicture& picture) {
  size_t bytes = 0;
  for (const Bytes& block : encode(picture, {picture.width})) bytes += block.size();
  return bytes;
}

TEST(LzwEncode, AFullTableIsKeptWhileItCodesBetterThanANewOne) {
  // Noise of 16 indices under 8-bit codes: a table begun again each time it
  // fills spends over 5 bits a pixel learning it again; the full one kept
  // codes it in under 4.8.
  const CodedPicture noise = {"noise of 16 indices", 8, 600, 600, noise_pixels(600 * 600, 13, 16)};
  EXPECT_LT(encoded_bytes(noise) * 8, noise.indices.size() * 48 / 10);
}

TEST(LzwEncode, ARefusedBlockStopsTheEncoder) {
  const Bytes noise = noise_pixels(20000, 5, 256);  // more than the encoder gathers before sending
  Blocks kept;
  kept.refuse_at = 2;
  LzwEncoder* encoder = lzw_begin(system_memory(), 8, keep_block, &kept);
  ASSERT_NE(encoder, nullptr);
  EXPECT_FALSE(lzw_add_row(encoder, noise.data(), noise.size()));
  EXPECT_FALSE(lzw_add_row(encoder, noise.data(), noise.size()));
  EXPECT_FALSE(lzw_finish(encoder));
  EXPECT_EQ(kept.blocks.size(), 2u);
}

}  // namespace
