// GIF files between this program and others: what it writes, decoded by
// Pillow, ImageMagick and netpbm, and what they write, read by it.
#include <gtest/gtest.h>

#include <sstream>

#include "gif/gif.h"
#include "gif/tests/gif_fixture.h"
#include "tests/e2e/process.h"
#include "tests/support/reader_support.h"
#include "tools/fixtures.h"

namespace {

// Tests and the programs they start name the same files by bare relative names, such as out.gif,
// so both must run in one working directory for as long as a test lasts.
class GifTools : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// A result counts only when ok is set: width and height may already hold header values when the
// rest of the text is refused, while pixels stays empty until every check has passed.
struct Rgb {
  bool ok = false;
  std::string complaint;  // what the reader said when it refused
  uint32_t width = 0, height = 0;
  Bytes pixels;  // 3 bytes a pixel, row by row
};

// A binary PBM, PGM or PPM with maxval 255, as RGB.
Rgb parse_pnm(const std::string& text) {
  std::istringstream in(text);
  std::string magic;
  Rgb rgb;
  unsigned maxval = 1;
  in >> magic >> rgb.width >> rgb.height;
  // A PBM header has no maxval, so reading one here would take pixel bytes for a number.
  if (magic != "P4") in >> maxval;
  // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
  // happens to be that of a space or a newline.
  in.get();
  if (!in || (magic != "P4" && maxval != 255)) return rgb;
  const size_t start = static_cast<size_t>(in.tellg());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data()) + start;
  const size_t pixels = size_t{rgb.width} * rgb.height;
  // PBM rows are padded to whole bytes, so a row of 321 pixels takes 41 bytes.
  const size_t pbm_row = (rgb.width + 7) / 8;
  const size_t need = magic == "P6" ? 3 * pixels : magic == "P5" ? pixels : pbm_row * rgb.height;
  // The length must match exactly, which refuses cut-off output as well as output with anything
  // after the first picture. An unknown magic gets the PBM size above, but is turned away here
  // whatever its length.
  if (text.size() - start != need || (magic != "P4" && magic != "P5" && magic != "P6")) return rgb;
  for (size_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (magic == "P6") rgb.pixels.push_back(data[3 * i + k]);
      else if (magic == "P5") rgb.pixels.push_back(data[i]);
      else {
        const size_t x = i % rgb.width, y = i / rgb.width;
        // PBM packs the leftmost pixel in the highest bit, and a set bit is black. Pixel 10 of a
        // row is in byte 1, shifted down by 7 - 2 = 5.
        rgb.pixels.push_back(data[y * pbm_row + x / 8] >> (7 - x % 8) & 1 ? 0 : 255);
      }
    }
  }
  rgb.ok = true;
  return rgb;
}

// Runs a decoder that writes its picture to standard output. A non-zero exit code and output that
// parse_pnm refuses both give ok = false; the error output is kept in either case, so that a
// failed assertion can show it.
Rgb decoded_by(const std::vector<std::string>& argv) {
  Outcome outcome = run_program(argv);
  Rgb rgb = outcome.exit_code == 0 ? parse_pnm(outcome.out) : Rgb{};
  rgb.complaint = outcome.err;
  return rgb;
}

// Writes a PPM by hand for parse_pnm. The bytes go through sys.stdout.buffer because the text
// stream would encode them, and the doubled backslashes leave Python to turn \n into a newline.
const char pillow_decoder[] =
    "import sys\n"
    "from PIL import Image\n"
    "rgb = Image.open(sys.argv[1]).convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % rgb.size + rgb.tobytes())\n";

struct Decoder {
  const char* name;
  // A plain function pointer, so the lambdas in the table below can't capture anything; the path
  // is their only input.
  std::vector<std::string> (*argv)(const std::string& path);
  bool whole_screen;  // false: the first frame alone
};
// The [0] keeps convert from writing every frame of an animation, and -depth 8 gives the maxval of
// 255 that parse_pnm insists on. giftopnm picks PBM, PGM or PPM by the colours it finds, which is
// why parse_pnm takes all three.
const Decoder decoders[] = {
    {"Pillow", [](const std::string& path) { return std::vector<std::string>{PILLOW_PYTHON, "-c", pillow_decoder, path}; },
     true},
    {"convert", [](const std::string& path) { return std::vector<std::string>{CONVERT_BIN, path + "[0]", "-depth", "8", "ppm:-"}; },
     false},
    {"giftopnm", [](const std::string& path) { return std::vector<std::string>{GIFTOPNM_BIN, path}; }, false},
};

// The first pixel whose colour differs, for a readable failure.
std::string first_difference(const Rgb& got, const Bytes& want) {
  if (got.pixels.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < want.size(); ++i) {
    if (got.pixels[i] != want[i]) {
      std::ostringstream text;
      // Three values make a pixel: with a width of 9, value 100 is channel 1 of pixel 33, which is
      // reported as column 6, row 3.
      text << "pixel " << i / 3 % got.width << ", " << i / 3 / got.width << " channel " << i % 3 << ": got "
           << int(got.pixels[i]) << ", want " << int(want[i]);
      return text.str();
    }
  }
  return "";
}

TEST_F(GifTools, WhatItWritesShowsTheMapsColoursToOtherReaders) {
  struct Case {
    unsigned bits;
    uint16_t width, height;
  };
  std::vector<Case> cases;
  for (unsigned bits : {8u, 4u, 1u, 2u})
    for (Case size : {Case{0, 321, 9}, Case{0, 1, 1}, Case{0, 65535, 1}}) cases.push_back({bits, size.width, size.height});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
    const uint32_t colors = 1u << c.bits;
    Bytes indices = noise_pixels(uint32_t{c.width} * c.height, c.width + c.bits, colors);
    // The first third becomes one long run of the highest index, so the last map entry is used and
    // the encoder sees both a run and noise. A 1 x 1 picture keeps its noise, as 1 / 3 is 0.
    for (size_t i = 0; i < indices.size() / 3; ++i) indices[i] = static_cast<uint8_t>(colors - 1);
    ImageHandle image = indexed_image(c.width, c.height, c.bits, indices);
    MapHandle map = level_map(static_cast<uint16_t>(colors));
    ASSERT_FALSE(failed(program_write_gif(image.get(), map.get(), "out.gif")));
    Bytes want;
    for (uint8_t index : indices)
      for (int k = 0; k < 3; ++k) want.push_back(level_to_8bit(map->entries[3 * index + k]));
    for (const Decoder& decoder : decoders) {
      SCOPED_TRACE(decoder.name);
      Rgb rgb = decoded_by(decoder.argv("out.gif"));
      // The exception holds for convert alone, and only when it did refuse: where its limits allow
      // the wide picture, the comparison below runs as for the others. The name is compared as a
      // std::string, since two char pointers would compare addresses.
      if (!rgb.ok && decoder.name == std::string("convert") && c.width > 16384) {
        // The system's ImageMagick policy refuses pictures wider than 16K pixels.
        EXPECT_NE(rgb.complaint.find("memory allocation failed"), std::string::npos) << rgb.complaint;
        continue;
      }
      ASSERT_TRUE(rgb.ok) << rgb.complaint;
      EXPECT_EQ(rgb.width, c.width);
      EXPECT_EQ(rgb.height, c.height);
      EXPECT_EQ(first_difference(rgb, want), "");
    }
  }
}

// Sizes up to 2900 x 2900 give over 25 million colour values for each reader, so differences are
// reduced to one line of text instead of comparing the byte vectors in the assertion.
TEST_F(GifTools, CompressedPixelsDecodeAlikeInOtherReaders) {
  for (const CodedPicture& picture : coded_pictures()) {
    SCOPED_TRACE(picture.name);
    ImageHandle image = indexed_image(picture.width, picture.height, picture.bits, picture.indices);
    MapHandle map = level_map(static_cast<uint16_t>(1u << picture.bits));
    ASSERT_FALSE(failed(program_write_gif(image.get(), map.get(), "coded.gif")));
    Bytes want;
    for (uint8_t index : picture.indices)
      for (int k = 0; k < 3; ++k) want.push_back(level_to_8bit(map->entries[3 * index + k]));
    for (const Decoder& decoder : decoders) {
      SCOPED_TRACE(decoder.name);
      Rgb rgb = decoded_by(decoder.argv("coded.gif"));
      ASSERT_TRUE(rgb.ok) << rgb.complaint;
      EXPECT_EQ(first_difference(rgb, want), "");
    }
  }
}

// A PPM of count colours as the other writers' source.
void write_ppm(const std::string& path, uint16_t width, uint16_t height, unsigned count, uint32_t seed) {
  const Bytes table = table_8bit(count, seed);
  const Bytes indices = noise_pixels(uint32_t{width} * height, seed, count);
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (uint8_t index : indices)
    for (int k = 0; k < 3; ++k) text.push_back(static_cast<char>(table[3 * index + k]));
  write_bytes(path, Bytes(text.begin(), text.end()));
}

// Entries of the first frame's own table, or else of the global one.
unsigned first_table_entries(const Bytes& gif) {
  // The signature takes 6 bytes and the screen descriptor 7, so a global table, if there is one,
  // starts at byte 13.
  size_t at = 13;
  // The top bit says that a table follows, and the low three bits give its size: 3 there means 2
  // << 3 = 16 entries, or 48 bytes to step over.
  const unsigned global = gif[10] & 0x80 ? 2u << (gif[10] & 7) : 0;
  at += 3 * global;
  while (at < gif.size() && gif[at] == 0x21) {
    // Steps over the introducer and the label, then over sub-blocks of a length byte and that many
    // bytes, up to the zero that ends them. A graphic control extension moves it 2 + 5 + 1 = 8
    // bytes.
    at += 2;
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
    ++at;
  }
  // The frame's flags follow its 0x2C byte and four 16-bit fields, 9 bytes in. at() throws if the
  // walk above ran off the end of the file.
  const uint8_t flags = gif.at(at + 9);
  return flags & 0x80 ? 2u << (flags & 7) : global;
}

// The first argument is the output and the rest are frames, so one script serves both the single
// pictures and the animation: with one input the appended list is empty.
const char pillow_writer[] =
    "import sys\n"
    "from PIL import Image\n"
    "frames = [Image.open(name) for name in sys.argv[2:]]\n"
    "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:])\n";

TEST_F(GifTools, WhatOthersWriteReadsToThePixelsTheyShow) {
  struct Case {
    const char* name;
    unsigned colors;
    std::vector<std::string> argv;  // writes made.gif, or the GIF on its standard output
    uint16_t left, top;             // where the first frame lies on the screen
  };
  const std::string pillow = PILLOW_PYTHON, convert = CONVERT_BIN, ppmtogif = PPMTOGIF_BIN;
  const Case cases[] = {
      {"ppmtogif, 2 colours", 2, {ppmtogif, "in.ppm"}, 0, 0},
      {"ppmtogif, 4 colours", 4, {ppmtogif, "in.ppm"}, 0, 0},
      {"ppmtogif, interlaced", 12, {ppmtogif, "-interlace", "in.ppm"}, 0, 0},
      {"Pillow, interlaced", 200, {pillow, "-c", pillow_writer, "made.gif", "in.ppm"}, 0, 0},
      {"Pillow, animated", 30, {pillow, "-c", pillow_writer, "made.gif", "in.ppm", "second.ppm"}, 0, 0},
      {"convert, interlaced", 4, {convert, "in.ppm", "-interlace", "GIF", "made.gif"}, 0, 0},
      {"convert, smaller than its screen", 12, {convert, "in.ppm", "-page", "60x50+5+7", "made.gif"}, 5, 7},
      {"convert, animated", 7, {convert, "in.ppm", "second.ppm", "made.gif"}, 0, 0},
  };
  const uint16_t width = 37, height = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_ppm("in.ppm", width, height, c.colors, c.colors);
    write_ppm("second.ppm", width, height, 150, 1);
    // A file left by the case before would hide that this program writes to its standard output,
    // and the old GIF would be tested again.
    std::remove("made.gif");
    Outcome made = run_program(c.argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // No file by now means that the GIF came on standard output, as ppmtogif sends it.
    if (!file_exists("made.gif")) write_bytes("made.gif", Bytes(made.out.begin(), made.out.end()));

    const GifRead read = program_read_gif("made.gif");
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    const ImageHandle& image = read.image;
    const MapHandle& map = read.map;
    const unsigned entries = first_table_entries(read_bytes("made.gif"));
    // The map keeps the whole table, padding included, so the count comes from the file and not
    // from the number of colours in the source: 12 colours in a table of 16 entries must give 16.
    EXPECT_EQ(map->count, entries);
    // Index widths go 1, 2, 4, 8, so a table of 8 entries is expected in 4 bits.
    EXPECT_EQ(image_index_bits(image.get()), entries == 2 ? 1u : entries == 4 ? 2u : entries <= 16 ? 4u : 8u);
    const Bytes indices = image_indices(image.get());

    for (const Decoder& decoder : decoders) {
      SCOPED_TRACE(decoder.name);
      Rgb rgb = decoded_by(decoder.argv("made.gif"));
      ASSERT_TRUE(rgb.ok) << rgb.complaint;
      // A reader that shows the frame alone has its first pixel where the frame lies in our
      // picture. For the frame at 5, 7 on a screen 60 wide, its pixel 0, 0 is our index 7 * 60 + 5
      // = 425.
      const uint16_t left = decoder.whole_screen ? 0 : c.left, top = decoder.whole_screen ? 0 : c.top;
      // These two must stop the test, not just record a failure, because the loops below index our
      // picture by the reader's size.
      ASSERT_LE(rgb.width + left, image->width);
      ASSERT_LE(rgb.height + top, image->height);
      // What the picture holds, in the part of it that the reader shows.
      Bytes want, got;
      for (uint32_t y = 0; y < rgb.height; ++y) {
        for (uint32_t x = 0; x < rgb.width; ++x) {
          const uint8_t index = indices[(y + top) * size_t{image->width} + x + left];
          for (int k = 0; k < 3; ++k) {
            // Both sides are compared as 6-bit levels, as the map holds them, so the reader's
            // 8-bit values are reduced and the map's are left alone.
            want.push_back(map->entries[3 * index + k]);
            got.push_back(level_from_8bit(rgb.pixels[3 * (y * size_t{rgb.width} + x) + k]));
          }
        }
      }
      // Copied for its width, which first_difference needs to turn an offset into a column and
      // row.
      Rgb levels = rgb;
      levels.pixels = got;
      EXPECT_EQ(first_difference(levels, want), "");
    }
  }
}

// Around a frame smaller than its screen the picture shows the screen's
// background, as ImageMagick's coalesced view does (Pillow 9.4 shows index 0
// there, giftopnm the frame alone).
TEST_F(GifTools, AroundASmallFrameTheBackgroundShowsAsInImageMagick) {
  GifPicture gif = plain_gif(5, 3, table_8bit(16), noise_pixels(15, 2, 16));
  // plain_gif made the screen as large as the frame. Widening it afterwards leaves the frame at 5
  // x 3, covering columns 3 to 7 and rows 2 to 4, with a border on every side.
  gif.width = 9;
  gif.height = 7;
  // Any index but 0 would do: with 0, a reader that ignores the background and fills with index 0
  // would pass too.
  gif.background = 11;
  gif.frames[0].left = 3;
  gif.frames[0].top = 2;
  write_bytes("small.gif", encode_gif(gif));
  const GifRead read = program_read_gif("small.gif");
  ASSERT_FALSE(failed(read.result)) << read.result.message;
  const ImageHandle& image = read.image;
  const MapHandle& map = read.map;
  Bytes want;
  for (uint8_t index : image_indices(image.get()))
    for (int k = 0; k < 3; ++k) want.push_back(level_to_8bit(map->entries[3 * index + k]));
  // Without -coalesce convert would give the frame alone, 45 values against the 189 of the whole
  // screen.
  Rgb rgb = decoded_by({CONVERT_BIN, "small.gif", "-coalesce", "-depth", "8", "ppm:-"});
  ASSERT_TRUE(rgb.ok) << rgb.complaint;
  EXPECT_EQ(first_difference(rgb, want), "");
}

// Three frames of 45 x 31: a picture of 40 colours, then a red square on
// it with a transparent hole beside, then the square elsewhere.
const char frames_script[] = R"(
from PIL import Image
def frame(square, hole):
    im = Image.new('RGBA', (45, 31))
    px = im.load()
    for y in range(31):
        for x in range(45):
            px[x, y] = (x // 9 * 50, y // 4 * 32, 100, 255)
            if square[0] <= x < square[0] + 10 and square[1] <= y < square[1] + 8: px[x, y] = (255, 0, 0, 255)
            if hole and 30 <= x < 36 and 10 <= y < 16: px[x, y] = (0, 0, 0, 0)
    return im
frames = [frame((-20, 0), False), frame((5, 5), True), frame((20, 15), False)]
for k, im in enumerate(frames): im.save('f%d.png' % k)
frames[0].save('pillow.gif', save_all=True, append_images=frames[1:], disposal=2, duration=50)
)";

// Animations drawn from parts of the frames before them, with disposals
// and transparent pixels, by ImageMagick's optimisers and Pillow: each
// frame read shows what ImageMagick's coalesced view shows, on white.
TEST_F(GifTools, EachFrameOfAnAnimationShowsAsImageMagickShowsIt) {
  // Leaves f0.png to f2.png for the commands below, and pillow.gif as the fourth file of the loop
  // after them.
  ASSERT_EQ(run_program({PILLOW_PYTHON, "-c", frames_script}).exit_code, 0);
  const std::string convert = CONVERT_BIN;
  for (const std::string& command :
       {convert + " -delay 10 -dispose Background f0.png f1.png f2.png background.gif",
        convert + " -delay 10 f0.png f1.png f2.png -layers Optimize optimize.gif",
        convert + " -delay 10 f0.png f1.png f2.png -layers OptimizePlus plus.gif"})
    ASSERT_EQ(run_program({"/bin/sh", "-c", command}).exit_code, 0) << command;
  for (const std::string file : {"background.gif", "optimize.gif", "plus.gif", "pillow.gif"}) {
    // Two runs, because -alpha remove flattens the frames onto white and so loses the
    // transparency: the first writes one PPM a frame, the second prints for each frame whether it
    // is opaque. Each file overwrites the PPMs of the one before, so they must be read within this
    // pass.
    const Outcome shown = run_program({"/bin/sh", "-c", convert + " " + file + " -coalesce -background white " +
                                                            "-alpha remove -depth 8 shown-%d.ppm && " + convert +
                                                            " " + file + " -coalesce -format '%[opaque] ' info:"});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    std::vector<bool> opaque;
    std::istringstream words(shown.out);
    for (std::string word; words >> word;) opaque.push_back(word == "true");
    // At least three and not exactly three, since an optimiser may put in frames of its own. The
    // words printed here set how many frames are checked.
    ASSERT_GE(opaque.size(), 3u);
    for (uint32_t k = 0; k < opaque.size(); ++k) {
      SCOPED_TRACE(testing::Message() << file << " frame " << k);
      CodecOptions options = gif_options(file.c_str());
      options.frame = k;
      ReadPicture read;
      read_picture(from_gif, read_bytes(file), options, &read);
      ASSERT_FALSE(failed(read.result)) << read.result.message;
      // The report counts the frames of the whole file, whichever one was asked for.
      EXPECT_EQ(read.report.frames, opaque.size());
      EXPECT_EQ(read.report.transparent, !opaque[k]);
      const Bytes ppm = read_bytes("shown-" + std::to_string(k) + ".ppm");
      const Rgb want = parse_pnm(std::string(ppm.begin(), ppm.end()));
      ASSERT_TRUE(want.ok);
      ASSERT_EQ(read.width(), want.width);
      ASSERT_EQ(read.height(), want.height);
      // Ours at the map's levels widened, against theirs at the same precision.
      Rgb ours = want;
      for (uint32_t i = 0; i < want.width * want.height; ++i)
        for (int c = 0; c < 3; ++c) ours.pixels[3 * i + c] = static_cast<uint8_t>(read.color(i % want.width, i / want.width) >> (16 - 8 * c));
      Bytes stored = want.pixels;
      // The script's blue level of 100 is not a widened 6-bit level, so it can't come back
      // unchanged from a map. Without this round trip it would count as a difference.
      for (uint8_t& level : stored) level = level_to_8bit(level_from_8bit(level));
      EXPECT_EQ(first_difference(ours, stored), "");
    }
  }
}

}  // namespace
