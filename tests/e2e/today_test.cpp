// Pictures of today into the paint program in one run: JPEG, BMP and WebP
// files made by Pillow, colours reduced, the layout asked for, transparency
// and frames, as the console tells them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/e2e.h"

namespace {

// Runs a few lines of Pillow in the current directory.
void pillow(const std::string& script) {
  // The import line is put in front, so scripts start with their own statements. Scripts double as
  // checks: one that leaves through sys.exit(1) or an exception fails the assertion here, with its
  // standard error as the message.
  const Outcome outcome = run_program(
      {PILLOW_PYTHON, "-c", "from PIL import Image, ImageDraw\n" + script});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
}

// The stored descriptor's planes and depth.
std::pair<int, int> layout_of(const std::string& path) {
  const Bytes descriptor = stored_descriptor(read_bytes(path));
  // A descriptor too short to hold all its fields gives {0, 0}, which equals none of the layouts
  // the tests expect, so the comparison fails instead of reading past the end.
  if (descriptor.size() < 18) return {0, 0};
  return {descriptor[12], descriptor[13]};
}

class DriverE2eToday : public testing::Test {
 protected:
  // A member of the fixture, so each test has its own from before its body until after it, and the
  // plain file names used below do not meet those of another test.
  ScratchDir scratch;
};

TEST_F(DriverE2eToday, APhotoBecomesAPictureFileOfReducedColours) {
  // A gradient of many colours, as a photograph has them.
  pillow("im = Image.new('RGB', (160, 120))\n"
         "im.putdata([(x * 255 // 159, y * 255 // 119, (x + y) % 256) for y in range(120) for x in range(160)])\n"
         "im.save('photo.jpg', quality=90)\n");
  const Outcome outcome = vmconvrt({"photo.jpg"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // rfind with position 0 asks whether the text starts this way. This check and the next leave out
  // the number of colours found between them, which depends on how the JPEG was encoded and
  // decoded.
  EXPECT_EQ(outcome.out.rfind("photo.jpg is a JPEG file.\nreduced ", 0), 0u) << outcome.out;
  EXPECT_NE(outcome.out.find(" colours to 256.\nconverting to photo.st in Vellumark 3.0 format.\n"),
            std::string::npos)
      << outcome.out;
  // One plane of 8 bits holds the 256 colours; four planes of 1 bit, further down, hold 16.
  EXPECT_EQ(layout_of("photo.st"), std::make_pair(1, 8));
  // The same bytes on every run.
  ASSERT_EQ(vmconvrt({"photo.jpg", "again.st"}).exit_code, 0);
  EXPECT_EQ(read_bytes("photo.st"), read_bytes("again.st"));
  // Sixteen colours, dithered or not, as asked.
  ASSERT_EQ(vmconvrt({"--colors=16", "photo.jpg", "sixteen.st"}).exit_code, 0);
  EXPECT_EQ(layout_of("sixteen.st"), std::make_pair(4, 1));
  ASSERT_EQ(vmconvrt({"--colors=16", "--dither=none", "photo.jpg", "flat.st"}).exit_code, 0);
  // The two runs differ only in the dither option, so equal files would mean that it had no effect
  // or that the default does not dither.
  EXPECT_NE(read_bytes("flat.st"), read_bytes("sixteen.st"));
}

TEST_F(DriverE2eToday, FewColoursTakeTheSmallestLayoutThatHoldsThemExactly) {
  // Rectangle corners are inclusive, so each of the 16 bars is 4 pixels wide and together they
  // cover all 64 columns, leaving nothing of the first fill. The crop to 8 columns keeps two bars,
  // hence two colours.
  pillow("im = Image.new('RGB', (64, 32), (10, 20, 30))\n"
         "d = ImageDraw.Draw(im)\n"
         "for i in range(16): d.rectangle([i * 4, 0, i * 4 + 3, 31], fill=(i * 16, 255 - i * 16, 128))\n"
         "im.save('sixteen.bmp')\n"
         "im.crop((0, 0, 8, 32)).save('two.bmp')\n");
  Outcome outcome = vmconvrt({"sixteen.bmp"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The conversion line must follow the identification directly: a "reduced" line between them
  // would mean that colours were lost although 16 fit.
  EXPECT_EQ(outcome.out.rfind("sixteen.bmp is a BMP file.\nconverting to sixteen.st", 0), 0u) << outcome.out;
  EXPECT_EQ(layout_of("sixteen.st"), std::make_pair(4, 1));
  ASSERT_EQ(vmconvrt({"two.bmp"}).exit_code, 0);
  EXPECT_EQ(layout_of("two.st"), std::make_pair(1, 1));
  // An explicit count overrides the smallest fit: two colours still get the 8-bit layout.
  ASSERT_EQ(vmconvrt({"--colors=256", "two.bmp", "wide.st"}).exit_code, 0);
  EXPECT_EQ(layout_of("wide.st"), std::make_pair(1, 8));
  // Back out through PNG, the colours are the file's.
  ASSERT_EQ(vmconvrt({"sixteen.st", "back.png"}).exit_code, 0);
  // A channel may be off by 3, the most that cutting an 8-bit level to six bits can cost: 255
  // becomes 63, and 63 * 4 is 252. Anything larger ends the script with 1.
  pillow("a = Image.open('sixteen.bmp').convert('RGB'); b = Image.open('back.png').convert('RGB')\n"
         "import sys\n"
         "bad = [i for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())) if any(abs(u - v) > 3 for u, v in zip(p, q))]\n"
         "sys.exit(1 if bad else 0)\n");
}

TEST_F(DriverE2eToday, TransparencyGoesOnTheBackgroundAndFramesAreCounted) {
  // The rectangle starts at (5, 2), so pixel (0, 0) stays fully transparent and later shows the
  // background. The three frames are plain red, green and blue, and lossless, so that one pixel
  // tells exactly which frame was read.
  pillow("im = Image.new('RGBA', (20, 10), (0, 0, 0, 0))\n"
         "ImageDraw.Draw(im).rectangle([5, 2, 14, 7], fill=(200, 0, 0, 255))\n"
         "im.save('logo.webp', lossless=True)\n"
         "frames = [Image.new('RGB', (8, 8), c) for c in [(255, 0, 0), (0, 255, 0), (0, 0, 255)]]\n"
         "frames[0].save('three.webp', save_all=True, append_images=frames[1:], lossless=True, duration=100)\n");
  Outcome logo = vmconvrt({"logo.webp", "logo.png"});
  EXPECT_EQ(logo.exit_code, 0) << logo.err;
  EXPECT_NE(logo.out.find("transparent pixels put on the background.\n"), std::string::npos) << logo.out;
  ASSERT_EQ(vmconvrt({"--background=#0000ff", "logo.webp", "blue.png"}).exit_code, 0);
  // Without an option the background is white; the second picture must show the blue that was
  // asked for.
  pillow("import sys\n"
         "w = Image.open('logo.png').convert('RGB').getpixel((0, 0)); b = Image.open('blue.png').convert('RGB').getpixel((0, 0))\n"
         "sys.exit(0 if w == (255, 255, 255) and b == (0, 0, 255) else 1)\n");
  Outcome first = vmconvrt({"three.webp", "first.png"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("frame 0 of 3 read; --frame=N (0 to 2) reads another.\n"), std::string::npos) << first.out;
  ASSERT_EQ(vmconvrt({"--frame=2", "three.webp", "last.png"}).exit_code, 0);
  pillow("import sys\n"
         "f = Image.open('first.png').convert('RGB').getpixel((3, 3)); l = Image.open('last.png').convert('RGB').getpixel((3, 3))\n"
         "sys.exit(0 if f == (255, 0, 0) and l == (0, 0, 255) else 1)\n");
  // Frames count from 0, so 3 is the first number past the end of three. The run must fail without
  // leaving an output file.
  Outcome beyond = vmconvrt({"--frame=3", "three.webp", "none.png"});
  EXPECT_EQ(beyond.exit_code, 1);
  EXPECT_FALSE(file_exists("none.png"));
}

TEST_F(DriverE2eToday, AStillPictureOfAnyKindHasNoSecondFrame) {
  pillow("im = Image.new('RGB', (8, 8), (0, 128, 255))\n"
         "for ext in ('png', 'bmp', 'jpg', 'pcx', 'gif', 'tif'): im.save('still.' + ext)\n");
  for (const char* name : {"still.png", "still.bmp", "still.jpg", "still.pcx", "still.gif", "still.tif"}) {
    const Outcome outcome = vmconvrt({"--frame=1", name, "none.st"});
    EXPECT_EQ(outcome.exit_code, 1) << name;
    // Only the end of the message is compared; whatever stands before the file's name is left
    // open.
    EXPECT_TRUE(outcome.err.ends_with(std::string(name) + " is a still picture; there is no frame 1.\n"))
        << outcome.err;
    EXPECT_FALSE(file_exists("none.st"));
  }
}

TEST_F(DriverE2eToday, AFolderRunNotesWhatBecameOfTheColours) {
  // The pair (x * 4, y * 4) differs for every pixel, which makes 64 * 64 = 4096 colours, well
  // above 256, so a reduction is certain.
  pillow("im = Image.new('RGB', (64, 64))\n"
         "im.putdata([(x * 4, y * 4, (x * y) % 256) for y in range(64) for x in range(64)])\n"
         "im.save('many.bmp')\n");
  ASSERT_EQ(mkdir("out", 0755), 0);
  const Outcome outcome = vmconvrt({"--into=out", "many.bmp"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("many.bmp -> out/many.st (reduced ", 0), 0u) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(" colours to 256)\n")) << outcome.out;
}

TEST_F(DriverE2eToday, WrongValuesOfTheNewOptionsAreRefused) {
  struct Case {
    const char* option;
    const char* message;
  };
  const Case cases[] = {
      {"--colors=8", "--colors takes 2, 4, 16 or 256, not \"8\".\n"},
      {"--dither=ordered", "--dither takes none or fs, not \"ordered\".\n"},
      {"--background=red", "--background takes #rrggbb, white or black, not \"red\".\n"},
      {"--frame=-1", "--frame takes a frame's number, 0 for the first, not \"-1\".\n"},
  };
  for (const Case& c : cases) {
    // No any.jpg is made: the exact message shows that the option is refused before the absent
    // file is complained of.
    const Outcome outcome = vmconvrt({c.option, "any.jpg"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, c.message);
  }
}

}  // namespace
