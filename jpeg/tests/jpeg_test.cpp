// JPEG files written by cjpeg, Pillow and ImageMagick: the pixels exactly as
// Pillow decodes them (the same library underneath), CMYK as ImageMagick
// turns it into RGB; then the whole reader, damaged files, the pixel limit
// and memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "tests/support/external.h"
#include "tests/support/reader_support.h"
#include "tests/support/test_support.h"

namespace {

// A 61 x 43 picture of smooth ramps and hard edges, as PPM and PGM, and JPEGs of Pillow's.
const char sources_script[] = R"(
from PIL import Image
im = Image.new('RGB', (61, 43))
px = im.load()
for y in range(43):
    for x in range(61):
        px[x, y] = (x * 4, y * 6, 255 if (x // 8 + y // 8) % 2 else 30)
im.save('source.ppm')
im.convert('L').save('source.pgm')
im.save('pil_420.jpg', quality=90)
im.save('pil_444_progressive.jpg', quality=95, subsampling=0, progressive=True)
im.convert('L').save('pil_grey.jpg')
im.convert('CMYK').save('pil_cmyk.jpg')
)";

// Writes the picture to standard output as binary PPM. Converting to RGB first gives grey files
// three samples a pixel too, which worst_difference relies on.
const char pillow_rgb_script[] = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
rgb = image.convert('RGB')
sys.stdout.buffer.write(b'P6\n%d %d\n255\n' % rgb.size + rgb.tobytes())
)";

// The files are made once for the whole suite and shared by its tests. `made_` records whether
// that worked, and each test asserts it first, so a missing tool shows up there rather than as a
// decoding failure.
class JpegFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const std::string cjpeg = "/usr/bin/cjpeg", convert = imagemagick_convert;
    // The Python script has to run first, since the later commands read its source.ppm. The chain
    // stops at the first command that fails.
    made_ = run_program({pillow_python, "-c", sources_script}).exit_code == 0 &&
            shell(cjpeg + " -quality 85 source.ppm > cjpeg.jpg") &&
            shell(cjpeg + " -grayscale -restart 1 source.ppm > cjpeg_grey_restarts.jpg") &&
            shell(cjpeg + " -progressive -optimize source.ppm > cjpeg_progressive.jpg") &&
            shell(convert + " source.ppm -colorspace CMYK im_cmyk.jpg");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static ScratchDir* scratch_;
  static bool made_;
};
ScratchDir* JpegFiles::scratch_ = nullptr;
bool JpegFiles::made_ = false;

// Frees its pixels through system_memory(), so they have to be read with options that take from
// there, as read_pixels does with the default ones.
struct Pixels {
  Result result;
  FullColor full;
  ~Pixels() { full_color_free(system_memory(), &full); }
};

void read_pixels(const Bytes& bytes, Pixels* out) {
  ByteSource source = memory_source(bytes.data(), bytes.size());
  out->result = read_jpeg_pixels(&source, CodecOptions{}, &out->full);
}

// Packs red, green and blue as 0xRRGGBB and leaves alpha out: 255, 128, 0 gives 0xFF8000.
uint32_t pixel_color_of(const FullColor& full, uint32_t x, uint32_t y) {
  const uint8_t* p = full_color_row(&full, y) + 4 * x;
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// The largest difference of a channel between the pixels and a PPM's.
int worst_difference(const FullColor& full, const Pnm& pnm) {
  EXPECT_EQ(pnm.width, full.width);
  EXPECT_EQ(pnm.height, full.height);
  // Two 8-bit channels differ by 255 at most, so 256 is over any tolerance. Returning here also
  // keeps the loop from reading past the smaller picture.
  if (pnm.width != full.width || pnm.height != full.height) return 256;
  int worst = 0;
  for (size_t i = 0; i < size_t{full.width} * full.height; ++i) {
    for (unsigned c = 0; c < 3; ++c) {
      // Samples of 16 bits are scaled to 8 with rounding: 32768 x 255 + 32767 is 8388607, and
      // divided by 65535 that gives 128.
      const int want = pnm.maxval > 255 ? static_cast<int>((pnm.samples[3 * i + c] * 255 + 32767) / 65535)
                                        : static_cast<int>(pnm.samples[3 * i + c]);
      worst = std::max(worst, std::abs(want - full.pixels[4 * i + c]));
    }
    // JPEG has no alpha, so each pixel has to come out opaque, whichever colour space it was
    // decoded from.
    EXPECT_EQ(full.pixels[4 * i + 3], 255);
  }
  return worst;
}

TEST_F(JpegFiles, DecodeAsPillowAndImageMagickDo) {
  ASSERT_TRUE(made_);
  struct Case {
    const char* file;
    bool by_imagemagick;  // CMYK: Pillow's own conversion is a rougher one
    int tolerance;
  };
  const Case cases[] = {
      {"cjpeg.jpg", false, 0},          {"cjpeg_grey_restarts.jpg", false, 0}, {"cjpeg_progressive.jpg", false, 0},
      {"pil_420.jpg", false, 0},        {"pil_444_progressive.jpg", false, 0}, {"pil_grey.jpg", false, 0},
      {"pil_cmyk.jpg", true, 1},        {"im_cmyk.jpg", true, 1},
  };
  for (const Case& c : cases) {
    const Bytes bytes = read_bytes(c.file);
    // Makes sure that there are bytes for is_jpeg to look at, since it takes a bare pointer and no
    // length.
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_TRUE(is_jpeg(bytes.data())) << c.file;
    // Declared inside the loop, so each file's pixels are given back before the next is read.
    Pixels ours;
    read_pixels(bytes, &ours);
    ASSERT_FALSE(failed(ours.result)) << c.file << ": " << ours.result.message;
    const Decoded reference =
        c.by_imagemagick ? decoded_by_imagemagick(c.file) : decoded_by({pillow_python, "-c", pillow_rgb_script, c.file});
    ASSERT_TRUE(reference.ok) << c.file << ": " << reference.complaint;
    EXPECT_LE(worst_difference(ours.full, reference.picture), c.tolerance) << c.file;
  }
}

TEST_F(JpegFiles, GreyFitsItsLevelsExactlyAndColourIsReduced) {
  ASSERT_TRUE(made_);
  ReadPicture grey;
  read_picture(from_jpeg, read_bytes("pil_grey.jpg"), CodecOptions{}, &grey);
  ASSERT_FALSE(failed(grey.result)) << grey.result.message;
  EXPECT_EQ(grey.bits(), 8u);
  EXPECT_EQ(grey.report.colors_reduced, 0u);
  // One map entry for each grey found, and nothing reduced: the picture fitted without loss.
  EXPECT_EQ(grey.map->count, grey.report.colors_found);
  Pixels pixels;
  read_pixels(read_bytes("pil_grey.jpg"), &pixels);
  for (uint32_t y = 0; y < grey.height(); ++y)
    for (uint32_t x = 0; x < grey.width(); ++x)
      ASSERT_EQ(grey.color(x, y), as_stored(pixel_color_of(pixels.full, x, y)));

  ReadPicture colour;
  CodecOptions options;
  options.colors = 16;
  read_picture(from_jpeg, read_bytes("cjpeg.jpg"), options, &colour);
  ASSERT_FALSE(failed(colour.result)) << colour.result.message;
  EXPECT_EQ(colour.bits(), 4u);
  // More than 256 colours in the source prove that fitting it to 16 really called for a reduction.
  EXPECT_GT(colour.report.colors_found, 256u);
  EXPECT_LE(colour.report.colors_reduced, 16u);
  EXPECT_FALSE(colour.report.transparent);
}

TEST_F(JpegFiles, DamagedFilesFailCleanly) {
  ASSERT_TRUE(made_);
  const Bytes whole = read_bytes("cjpeg_progressive.jpg");
  // Nothing at all, the signature alone, a cut near the start, one in the middle, and a file that
  // lacks just its two-byte end marker. The last still fails, because asking for more input sets
  // `ended` in the reader even when the pixels are there.
  for (size_t size : {size_t{0}, size_t{3}, size_t{20}, whole.size() / 3, whole.size() - 2}) {
    ReadPicture cut;
    CodecOptions options;
    options.name = "cut.jpg";
    read_picture(from_jpeg, Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), options, &cut);
    EXPECT_EQ(cut.result.status, Status::format) << size;
    EXPECT_EQ(cut.result.message, "could not read JPEG file cut.jpg.\n") << size;
    EXPECT_EQ(cut.image, nullptr);
    EXPECT_EQ(cut.map, nullptr);
  }
  Bytes garbage = whole;
  // Leaves the first 200 bytes alone, so the file is still taken for a JPEG. Each byte touched
  // does change: x * 31 + 5 differs from x by 30x + 5, which is odd and so no multiple of 256.
  for (size_t i = 200; i < garbage.size(); i += 7) garbage[i] = static_cast<uint8_t>(garbage[i] * 31 + 5);
  ReadPicture damaged;
  read_picture(from_jpeg, garbage, CodecOptions{}, &damaged);
  // Scrambled scans decode to something or fail as damaged; nothing else.
  if (failed(damaged.result)) {
    EXPECT_EQ(damaged.result.status, Status::format) << damaged.result.message;
  }
}

// The frame header's size fields of a baseline or progressive JPEG.
size_t size_fields(const Bytes& jpeg) {
  // Starts after the two-byte start marker. The height is 5 bytes past the frame marker, after the
  // marker itself, a two-byte length and the precision, and the width follows it. The loop's bound
  // keeps those four bytes inside the file; 0 means that no frame header was found.
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) return at + 5;
  }
  return 0;
}

TEST_F(JpegFiles, ThePixelLimitComesBeforeAnyPixelMemoryAndRefusalsFailCleanly) {
  ASSERT_TRUE(made_);
  Bytes big = read_bytes("cjpeg.jpg");
  const size_t at = size_fields(big);
  ASSERT_NE(at, 0u);
  // Both sizes are stored high byte first, and 0xEA60 is 60000. That claims 3.6 billion pixels
  // from a small file.
  big[at] = big[at + 2] = 0xEA;  // 60000 x 60000
  big[at + 1] = big[at + 3] = 0x60;
  CountingMemory memory;
  CodecOptions options;
  options.memory = &memory.memory;
  ReadPicture p;
  read_picture(from_jpeg, big, options, &p);
  // read_jpeg checks the size after the header and before full_color_new, so the refusal has to
  // come as a limit, not as a failure to get memory.
  EXPECT_EQ(p.result.status, Status::limit) << p.result.message;
  EXPECT_EQ(memory.blocks_taken, 0);
  EXPECT_EQ(memory.outstanding, 0);

  std::string finding;
  // The reader's own state and the pixel buffer are taken before any fitting starts, so a count
  // above 2 means that the refusals reached the image and map as well.
  EXPECT_GT(refusals_fail_cleanly(from_jpeg, read_bytes("cjpeg.jpg"), &finding), 2);
  EXPECT_EQ(finding, "");
}

}  // namespace
