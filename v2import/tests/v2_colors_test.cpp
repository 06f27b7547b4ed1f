// The colour sets and the two built-in colour maps.
#include <gtest/gtest.h>

#include <array>

#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

using Rgb = std::array<int, 3>;

Rgb entry(const ColorMap* map, int index) {
  const uint8_t* e = map->entries + 3 * index;
  return {e[0], e[1], e[2]};
}

TEST(V2Colors, SixteenColourMap) {
  const ColorMap* map = v2_colormap_16();
  EXPECT_EQ(map->first, 0);
  EXPECT_EQ(map->count, 16);
  EXPECT_EQ(entry(map, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(map, 1), (Rgb{0, 0, 42}));
  EXPECT_EQ(entry(map, 6), (Rgb{42, 21, 0}));
  EXPECT_EQ(entry(map, 8), (Rgb{21, 21, 21}));
  EXPECT_EQ(entry(map, 9), (Rgb{21, 21, 63}));
  EXPECT_EQ(entry(map, 14), (Rgb{63, 63, 21}));
  EXPECT_EQ(entry(map, 15), (Rgb{63, 63, 63}));
  EXPECT_EQ(v2_colormap_16(), map);  // one shared map
}

TEST(V2Colors, TwoHundredFiftySixColourMapByGroup) {
  const ColorMap* map = v2_colormap_256();
  const ColorMap* small = v2_colormap_16();
  EXPECT_EQ(map->first, 0);
  EXPECT_EQ(map->count, 256);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(entry(map, i), entry(small, i)) << i;
  struct Case { int index; Rgb rgb; };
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
  for (int i = 0; i < 768; ++i) EXPECT_LE(map->entries[i], 63) << i;
}

}  // namespace
