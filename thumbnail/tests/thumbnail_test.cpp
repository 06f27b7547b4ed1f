// The thumbnail's size rule, the scaling on small exact pictures, the
// longest sides, the light tables, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "thumbnail/thumbnail.h"
#include "thumbnail/thumbnail_internal.h"

namespace {

// The 200-line and 350-line screens come out as 4:3 whatever their pixel counts, while 320 x 201
// keeps square pixels: 256 * 201 / 320 is 160.8, so 161. With the limit of four times, 320 x 200
// stops at 800 rows, and 800 * 4 / 3 rounds to 1067 columns.
TEST(ThumbnailSize, FitsTheShapeTheScreenShowed) {
  const struct { uint32_t width, height, size, want_width, want_height; } cases[] = {
      {320, 200, 256, 256, 192},    // screens of 4:3 monitors
      {640, 200, 256, 256, 192},
      {640, 350, 128, 128, 96},
      {640, 350, 1024, 1024, 768},  // grows across by 1.6 and down by 2.19
      {320, 200, 4096, 1067, 800},  // down is the side enlarged four times
      {640, 480, 256, 256, 192},    // square pixels
      {320, 201, 256, 256, 161},
      {200, 320, 256, 160, 256},
      {300, 200, 256, 256, 171},
      {7, 3, 5, 5, 2},
      {16, 16, 256, 64, 64},        // four times at most
      {100, 50, 1024, 400, 200},
      {1, 1, 128, 4, 4},
      {65535, 1, 256, 256, 1},      // never thinner than a pixel
      {1, 65535, 256, 1, 256},
      {65535, 65535, 4096, 4096, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " + std::to_string(c.size));
    ThumbnailSize size{};
    // A refusal ends the test here, as the sizes below would then mean nothing.
    ASSERT_TRUE(thumbnail_size(c.width, c.height, c.size, &size));
    EXPECT_EQ(size.width, c.want_width);
    EXPECT_EQ(size.height, c.want_height);
  }
}

TEST(ThumbnailSize, RefusesEmptyAndOversizedSides) {
  const struct { uint32_t width, height, size; } cases[] = {
      {0, 1, 256}, {1, 0, 256}, {65536, 1, 256}, {1, 65536, 256}, {1, 1, 0}, {1, 1, THUMBNAIL_SIZE_MAX + 1}};
  for (const auto& c : cases) {
    // The sevens are a marker: a refused call must leave the caller's size alone.
    ThumbnailSize size{7, 7};
    EXPECT_FALSE(thumbnail_size(c.width, c.height, c.size, &size)) << c.width << " x " << c.height << " in " << c.size;
    EXPECT_EQ(size.width, 7u);
  }
}

// A picture with its own buffers; palette entry k is grey k unless set.
struct Picture {
  // Nothing ties these to the length of the indices, so a test may start with none and append them
  // before taking a view.
  uint32_t width, height;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> palette;
  Picture(uint32_t w, uint32_t h, std::vector<uint8_t> values) : width(w), height(h), indices(std::move(values)) {
    for (uint32_t k = 0; k < 256; ++k) palette.insert(palette.end(), {uint8_t(k), uint8_t(k), uint8_t(k)});
  }
  // The view points into the vectors, so it must be taken after the last change to them and not
  // outlive the Picture. The palette count follows the vector: 6 bytes give 2 entries.
  ThumbnailPicture view() const {
    return {width, height, indices.data(), indices.size(), palette.data(), static_cast<uint32_t>(palette.size() / 3)};
  }
};

std::vector<uint8_t> render(const ThumbnailPicture& picture, uint32_t width, uint32_t height) {
  // The fill makes a pixel the renderer never wrote show up as 0xEE in the comparison.
  std::vector<uint8_t> rgb(size_t{width} * height * 3, 0xEE);
  // The scratch size depends on the output width alone, not on the height or the source picture.
  std::vector<uint8_t> work(thumbnail_work_bytes(width));
  EXPECT_TRUE(thumbnail_render(&picture, width, height, rgb.data(), rgb.size(), work.data(), work.size()));
  return rgb;
}

// One code a pixel, of a grey result.
std::vector<uint8_t> greys(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> codes;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // Checking that the three channels agree is what allows the next line to keep only the first.
    EXPECT_TRUE(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]) << "pixel " << i / 3;
    codes.push_back(rgb[i]);
  }
  return codes;
}

constexpr uint8_t W = 255, K = 0, G = 128;

// Shrinking weighs each source pixel by the area it covers, so one may be shared between two
// outputs. From 7 rows to 2, each output covers 3.5 rows: the fourth row is split in half, which
// leaves the lower output 1.5 white rows of 3.5, or 3 / 7. Growing instead takes the source pixel
// under the output's middle: from 3 to 7, output 2 has its middle at 2.5 * 3 / 7 = 1.07 and takes
// pixel 1.
TEST(ThumbnailRender, ShrinksByAreaInLinearLightAndGrowsByRepeating) {
  const struct {
    const char* name;
    uint32_t width, height;
    std::vector<uint8_t> indices;
    uint32_t out_width, out_height;
    std::vector<uint8_t> want;
  } cases[] = {
      // A quarter of the light is 137; averaged as codes it would be 64.
      {"one in four lit", 4, 1, {W, K, K, K}, 1, 1, {137}},
      {"thirds across", 3, 1, {W, K, G}, 2, 1, {213, 106}},  // (2W + K) / 3, (K + 2G) / 3
      {"thirds down", 1, 3, {W, K, G}, 1, 2, {213, 106}},
      // Sevenths: 4.5 rows of white, then 1 of white and 2 of black (3 / 7 is 175).
      {"equal rows across an edge", 1, 7, {W, W, W, W, W, K, K}, 1, 2, {W, 175}},
      {"repeated across, shrunk down", 1, 6, {W, K, K, K, K, K}, 3, 2, {156, 156, 156, K, K, K}},
      {"shrunk across, repeated down", 6, 1, {W, K, K, K, K, K}, 2, 3, {156, K, 156, K, 156, K}},
      {"3 to 7: the pixel under each middle", 3, 1, {10, 20, 30}, 7, 1, {10, 10, 20, 20, 20, 30, 30}},
      {"grown four times", 2, 2, {10, 20, 30, 40}, 8, 8, {}},
      {"kept", 3, 2, {1, 2, 3, 4, 5, 6}, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.width, c.height, c.indices);
    std::vector<uint8_t> got = greys(render(picture.view(), c.out_width, c.out_height));
    std::vector<uint8_t> want = c.want;
    // An empty list in the table means the expected picture is worked out here.
    if (want.empty()) {  // each pixel a block of 4 x 4
      for (uint32_t y = 0; y < c.out_height; ++y) {
        // Output (5, 2) comes from column 1 of row 0, which is 20 in the 2 x 2 picture.
        for (uint32_t x = 0; x < c.out_width; ++x) want.push_back(c.indices[y / 4 * c.width + x / 4]);
      }
    }
    EXPECT_EQ(got, want);
  }
}

// Averaging four equal pixels must give back their exact code, so the single output row has to
// equal the palette byte for byte. This catches any loss in going to linear light and back.
TEST(ThumbnailRender, EveryColourKeepsItsCodesThroughAnAverage) {
  // Columns 2c and 2c + 1 are entry c, averaged in blocks of 2 x 2.
  Picture picture(512, 2, {});
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 512; ++x) picture.indices.push_back(static_cast<uint8_t>(x / 2));
  }
  // The constructor has already put 256 greys in; without clearing them, the new colours would
  // land past the indices used here.
  picture.palette.clear();
  // Each of the three formulas runs through all 256 codes in its own order, so every code is tried
  // in every channel and swapped channels would not match.
  for (uint32_t c = 0; c < 256; ++c) picture.palette.insert(picture.palette.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5A)});
  std::vector<uint8_t> rgb = render(picture.view(), 256, 1);
  EXPECT_EQ(rgb, picture.palette);
}

TEST(ThumbnailRender, ColoursAreAveragedChannelByChannel) {
  // One pixel of entry 1 and three of entry 2 give the channels different shares of the light, so
  // a mix-up between channels changes the result.
  Picture picture(4, 1, {1, 2, 2, 2});
  picture.palette = {0, 0, 0, 255, 0, 128, 0, 255, 0};  // black, purple, green
  // A quarter of the light of 255 is 137, of 128 it is 66; three quarters of 255 is 225.
  EXPECT_EQ(render(picture.view(), 1, 1), (std::vector<uint8_t>{137, 225, 66}));
}

TEST(ThumbnailRender, IndicesPastThePaletteAreBlack) {
  // The palette below has two entries, so index 200 lies past its end. The picture is still
  // accepted, and at unchanged size the other two colours come through exactly.
  Picture picture(3, 1, {0, 1, 200});
  picture.palette = {10, 20, 30, 40, 50, 60};
  EXPECT_EQ(render(picture.view(), 3, 1), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 0, 0, 0}));
}

// The largest sums: a whole side of 65535 white pixels in one output pixel.
TEST(ThumbnailRender, LongestSidesSumWithoutOverflow) {
  // Either way round there are 65535 pixels. White is 65535 in linear light, so a plain sum for
  // one output is 65535 * 65535 = 4294836225, just under 2^32 before any fractional weights are
  // applied.
  const struct { uint32_t width, height, out_width, out_height; } cases[] = {
      {65535, 1, 1, 1}, {1, 65535, 1, 1}, {65535, 1, 256, 1}, {1, 65535, 1, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Picture white(c.width, c.height, std::vector<uint8_t>(65535, W));
    EXPECT_EQ(greys(render(white.view(), c.out_width, c.out_height)),
              std::vector<uint8_t>(c.out_width * c.out_height, W));
    // Lit up to the middle: the ends stay pure.
    Picture half(c.width, c.height, std::vector<uint8_t>(65535, K));
    // With 256 outputs each covers just under 256 pixels, so the change from white to black, after
    // pixel 32767, falls in output 128, far from both ends.
    std::fill(half.indices.begin(), half.indices.begin() + 32768, W);
    std::vector<uint8_t> got = greys(render(half.view(), c.out_width, c.out_height));
    // A single output mixes both halves and has no pure end to check.
    if (got.size() > 1) {
      EXPECT_EQ(got.front(), W);
      EXPECT_EQ(got.back(), K);
    }
  }
}

// Each case spoils one argument of a call that is otherwise good, so a refusal can only come from
// that argument.
TEST(ThumbnailRender, RefusesWhatItCannotScale) {
  Picture good(4, 4, std::vector<uint8_t>(16, 1));
  std::vector<uint8_t> rgb(3 * 2 * 2, 0xEE);
  // The extra byte lets the misaligned case start one byte in and still have the full work size
  // inside the buffer.
  std::vector<uint8_t> work(thumbnail_work_bytes(2) + 1);
  const size_t work_bytes = thumbnail_work_bytes(2);
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer and reach the
    // arguments only through the parameters.
    void (*spoil)(ThumbnailPicture* picture, uint32_t* width, uint32_t* height, size_t* rgb_bytes,
                  size_t* work_bytes, bool* misalign);
  };
  const Case cases[] = {
      {"no width", [](ThumbnailPicture* p, uint32_t*, uint32_t*, size_t*, size_t*, bool*) { p->width = 0; }},
      {"too high", [](ThumbnailPicture* p, uint32_t*, uint32_t*, size_t*, size_t*, bool*) { p->height = 65536; }},
      {"indices short", [](ThumbnailPicture* p, uint32_t*, uint32_t*, size_t*, size_t*, bool*) { p->index_bytes = 15; }},
      {"no indices", [](ThumbnailPicture* p, uint32_t*, uint32_t*, size_t*, size_t*, bool*) { p->indices = nullptr; }},
      {"no palette", [](ThumbnailPicture* p, uint32_t*, uint32_t*, size_t*, size_t*, bool*) { p->palette = nullptr; }},
      {"thumbnail of no width", [](ThumbnailPicture*, uint32_t* w, uint32_t*, size_t*, size_t*, bool*) { *w = 0; }},
      {"thumbnail too high",
       [](ThumbnailPicture*, uint32_t*, uint32_t* h, size_t*, size_t*, bool*) { *h = THUMBNAIL_SIZE_MAX + 1; }},
      {"rgb short", [](ThumbnailPicture*, uint32_t*, uint32_t*, size_t* r, size_t*, bool*) { *r -= 1; }},
      {"work short", [](ThumbnailPicture*, uint32_t*, uint32_t*, size_t*, size_t* k, bool*) { *k -= 1; }},
      {"work misaligned", [](ThumbnailPicture*, uint32_t*, uint32_t*, size_t*, size_t*, bool* m) { *m = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts again from good values, so one case's damage does not carry into the next.
    ThumbnailPicture picture = good.view();
    uint32_t width = 2, height = 2;
    size_t rgb_bytes = rgb.size(), work_size = work_bytes;
    bool misalign = false;
    c.spoil(&picture, &width, &height, &rgb_bytes, &work_size, &misalign);
    uint8_t* scratch = work.data() + (misalign ? 1 : 0);
    EXPECT_FALSE(thumbnail_render(&picture, width, height, rgb.data(), rgb_bytes, scratch, work_size));
    // A refused call must not write even part of the output. The buffer is shared by all the
    // cases, so a stray write would fail the later ones too.
    EXPECT_EQ(rgb, std::vector<uint8_t>(rgb.size(), 0xEE));
  }
  // The same arguments unspoiled are accepted, which shows that the refusals above were not caused
  // by the common setup.
  ThumbnailPicture picture = good.view();
  EXPECT_TRUE(thumbnail_render(&picture, 2, 2, rgb.data(), rgb.size(), work.data(), work_bytes));
}

TEST(ThumbnailLight, TablesFollowTheSrgbCurveAndComeBack) {
  for (uint32_t code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const double s = code / 255.0;
    // The curve is a straight line up to 0.04045, which takes in codes 0 to 10, and a power from
    // code 11 on.
    const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    // Half a unit is the rounding error of the nearest integer, so each entry must be the closest
    // one: code 1 is 19.89 and must be stored as 20. The small extra allows for floating-point
    // error.
    EXPECT_NEAR(srgb_to_linear[code], linear * 65535.0, 0.5 + 1e-6);
    // Even the dark codes lie about 20 units apart, so rounding leaves them distinct and each can
    // be recovered.
    EXPECT_EQ(srgb_of_linear(srgb_to_linear[code]), code);
  }
  // Pins black and white to literal values, without going through the other table.
  EXPECT_EQ(srgb_of_linear(0), 0);
  EXPECT_EQ(srgb_of_linear(65535), 255);
}

}  // namespace
