/*
 * Checks that colormap_new makes the record and its entries in one heap block, by capping the heap
 * at exactly the size needed and at one byte less.
 */
#include <gtest/gtest.h>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "image/image.h"
#include "image/image_internal.h"
#include "tests/support/test_support.h"

namespace {

TEST(ImageColorMap, OneBlockOfBlackEntries) {
  SeamGuard seam;
  struct Case {
    uint8_t first;
    uint16_t count;
  };
  const Case cases[] = {{0, 256}, {16, 0}, {16, 4}, {255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.first} << ", " << c.count);
    // Three bytes an entry follow the record, so 256 entries add 768 and a count of 0 leaves the
    // record alone.
    const uint32_t block = static_cast<uint32_t>(sizeof(ColorMap)) + 3u * c.count;
    dos_reset_seam();
    dos_cap_heap(block - 1);
    EXPECT_EQ(colormap_new(dos_memory(), c.first, c.count), nullptr);
    dos_cap_heap(block);
    ColorMap* map = colormap_new(dos_memory(), c.first, c.count);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(heap_largest_block(), 0u) << "the record and its entries are one block";
    EXPECT_EQ(map->first, c.first);
    EXPECT_EQ(map->count, c.count);
    EXPECT_EQ(map->entries, reinterpret_cast<uint8_t*>(map) + sizeof(ColorMap));
    // Counts the bytes that are not 0, so one check covers the whole map.
    uint32_t lit = 0;
    for (uint32_t i = 0; i < 3u * c.count; ++i) lit += map->entries[i] != 0;
    EXPECT_EQ(lit, 0u);
    heap_free(map);
  }
}

}  // namespace
