// PNG files of ours as other programs decode them, and PNG files other
// programs write as this reader takes them in.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "fileio/fileio.h"
#include "png/png.h"
#include "png/tests/png_test_helpers.h"
#include "tests/e2e/process.h"

namespace {

// Checks PNG files against other programs in both directions. One test writes a picture in each
// layout, has pngcheck examine it and compares what Pillow, convert and pngtopnm decode with the
// colours put in. The other has those tool families encode small pictures made here, then compares
// this reader's result with the decoding of the family that made the file. Decoders send a
// portable pixmap to standard output, which parse_pnm turns into plain RGB bytes, the common form
// for comparison. Files pass between the steps under fixed names, so each step must succeed before
// the next one reads.
class PngTools : public testing::Test {
 protected:
  // gtest builds a new fixture object for every test, so each test has a scratch directory object
  // of its own.
  ScratchDir scratch;
};

// Inside this namespace the name hides the Decoded of png_test_helpers.h, which owns an image and
// a map. This one is another program's view of a file: plain RGB bytes, or its complaint when ok
// is false.
struct Decoded {
  bool ok = false;
  std::string complaint;
  uint32_t width = 0, height = 0;
  Bytes rgb;  // 3 bytes a pixel, row-major; 16-bit samples by their high byte
};

// Binary PBM, PGM or PPM of any maxval, as 8-bit RGB.
bool parse_pnm(const std::string& text, Decoded* decoded) {
  std::istringstream in(text);
  std::string magic;
  // A P4 header has no maxval, so this value stands for it and passes the range check below.
  unsigned maxval = 1;
  in >> magic >> decoded->width >> decoded->height;
  if (magic != "P4") in >> maxval;
  if (!in || (magic != "P4" && magic != "P5" && magic != "P6") || maxval == 0 || maxval > 65535) return false;
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
  // happen to look like whitespace.
  in.get();
  const size_t start = static_cast<size_t>(in.tellg());
  const size_t pixels = size_t{decoded->width} * decoded->height;
  const size_t channels = magic == "P6" ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
  // P4 packs eight pixels to a byte and pads each row to a whole byte, so 321 pixels take 41
  // bytes. The other two kinds have no padding.
  const size_t row_bytes = magic == "P4" ? (decoded->width + 7) / 8 : decoded->width * channels * bytes;
  // The size has to match exactly, so both cut output and anything after the picture are refused,
  // and the loop below cannot read past the end.
  if (text.size() - start != row_bytes * decoded->height) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data() + start);
  for (size_t p = 0; p < pixels; ++p) {
    const size_t x = p % decoded->width, y = p / decoded->width;
    for (size_t c = 0; c < 3; ++c) {
      uint8_t level;
      if (magic == "P4") {
        // In P4 a set bit is black and the leftmost pixel is the highest bit: pixel 10 is in byte
        // 1, shifted down by 5.
        level = data[y * row_bytes + x / 8] >> (7 - x % 8) & 1 ? 0 : 255;
      } else {
        // With one channel, c % channels is always 0, so a grey sample is repeated for red, green
        // and blue.
        const uint8_t* sample = data + y * row_bytes + (x * channels + c % channels) * bytes;
        // Two-byte samples are stored high byte first, so the first byte is the one wanted.
        // Smaller ranges are stretched to 255: sample 2 with maxval 3 gives 170.
        level = bytes == 2 ? sample[0] : static_cast<uint8_t>(sample[0] * 255u / maxval);
      }
      decoded->rgb.push_back(level);
    }
  }
  return true;
}

Decoded decode(const std::vector<std::string>& argv) {
  Outcome outcome = run_program(argv);
  Decoded decoded;
  decoded.complaint = outcome.err;
  // The output is parsed only after a clean exit, so ok means both that the program succeeded and
  // that its picture was understood.
  decoded.ok = outcome.exit_code == 0 && parse_pnm(outcome.out, &decoded);
  return decoded;
}

const char pillow_script[] =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1])\n"
    "image.load()\n"
    "if image.mode.startswith('I'):\n"
    "    data = image.tobytes('raw', 'I;16B')\n"
    "    sys.stdout.buffer.write(b'P5\\n%d %d\\n65535\\n' % image.size + data)\n"
    "else:\n"
    "    rgb = image.convert('RGB')\n"
    "    sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % rgb.size + rgb.tobytes())\n";

Decoded with_pillow(const std::string& path) { return decode({PILLOW_PYTHON, "-c", pillow_script, path}); }
Decoded with_convert(const std::string& path) { return decode({CONVERT_BIN, path, "ppm:-"}); }
// pngtopnm picks bitmap, greymap or pixmap to suit the picture, which is why parse_pnm has to take
// all three.
Decoded with_pngtopnm(const std::string& path) { return decode({PNGTOPNM_BIN, path}); }

// Gives the first mismatch as text, so a failure names one pixel and does not print two huge
// arrays. Lengths are compared only once the common part agrees; an empty string means equal.
std::string first_difference(const Decoded& got, const Bytes& want) {
  for (size_t i = 0; i < want.size() && i < got.rgb.size(); ++i) {
    if (got.rgb[i] != want[i]) {
      std::ostringstream text;
      text << "pixel " << i / 3 << " channel " << i % 3 << ": got " << int(got.rgb[i]) << ", want "
           << int(want[i]);
      return text.str();
    }
  }
  return got.rgb.size() == want.size() ? "" : "sizes differ";
}

TEST_F(PngTools, EveryLayoutShowsItsColoursInEveryReader) {
  const struct { uint16_t width, height; } sizes[] = {{321, 9}, {1, 1}, {65535, 1}};
  const struct { const char* name; Decoded (*decode)(const std::string&); } readers[] = {
      {"Pillow", with_pillow}, {"convert", with_convert}, {"pngtopnm", with_pngtopnm}};
  for (const Layout& layout : layouts) {
    for (const auto& size : sizes) {
      const std::string name = std::string(layout.name) + " " + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      SCOPED_TRACE(name);
      const uint32_t colours = 1u << layout.bits;
      std::vector<uint8_t> values = noise_pixels(uint32_t{size.width} * size.height, size.height, colours);
      ImagePtr image = layout_picture(layout, size.width, size.height, values);
      MapStore colourmap(static_cast<uint16_t>(colours));
      // out.png is reused every round. The ASSERT ends the test on a failed write, so the readers
      // cannot be shown the file of an earlier round.
      ASSERT_FALSE(failed(program_write_png(image.get(), &colourmap.map, "out.png")));
      // Checks the file's structure apart from its pixels. It is an EXPECT, so the readers still
      // run and can show what the damage does.
      Outcome check = run_program({PNGCHECK_BIN, "out.png"});
      EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

      Bytes want;
      for (uint8_t v : values)
        for (int k = 0; k < 3; ++k) want.push_back(level_to_8bit(colourmap.entries[3 * v + k]));
      for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        Decoded decoded = reader.decode("out.png");
        // Only an actual failure of convert on a wide picture is excused. Where it does decode the
        // file, the result is checked like that of the others.
        if (reader.decode == with_convert && size.width > 16384 && !decoded.ok) {
          // Debian's ImageMagick policy refuses pictures over 16K pixels wide, of any format.
          EXPECT_NE(decoded.complaint.find("no images defined"), std::string::npos) << decoded.complaint;
          continue;
        }
        ASSERT_TRUE(decoded.ok) << decoded.complaint;
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.height, size.height);
        EXPECT_EQ(first_difference(decoded, want), "");
      }
    }
  }
}

// Pictures of our own for the other programs to encode.
void write_ppm(const std::string& path, uint32_t width, uint32_t height, uint32_t maxval,
               uint64_t (*colour)(uint32_t x, uint32_t y), bool grey = false) {
  std::string text = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                     std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  Bytes bytes(text.begin(), text.end());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t c = colour(x, y);
      // A grey file gets one sample per pixel, the lowest of the three: k starts at 2, which
      // shifts by 0. For colour, k = 0 shifts by 32 and takes red.
      for (int k = grey ? 2 : 0; k < 3; ++k) {
        const uint32_t sample = static_cast<uint32_t>(c >> (16 * (2 - k)) & 0xFFFF);
        // Samples above 255 need two bytes, high byte first. Values are written unscaled, so
        // colour must return samples no larger than maxval.
        if (maxval > 255) bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample));
      }
    }
  }
  write_bytes(path, bytes);
}

// Colours as three 16-bit samples, red highest; distinct for indices below 65,536.
uint64_t colour_of(uint32_t index) {
  // Each sample stays below 256, so the same colours serve for 8-bit files and as the base of
  // 16-bit ones. Index 1 gives 47, 91, 1.
  return uint64_t{index * 47 % 251} << 32 | uint64_t{index * 91 % 256} << 16 | (index % 256);
}

struct Made {
  const char* name;
  std::vector<std::string> argv;  // makes made.png in the scratch directory
  // The decoder whose pixels count as right; in the table below it belongs to the same tool family
  // that made the file.
  Decoded (*reference)(const std::string&);
  uint8_t color_type, bit_depth, interlace;  // what the file turned out to be
  // Index bits of the layout this reader should choose, which may be fewer than the file's own
  // depth.
  unsigned layout_bits;
  bool alpha = false;  // alpha.pgm's: where it is 0 the reference's colour goes, white shows
};

// alpha.pgm: every ninth diagonal transparent, the rest opaque.
bool clear_at(uint32_t x, uint32_t y) { return (x + y) % 9 == 0; }

void expect_reads_as(const Made& made) {
  SCOPED_TRACE(made.name);
  Outcome outcome = run_program(made.argv);
  // Stops this case when the tool fails; made.png could otherwise still be the file of the case
  // before. Only this function returns, so later cases still run.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  std::vector<Chunk> chunks = png_chunks(read_bytes("made.png"));
  ASSERT_FALSE(chunks.empty());
  const Bytes& ihdr = chunks.front().data;
  // Makes sure that the tool really produced the kind of file the case is about, since the
  // encoders choose colour type and depth for themselves.
  EXPECT_EQ(ihdr[9], made.color_type);
  EXPECT_EQ(ihdr[8], made.bit_depth);
  EXPECT_EQ(ihdr[12], made.interlace);

  Decoded want = made.reference("made.png");
  ASSERT_TRUE(want.ok) << want.complaint;
  for (uint32_t p = 0; made.alpha && p < uint32_t{want.width} * want.height; ++p) {
    // The reference's RGB shows the colour stored under a transparent pixel, while this reader
    // puts such pixels on white, so the expected pixels are changed to match.
    if (clear_at(p % want.width, p / want.width)) std::memset(&want.rgb[3 * p], 255, 3);
  }
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = program_read_png("made.png", &image, &map);
  ASSERT_FALSE(failed(result)) << result.message;
  const Layout* layout = nullptr;
  for (const Layout& l : layouts) if (l.bits == made.layout_bits) layout = &l;
  EXPECT_EQ(image->planes, layout->planes);
  EXPECT_EQ(image->depth, layout->depth);
  // These are ASSERTs because the loop below addresses the image by the reference's width and
  // height.
  ASSERT_EQ(image->width, want.width);
  ASSERT_EQ(image->height, want.height);
  const GetPixel get_pixel = find_display_format(image->planes, image->depth)->get_pixel;
  // True when the reader has to build the map from the colours it meets. Palette files and grey
  // below 8 bits bring their own indices, whose numbering is not checked here.
  const bool own_palette = made.color_type != 3 && !(made.color_type == 0 && made.bit_depth < 8);
  uint32_t next_new = 0;
  // A slot for every 24-bit colour, with 256 meaning not seen yet, a value no index of an 8-bit
  // layout can have.
  std::vector<uint32_t> index_of_colour(1u << 24, 256);
  for (uint32_t p = 0; p < uint32_t{want.width} * want.height; ++p) {
    const uint16_t index = get_pixel(image, static_cast<uint16_t>(p % want.width), static_cast<uint16_t>(p / want.width));
    // Has to come before the map is read, since an index beyond the count would read past its
    // entries.
    ASSERT_LT(index, map->count) << "pixel " << p;
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(map->entries[3 * index + k], level_from_8bit(want.rgb[3 * p + k])) << "pixel " << p << " channel " << k;
    if (!own_palette) continue;
    // One index for each 8-bit colour, numbered as the colours first appear.
    const uint32_t colour = uint32_t{want.rgb[3 * p]} << 16 | uint32_t{want.rgb[3 * p + 1]} << 8 | want.rgb[3 * p + 2];
    // A colour seen for the first time must have the next unused number, and later pixels of it
    // the same one: colours A, B, A, C need indices 0, 1, 0, 2.
    if (index_of_colour[colour] == 256) {
      ASSERT_EQ(index, next_new) << "pixel " << p;
      index_of_colour[colour] = next_new++;
    }
    ASSERT_EQ(index, index_of_colour[colour]) << "pixel " << p;
  }
  if (own_palette) {
    // The map may hold no entry beyond the colours that were met.
    EXPECT_EQ(map->count, next_new);
  }
  // program_read_png takes its memory from program_options and not from the system_memory default
  // of the in-memory helpers, so both are given back to dos_memory.
  image_destroy(dos_memory(), image);
  colormap_destroy(dos_memory(), map);
}

TEST_F(PngTools, FilesOfOtherProgramsReadToTheirOwnPixels) {
  // At most 200 colours, which needs the 8-bit layout but leaves the picture within what one map
  // holds, so nothing is reduced.
  write_ppm("rgb.ppm", 37, 23, 255, [](uint32_t x, uint32_t y) { return colour_of((x * 7 + y * 13) % 200); });
  write_ppm("four.ppm", 19, 7, 255, [](uint32_t x, uint32_t y) { return colour_of((x / 3 + y) % 4); });
  // With maxval 3 the samples are 0 to 3, which lets pnmtopng store them as 2-bit grey.
  write_ppm("grey4.pgm", 21, 5, 3, [](uint32_t x, uint32_t y) { return uint64_t{(x + y) % 4}; }, true);
  write_ppm("sixteen.ppm", 19, 7, 255, [](uint32_t x, uint32_t y) { return colour_of((x / 3 + y) % 16); });
  write_ppm("alpha.pgm", 37, 23, 255, [](uint32_t x, uint32_t y) { return uint64_t{clear_at(x, y) ? 0u : 255u}; }, true);
  // 16-bit samples whose low bytes differ from their high ones.
  write_ppm("deep.ppm", 17, 9, 65535, [](uint32_t x, uint32_t y) {
    // Multiplying by 0x0101 copies each 8-bit sample into both bytes of its 16 bits, and the XOR
    // then changes only the low ones. Red 0x2F becomes 0x2F2F and then 0x2F0A, so a reader that
    // used the low byte would be caught.
    return colour_of((x + 3 * y) % 60) * 0x0101 ^ (uint64_t{0x25} << 32 | 0x13 << 16 | 0x07);
  });
  const std::string py = PILLOW_PYTHON, convert = CONVERT_BIN, pnmtopng = PNMTOPNG_BIN;
  // Every script starts by opening rgb.ppm as src; cases about another picture open it themselves
  // and leave src unused.
  auto pillow = [&](const std::string& code) {
    return std::vector<std::string>{py, "-c", "from PIL import Image\nsrc = Image.open('rgb.ppm')\n" + code};
  };
  // After the command and its reference come the expected colour type, bit depth, interlace method
  // and layout bits. The pnmtopng cases go through a shell because that program writes the PNG to
  // standard output.
  const Made cases[] = {
      {"Pillow palette", pillow("src.quantize(200).save('made.png')"), with_pillow, 3, 8, 0, 8},
      {"Pillow four-colour palette", pillow("Image.open('four.ppm').quantize(4).save('made.png')"), with_pillow, 3, 2, 0, 2},
      {"Pillow 1-bit", pillow("src.convert('1').save('made.png')"), with_pillow, 0, 1, 0, 1},
      {"Pillow grey", pillow("src.convert('L').save('made.png')"), with_pillow, 0, 8, 0, 8},
      {"Pillow grey and alpha", pillow("src.convert('LA').save('made.png')"), with_pillow, 4, 8, 0, 8},
      {"Pillow RGB", pillow("src.save('made.png')"), with_pillow, 2, 8, 0, 8},
      {"Pillow RGB of four colours", pillow("Image.open('four.ppm').save('made.png')"), with_pillow, 2, 8, 0, 2},
      {"Pillow RGB of sixteen colours", pillow("Image.open('sixteen.ppm').save('made.png')"), with_pillow, 2, 8, 0, 4},
      {"Pillow RGBA", pillow("src.putalpha(Image.open('alpha.pgm'))\nsrc.save('made.png')"), with_pillow, 6, 8, 0, 8,
       true},
      // Pillow keeps 8-bit levels in the 16-bit samples: every high byte is 0, one colour.
      {"Pillow 16-bit grey", pillow("Image.open('deep.ppm').convert('I').save('made.png')"), with_pillow, 0, 16, 0, 1},
      {"convert RGB interlaced", {convert, "rgb.ppm", "-interlace", "PNG", "PNG24:made.png"}, with_convert, 2, 8, 1, 8},
      {"convert RGBA", {convert, "rgb.ppm", "alpha.pgm", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                        "PNG32:made.png"}, with_convert, 6, 8, 0, 8, true},
      {"convert 16-bit RGB", {convert, "deep.ppm", "PNG48:made.png"}, with_convert, 2, 16, 0, 8},
      {"convert palette interlaced", {convert, "rgb.ppm", "-interlace", "PNG", "PNG8:made.png"}, with_convert, 3, 8, 1, 8},
      {"pnmtopng palette interlaced", {"/bin/sh", "-c", pnmtopng + " -interlace four.ppm > made.png"}, with_pngtopnm, 3, 2, 1, 2},
      {"pnmtopng 2-bit grey interlaced", {"/bin/sh", "-c", pnmtopng + " -interlace grey4.pgm > made.png"}, with_pngtopnm, 0, 2, 1, 2},
      {"pnmtopng 16-bit RGB", {"/bin/sh", "-c", pnmtopng + " deep.ppm > made.png"}, with_pngtopnm, 2, 16, 0, 8},
      {"pnmtopng RGB with alpha", {"/bin/sh", "-c", pnmtopng + " -alpha alpha.pgm rgb.ppm > made.png"}, with_pngtopnm, 6, 8, 0, 8,
       true},
  };
  for (const Made& made : cases) expect_reads_as(made);
}

}  // namespace
