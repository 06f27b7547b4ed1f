// Reading PCX: our own writer's files and other programs' files back to the
// same pixels and colours, the palettes of every version, and every hostile
// file refused with its message; then the reader as the program runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "pcx/tests/pcx_test_helpers.h"
#include "tests/support/external.h"

namespace {

// What the reader gave back; both go when the record does.
struct Loaded {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // The destructor gives both objects back through this memory, so it must be the one the reader
  // took them from; load sets it before it calls from_pcx.
  const Memory* memory = system_memory();
  ~Loaded() {
    image_destroy(memory, image);
    colormap_destroy(memory, map);
  }
};

// Runs from_pcx over bytes in memory and returns its result with whatever it put in the two slots.
// A caller that leaves the name at its default gets "in.pcx", which the expected messages spell
// out.
std::unique_ptr<Loaded> load(const Bytes& file, CodecOptions options = {}) {
  auto loaded = std::make_unique<Loaded>();
  if (options.name == CodecOptions{}.name) options.name = "in.pcx";
  loaded->memory = options.memory;
  // The value 1 is no object, so a reader that returned early without clearing the slots would
  // fail the checks for null, and the destructor would be handed a bad pointer. from_pcx sets both
  // to null before anything else.
  loaded->image = reinterpret_cast<Image*>(1);  // slots the reader must fill or clear
  loaded->map = reinterpret_cast<ColorMap*>(1);
  ByteSource source = memory_source(file.data(), file.size());
  loaded->result = from_pcx(&source, options, &loaded->image, &loaded->map);
  return loaded;
}

// One byte a pixel, row after row with no padding, whatever planes and depth the image has, so
// pictures of different layouts can be compared as plain index lists.
std::vector<uint8_t> indices_of(const Image* image) {
  std::vector<uint8_t> values(uint32_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), &values[y * image->width]);
  return values;
}
Bytes entries(const ColorMap* map) { return Bytes(map->entries, map->entries + 3 * map->count); }

// The picture as 6-bit levels, 3 a pixel: what the image and its map show.
std::vector<unsigned> shown(const Loaded& loaded) {
  // Looks each index up in the map, so two pictures numbered differently but looking alike give
  // the same list. An index past the map's count shows as black instead of reading beyond the
  // entries.
  std::vector<unsigned> levels;
  for (uint8_t v : indices_of(loaded.image))
    for (int c = 0; c < 3; ++c) levels.push_back(v < loaded.map->count ? loaded.map->entries[3 * v + c] : 0);
  return levels;
}

// Another reader's picture at the map's precision.
Pnm as_6bit(Pnm picture) {
  // Samples of 16 bits drop to their high byte first, then the lowest two bits go: 65535 becomes
  // 255 and then 63, and an 8-bit 200 becomes 50. Any other maxval is taken as 8-bit levels.
  for (unsigned& s : picture.samples) s = (picture.maxval == 65535 ? s >> 8 : s) >> 2;
  return picture;
}

struct RoundTrip {
  const char* name;
  uint8_t planes, depth;
  uint16_t width, height;
};

// Writes the values under the map and reads the file back.
std::unique_ptr<Loaded> round_trip(const RoundTrip& l, const std::vector<uint8_t>& values, const ColorMap* map) {
  // The image must outlive the write, because image_rows is handed a bare pointer to it.
  ImagePtr image = make_image(l.planes, l.depth, l.width, l.height, values);
  const Written written = write_to_memory(image_rows(image.get()), map);
  // This is EXPECT and not ASSERT because ASSERT returns without a value, which a function
  // returning a pointer cannot do. A failed write therefore still goes on to load, and the
  // caller's own check stops there.
  EXPECT_FALSE(failed(written.result)) << written.result.message;
  return load(written.bytes);
}

TEST(FromPcx, OurOwnFilesComeBackWhole) {
  // A width of 321 fills no byte evenly in the bit layouts: 1 bit a pixel needs 41 bytes with 7
  // bits spare, 2 bits need 81 bytes with 6 spare. The 8-bit rows are longer than one run can
  // count, so a row of 321 equal bytes is stored as five runs of 63 and one of 6. The 1x1 pictures
  // are the shortest lines the encoder can get.
  const RoundTrip layouts[] = {
      {"8-bit", 1, 8, 321, 5}, {"4 planes", 4, 1, 321, 5}, {"1-bit", 1, 1, 321, 5},
      {"2-bit", 1, 2, 321, 5}, {"8-bit 1x1", 1, 8, 1, 1},  {"1-bit 1x1", 1, 1, 1, 1},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    // Each plane adds its depth to the index: 4 planes of 1 bit give 16 colours, one plane of 2
    // bits gives 4, and one of 8 bits gives 256.
    const uint32_t colors = 1u << (l.planes * l.depth);
    std::vector<uint8_t> values = noise_pixels(uint32_t{l.width} * l.height, l.width, colors);
    // Long runs, so that some cross from one plane or line to the next.
    for (size_t i = 0; i < values.size() / 2; ++i) values[i] = static_cast<uint8_t>(colors - 1);
    MapStore colours(static_cast<uint16_t>(colors));
    auto loaded = round_trip(l, values, &colours.map);
    ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
    // Planes and depth are checked as well as the indices, since indices_of hides the layout and
    // would match even if the picture came back in another one.
    EXPECT_EQ(loaded->image->planes, l.planes);
    EXPECT_EQ(loaded->image->depth, l.depth);
    EXPECT_EQ(indices_of(loaded->image), values);
    ASSERT_EQ(loaded->map->count, colors);
    // The writer shifts the 6-bit levels left by 2 and the reader takes them back to 6 bits, so
    // nothing may be lost: a level of 37 is stored as 148 and must come back as 37.
    EXPECT_EQ(entries(loaded->map), colours.entries);
  }
}

// A picture of one colour has a map of that colour alone: all black, or
// the two entries of a 1-bit map alike. It comes back in that colour.
TEST(FromPcx, OneColourPicturesKeepTheirColour) {
  // Nine pixels run one past a multiple of eight, so a 1-bit plane line takes 2 bytes and a 2-bit
  // line takes 3, both with unused bits at the end.
  const RoundTrip layouts[] = {{"1-bit", 1, 1, 9, 2}, {"2-bit", 1, 2, 9, 2}, {"4 planes", 4, 1, 9, 2}};
  for (const auto& l : layouts) {
    for (uint8_t level : {0, 40}) {
      SCOPED_TRACE(testing::Message() << l.name << ", level " << int{level});
      const uint16_t colors = static_cast<uint16_t>(1u << (l.planes * l.depth));
      MapStore colours(colors);
      // These are the palettes that takes_default_palette would replace in a file of version 2 or
      // 4. The writer marks its files as version 5, for which the header's bytes count as they
      // stand, so level 40 goes out as 160 and returns as 40. If the version check were dropped,
      // the black maps would turn into the EGA colours or into black and white.
      std::fill(colours.entries.begin(), colours.entries.end(), level);
      auto loaded = round_trip(l, std::vector<uint8_t>(uint32_t{l.width} * l.height, 1), &colours.map);
      ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
      EXPECT_EQ(entries(loaded->map), colours.entries);
    }
  }
}

// A PPM of `colors` colours of noise, made here.
void write_ppm(const std::string& path, uint16_t width, uint16_t height, uint32_t colors) {
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // The factor 97 is odd, so v * 97 modulo 256 differs for each v below 256 and two values never
  // share a red level. For v = 1 the triple is 97, 60, 145.
  for (uint8_t v : noise_pixels(uint32_t{width} * height, colors, colors))
    for (int c = 0; c < 3; ++c) text.push_back(static_cast<char>((v * 97 + c * 61) * (c + 1) % 256));
  write_bytes(path, Bytes(text.begin(), text.end()));
}

TEST(FromPcx, OtherProgramsFilesShowWhatTheirReadersShow) {
  ScratchDir scratch;
  // Python builds the whole dictionary first, so all three conversions run and the third argument
  // picks the one to save. With -c the arguments start at argv[1]: source, destination, mode.
  const char pillow_save[] =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "{'1': im.convert('1'), 'P': im.quantize(16), 'L': im.convert('L')}[sys.argv[3]].save(sys.argv[2])\n";
  const struct {
    const char* name;
    uint32_t colors;
    std::vector<std::string> writer;  // "in.ppm" in, "in.pcx" out
    // This is the layout in memory, not the one in the file. pcx_index_bits gives 4 for two, three
    // or four planes of 1 bit and also for one plane of 4 bits, so all of those come back as 4
    // planes of 1 bit.
    uint8_t planes, depth;            // the layout it becomes
    // Where this is empty, netpbm's pcxtoppm decodes the file instead.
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
      // Version 2 with entries 0 to 7 black and 8 to 15 white: read as black and white.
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
    // Both widths are odd, so lines end in spare bits or pad bytes that must not show up as
    // pixels. At width 13 the three rows have 39 pixels, so the 200-colour picture holds at most
    // 39 of its colours there.
    for (uint16_t width : {13, 321}) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
      write_ppm("in.ppm", width, 3, c.colors);
      Outcome written = run_program(c.writer);
      ASSERT_EQ(written.exit_code, 0) << written.err;
      // The same in.pcx goes to the other reader and to ours, so a mistake our writer and reader
      // might share cannot hide here.
      const Decoded theirs = c.reader ? c.reader() : decoded_by({netpbm("pcxtoppm"), "in.pcx"});
      ASSERT_TRUE(theirs.ok) << theirs.complaint;

      auto loaded = load(read_bytes("in.pcx"));
      ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
      EXPECT_EQ(loaded->image->planes, c.planes);
      EXPECT_EQ(loaded->image->depth, c.depth);
      EXPECT_EQ(loaded->image->width, theirs.picture.width);
      EXPECT_EQ(loaded->image->height, theirs.picture.height);
      // Colours are compared instead of indices, because the other reader returns only samples.
      // They are cut to 6 bits first, the precision our map keeps.
      EXPECT_EQ(first_difference(as_6bit(theirs.picture), shown(*loaded)), "");
    }
  }
}

// The layout asked for: indices that fit it stay; others are fitted as colours.
TEST(FromPcx, ColorsChooseTheLayoutOfAPalettePicture) {
  const RoundTrip eight = {"8-bit", 1, 8, 40, 9};
  // The file is an 8-bit one with a map of 256, but its indices stay below 16, so they fit the
  // 4-bit layout asked for below without being changed.
  const std::vector<uint8_t> low = noise_pixels(40 * 9, 5, 16);
  MapStore colours(256);
  ImagePtr image = make_image(eight.planes, eight.depth, eight.width, eight.height, low);
  const Written written = write_to_memory(image_rows(image.get()), &colours.map);
  ASSERT_FALSE(failed(written.result));
  CodecOptions options;
  // A value other than 0 sends from_pcx through to_layout_asked, which unpacks the image to one
  // byte a pixel and hands it to indexed_to_image. With 0 the image read from the file is passed
  // on as it is.
  options.colors = 16;
  auto sixteen = load(written.bytes, options);
  ASSERT_FALSE(failed(sixteen->result)) << sixteen->result.message;
  EXPECT_EQ(image_index_bits(sixteen->image), 4u);
  EXPECT_EQ(indices_of(sixteen->image), low);
  // The map is cut to the 16 entries the new layout can address, which are 48 levels, and those
  // keep their order.
  EXPECT_EQ(entries(sixteen->map), Bytes(colours.entries.begin(), colours.entries.begin() + 48));
  // The indices no longer fit in 1 bit, so the colours have to be fitted. Just the layout is
  // checked, because which two colours are chosen is indexed_to_image's business.
  options.colors = 2;
  auto two = load(written.bytes, options);
  ASSERT_FALSE(failed(two->result)) << two->result.message;
  EXPECT_EQ(image_index_bits(two->image), 1u);
  // No layout has 3 colours. from_pcx itself asks only whether the number is 0, so the refusal
  // comes back from indexed_to_image after the file has been read.
  options.colors = 3;
  EXPECT_EQ(load(written.bytes, options)->result.status, Status::argument);
}

// The sample pictures, and one of 12 colours.
const char pillow_pictures[] = R"(
rgb.save('rgb.png'); rgb.save('rgb.ppm'); rgba.save('rgba.png')
rgb.quantize(12).convert('RGB').save('few.png')
rgb.save('pil24.pcx')
)";

// The largest difference of a channel between the picture and another
// reader's at the map's precision.
int worst_difference(const Loaded& loaded, const Pnm& theirs) {
  const std::vector<unsigned> ours = shown(loaded);
  const Pnm want = as_6bit(theirs);
  // Two 6-bit levels differ by at most 63, so 256 is beyond any tolerance and pictures of
  // different sizes cannot pass.
  if (ours.size() != want.samples.size()) return 256;
  int worst = 0;
  // The levels are unsigned, so they become int before the subtraction; 3 minus 4 would otherwise
  // wrap to a huge number.
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(want.samples[i])));
  return worst;
}

TEST(FromPcx, FullColourFilesOfOtherProgramsShowTheirPixels) {
  ScratchDir scratch;
  ASSERT_EQ(run_program({pillow_python, "-c", pillow_samples_then(pillow_pictures)}).exit_code, 0);
  const std::string convert = imagemagick_convert;
  for (const std::string& command :
       {convert + " rgb.png im24.pcx", convert + " rgba.png im32.pcx", convert + " few.png -type TrueColor few.pcx",
        netpbm("ppmtopcx") + " -24bit rgb.ppm > nb24.pcx 2>/dev/null",
        convert + " -seed 1 -size 64x48 plasma: photo.pcx"})
    ASSERT_EQ(run_program({"/bin/sh", "-c", command}).exit_code, 0) << command;
  const struct {
    const char* file;
    const char* source;  // the picture it was made from
    uint8_t planes;      // in the file
    // A full-colour picture comes back in a layout that fits its number of colours: the 12 colours
    // of few.pcx need 4 bits, although the file stores 24 bits a pixel.
    unsigned bits;       // of the layout it comes in
    int tolerance;       // half-transparent pixels: Pillow's own rounding, one 6-bit level
  } cases[] = {
      {"im24.pcx", "rgb.png", 3, 8, 0}, {"pil24.pcx", "rgb.png", 3, 8, 0}, {"nb24.pcx", "rgb.png", 3, 8, 0},
      {"im32.pcx", "rgba.png", 4, 8, 1}, {"few.pcx", "few.png", 3, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = read_bytes(c.file);
    // This has to stop the test, because is_pcx takes a bare pointer to 16 bytes with no length
    // and the plane count is read at byte 65.
    ASSERT_GT(file.size(), 128u);
    EXPECT_TRUE(is_pcx(file.data()));
    EXPECT_EQ(file[PCX_AT_PLANES], c.planes);
    auto loaded = load(file);
    ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
    EXPECT_EQ(image_index_bits(loaded->image), c.bits);
    // The map has no alpha, so the reader's picture has its transparency put on white, and the
    // other decoder must do the same before the two can be compared.
    const Decoded theirs = decoded_by_pillow_on_white(c.source);
    ASSERT_TRUE(theirs.ok) << theirs.complaint;
    EXPECT_LE(worst_difference(*loaded, theirs.picture), c.tolerance);
  }
  // What became of the colours, and a layout asked for.
  DecodeReport report;
  CodecOptions options;
  options.user = &report;
  // The callback copies the report out through user, since the one it is given is a local of
  // from_pcx. It is called after a successful read and not after a failed one, so a failure would
  // leave the previous report in place.
  options.decoded = [](void* user, const DecodeReport& r) { *static_cast<DecodeReport*>(user) = r; };
  EXPECT_FALSE(failed(load(read_bytes("im32.pcx"), options)->result));
  EXPECT_TRUE(report.transparent);
  EXPECT_EQ(report.colors_reduced, 0u);  // put on white, still few enough
  options.colors = 16;
  auto photo = load(read_bytes("photo.pcx"), options);
  ASSERT_FALSE(failed(photo->result)) << photo->result.message;
  EXPECT_EQ(image_index_bits(photo->image), 4u);
  EXPECT_GT(report.colors_found, 256u);
  // The photo has more colours than any map can hold, so the report's reduced count must be the
  // size of the map that came back.
  EXPECT_EQ(report.colors_reduced, photo->map->count);
  // The callback replaces the whole report, so the true value left by im32.pcx must be gone after
  // the photo.
  EXPECT_FALSE(report.transparent);
}

// A small PCX file: header fields, then the body and the trailer as given.
struct Spec {
  uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
  // The window's ends are inclusive: 0 to 3 is 4 pixels and 0 to 1 is 2 rows. With one plane of 8
  // bits and 4 bytes a line the body is 8 bytes, and each default byte is below C0, so it is a
  // token by itself.
  uint16_t xmin = 0, ymin = 0, xmax = 3, ymax = 1, bytes_per_line = 4;
  Bytes palette16 = Bytes(48, 0);
  Bytes body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes trailer = trailer_of(12);

  static Bytes trailer_of(uint8_t mark) {
    Bytes trailer(769);
    trailer[0] = mark;
    // The bytes wrap every 64 steps, as 64 * 4 no longer fits in 8 bits. Byte 0 is the mark, so
    // level n of the palette is trailer byte n + 1.
    for (size_t i = 1; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(i * 4);
    return trailer;
  }
  // Fields go in at literal offsets instead of through pcx_header, so a file can carry values the
  // writer would not produce and the offsets in the header file are checked independently.
  Bytes file() const {
    Bytes out(128, 0);
    out[0] = 10, out[1] = version, out[2] = encoding, out[3] = bits, out[65] = planes;
    const uint16_t fields[] = {xmin, ymin, xmax, ymax};
    for (int i = 0; i < 4; ++i) put_le16(&out[4 + 2 * i], fields[i]);
    put_le16(&out[66], bytes_per_line);
    // The 48 bytes cover 16 to 63. A palette of 50 bytes or more would run over the plane count at
    // byte 65.
    std::copy(palette16.begin(), palette16.end(), out.begin() + 16);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

TEST(FromPcx, RunsCrossLinesAndPlanesAndPaddingIsDropped) {
  // 8 bits, 3 pixels and a pad byte a line: the run C3 09 covers a pad and
  // the next line's first two pixels.
  Spec bytes;
  bytes.xmax = 2;
  bytes.body = {1, 2, 3, 0xC3, 9, 6, 0};
  auto loaded = load(bytes.file());
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  EXPECT_EQ(indices_of(loaded->image), (std::vector<uint8_t>{1, 2, 3, 9, 9, 6}));
  EXPECT_EQ(loaded->map->entries[3], level_from_8bit(16));  // trailer byte 4

  // Four planes of 5 pixels in 2 bytes each, two lines: one run for everything.
  Spec planes;
  planes.bits = 1, planes.planes = 4, planes.xmax = 4, planes.bytes_per_line = 2;
  // Four planes of 2 bytes over two lines are 16 bytes, so this one run covers the body exactly.
  // Each plane gives a 1 bit for each pixel, which makes all ten indices 15.
  planes.body = {0xC0 + 16, 0xFF};
  planes.trailer.clear();
  for (size_t i = 0; i < 48; ++i) planes.palette16[i] = static_cast<uint8_t>(i * 5);
  loaded = load(planes.file());
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  EXPECT_EQ(indices_of(loaded->image), std::vector<uint8_t>(10, 15));
  // Level 45 is the red of entry 15, the last one, and its header byte is 45 * 5 = 225.
  EXPECT_EQ(loaded->map->entries[45], level_from_8bit(225));

  // Red, green and blue planes of 2 pixels and a pad byte, two lines: runs
  // go on from plane to plane and line to line; no trailer is read.
  Spec colours;
  colours.planes = 3, colours.xmax = 1, colours.bytes_per_line = 3;
  colours.body = {0xC4, 0xFC, 0xC5, 0x80, 4, 0xC8, 0x40};
  colours.trailer.clear();
  loaded = load(colours.file());
  ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
  // (FC FC 80) (FC 80 80) / (04 40 40) (40 40 40), numbered as they first appear.
  EXPECT_EQ(indices_of(loaded->image), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(entries(loaded->map), (Bytes{63, 63, 32, 63, 32, 32, 1, 16, 16, 16, 16, 16}));
  // Its colours are in the pixels, not in a palette.
  const Bytes file = colours.file();
  // pcx_facts reads the header from where its source stands, so it needs a fresh one starting at
  // byte 0.
  ByteSource source = memory_source(file.data(), file.size());
  Facts facts;
  ASSERT_FALSE(failed(pcx_facts(&source, CodecOptions{}, &facts)));
  ASSERT_NE(find_fact(facts, "palette"), nullptr);
  EXPECT_STREQ(find_fact(facts, "palette")->text, "none");
}

// The header's palette by version: 0 and 3 carry none, so the defaults
// stand in whatever the bytes; 5 says what it is, all black too; files of
// 2 and 4 that leave it unset (all black, or one 1-bit colour twice) mean
// the defaults.
TEST(FromPcx, HeaderPaletteByVersion) {
  Bytes some(48), alike(48, 0);
  for (size_t i = 0; i < 48; ++i) some[i] = static_cast<uint8_t>(4 * i + 4);
  for (size_t i = 0; i < 6; ++i) alike[i] = 0x80;  // entries 0 and 1 one grey
  // ega_palette already holds 6-bit levels and header_palette copies it unscaled, so it is not
  // passed through level_from_8bit as the file's bytes are.
  const Bytes ega(ega_palette, ega_palette + 48);
  const Bytes black_white = {0, 0, 0, 63, 63, 63};
  Bytes some_levels(48), alike_levels(48);
  for (size_t i = 0; i < 48; ++i) some_levels[i] = level_from_8bit(some[i]);
  for (size_t i = 0; i < 48; ++i) alike_levels[i] = level_from_8bit(alike[i]);
  const Bytes blank(48, 0);
  struct Case {
    uint8_t version;
    uint8_t planes;  // of 1 bit: 1 is a 1-bit file, 4 a 16-colour one
    // This is a reference, so the palettes above must live as long as the table does.
    const Bytes& palette;
    Bytes map;
  };
  // The same bytes mean different things by version. The two alike greys of 80 stay grey in
  // version 5 but become black and white in version 2. In version 4 the first two entries are 4,
  // 8, 12 and 16, 20, 24; they differ, so they are kept. A 1-bit map has two entries, hence the 6
  // levels.
  const Case cases[] = {
      {0, 4, some, ega},           {3, 4, some, ega},
      {0, 1, some, black_white},   {3, 1, alike, black_white},
      {5, 4, blank, blank},        {5, 4, some, some_levels},
      {5, 1, alike, Bytes(alike_levels.begin(), alike_levels.begin() + 6)},
      {2, 4, blank, ega},          {4, 4, blank, ega},
      {2, 4, some, some_levels},   {2, 1, alike, black_white},
      {4, 1, some, Bytes(some_levels.begin(), some_levels.begin() + 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int{c.version} << ", " << int{c.planes} << " planes");
    Spec spec;
    spec.version = c.version;
    spec.bits = 1, spec.planes = c.planes, spec.xmax = 7, spec.ymax = 0, spec.bytes_per_line = 1;
    // One byte a plane fills the single row of 8 pixels, and 0F is below C0, so it needs no count
    // byte. The pixels are not checked here.
    spec.body = Bytes(c.planes, 0x0F);
    spec.palette16 = c.palette;
    spec.trailer.clear();
    auto loaded = load(spec.file());
    ASSERT_FALSE(failed(loaded->result)) << loaded->result.message;
    EXPECT_EQ(entries(loaded->map), c.map);
  }
}

TEST(FromPcx, HostileFilesAreRefused) {
  using Edit = std::function<void(Spec&)>;
  // Each edit spoils the valid default file, and the order of the reader's checks decides which
  // message appears: 3 bits a pixel is refused by the signature before the planes are looked at.
  // The oversized picture gets enough bytes per line to pass read_layout and reach the pixel
  // limit. Cases that cut the body short also drop the trailer, or its bytes would be decoded as
  // image data.
  const struct {
    const char* name;
    Edit edit;
    Status status;
    const char* message;
  } cases[] = {
      {"header cut short", [](Spec& s) { s.body.clear(), s.trailer.clear(); }, Status::format,
       "could not read PCX file in.pcx.\n"},
      {"not run-length", [](Spec& s) { s.encoding = 0; }, Status::format, "unknown PCX format in file in.pcx.\n"},
      {"version 1", [](Spec& s) { s.version = 1; }, Status::format, "unknown PCX format in file in.pcx.\n"},
      {"3 bits a pixel", [](Spec& s) { s.bits = 3; }, Status::format, "unknown PCX format in file in.pcx.\n"},
      {"2 planes of 8 bits", [](Spec& s) { s.planes = 2; }, Status::unsupported,
       "PCX file in.pcx has 2 planes of 8 bits, which a picture file cannot hold.\n"},
      {"2 planes of 2 bits", [](Spec& s) { s.planes = 2, s.bits = 2; }, Status::unsupported,
       "PCX file in.pcx has 2 planes of 2 bits, which a picture file cannot hold.\n"},
      {"xmax < xmin", [](Spec& s) { s.xmin = 4; }, Status::format,
       "PCX file in.pcx has a window that ends before it starts.\n"},
      {"ymax < ymin", [](Spec& s) { s.ymin = 2, s.ymax = 1; }, Status::format,
       "PCX file in.pcx has a window that ends before it starts.\n"},
      {"65536 wide", [](Spec& s) { s.xmax = 65535; }, Status::unsupported,
       "PCX file in.pcx is more than 65535 pixels wide or high.\n"},
      {"bytes per line too few", [](Spec& s) { s.bytes_per_line = 3; }, Status::format,
       "PCX file in.pcx has fewer bytes per line than its width needs.\n"},
      {"bytes per line 0", [](Spec& s) { s.bytes_per_line = 0; }, Status::format,
       "PCX file in.pcx has fewer bytes per line than its width needs.\n"},
      {"4 planes, bytes too few", [](Spec& s) { s.bits = 1, s.planes = 4, s.xmax = 16, s.bytes_per_line = 2; },
       Status::format, "PCX file in.pcx has fewer bytes per line than its width needs.\n"},
      {"over the pixel limit", [](Spec& s) { s.xmax = s.ymax = 65534, s.bytes_per_line = 65535; }, Status::limit,
       "in.pcx: a picture of 65535 x 65535 pixels is over the limit of 268435456 pixels.\n"
       "Use --max-pixels=N to allow a larger one.\n"},
      {"a run past the end", [](Spec& s) { s.body = {1, 2, 3, 4, 5, 6, 0xC3, 7}; }, Status::format,
       "PCX file in.pcx has a run past the end of its image.\n"},
      {"one run past the end", [](Spec& s) { s.body = {0xC9, 7}; }, Status::format,
       "PCX file in.pcx has a run past the end of its image.\n"},
      {"body cut short", [](Spec& s) { s.body.resize(5), s.trailer.clear(); }, Status::format,
       "PCX file in.pcx ends inside its image data.\n"},
      {"a run without its value", [](Spec& s) { s.body = {1, 2, 3, 4, 0xC4}, s.trailer.clear(); }, Status::format,
       "PCX file in.pcx ends inside its image data.\n"},
      {"no palette", [](Spec& s) { s.trailer.clear(); }, Status::format,
       "PCX file in.pcx ends before its 256-colour palette.\n"},
      {"palette cut short", [](Spec& s) { s.trailer.resize(500); }, Status::format,
       "PCX file in.pcx ends before its 256-colour palette.\n"},
      {"palette without its mark", [](Spec& s) { s.trailer = Spec::trailer_of(11); }, Status::format,
       "PCX file in.pcx ends before its 256-colour palette.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec;
    c.edit(spec);
    Bytes file = spec.file();
    // An empty body stands for a cut header here: 100 bytes are fewer than the 128 the reader asks
    // for first.
    if (spec.body.empty()) file.resize(100);
    auto loaded = load(file);
    EXPECT_EQ(loaded->result.status, c.status);
    EXPECT_EQ(loaded->result.message, c.message);
    // load put 1 in both slots, so null here shows that from_pcx cleared them and left nothing
    // half read behind.
    EXPECT_EQ(loaded->image, nullptr);
    EXPECT_EQ(loaded->map, nullptr);
  }
  EXPECT_FALSE(failed(load(Spec().file())->result));  // the table's base file is itself fine
}

// A source that fails is no file that ends: the status says which.
TEST(FromPcx, AFailingSourceIsAnIoFailure) {
  const Bytes file = Spec().file();
  // The lengths stop the read in three places. 100 is inside the header, 130 is two bytes into the
  // body, and 140 is past the 8-byte body, which ends at 136, and four bytes into the trailer.
  const struct { size_t keep; const char* message; } cases[] = {
      {100, "could not read PCX file in.pcx.\n"},
      {130, "PCX file in.pcx ends inside its image data.\n"},
      {140, "PCX file in.pcx ends before its 256-colour palette.\n"},
  };
  // Each call that asks for more data sets failed before it returns nothing. cut_short looks at
  // that flag, so the messages are those of a file that ends early but the status is io instead of
  // format.
  static constexpr SourceCalls refusing = {
      [](ByteSource* source) { source->failed = true; return false; },
      [](ByteSource* source, uint8_t*, size_t) -> size_t { source->failed = true; return 0; },
      [](ByteSource* source, uint64_t) { source->failed = true; return false; },
      [](const ByteSource*) -> uint64_t { return 0; },
  };
  for (const auto& c : cases) {
    ByteSource source = memory_source(file.data(), c.keep);
    source.calls = &refusing;
    Loaded loaded;
    CodecOptions options;
    options.name = "in.pcx";
    loaded.result = from_pcx(&source, options, &loaded.image, &loaded.map);
    EXPECT_EQ(loaded.result.status, Status::io) << c.message;
    EXPECT_EQ(loaded.result.message, c.message);
    EXPECT_EQ(loaded.image, nullptr);
  }
}

TEST(FromPcx, ProgressBeforeEachRowAndCancelled) {
  Spec spec;
  spec.ymax = 2;
  spec.body = Bytes(12, 5);
  using Calls = decltype(Progress::calls);
  Progress progress;
  EXPECT_FALSE(failed(load(spec.file(), progress.options())->result));
  // There is one call a row, with the row's number and the height, made after the line is decoded
  // and before its pixels are stored.
  EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}, {2, 3}}));
  SystemCountingMemory counting;
  // With 1 here the call for row 1 cancels the read, so row 2 is not reported.
  progress = Progress{{}, 1};
  {
    auto loaded = load(spec.file(), progress.options(&counting.memory));
    EXPECT_EQ(loaded->result.status, Status::cancelled);
    EXPECT_EQ(loaded->image, nullptr);
    EXPECT_EQ(loaded->map, nullptr);
  }
  EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}}));
  // The cancel comes after the line, the indices, the image and the map have been taken. from_pcx
  // gives all of them back on its common way out, and the block above ends first so that Loaded is
  // gone too.
  EXPECT_EQ(counting.outstanding, 0);
}

// Each allocation refused in turn: a memory failure with nothing held,
// until the read needs no more.
TEST(FromPcx, EveryAllocationRefusedInTurn) {
  Spec planes;
  planes.bits = 1, planes.planes = 4, planes.xmax = 4, planes.bytes_per_line = 2;
  planes.body = {0xC0 + 16, 0xFF};
  planes.trailer.clear();
  Spec colours;
  colours.planes = 3, colours.bytes_per_line = 4, colours.body = {0xC0 + 24, 0x55};
  colours.trailer.clear();
  // The four cases take different paths to memory: an 8-bit image, a 4-plane image, a full-colour
  // picture, and an 8-bit image converted to a layout asked for, which needs a further block for
  // its indices.
  const struct { Bytes file; uint16_t colors; } cases[] = {
      {Spec().file(), 0}, {planes.file(), 0}, {colours.file(), 0}, {Spec().file(), 16}};
  for (const auto& [file, colors] : cases) {
    bool done = false;
    // The limit of 20 keeps the loop finite if a refusal should go unnoticed.
    for (uint32_t nth = 1; !done && nth < 20; ++nth) {
      SCOPED_TRACE(nth);
      SystemCountingMemory counting;
      counting.refuse_at = nth;
      CodecOptions options;
      options.memory = &counting.memory;
      options.colors = colors;
      {
        auto loaded = load(file, options);
        // Fewer takes than nth means the refusal was not reached, so this read ran to its end and
        // must have succeeded.
        done = counting.takes < nth;
        EXPECT_EQ(loaded->result.status, done ? Status::ok : Status::memory);
        if (!done) {
          EXPECT_EQ(loaded->result.message, "out of memory.\n");
        }
      }
      EXPECT_EQ(counting.outstanding, 0);
    }
    // Without this check, a read that still failed at the last round would go unnoticed.
    EXPECT_TRUE(done);
  }
}

// ---- As the program reads it ----

class FromPcxFile : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// The file read as a run reads a PCX file: a quiet stream, the program's options.
struct FileRead {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // Objects go back through dos_memory, so the program's options must have taken them from there.
  ~FileRead() {
    image_destroy(dos_memory(), image);
    colormap_destroy(dos_memory(), map);
  }
};
// Unlike in load, the slots start as null, because from_pcx does not run and cannot clear them if
// the file fails to open.
std::unique_ptr<FileRead> read_as_program(const char* path) {
  auto r = std::make_unique<FileRead>();
  r->result = read_file(path, FileAccess::stream, "could not open input file %s.\n", from_pcx, program_options(path),
                        &r->image, &r->map);
  return r;
}

TEST_F(FromPcxFile, WaysOut) {
  const Bytes good = Spec().file();
  const struct {
    const char* name;
    std::function<void()> arm;
    Status status;
    const char* message;
  } cases[] = {
      {"no such file", [] { std::remove("in.pcx"); }, Status::io, "could not open input file in.pcx.\n"},
      {"a read fails", [] { dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE); }, Status::io,
       "could not read PCX file in.pcx.\n"},
      {"no memory", [] { dos_cap_blocks(0); }, Status::memory, "out of memory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written anew before each fault is armed: the first case deletes it, and an armed
    // fault could otherwise strike this write instead of the read.
    write_bytes("in.pcx", good);
    c.arm();
    auto r = read_as_program("in.pcx");
    // The faults are lifted before the checks, so a failed check cannot carry them into the next
    // round.
    dos_reset_seam();
    EXPECT_EQ(r->result.status, c.status);
    EXPECT_EQ(r->result.message, c.message);
    EXPECT_EQ(r->image, nullptr);
    EXPECT_EQ(r->map, nullptr);
  }
  testing::internal::CaptureStdout();
  // The last case left in.pcx in place and its fault is lifted, so this read goes through. Its two
  // rows give the two progress lines, 50% for row 0 and 100% for row 1.
  auto r = read_as_program("in.pcx");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converting: 50%\rconverting: 100%\r");
  EXPECT_FALSE(failed(r->result)) << r->result.message;
}

}  // namespace
