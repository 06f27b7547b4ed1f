// Thumbnails over memory: the factory's sizes, the screen's colours, every
// kind the library reads giving the same thumbnail, and the failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "gif/gif.h"
#include "tests/support/codec_test_support.h"
#include "thumbnail/thumbnail.h"
#include "thumbnailer/thumbnailer.h"
#include "tools/fixtures.h"
#include "v2import/v2import.h"

namespace {

// The first byte is widened before its shift: as a plain int, 0x80 or more moved up 24 bits would
// reach the sign bit. Bytes 0, 0, 1, 0 give 256.
uint32_t be32(const uint8_t* at) { return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3]; }

// An 8-bit RGB PNG of unfiltered rows, as rgb_to_png writes it, read from
// the format alone.
struct Rgb {
  // A width and height of 0 also stand for a PNG that did not inflate to the expected size, so
  // callers check the size before they call at(), which does no bounds check of its own.
  uint32_t width = 0, height = 0;
  Bytes pixels;
  std::vector<uint8_t> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};
Rgb read_rgb_png(const Bytes& png) {
  Rgb rgb;
  Bytes deflated;
  // Chunks start after the 8-byte signature: 4 bytes of length, 4 of type, the data, 4 of CRC,
  // hence the step of 12 + length. The CRCs are not compared.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(&png[at]);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IHDR") rgb.width = be32(&png[at + 8]), rgb.height = be32(&png[at + 12]);
    // One zlib stream may be split over several IDAT chunks, so the pieces are joined before
    // inflating.
    if (type == "IDAT") deflated.insert(deflated.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  // A filter byte leads each row: 128 pixels take 385 bytes, and 96 such rows 36960. The buffer's
  // spare byte lets a stream one byte too long inflate, then fail the size comparison.
  const size_t row = size_t{rgb.width} * 3 + 1;
  Bytes data(row * rgb.height + 1);
  uLongf size = static_cast<uLongf>(data.size());
  if (uncompress(data.data(), &size, deflated.data(), static_cast<uLong>(deflated.size())) != Z_OK ||
      size != row * rgb.height)
    return {};
  for (uint32_t y = 0; y < rgb.height; ++y) {
    EXPECT_EQ(data[y * row], 0) << "filter of row " << y;
    rgb.pixels.insert(rgb.pixels.end(), data.begin() + y * row + 1, data.begin() + (y + 1) * row);
  }
  return rgb;
}

struct Made {
  Result result;
  Bytes png;
};
// Makes a thumbnail wholly in memory. The options and the sink share one allocator, so a counting
// or refusing one sees the requests of both; the PNG is copied out before the sink closes, so Made
// owns its bytes.
Made thumbnail(const Bytes& file, uint32_t box, const Memory* memory = system_memory(), const char* name = "in") {
  CodecOptions options;
  options.name = name;
  options.memory = memory;
  MemorySink sink;
  memory_sink_open(&sink, memory);
  Made made{make_thumbnail(file.data(), file.size(), box, options, &sink), {}};
  made.png.assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return made;
}

using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);

// The version-2 picture read as the program reads it, then written by a writer of today.
Bytes rewritten(const Bytes& v2, Writer write, int color_option = 0) {
  ByteSource source = memory_source(v2.data(), v2.size());
  CodecOptions options;
  options.color_option = color_option;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // EXPECT, not ASSERT, in a helper that returns a value: ASSERT returns void and would not
  // compile here.
  EXPECT_FALSE(failed(from_v2(&source, options, &image, &map)));
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  EXPECT_FALSE(failed(write(image_rows(image), map, &sink.sink, options)));
  Bytes bytes(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  image_destroy(system_memory(), image);
  colormap_destroy(system_memory(), map);
  return bytes;
}

// The drawing on the 320 x 200 screen: sky of background 9, grass of set 1's colour 10.
const Bytes screen = encode_v2(v2_drawing(320, 200, 2, 0x19));
// These can be compared exactly: the scaler passes a span of one colour through unaveraged, and
// its light tables bring each code back to itself.
const std::vector<uint8_t> sky = {85, 85, 255}, grass = {85, 255, 85};

// The screen is shown as 4:3, so the box's width binds: for 256 the height is 256 x 3 / 4 = 192,
// not the 160 of square pixels. Boxes 128 and 256 shrink both sides of the picture, 512 and 1024
// enlarge both.
TEST(Thumbnailer, EachFactorySizeFitsTheScreensShapeInItsColours) {
  const struct { uint32_t box, width, height; } sizes[] = {
      {128, 128, 96}, {256, 256, 192}, {512, 512, 384}, {1024, 1024, 768}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.box);
    const Made made = thumbnail(screen, size.box);
    ASSERT_FALSE(failed(made.result)) << made.result.message;
    const Rgb rgb = read_rgb_png(made.png);
    // The sizes are ASSERTs because the corners below are indexed by the expected size.
    ASSERT_EQ(rgb.width, size.width);
    ASSERT_EQ(rgb.height, size.height);
    EXPECT_EQ(rgb.at(0, 0), sky);
    EXPECT_EQ(rgb.at(0, size.height - 1), grass);
    EXPECT_EQ(rgb.at(size.width - 1, size.height - 1), grass);
  }
}

// 16 x 10 is no stretched screen, so its pixels stay square. Four times the sides is 64 x 40,
// which is below both boxes, so the larger box changes nothing.
TEST(Thumbnailer, ASmallPictureGrowsFourTimesAtMost) {
  const Bytes small = encode_v2(v2_drawing(16, 10, 2, 0x19));
  for (uint32_t box : {256u, 1024u}) {
    const Rgb rgb = read_rgb_png(thumbnail(small, box).png);
    EXPECT_EQ(rgb.width, 64u);
    EXPECT_EQ(rgb.height, 40u);
  }
}

TEST(Thumbnailer, EveryKindTheLibraryReadsGivesTheSameThumbnail) {
  const Bytes expected = thumbnail(screen, 256).png;
  // Without this, a thumbnail that failed everywhere would compare equal, empty to empty.
  ASSERT_FALSE(expected.empty());
  const struct { const char* kind; Bytes file; } kinds[] = {
      {"picture file", rewritten(screen, to_picture)}, {"PCX", rewritten(screen, to_pcx)},
      {"PNG", rewritten(screen, to_png)},              {"GIF", rewritten(screen, to_gif)},
  };
  for (const auto& kind : kinds) {
    const Made made = thumbnail(kind.file, 256);
    EXPECT_FALSE(failed(made.result)) << kind.kind << ": " << made.result.message;
    EXPECT_EQ(made.png, expected) << kind.kind;
  }
  // Sixteen colours in four planes: the same colours, by way of the copied indices.
  const Made planes = thumbnail(rewritten(screen, to_picture, 1), 256);
  EXPECT_EQ(planes.png, expected);
}

TEST(Thumbnailer, FailuresSayWhyAndGiveNothing) {
  Bytes cut = screen;
  cut.resize(200);
  Bytes tiff = {'I', 'I', 42, 0};
  tiff.resize(32);
  // Encoded as a valid picture first, then altered in its header. The expected status is
  // unsupported, not format: the file is still read, and only its layout is refused.
  Bytes odd = encode_picture(layout_image(8, 6, 1, 8, 0, std::vector<uint8_t>(48, 1)), PictureMap{0, Bytes(12, 9)});
  odd[16 + 12] = 3, odd[16 + 13] = 2, odd[16 + 8] = 1;  // one row of three planes of 2 bits
  const struct { Bytes file; uint32_t box; Status status; const char* message; } cases[] = {
      {cut, 256, Status::format, "could not read input file in.\n"},
      {Bytes(20, 'x'), 256, Status::format, "Could not identify file in.\n"},
      {tiff, 256, Status::format, "could not read TIFF file in.\n"},  // cut short after its header
      {odd, 256, Status::unsupported, "in has a layout no display shows; it has no thumbnail.\n"},
      {screen, 0, Status::argument, "a thumbnail is 1 to 4096 pixels square, not 0.\n"},
      {screen, THUMBNAIL_SIZE_MAX + 1, Status::argument, "a thumbnail is 1 to 4096 pixels square, not 4097.\n"},
  };
  // Several cases share a status, so the message is what tells them apart. The PNG must be empty
  // too: a failure hands over no partial output.
  for (const auto& c : cases) {
    const Made made = thumbnail(c.file, c.box);
    EXPECT_EQ(made.result.status, c.status) << c.message;
    EXPECT_EQ(made.result.message, c.message);
    EXPECT_TRUE(made.png.empty());
  }
  // A long name is told whole: a desktop's paths can be long.
  const std::string name = std::string(600, 'n') + ".pic";
  const Made made = thumbnail(cut, 256, system_memory(), name.c_str());
  EXPECT_EQ(made.result.message, "could not read input file " + name + ".\n");
}

// Run n refuses the n-th request, until a run succeeds because it never got that far. If a
// thumbnail takes 5 requests, runs 1 to 5 must fail and run 6 succeeds with 5 < 6.
TEST(Thumbnailer, EveryAllocationFailingInTurnIsAMemoryFailureThatLeavesNothing) {
  const Bytes planes = rewritten(screen, to_picture, 1);  // the path that copies indices
  for (const Bytes* file : {&screen, &planes}) {
    for (uint64_t refuse = 1;; ++refuse) {
      // A fresh allocator for each run, so its counts start over and what it holds belongs to this
      // run alone.
      TestMemory memory;
      memory.refuse_at = refuse;
      const Made made = thumbnail(*file, 128, &memory.memory);
      EXPECT_EQ(memory.held, 0u) << "request " << refuse;
      if (!failed(made.result)) {
        // Success with the refused request reached would mean that a failed allocation went
        // unreported.
        EXPECT_LT(memory.requests, refuse);
        break;
      }
      // ASSERT ends the test here; with EXPECT, a failure of another kind that came back on every
      // run would keep the loop going without end.
      ASSERT_EQ(made.result.status, Status::memory) << made.result.message;
    }
  }
}

}  // namespace
