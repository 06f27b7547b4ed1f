// The PaintBrush files the program writes, decoded by other programs' readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/e2e/e2e.h"

namespace {

// After a successful parse_ppm, pixels holds exactly width * height * 3 bytes; first_difference
// divides by width on that footing.
struct Rgb {
  uint16_t width = 0, height = 0;
  Bytes pixels;  // 3 bytes a pixel, row-major
};

// A binary PPM ("P6", maxval 255) as the readers write it.
bool parse_ppm(const std::string& text, Rgb* rgb) {
  // The stream serves only to parse the header; the samples are copied from text itself, since
  // formatted reading would skip bytes that look like blanks.
  std::istringstream in(text);
  std::string magic;
  unsigned width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  if (!in || magic != "P6" || maxval != 255) return false;
  in.get();  // the single blank before the samples
  // For "P6\n2 1\n255\n" the samples start at 11, and a text of 17 bytes passes: 17 - 11 = 2 * 1 *
  // 3. A cut or overlong image fails on the size check.
  size_t start = static_cast<size_t>(in.tellg());
  if (text.size() - start != size_t{width} * height * 3) return false;
  rgb->width = static_cast<uint16_t>(width);
  rgb->height = static_cast<uint16_t>(height);
  rgb->pixels.assign(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
  return true;
}

// The pixels go to standard output and the mode to standard error, so one run gives both. The mode
// is written before the conversion to RGB, because it should tell how the file itself was read.
const char pillow_script[] =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1])\n"
    "image.load()\n"
    "sys.stderr.write(image.mode)\n"
    "rgb = image.convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % rgb.size + rgb.tobytes())\n";

struct Decoded {
  bool ok = false;
  std::string complaint;  // what the reader said when it refused
  std::string mode;       // Pillow's mode
  Rgb rgb;
};

// Both readers pass through here. Standard error lands in complaint in either case, and for Pillow
// also in mode; ok tells which of the two it is. A clean exit is not enough, the output must parse
// as well.
Decoded decode(const std::vector<std::string>& argv, bool mode_on_err) {
  Outcome outcome = run_program(argv);
  Decoded decoded;
  decoded.complaint = outcome.err;
  if (mode_on_err) decoded.mode = outcome.err;
  decoded.ok = outcome.exit_code == 0 && parse_ppm(outcome.out, &decoded.rgb);
  return decoded;
}

Decoded with_pcxtoppm(const std::string& path) { return decode({PCXTOPPM_BIN, path}, false); }
Decoded with_pillow(const std::string& path) {
  return decode({PILLOW_PYTHON, "-c", pillow_script, path}, true);
}

// What the picture should show: each value's map entry, its levels times 4.
Bytes expected_rgb(const std::vector<uint8_t>& values, const std::vector<uint8_t>& entries) {
  Bytes rgb;
  for (uint8_t v : values) {
    // Levels have six bits, so the brightest, 63, becomes 252 and not 255. Value v takes the three
    // bytes from v * 3 on, so entries must reach that far for the highest value in use.
    for (int k = 0; k < 3; ++k) rgb.push_back(static_cast<uint8_t>(entries[v * 3 + k] << 2));
  }
  return rgb;
}

// The first pixel that differs, for a readable failure.
std::string first_difference(const Rgb& got, const Bytes& want) {
  // Compares over the shorter length and looks at the sizes only if that part agrees. With a width
  // of 2, index 7 is channel 1 of pixel 2, reported as (0, 1).
  for (size_t i = 0; i < want.size() && i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want[i]) {
      size_t pixel = i / 3;
      std::ostringstream text;
      text << "pixel (" << pixel % got.width << ", " << pixel / got.width << ") channel " << i % 3
           << ": got " << int(got.pixels[i]) << ", want " << int(want[i]);
      return text.str();
    }
  }
  return got.pixels.size() == want.size() ? "" : "sizes differ";
}

void expect_shows(const Decoded& decoded, uint16_t width, uint16_t height, const Bytes& want) {
  // Without a decoded picture the other checks would only add noise, so this one ends the
  // function; the calling test goes on.
  ASSERT_TRUE(decoded.ok) << decoded.complaint;
  EXPECT_EQ(decoded.rgb.width, width);
  EXPECT_EQ(decoded.rgb.height, height);
  EXPECT_EQ(first_difference(decoded.rgb, want), "");
}

struct Layout {
  const char* name;
  uint16_t width, height;
  uint8_t planes, depth, scheme;
};

std::vector<uint8_t> map_entries(uint32_t count) {
  std::vector<uint8_t> entries;
  for (uint32_t i = 0; i < count; ++i) {
    // Levels stay within 0 to 63, and no two entries are alike up to 256, so a swapped index shows
    // as a wrong colour. Entry 10 is 70 % 64 = 6, 63 - 10 = 53 and 10 / 4 = 2.
    entries.insert(entries.end(), {uint8_t(i * 7 % 64), uint8_t(63 - i % 64), uint8_t(i / 4)});
  }
  return entries;
}

TEST(DriverE2eReaders, EveryLayoutThePaintBrushWriterMakes) {
  ScratchDir scratch;
  const Layout layouts[] = {
      {"vga13", 320, 200, 1, 8, 0}, {"vga13-odd", 321, 7, 1, 8, 0},
      {"vga13-packed", 97, 13, 1, 8, 2}, {"ega10", 640, 12, 4, 1, 0},
      {"ega10-odd", 321, 9, 4, 1, 0},  {"bitmap-odd", 321, 9, 1, 1, 0},
      {"cga4-odd", 321, 9, 1, 2, 0},   {"cga4", 8, 2, 1, 2, 0},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Planes times depth gives the bits of a pixel: 4 * 1 makes 16 colours, 1 * 2 makes 4, 1 * 8
    // makes 256.
    uint32_t colors = 1u << (layout.planes * layout.depth);
    std::vector<uint8_t> values =
        noise_pixels(uint32_t{layout.width} * layout.height, layout.width, colors);
    // Runs as well as noise, so that both kinds of run-length code appear.
    for (size_t i = 0; i < values.size() / 3; ++i) values[i] = static_cast<uint8_t>(colors - 1);
    const PictureImage image =
        layout_image(layout.width, layout.height, layout.planes, layout.depth, layout.scheme, values);
    PictureMap map;
    map.entries = layout.depth == 1 && layout.planes == 1
                      ? std::vector<uint8_t>{0, 0, 0, 63, 63, 63}
                      : map_entries(colors);
    std::string input = std::string(layout.name) + ".pic";
    write_bytes(input, encode_picture(image, map));
    Outcome outcome = vmconvrt({input});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    std::string output = std::string(layout.name) + ".pcc";
    Bytes want = expected_rgb(values, map.entries);

    expect_shows(with_pcxtoppm(output), layout.width, layout.height, want);

    Decoded pillow = with_pillow(output);
    // Refusal is accepted for the 2-bit layouts alone, and only with this very complaint; should
    // the reader decode such a file, it is compared like the others.
    if (layout.depth == 2 && !pillow.ok) {
      // This reader knows no 2-bit PaintBrush files.
      EXPECT_NE(pillow.complaint.find("unknown PCX mode"), std::string::npos) << pillow.complaint;
      continue;
    }
    if (pillow.mode == "1") {
      // One-bit files are black and white to this reader, whatever the palette.
      for (uint8_t& level : want) level = level == 0 ? 0 : 255;
    }
    expect_shows(pillow, layout.width, layout.height, want);
  }
}

// Version-2 picture to picture file to PaintBrush, under both options.
TEST(DriverE2eReaders, AVersionTwoDrawingShowsItsColours) {
  ScratchDir scratch;
  const uint16_t width = 321, height = 200;
  vmgen({"v2", "house.pic", "321", "200", "--color", "0x19"});
  // Colour set 1 with background 9, through the 16 display colours.
  const uint8_t levels[4][3] = {{21, 21, 63}, {21, 63, 21}, {63, 21, 21}, {63, 63, 21}};
  // Worked out once, as both options must lead to the same colours. The background's 21 * 4 gives
  // 84 and its 63 * 4 gives 252.
  Bytes want;
  for (uint8_t p : sample_drawing(width, height)) {
    for (int k = 0; k < 3; ++k) want.push_back(static_cast<uint8_t>(levels[p & 3][k] * 4));
  }
  for (const char* option : {"/f", "/r"}) {
    SCOPED_TRACE(option);
    // The second round finds house.st and house.pcc left by the first, and the "y" answers the
    // question about overwriting them.
    Outcome to_picture = vmconvrt({"house.pic", "house.st", option}, "y\n");
    ASSERT_EQ(to_picture.exit_code, 0) << to_picture.err;
    Outcome to_paintbrush = vmconvrt({"house.st"}, "y\n");
    ASSERT_EQ(to_paintbrush.exit_code, 0) << to_paintbrush.err;
    expect_shows(with_pcxtoppm("house.pcc"), width, height, want);
    expect_shows(with_pillow("house.pcc"), width, height, want);
  }
}

}  // namespace
