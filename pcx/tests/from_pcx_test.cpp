// Reading PCX: our own writer's files and other programs' files back to the
// same pixels and colours, and every hostile file refused with its message.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "pcx/tests/pcx_test_helpers.h"
#include "tests/support/external.h"

namespace {

class FromPcx : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

struct Loaded {
  Result result;
  ImagePtr image{nullptr, image_destroy};
  ColorMap* map = nullptr;
  ~Loaded() { heap_free(map); }
};

std::unique_ptr<Loaded> load(const char* path) {
  auto loaded = std::make_unique<Loaded>();
  Image* image = reinterpret_cast<Image*>(1);
  loaded->map = reinterpret_cast<ColorMap*>(1);
  loaded->result = from_pcx(path, &image, &loaded->map);
  loaded->image.reset(image);
  return loaded;
}

std::vector<uint8_t> indices_of(const Image* image) {
  std::vector<uint8_t> values(uint32_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), &values[y * image->width]);
  return values;
}

// The picture as 6-bit levels, 3 a pixel: what the image and its map show.
std::vector<unsigned> shown(const Loaded& loaded) {
  std::vector<unsigned> levels;
  for (uint8_t v : indices_of(loaded.image.get()))
    for (int c = 0; c < 3; ++c) levels.push_back(v < loaded.map->count ? loaded.map->entries[3 * v + c] : 0);
  return levels;
}

// Another reader's picture at the map's precision.
Pnm as_6bit(Pnm picture) {
  for (unsigned& s : picture.samples) s = (picture.maxval == 65535 ? s >> 8 : s) >> 2;
  return picture;
}

TEST_F(FromPcx, OurOwnFilesComeBackWhole) {
  const struct {
    const char* name;
    uint8_t planes, depth;
    uint16_t width, height;
  } layouts[] = {
      {"8-bit", 1, 8, 321, 5}, {"4 planes", 4, 1, 321, 5}, {"1-bit", 1, 1, 321, 5},
      {"2-bit", 1, 2, 321, 5}, {"8-bit 1x1", 1, 8, 1, 1},  {"1-bit 1x1", 1, 1, 1, 1},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const uint32_t colors = 1u << (l.planes * l.depth);
    std::vector<uint8_t> values = noise_pixels(uint32_t{l.width} * l.height, l.width, colors);
    // Long runs, so that some cross from one plane or line to the next.
    for (size_t i = 0; i < values.size() / 2; ++i) values[i] = static_cast<uint8_t>(colors - 1);
    ImagePtr image = make_image(l.planes, l.depth, l.width, l.height, values);
    MapStore colours(static_cast<uint16_t>(colors));
    ASSERT_FALSE(failed(to_pcx(image.get(), &colours.map, "round.pcx")));

    auto loaded = load("round.pcx");
    ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
    EXPECT_EQ(loaded->image->planes, l.planes);
    EXPECT_EQ(loaded->image->depth, l.depth);
    EXPECT_EQ(indices_of(loaded->image.get()), values);
    ASSERT_EQ(loaded->map->count, colors);
    EXPECT_EQ(std::vector<uint8_t>(loaded->map->entries, loaded->map->entries + 3 * colors), colours.entries);
  }
}

// A PPM of `colors` colours of noise, made here.
void write_ppm(const std::string& path, uint16_t width, uint16_t height, uint32_t colors) {
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (uint8_t v : noise_pixels(uint32_t{width} * height, colors, colors))
    for (int c = 0; c < 3; ++c) text.push_back(static_cast<char>((v * 97 + c * 61) * (c + 1) % 256));
  write_bytes(path, Bytes(text.begin(), text.end()));
}

TEST_F(FromPcx, OtherProgramsFilesShowWhatTheirReadersShow) {
  const char pillow_save[] =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "{'1': im.convert('1'), 'P': im.quantize(16), 'L': im.convert('L')}[sys.argv[3]].save(sys.argv[2])\n";
  const struct {
    const char* name;
    uint32_t colors;
    std::vector<std::string> writer;  // "in.ppm" in, "in.pcx" out
    uint8_t planes, depth;            // the layout it becomes
    std::function<Decoded()> reader;
  } cases[] = {
      {"ppmtopcx 2 colours", 2, {"/bin/sh", "-c", netpbm("ppmtopcx") + " in.ppm > in.pcx"}, 1, 1, nullptr},
      {"ppmtopcx 4 colours, 2 planes", 4, {"/bin/sh", "-c", netpbm("ppmtopcx") + " in.ppm > in.pcx"}, 4, 1, nullptr},
      {"ppmtopcx 8 colours, 3 planes", 8, {"/bin/sh", "-c", netpbm("ppmtopcx") + " in.ppm > in.pcx"}, 4, 1, nullptr},
      {"ppmtopcx 16 colours, 4 planes", 16, {"/bin/sh", "-c", netpbm("ppmtopcx") + " in.ppm > in.pcx"}, 4, 1, nullptr},
      {"ppmtopcx 4 colours packed", 4, {"/bin/sh", "-c", netpbm("ppmtopcx") + " -packed in.ppm > in.pcx"}, 1, 2, nullptr},
      {"ppmtopcx 16 colours packed", 16, {"/bin/sh", "-c", netpbm("ppmtopcx") + " -packed in.ppm > in.pcx"}, 4, 1, nullptr},
      {"ppmtopcx -8bit", 16, {"/bin/sh", "-c", netpbm("ppmtopcx") + " -8bit in.ppm > in.pcx"}, 1, 8, nullptr},
      {"ppmtopcx 200 colours", 200, {"/bin/sh", "-c", netpbm("ppmtopcx") + " in.ppm > in.pcx"}, 1, 8, nullptr},
      {"Pillow 1-bit", 16, {pillow_python, "-c", pillow_save, "in.ppm", "in.pcx", "1"}, 1, 1,
       [] { return decoded_by_pillow("in.pcx"); }},
      {"Pillow palette", 16, {pillow_python, "-c", pillow_save, "in.ppm", "in.pcx", "P"}, 1, 8,
       [] { return decoded_by_pillow("in.pcx"); }},
      {"Pillow grey", 16, {pillow_python, "-c", pillow_save, "in.ppm", "in.pcx", "L"}, 1, 8,
       [] { return decoded_by_pillow("in.pcx"); }},
      {"ImageMagick palette", 16, {imagemagick_convert, "in.ppm", "-type", "Palette", "in.pcx"}, 1, 8,
       [] { return decoded_by_imagemagick("in.pcx"); }},
  };
  for (const auto& c : cases) {
    for (uint16_t width : {13, 321}) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
      write_ppm("in.ppm", width, 3, c.colors);
      Outcome written = run_program(c.writer);
      ASSERT_EQ(written.exit_code, 0) << written.err;
      const Decoded theirs = c.reader ? c.reader() : decoded_by({netpbm("pcxtoppm"), "in.pcx"});
      ASSERT_TRUE(theirs.ok) << theirs.complaint;

      auto loaded = load("in.pcx");
      ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
      EXPECT_EQ(loaded->image->planes, c.planes);
      EXPECT_EQ(loaded->image->depth, c.depth);
      EXPECT_EQ(loaded->image->width, theirs.picture.width);
      EXPECT_EQ(loaded->image->height, theirs.picture.height);
      EXPECT_EQ(first_difference(as_6bit(theirs.picture), shown(*loaded)), "");
    }
  }
}

// A small PCX file: header fields, then the body and the trailer as given.
struct Spec {
  uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
  uint16_t xmin = 0, ymin = 0, xmax = 3, ymax = 1, bytes_per_line = 4;
  Bytes palette16 = Bytes(48, 0);
  Bytes body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes trailer = trailer_of(12);

  static Bytes trailer_of(uint8_t mark) {
    Bytes trailer(769);
    trailer[0] = mark;
    for (size_t i = 1; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(i * 4);
    return trailer;
  }
  Bytes file() const {
    Bytes out(128, 0);
    out[0] = 10, out[1] = version, out[2] = encoding, out[3] = bits, out[65] = planes;
    const uint16_t fields[] = {xmin, ymin, xmax, ymax};
    for (int i = 0; i < 4; ++i) put_le16(&out[4 + 2 * i], fields[i]);
    put_le16(&out[66], bytes_per_line);
    std::copy(palette16.begin(), palette16.end(), out.begin() + 16);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

TEST_F(FromPcx, RunsCrossLinesAndPlanesAndPaddingIsDropped) {
  // 8 bits, 3 pixels and a pad byte a line: the run C3 09 covers a pad and
  // the next line's first two pixels.
  Spec bytes;
  bytes.xmax = 2;
  bytes.body = {1, 2, 3, 0xC3, 9, 6, 0};
  write_bytes("bytes.pcx", bytes.file());
  auto loaded = load("bytes.pcx");
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  EXPECT_EQ(indices_of(loaded->image.get()), (std::vector<uint8_t>{1, 2, 3, 9, 9, 6}));
  EXPECT_EQ(loaded->map->entries[3], level_from_8bit(16));  // trailer byte 4

  // Four planes of 5 pixels in 2 bytes each, two lines: one run for everything.
  Spec planes;
  planes.bits = 1, planes.planes = 4, planes.xmax = 4, planes.bytes_per_line = 2;
  planes.body = {0xC0 + 16, 0xFF};
  planes.trailer.clear();
  for (size_t i = 0; i < 48; ++i) planes.palette16[i] = static_cast<uint8_t>(i * 5);
  write_bytes("planes.pcx", planes.file());
  loaded = load("planes.pcx");
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  EXPECT_EQ(indices_of(loaded->image.get()), std::vector<uint8_t>(10, 15));
  EXPECT_EQ(loaded->map->entries[45], level_from_8bit(225));

  // Version 3 carries no palette: the EGA colours stand in.
  planes.version = 3;
  write_bytes("v3.pcx", planes.file());
  loaded = load("v3.pcx");
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  EXPECT_EQ(Bytes(loaded->map->entries, loaded->map->entries + 48), Bytes(pcx_ega_palette, pcx_ega_palette + 48));
}

TEST_F(FromPcx, HostileFilesAreRefused) {
  using Edit = std::function<void(Spec&)>;
  const Bytes good = Spec().file();
  const struct {
    const char* name;
    Edit edit;
    const char* message;
    std::function<void()> arm = nullptr;
  } cases[] = {
      {"header cut short", nullptr, "could not read PCX file bad.pcx.\n", [] { write_bytes("bad.pcx", Bytes(100, 10)); }},
      {"not run-length", [](Spec& s) { s.encoding = 0; }, "unknown PCX format in file bad.pcx.\n"},
      {"version 1", [](Spec& s) { s.version = 1; }, "unknown PCX format in file bad.pcx.\n"},
      {"3 bits a pixel", [](Spec& s) { s.bits = 3; }, "unknown PCX format in file bad.pcx.\n"},
      {"3 planes of 8 bits", [](Spec& s) { s.planes = 3; },
       "PCX file bad.pcx has 3 planes of 8 bits, which a picture file cannot hold.\n"},
      {"2 planes of 2 bits", [](Spec& s) { s.planes = 2, s.bits = 2; },
       "PCX file bad.pcx has 2 planes of 2 bits, which a picture file cannot hold.\n"},
      {"xmax < xmin", [](Spec& s) { s.xmin = 4; }, "PCX file bad.pcx has a window that ends before it starts.\n"},
      {"ymax < ymin", [](Spec& s) { s.ymin = 2, s.ymax = 1; },
       "PCX file bad.pcx has a window that ends before it starts.\n"},
      {"65536 wide", [](Spec& s) { s.xmax = 65535; }, "PCX file bad.pcx is more than 65535 pixels wide or high.\n"},
      {"bytes per line too few", [](Spec& s) { s.bytes_per_line = 3; },
       "PCX file bad.pcx has fewer bytes per line than its width needs.\n"},
      {"bytes per line 0", [](Spec& s) { s.bytes_per_line = 0; },
       "PCX file bad.pcx has fewer bytes per line than its width needs.\n"},
      {"4 planes, bytes too few", [](Spec& s) { s.bits = 1, s.planes = 4, s.xmax = 16, s.bytes_per_line = 2; },
       "PCX file bad.pcx has fewer bytes per line than its width needs.\n"},
      {"over the pixel limit", [](Spec& s) { s.xmax = s.ymax = 65534, s.bytes_per_line = 65535; },
       "bad.pcx: a picture of 65535 x 65535 pixels is over the limit of 268435456 pixels.\n"
       "Use --max-pixels=N to allow a larger one.\n"},
      {"a run past the end", [](Spec& s) { s.body = {1, 2, 3, 4, 5, 6, 0xC3, 7}; },
       "PCX file bad.pcx has a run past the end of its image.\n"},
      {"one run past the end", [](Spec& s) { s.body = {0xC9, 7}; },
       "PCX file bad.pcx has a run past the end of its image.\n"},
      {"body cut short", [](Spec& s) { s.body.resize(5), s.trailer.clear(); },
       "PCX file bad.pcx ends inside its image data.\n"},
      {"a run without its value", [](Spec& s) { s.body = {1, 2, 3, 4, 0xC4}, s.trailer.clear(); },
       "PCX file bad.pcx ends inside its image data.\n"},
      {"no palette", [](Spec& s) { s.trailer.clear(); }, "PCX file bad.pcx ends before its 256-colour palette.\n"},
      {"palette cut short", [](Spec& s) { s.trailer.resize(500); },
       "PCX file bad.pcx ends before its 256-colour palette.\n"},
      {"palette without its mark", [](Spec& s) { s.trailer = Spec::trailer_of(11); },
       "PCX file bad.pcx ends before its 256-colour palette.\n"},
      {"no such file", nullptr, "could not open input file bad.pcx.\n", [] {}},
      {"a read fails", nullptr, "could not read PCX file bad.pcx.\n",
       [good] { write_bytes("bad.pcx", good), dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE); }},
      {"no memory", nullptr, "out of memory.\n", [good] { write_bytes("bad.pcx", good), dos_cap_blocks(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("bad.pcx");
    if (c.edit) {
      Spec spec;
      c.edit(spec);
      write_bytes("bad.pcx", spec.file());
    }
    if (c.arm) c.arm();
    auto loaded = load("bad.pcx");
    dos_reset_seam();
    EXPECT_EQ(loaded->result.message, c.message);
    EXPECT_EQ(loaded->image, nullptr);
    EXPECT_EQ(loaded->map, nullptr);
  }
  write_bytes("good.pcx", good);  // the table's base file is itself fine
  EXPECT_FALSE(failed(load("good.pcx")->result));
}

TEST(PcxSignature, FirstBytes) {
  const struct {
    Bytes start;
    bool pcx;
  } cases[] = {
      {{10, 5, 1, 8}, true},  {{10, 0, 1, 1}, true},  {{10, 3, 1, 2}, true}, {{10, 2, 1, 4}, true},
      {{10, 1, 1, 8}, false}, {{10, 6, 1, 8}, false}, {{10, 5, 0, 8}, false}, {{10, 5, 1, 3}, false},
      {{11, 5, 1, 8}, false}, {{10, 5, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pcx_signature(c.start.data(), c.start.size()), c.pcx) << to_hex(c.start);
}

}  // namespace
