// The two built-in colour maps.
#include <gtest/gtest.h>

#include <array>

#include "v2import/tests/v2_test_helpers.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

using Rgb = std::array<int, 3>;

// Entries are three bytes each, so entry 9 starts at byte 27. Widening to int lets a failed
// comparison print numbers, where uint8_t would print as characters.
Rgb entry(const ColorMap* map, int index) {
  const uint8_t* e = map->entries + 3 * index;
  return {e[0], e[1], e[2]};
}

TEST(V2Colors, SixteenColourMapIsTheEgaPalette) {
  ColorMap* map = v2_colormap(system_memory(), 1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->first, 0);
  EXPECT_EQ(map->count, 16);
  // Sixteen entries of three bytes make 48. Wrapping both sides in Bytes compares the contents,
  // not the addresses.
  EXPECT_EQ(Bytes(map->entries, map->entries + 48), Bytes(ega_palette, ega_palette + 48));
  EXPECT_EQ(entry(map, 6), (Rgb{42, 21, 0}));
  EXPECT_EQ(entry(map, 9), (Rgb{21, 21, 63}));
  colormap_destroy(system_memory(), map);
}

TEST(V2Colors, TwoHundredFiftySixColourMapByGroup) {
  ColorMap* map = v2_colormap(system_memory(), 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->first, 0);
  EXPECT_EQ(map->count, 256);
  EXPECT_EQ(Bytes(map->entries, map->entries + 48), Bytes(ega_palette, ega_palette + 48));
  struct Case { int index; Rgb rgb; };
  // After the 16 display colours and 16 greys come eight rings of 24 entries: 32 + 8 x 24 = 224,
  // where the last group begins. Ring 1 is checked at each fourth entry, from blue through
  // magenta, red, yellow, green and cyan, and next to both of its ends.
  const Case cases[] = {
      {16, {0, 0, 0}},     {17, {5, 5, 5}},     {23, {24, 24, 24}},  {31, {63, 63, 63}},  // greys
      {32, {0, 0, 63}},    {33, {16, 0, 63}},   {36, {63, 0, 63}},   {40, {63, 0, 0}},    // ring 1
      {44, {63, 63, 0}},   {48, {0, 63, 0}},    {52, {0, 63, 63}},   {55, {0, 16, 63}},
      {56, {31, 31, 63}},  {79, {31, 39, 63}},                                            // ring 2
      {80, {45, 45, 63}},  {92, {63, 63, 45}},                                            // ring 3
      {104, {0, 0, 28}},   {117, {21, 28, 0}},                                            // ring 4
      {128, {14, 14, 28}}, {152, {20, 20, 28}}, {176, {0, 0, 16}},                        // rings 5-7
      {200, {8, 8, 16}},   {210, {16, 12, 8}},  {223, {8, 10, 16}},                        // ring 8
      {224, {0, 0, 0}},    {225, {0, 0, 63}},   {226, {15, 15, 15}}, {235, {63, 63, 63}},
      {236, {39, 0, 0}},   {243, {0, 63, 0}},   {247, {0, 0, 63}},
      {248, {0, 0, 0}},    {255, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(entry(map, c.index), c.rgb) << "entry " << c.index;
  // VGA colour registers hold six bits a channel, so 63 is full brightness. 256 entries of three
  // bytes make the 768.
  for (int i = 0; i < 768; ++i) EXPECT_LE(map->entries[i], 63) << i;
  colormap_destroy(system_memory(), map);
}

// Each call gives a map of its own from the memory named: a caller that
// changes or frees one touches no other.
TEST(V2Colors, EveryMapIsANewCopy) {
  SystemCountingMemory counting;
  for (int option : {0, 1}) {
    ColorMap* one = v2_colormap(&counting.memory, option);
    ColorMap* two = v2_colormap(&counting.memory, option);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one->entries, two->entries);
    // 99 is above the 63 that a channel may hold, so the second map could not have had it already.
    one->entries[3] = 99;
    EXPECT_NE(two->entries[3], 99);
    colormap_destroy(&counting.memory, one);
    colormap_destroy(&counting.memory, two);
  }
  EXPECT_EQ(counting.outstanding, 0);
  // Counting from the requests made so far, this refuses the very next one, so the map's first
  // allocation fails.
  counting.refuse_at = counting.takes + 1;
  EXPECT_EQ(v2_colormap(&counting.memory, 0), nullptr);
  // Only options 0 and 1 have a map; another number gives null.
  EXPECT_EQ(v2_colormap(&counting.memory, 2), nullptr);
  EXPECT_EQ(counting.outstanding, 0);
}

}  // namespace
