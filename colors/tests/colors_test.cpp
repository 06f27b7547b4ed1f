// The background, the exact count, the layout rule, the exact palette and
// the reduction, through full_color_to_image and indexed_to_image.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "colors/colors.h"
#include "colors/colors_internal.h"
#include "tests/support/reader_support.h"

extern "C" {
// Prototypes written out by hand, as in reduce.cpp. The reduction test uses them to set this
// thread's OpenMP setting and to read it back.
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}

namespace {

// Owns a four-byte-a-pixel picture from system_memory() for as long as the test's scope lasts.
struct Picture {
  FullColor full;
  // gtest's ASSERT macros cannot be used in a constructor, so a failed allocation is recorded here
  // and the test runs on.
  Picture(uint32_t width, uint32_t height) { EXPECT_FALSE(failed(full_color_new(system_memory(), width, height, &full))); }
  ~Picture() { full_color_free(system_memory(), &full); }
  // Takes rgb as 0xRRGGBB and stores red first, alpha last. Neither x nor y is checked against the
  // picture's size.
  void set(uint32_t x, uint32_t y, uint32_t rgb, uint8_t alpha = 255) {
    uint8_t* p = full_color_row(&full, y) + 4 * x;
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
    p[3] = alpha;
  }
};

// A colour of its own for each i below 2^24, far apart for small i.
uint32_t spread_color(uint32_t i) { return (i * 2654435761u) & 0xFFFFFF; }

// width x height pixels of `colors` distinct colours, pixel i having colour i % colors.
void fill_distinct(Picture* p, uint32_t colors) {
  // Pixels are numbered across the rows: in a picture 40 wide with 5 colours, (2, 1) is pixel 42
  // and gets colour 2. The multiplier in spread_color is odd, so its product modulo 2^24 is one to
  // one and no two of the colours coincide. The picture must have at least as many pixels as
  // colours, or some colours never appear.
  for (uint32_t y = 0; y < p->full.height; ++y)
    for (uint32_t x = 0; x < p->full.width; ++x) p->set(x, y, spread_color((y * p->full.width + x) % colors));
}

// What one conversion returns, with ownership of its image and map. Use a new one for each
// conversion: the destructor gives back only the pointers held at the end. They start as null, so
// a conversion that fails leaves nothing to read.
struct Decoded {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  DecodeReport report;
  ~Decoded() {
    image_destroy(system_memory(), image);
    colormap_destroy(system_memory(), map);
  }
  // Unpacks the whole row to one byte a pixel and picks one, so tests need not know how each depth
  // packs its bits. Each call costs a full row.
  uint8_t index(uint32_t x, uint32_t y) const {
    std::vector<uint8_t> row(image->width);
    image_get_index_row(image, static_cast<uint16_t>(y), row.data());
    return row[x];
  }
  // The map entry of pixel (x, y) as 8-bit levels.
  uint32_t color(uint32_t x, uint32_t y) const {
    // A map entry is three levels side by side, so index 5 starts at byte 15.
    const uint8_t* e = map->entries + 3 * index(x, y);
    return uint32_t{level_to_8bit(e[0])} << 16 | uint32_t{level_to_8bit(e[1])} << 8 | level_to_8bit(e[2]);
  }
};

void convert(Picture* p, const CodecOptions& options, Decoded* out) {
  out->result = full_color_to_image(&p->full, options, &out->image, &out->map, &out->report);
}

// Each 8-bit level of c as the 6-bit level a map keeps, widened again.
uint32_t as_stored(uint32_t c) {
  uint32_t s = 0;
  // Decoded::color returns levels that have been through the map's 6 bits, so an expected colour
  // must go the same way before the two are compared: 64 levels cannot give back all 256.
  for (int shift = 16; shift >= 0; shift -= 8) s |= uint32_t{level_to_8bit(level_from_8bit(c >> shift & 0xFF))} << shift;
  return s;
}

// Our functions, rounded to float as the colour code takes them, against
// the C library's double ones on every 29th float of the range each is given
// (a colour's linear level, a CIELAB coordinate, a compressed chroma).
TEST(RealFunctions, RoundedToFloatTheyAreTheCLibrarysOnTheirWholeRange) {
  // Both ends of a range must be positive, because the loop below walks the floats by their bit
  // patterns.
  struct Case {
    const char* name;
    float from, to;
    double (*ours)(double);
    double (*library)(double);
  };
  // The lower ends follow remap.cpp: the cube root starts at lab_f's threshold, and the logarithm
  // at 0.045 times the smallest chroma that judged() scales, 0.001. The lambdas pick the double
  // overloads and convert to plain function pointers.
  const Case cases[] = {
      {"cube root", 0.008856452f, 1.1f, cube_root, [](double x) { return std::cbrt(x); }},
      {"power 2.4", 0.0404f, 1.0f, power_2_4, [](double x) { return std::pow(x, 2.4); }},
      {"log 1p", 4.5e-5f, 12.0f, log_1p, [](double x) { return std::log1p(x); }},
  };
  for (const Case& c : cases) {
    uint32_t differ = 0;
    // For positive floats a larger bit pattern is a larger value, so adding 29 to the bits moves
    // on by 29 representable floats. Between 0.5 and 1.0 there are 2^23 of them, which makes about
    // 289,000 trials.
    for (uint32_t bits = std::bit_cast<uint32_t>(c.from); bits <= std::bit_cast<uint32_t>(c.to); bits += 29) {
      const double x = std::bit_cast<float>(bits);
      // The doubles may differ in their last bits; only the rounded floats must agree. The count
      // goes up only on a mismatch, and only the first three are printed.
      if (static_cast<float>(c.ours(x)) != static_cast<float>(c.library(x)) && differ++ < 3)
        ADD_FAILURE() << c.name << " of " << x << ": " << c.ours(x) << " against " << c.library(x);
    }
    EXPECT_EQ(differ, 0u) << c.name;
  }
}

TEST(RealFunctions, RoundingTakesHalvesAwayFromZeroAsLround) {
  // The values sit where shortcuts go wrong: 0.49999999999999994 + 0.5 rounds to 1.0 in double, so
  // adding a half and truncating would give 1 instead of 0, and rounding halves to even would turn
  // 2.5 into 2 instead of 3.
  for (const double x : {0.0, 0.49999999999999994, 0.5, 1.5, 2.5, 254.49999999999997, 254.5, -0.5, -2.5, -0.49999999999999994,
                         62.999999999999993, 1e15 + 0.5})
    EXPECT_EQ(round_to_long(x), std::lround(x)) << x;
}

TEST(LayoutRule, AskedColoursChooseTheLayoutElseTheSmallestThatHoldsThem) {
  struct Case {
    uint16_t colors;
    uint32_t count;
    unsigned bits;
  };
  // With 0 asked, the count decides: 17 colours jump from 4 bits to 8, and 300 stay at 8 because
  // there is no larger layout. A layout asked for wins whatever the count, as with 200 colours and
  // 2 asked.
  const Case cases[] = {{0, 1, 1},    {0, 2, 1},   {0, 3, 2},   {0, 4, 2},  {0, 5, 4},    {0, 16, 4},
                        {0, 17, 8},   {0, 256, 8}, {0, 300, 8}, {2, 200, 1}, {16, 3, 4},  {256, 2, 8}};
  for (const Case& c : cases) EXPECT_EQ(layout_bits(c.colors, c.count), c.bits) << c.colors << " " << c.count;
  EXPECT_EQ(layout_bits_asked(8), -1);
  Picture p(2, 2);
  CodecOptions options;
  options.colors = 3;
  Decoded d;
  convert(&p, options, &d);
  EXPECT_EQ(d.result.status, Status::argument);
  EXPECT_EQ(d.result.message, "3 colours is not a layout: 2, 4, 16 or 256.\n");
  EXPECT_EQ(d.image, nullptr);
}

TEST(ExactColours, FitInTheSmallestLayoutInOrderOfFirstAppearance) {
  // The counts lie on both sides of the layouts' limits, such as 2 and 3, or 16 and 17. All fit in
  // the 360 pixels, so even with 256 colours each one occurs.
  for (uint32_t colors : {1u, 2u, 3u, 5u, 16u, 17u, 256u}) {
    Picture p(40, 9);
    fill_distinct(&p, colors);
    Decoded d;
    convert(&p, CodecOptions{}, &d);
    ASSERT_FALSE(failed(d.result)) << d.result.message;
    EXPECT_EQ(image_index_bits(d.image), layout_bits(0, colors)) << colors;
    EXPECT_EQ(d.map->count, colors);
    EXPECT_EQ(d.report.colors_found, colors);
    EXPECT_EQ(d.report.colors_reduced, 0u);
    for (uint32_t i = 0; i < 40 * 9; ++i) {
      const uint32_t x = i % 40, y = i / 40;
      // Pixel i has colour i % colors, so the colours first appear in that same order and the
      // index must equal the remainder.
      ASSERT_EQ(d.index(x, y), i % colors) << colors << " colours, pixel " << i;
      ASSERT_EQ(d.color(x, y), as_stored(spread_color(i % colors)));
    }
  }
}

TEST(ExactColours, AreCountedExactlyPastTheLayoutAndThenReduced) {
  // 640 x 480 pixels of 276,000 colours: the count goes on in a bit set.
  Picture p(640, 480);
  // The picture has 307,200 pixels, so every colour occurs and the first 31,200 occur twice;
  // counting pixels instead of colours would give a different number.
  fill_distinct(&p, 276000);
  Decoded d;
  convert(&p, CodecOptions{}, &d);
  ASSERT_FALSE(failed(d.result)) << d.result.message;
  EXPECT_EQ(d.report.colors_found, 276000u);
  EXPECT_EQ(image_index_bits(d.image), 8u);
  EXPECT_LE(d.report.colors_reduced, 256u);
  EXPECT_EQ(d.report.colors_reduced, d.map->count);
  // The upper bound alone would also pass for a palette that had collapsed to a few colours.
  EXPECT_GT(d.map->count, 200u);
}

TEST(Background, TransparentPixelsArePutOnItAndTheReportSaysSo) {
  Picture p(3, 1);
  p.set(0, 0, 0x102030);           // opaque
  p.set(1, 0, 0xFFFFFF, 0);        // transparent white
  p.set(2, 0, 0xFF0000, 128);      // half red
  CodecOptions options;
  options.background = {0, 0, 255};
  Decoded d;
  convert(&p, options, &d);
  ASSERT_FALSE(failed(d.result)) << d.result.message;
  EXPECT_TRUE(d.report.transparent);
  EXPECT_EQ(d.color(0, 0), as_stored(0x102030));
  EXPECT_EQ(d.color(1, 0), as_stored(0x0000FF));
  // Red is 32767 / 255 = 128 (0x80) and blue 32512 / 255 = 127 (0x7F) in whole numbers; the added
  // 127 makes the division round to the nearest.
  EXPECT_EQ(d.color(2, 0), as_stored(0x80007F));  // (255 * 128 + 127) / 255, (255 * 127 + 127) / 255

  Picture opaque(2, 2);
  for (uint32_t i = 0; i < 4; ++i) opaque.set(i % 2, i / 2, 0);
  Decoded plain;
  convert(&opaque, CodecOptions{}, &plain);
  EXPECT_FALSE(plain.report.transparent);
  EXPECT_EQ(plain.color(1, 1), 0u);
}

// A gradient of 65,536 colours.
void fill_gradient(Picture* p) {
  // At 256 x 256 the scaling leaves x and y as they are, so each pixel has its own pair of red and
  // green. Both sides must be at least 2, since the divisors are the sides less one.
  for (uint32_t y = 0; y < p->full.height; ++y)
    for (uint32_t x = 0; x < p->full.width; ++x)
      p->set(x, y, (x * 255 / (p->full.width - 1)) << 16 | (y * 255 / (p->full.height - 1)) << 8 | 0x40);
}

TEST(Reduction, GivesPaletteEntriesOfStoredLevelsAndDependsOnNothingButThePicture) {
  Picture p(256, 256);
  fill_gradient(&p);
  CodecOptions options;
  options.colors = 16;
  Decoded one;
  convert(&p, options, &one);
  ASSERT_FALSE(failed(one.result)) << one.result.message;
  EXPECT_EQ(one.report.colors_found, 65536u);
  EXPECT_EQ(one.report.colors_reduced, one.map->count);
  ASSERT_LE(one.map->count, 16u);
  EXPECT_EQ(image_index_bits(one.image), 4u);
  // Each colour the reduction chose is one a picture file keeps: no two merge.
  for (uint32_t i = 0; i < one.map->count; ++i)
    for (uint32_t j = 0; j < i; ++j)
      EXPECT_NE(std::memcmp(one.map->entries + 3 * i, one.map->entries + 3 * j, 3), 0) << i << " " << j;

  // The host's OpenMP setting for this thread does not change the result, and is kept.
  omp_set_num_threads(8);
  // The conversion takes its picture by a pointer that is not const, so a newly filled one keeps
  // the second run independent of the first.
  Picture again(256, 256);
  fill_gradient(&again);
  Decoded two;
  convert(&again, options, &two);
  // Reduction's destructor puts the setting back, so the 8 must be there again once the conversion
  // has returned.
  EXPECT_EQ(omp_get_max_threads(), 8);
  ASSERT_FALSE(failed(two.result));
  ASSERT_EQ(two.map->count, one.map->count);
  EXPECT_EQ(std::memcmp(one.map->entries, two.map->entries, 3 * one.map->count), 0);
  EXPECT_EQ(std::memcmp(one.image->pixels, two.image->pixels, image_bytes(one.image)), 0);
}

// The mean error of each column's average red against the picture's, over
// the columns whose red lies well inside the palette's (error diffusion
// cannot reach past its hull).
double column_drift(const Picture& original, const Decoded& d) {
  // Starting from the opposite ends lets the first map entry set both bounds.
  unsigned low = 255, high = 0;
  for (uint32_t i = 0; i < d.map->count; ++i) {
    low = std::min<unsigned>(low, level_to_8bit(d.map->entries[3 * i]));
    high = std::max<unsigned>(high, level_to_8bit(d.map->entries[3 * i]));
  }
  double drift = 0;
  uint32_t columns = 0;
  for (uint32_t x = 0; x < original.full.width; ++x) {
    double want = 0, got = 0;
    for (uint32_t y = 0; y < original.full.height; ++y) {
      want += full_color_row(&original.full, y)[4 * x];
      got += d.color(x, y) >> 16;
    }
    want /= original.full.height;
    // Columns within 16 levels of the palette's darkest or lightest red are left out of the mean.
    if (want < low + 16 || want > high - 16) continue;
    drift += std::abs(want - got / original.full.height);
    ++columns;
  }
  // Guards the mean against resting on a few columns, and reports the case where none is left to
  // divide by.
  EXPECT_GT(columns, original.full.width / 2);
  return drift / columns;
}

TEST(Reduction, DitheringKeepsTheAreasMeanColourAndCanBeSwitchedOff) {
  // A grey ramp with a touch of blue, 512 colours, to four colours.
  Picture p(256, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 256; ++x) p.set(x, y, x * 0x010100 | (x + y % 2));
  CodecOptions options;
  options.colors = 4;
  Decoded dithered, flat;
  convert(&p, options, &dithered);
  // The palette is chosen and refined before dithering comes in, so the two results differ only in
  // how pixels are mapped to it. At four colours or fewer, diffusion_for passes on the whole
  // error, up to 64 levels a channel.
  options.dither = false;
  convert(&p, options, &flat);
  ASSERT_FALSE(failed(dithered.result) || failed(flat.result));
  EXPECT_EQ(image_index_bits(flat.image), 2u);
  const double with = column_drift(p, dithered), without = column_drift(p, flat);
  EXPECT_LT(with * 2, without) << with << " " << without;
}

TEST(Indexed, KeepsItsDepthAndIndicesOrFitsTheAskedLayout) {
  const Rgb palette[6] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // Two rows of four. Entry 4 of the palette is not used, so five of its six colours occur.
  std::vector<uint8_t> indices = {0, 1, 1, 0, 2, 3, 5, 2};
  IndexedPicture picture{indices.data(), 4, 2, 4, palette, 6};
  Decoded kept;
  kept.result = indexed_to_image(picture, CodecOptions{}, &kept.image, &kept.map, &kept.report);
  ASSERT_FALSE(failed(kept.result));
  EXPECT_EQ(image_index_bits(kept.image), 4u);
  EXPECT_EQ(kept.map->count, 6u);
  EXPECT_EQ(kept.index(2, 1), 5);
  // The indices are kept as they are, and the report's count of colours stays at 0.
  EXPECT_EQ(kept.report.colors_found, 0u);

  // Every index fits 256 colours: the same indices in the byte layout.
  CodecOptions options;
  options.colors = 256;
  Decoded wide;
  wide.result = indexed_to_image(picture, options, &wide.image, &wide.map, &wide.report);
  ASSERT_FALSE(failed(wide.result));
  EXPECT_EQ(image_index_bits(wide.image), 8u);
  EXPECT_EQ(wide.index(2, 1), 5);

  // Index 5 does not fit four colours: the five colours are reduced to four.
  options.colors = 4;
  Decoded narrow;
  narrow.result = indexed_to_image(picture, options, &narrow.image, &narrow.map, &narrow.report);
  ASSERT_FALSE(failed(narrow.result)) << narrow.result.message;
  EXPECT_EQ(image_index_bits(narrow.image), 2u);
  // Only colours that some pixel uses are counted, so the unused entry 4 is left out.
  EXPECT_EQ(narrow.report.colors_found, 5u);
  EXPECT_LE(narrow.report.colors_reduced, 4u);

  // Indices 0 and 1 only: they stay as they are in the one-bit layout.
  std::vector<uint8_t> two = {0, 1, 1, 0};
  // Declared 8 bits deep with six palette entries, yet it fits one bit because only the indices in
  // use matter; the map is cut to two entries.
  IndexedPicture small{two.data(), 2, 2, 8, palette, 6};
  options.colors = 2;
  Decoded bits;
  bits.result = indexed_to_image(small, options, &bits.image, &bits.map, &bits.report);
  ASSERT_FALSE(failed(bits.result));
  EXPECT_EQ(image_index_bits(bits.image), 1u);
  EXPECT_EQ(bits.map->count, 2u);
  EXPECT_EQ(bits.index(1, 0), 1);
}

TEST(Memory, EveryAllocationRefusedInTurnFailsCleanly) {
  // Five colours fit a layout exactly, while 300 exceed the 256 of the largest and take the path
  // through the reduction.
  for (uint32_t colors : {5u, 300u}) {
    // Each turn refuses a later allocation, with a new counter. The loop has no bound of its own:
    // it ends at the first conversion that succeeds, when the refusal lies beyond all the
    // allocations made.
    for (int refuse = 0;; ++refuse) {
      CountingMemory memory;
      memory.refuse = refuse;
      CodecOptions options;
      options.memory = &memory.memory;
      FullColor full;
      // The picture's own allocation is among those refused; there is then nothing to convert.
      if (failed(full_color_new(&memory.memory, 32, 16, &full))) continue;
      for (uint32_t i = 0; i < 32 * 16; ++i) {
        const uint32_t c = spread_color(i % colors);
        full.pixels[4 * i] = static_cast<uint8_t>(c >> 16);
        full.pixels[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        full.pixels[4 * i + 3] = 255;
      }
      Image* image = nullptr;
      ColorMap* map = nullptr;
      DecodeReport report;
      const Result result = full_color_to_image(&full, options, &image, &map, &report);
      // Given back before the checks, so that anything still outstanding after a failure was left
      // by the conversion.
      full_color_free(&memory.memory, &full);
      if (failed(result)) {
        EXPECT_EQ(result.status, Status::memory) << result.message;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(memory.outstanding, 0) << "refused " << refuse;
        continue;
      }
      image_destroy(&memory.memory, image);
      colormap_destroy(&memory.memory, map);
      EXPECT_EQ(memory.outstanding, 0);
      // Shows that refusals did take effect: at least three turns failed before one succeeded.
      EXPECT_GT(refuse, 2);
      break;
    }
  }
}

TEST(PictureSize, NoPixelsASideTooLongAndThePixelLimit) {
  CodecOptions options;
  options.name = "p.bmp";
  options.max_pixels = 1000;
  EXPECT_EQ(check_picture_size(options, 0, 5).message, "p.bmp has no pixels.\n");
  // One past the longest side. Its 65,536 pixels also exceed the limit of 1,000, so the status
  // shows that the side is judged first.
  const Result wide = check_picture_size(options, 65536, 1);
  EXPECT_EQ(wide.status, Status::unsupported);
  EXPECT_EQ(wide.message, "p.bmp is larger than 65535 x 65535 pixels, the largest picture a picture file holds.\n");
  // 1,100 pixels are over the limit of 1,000; the next check has exactly 1,000, which is still
  // allowed.
  EXPECT_EQ(check_picture_size(options, 100, 11).status, Status::limit);
  EXPECT_FALSE(failed(check_picture_size(options, 100, 10)));
}

}  // namespace
