// BMP files written by Pillow, ImageMagick and netpbm, read by our reader
// and compared with Pillow's reading of the same file, put on white.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "tests/support/external.h"
#include "tests/support/reader_support.h"
#include "tests/support/test_support.h"

namespace {

// Sources: 24 colours, 12 colours, 2 colours, and the 24 with every third pixel transparent.
const char sources_script[] = R"(
from PIL import Image
few = Image.new('RGB', (37, 23))
px = few.load()
for y in range(23):
    for x in range(37):
        px[x, y] = ((x * 7) % 6 * 51, (y * 3) % 4 * 85, ((x + y) % 2) * 255)
few.save('few.png')
few.quantize(12, dither=Image.Dither.NONE).convert('RGB').save('twelve.png')
few.convert('1', dither=Image.Dither.NONE).convert('RGB').save('two.png')
alpha = few.convert('RGBA')
pa = alpha.load()
for i in range(37 * 23):
    if i % 3 == 0:
        pa[i % 37, i // 37] = (0, 0, 0, 0)
alpha.save('alpha.png')
for mode, name in (('1', 'pil1'), ('L', 'pilL'), ('RGB', 'pilRGB'), ('RGBA', 'pilRGBA')):
    few.convert(mode, dither=Image.Dither.NONE).save(name + '.bmp')
few.quantize(24, dither=Image.Dither.NONE).save('pilP.bmp')
)";

// Records a failure and also returns false, so that the caller can stop with ASSERT_TRUE. The
// message shows only the first two arguments, which keeps the whole Python script out of it. argv
// must hold at least the program.
bool run(const std::vector<std::string>& argv) {
  const Outcome outcome = run_program(argv);
  EXPECT_EQ(outcome.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << outcome.err;
  return outcome.exit_code == 0;
}

// One file with what reading it must give. The names are relative, so the script, the shell
// commands and both readers have to work in the same directory.
struct Case {
  const char* file;
  std::string make;   // the shell command that writes it ("" for Pillow's own)
  unsigned bits;      // the layout we read it into
  int tolerance;      // 8-bit levels, for the codings of fewer than 6 bits a channel
  bool transparent;
};

TEST(BmpFromOtherPrograms, ReadAsPillowReadsThem) {
  // One missing program skips the whole test, since the table mixes files from all three.
  if (pillow_python[0] == 0 || imagemagick_convert[0] == 0 || netpbm_dir[0] == 0) GTEST_SKIP() << "a program is missing";
  ScratchDir scratch;
  // Must come before the table's commands, which take few.png, twelve.png, two.png and alpha.png
  // as their inputs.
  ASSERT_TRUE(run({pillow_python, "-c", sources_script}));
  const std::string convert = imagemagick_convert;
  const std::string ppm = netpbm("pngtopnm") + " ";
  const std::string bmp = " | " + netpbm("ppmtobmp");
  // The expected layouts follow the colours. In few.png the parity of x and y fixes blue, leaving
  // 6 x 4 = 24 colours, too many for 4 bits, so even its 24-bit files are read into 8; twelve
  // colours need 4 bits and two need 1. Only the 5-6-5 file gets a tolerance, as its fields have
  // lost low bits.
  const Case cases[] = {
      {"pil1.bmp", "", 1, 0, false},
      {"pilL.bmp", "", 8, 0, false},
      {"pilP.bmp", "", 8, 0, false},
      {"pilRGB.bmp", "", 8, 0, false},
      {"pilRGBA.bmp", "", 8, 0, false},
      {"im_rle8.bmp", convert + " few.png -type Palette -compress RLE BMP3:im_rle8.bmp", 8, 0, false},
      {"im_v5.bmp", convert + " few.png BMP:im_v5.bmp", 8, 0, false},
      {"im_565.bmp", convert + " few.png -define bmp:subtype=RGB565 BMP:im_565.bmp", 8, 4, false},
      {"im_16.bmp", convert + " twelve.png -colors 16 BMP3:im_16.bmp", 4, 0, false},
      {"im_alpha.bmp", convert + " alpha.png BMP:im_alpha.bmp", 8, 0, true},
      {"pbm_1.bmp", ppm + "two.png" + bmp + " -bpp 1 > pbm_1.bmp 2>/dev/null", 1, 0, false},
      {"pbm_4.bmp", ppm + "twelve.png" + bmp + " -bpp 4 > pbm_4.bmp 2>/dev/null", 4, 0, false},
      {"pbm_8.bmp", ppm + "few.png" + bmp + " -bpp 8 > pbm_8.bmp 2>/dev/null", 8, 0, false},
      {"pbm_24.bmp", ppm + "few.png" + bmp + " -bpp 24 > pbm_24.bmp 2>/dev/null", 8, 0, false},
  };
  for (const Case& c : cases) {
    if (!c.make.empty()) {
      ASSERT_TRUE(shell(c.make)) << c.file;
    }
    const Bytes bytes = read_bytes(c.file);
    ASSERT_TRUE(is_bmp(bytes.data())) << c.file;
    ReadPicture ours;
    read_picture(from_bmp, bytes, CodecOptions{}, &ours);
    ASSERT_FALSE(failed(ours.result)) << c.file << ": " << ours.result.message;
    EXPECT_EQ(ours.bits(), c.bits) << c.file;
    EXPECT_EQ(ours.report.transparent, c.transparent) << c.file;
    // Putting both readings on white makes the transparent pixels comparable: they are stored as
    // black with alpha 0, so a reader that ignored alpha would be off by a full channel.
    const Decoded pillow = decoded_by_pillow_on_white(c.file);
    ASSERT_TRUE(pillow.ok) << pillow.complaint;
    // The sizes have to match before the loop, which uses our width to find its place in Pillow's
    // samples.
    ASSERT_EQ(pillow.picture.width, ours.width());
    ASSERT_EQ(pillow.picture.height, ours.height());
    int worst = 0;
    for (uint32_t y = 0; y < ours.height(); ++y) {
      for (uint32_t x = 0; x < ours.width(); ++x) {
        // Three samples a pixel, row after row: in a picture 37 wide, x 2, y 1 begins at 3 * (37 +
        // 2) = 117.
        const unsigned* s = &pillow.picture.samples[3 * (size_t{y} * ours.width() + x)];
        // Pillow's colour is brought to the picture file's levels first, so the rounding of our
        // own storage is not counted as a difference.
        const uint32_t want = as_stored(s[0] << 16 | s[1] << 8 | s[2]), got = ours.color(x, y);
        // Takes red, green and blue in turn. The casts to int let the difference go below 0 before
        // abs.
        for (int shift = 16; shift >= 0; shift -= 8)
          worst = std::max(worst, std::abs(static_cast<int>(want >> shift & 0xFF) - static_cast<int>(got >> shift & 0xFF)));
      }
    }
    // Checked once per file, so a bad reading gives one line with its largest error and not one
    // for each pixel.
    EXPECT_LE(worst, c.tolerance) << c.file;
  }
}

}  // namespace
