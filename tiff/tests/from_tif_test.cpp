// The TIFF reader: our own TIFFs back to their indices and maps, files of
// Pillow, ImageMagick, netpbm and tiffcp to the pixels Pillow shows, pages,
// damaged and hostile files, memory, and the file as the program reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/support/codec_test_support.h"
#include "tests/support/external.h"
#include "tests/support/reader_support.h"
#include "tiff/tests/tiff_test_helpers.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_library.h"
#include "tools/fixtures.h"

namespace {

// Copies three bytes for each of the map's count entries, so maps of different lengths compare
// unequal as well: 16 colours give 48 bytes.
Bytes map_levels(const ColorMap* map) { return Bytes(map->entries, map->entries + 3 * map->count); }

// One byte an index whatever the image's depth and planes, so a 1-bit or 4-bit image compares
// directly with the one-byte values it was made from. The layout is lost on the way and has to be
// checked separately.
Bytes indices_of(const Image* image) {
  Bytes indices(size_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), indices.data() + size_t{y} * image->width);
  return indices;
}

// A round trip through write_tif_bytes and from_tif: the values given to the image, not the file's
// bytes, are what must come back.
TEST(FromTif, OurOwnTiffsComeBackToTheirIndicesAndMap) {
  // At 1 bit, 321 pixels fill 40 bytes and one bit of the next, so padding at a row's end is
  // exercised; 1 x 1 is the smallest picture, and 65535 the largest width a uint16_t holds.
  const struct { uint16_t width, height; } sizes[] = {{321, 7}, {1, 1}, {65535, 1}};
  for (unsigned bits : {1u, 2u, 4u, 8u}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << size.width << " x " << size.height);
      const uint32_t colours = 1u << bits;
      // The width and depth go into the second argument, so the cases don't share one pattern; the
      // values stay below colours and so fit the depth.
      const Bytes values = noise_pixels(uint32_t{size.width} * size.height, size.width + bits, colours);
      ImagePtr image = indexed_image(size.width, size.height, bits, values);
      Colours map(static_cast<uint16_t>(colours));
      Bytes file;
      ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &file)));
      ReadPicture back;
      read_picture(from_tif, file, named("in.tif"), &back);
      ASSERT_FALSE(failed(back.result)) << back.result.message;
      // Planes and depth are compared on their own because indices_of gives the same bytes for any
      // layout that holds the same indices.
      EXPECT_EQ(back.image->planes, image->planes);
      EXPECT_EQ(back.image->depth, image->depth);
      EXPECT_EQ(indices_of(back.image), values);
      EXPECT_EQ(map_levels(back.map), map.entries);
      ASSERT_TRUE(back.reported);
      EXPECT_EQ(back.report.frames, 1u);
      EXPECT_EQ(back.report.colors_found, 0u);  // a palette input
      EXPECT_FALSE(back.report.transparent);
    }
  }
}

// The layout asked for: indices that fit it stay; others are fitted as colours.
TEST(FromTif, ColorsChooseTheLayoutOfAPaletteTiff) {
  // The indices stay below 16 although the image has 8 bits and its map 256 entries: what decides
  // whether a smaller layout fits is the indices used, not the size of the map.
  const Bytes low = noise_pixels(40 * 9, 5, 16);
  ImagePtr image = indexed_image(40, 9, 8, low);
  Colours map(256);
  Bytes file;
  ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &file)));
  CodecOptions options = named("in.tif");
  options.colors = 16;
  ReadPicture sixteen;
  read_picture(from_tif, file, options, &sixteen);
  ASSERT_FALSE(failed(sixteen.result)) << sixteen.result.message;
  EXPECT_EQ(sixteen.bits(), 4u);
  EXPECT_EQ(indices_of(sixteen.image), low);
  // Sixteen indices cannot fit two colours, so this time the picture goes through the colour path.
  // There colors_found counts the 16 colours in use, not the map's 256 entries.
  options.colors = 2;
  ReadPicture two;
  read_picture(from_tif, file, options, &two);
  ASSERT_FALSE(failed(two.result)) << two.result.message;
  EXPECT_EQ(two.bits(), 1u);
  EXPECT_EQ(two.report.colors_found, 16u);
}

// ---- Files of other programs ----

// The sample pictures and a 12-colour one; then the TIFFs.
const char pillow_script[] = R"(
few = rgb.quantize(12)
rgb.save('rgb.png'); rgb.save('rgb.ppm'); rgba.save('rgba.png'); few.save('few.png'); few.convert('RGB').save('few.ppm')
rgb.save('pil_rgb.tif')
rgb.save('pil_lzw.tif', compression='tiff_lzw')
rgb.save('pil_deflate.tif', compression='tiff_adobe_deflate')
rgba.save('pil_rgba.tif')
rgb.quantize(100).save('pil_palette.tif')
rgb.convert('1').save('pil_bilevel.tif')
rgb.convert('L').save('pil_grey.tif')
rgb.convert('L').save('grey.png')
rgb.save('pil_pages.tif', save_all=True, append_images=[rgba, rgb.convert('L')])
)";

// A palette file's indices as Pillow reads them, as PGM.
const char indices_script[] = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
assert image.mode == 'P'
sys.stdout.buffer.write(b'P5\n%d %d\n255\n' % image.size + image.tobytes())
)";

class TifFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const std::string convert = imagemagick_convert;
    // The chain stops at the first program that fails, and its order matters: Pillow writes the
    // PNG and PPM files the later commands read, and nb_palette.tif must exist before tiffcp turns
    // it into tiles. The outcome is kept in made_, which the tests assert first, so a missing tool
    // is a failure and not a skip.
    made_ = run_program({pillow_python, "-c", pillow_samples_then(pillow_script)}).exit_code == 0 &&
            shell(convert + " rgb.png im_rgb.tif") && shell(convert + " rgb.png -type Palette im_palette.tif") &&
            shell(convert + " few.png im_palette4.tif") && shell(convert + " rgba.png im_rgba.tif") &&
            shell(convert + " grey.png -depth 16 im_grey16.tif") &&
            shell(convert + " -seed 1 -size 64x48 plasma: im_photo.tif") &&
            shell(netpbm("pnmtotiff") + " rgb.ppm > nb_palette.tif 2>/dev/null") &&
            shell(netpbm("pnmtotiff") + " -truecolor -lzw rgb.ppm > nb_rgb.tif 2>/dev/null") &&
            shell(netpbm("pnmtotiff") + " -indexbits=4 few.ppm > nb_palette4.tif 2>/dev/null") &&
            shell("tiffcp -t pil_rgb.tif tc_tiled.tif") && shell("tiffcp -B -c zip pil_rgb.tif tc_msb.tif") &&
            shell("tiffcp -t nb_palette.tif tc_tiled_palette.tif") &&
            shell("tiffcp pil_rgb.tif pil_rgba.tif tc_pages.tif");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // Static because googletest builds a new fixture object for each test, while the directory has
  // to outlast them all.
  static ScratchDir* scratch_;
  static bool made_;
};
ScratchDir* TifFiles::scratch_ = nullptr;
bool TifFiles::made_ = false;

// Compares colours, not indices, since a reader may number its colours differently from Pillow;
// palette files get a second check on the indices themselves.
TEST_F(TifFiles, EveryKindShowsThePixelsPillowShows) {
  ASSERT_TRUE(made_);
  // Rows are filled by position: frame stands before bits, so it is written out even when 0, while
  // the members after bits may be left off.
  struct Case {
    const char* file;
    uint32_t frame = 0;
    unsigned bits;             // the layout it comes in
    bool indices = false;      // a palette file: its own indices
    int tolerance = 0;         // half-transparent pixels: Pillow puts them on white with its own rounding
    const char* reference = nullptr;  // another file Pillow shows alike, where Pillow reads this one otherwise
  };
  // The depth expected follows the source: the 12-colour picture needs 4 bits and the two-level
  // one 1. Frames 1 and 2 of pil_pages.tif are the RGBA and the grey picture appended to the first
  // page.
  const Case cases[] = {
      {"pil_rgb.tif", 0, 8},
      {"pil_lzw.tif", 0, 8},
      {"pil_deflate.tif", 0, 8},
      {"pil_rgba.tif", 0, 8, false, 4},
      {"pil_palette.tif", 0, 8, true},
      {"pil_bilevel.tif", 0, 1},
      {"pil_grey.tif", 0, 8},
      {"pil_pages.tif", 1, 8, false, 4},
      {"pil_pages.tif", 2, 8},
      {"im_rgb.tif", 0, 8},
      {"im_palette.tif", 0, 8, true},
      {"im_palette4.tif", 0, 4, true},
      {"im_rgba.tif", 0, 8, false, 4},
      {"im_grey16.tif", 0, 8, false, 0, "pil_grey.tif"},
      {"nb_palette.tif", 0, 8, true},
      {"nb_rgb.tif", 0, 8},
      {"nb_palette4.tif", 0, 4, true},
      {"tc_tiled.tif", 0, 8},
      {"tc_msb.tif", 0, 8},
      {"tc_tiled_palette.tif", 0, 8},  // tiles: its colours, counted afresh
      {"tc_pages.tif", 1, 8, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " frame " << c.frame);
    const Bytes bytes = read_bytes(c.file);
    // is_tif gets a pointer without a length, so the file must be known to have bytes enough
    // before it is called.
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_TRUE(is_tif(bytes.data()));
    CodecOptions options = named(c.file);
    options.frame = c.frame;
    ReadPicture ours;
    read_picture(from_tif, bytes, options, &ours);
    ASSERT_FALSE(failed(ours.result)) << ours.result.message;
    EXPECT_EQ(ours.bits(), c.bits);
    EXPECT_EQ(ours.report.frame, c.frame);
    // The count is told from the name: pil_pages.tif starts with p and has 3 pages, tc_pages.tif
    // was joined from 2 files, and the rest have one.
    EXPECT_EQ(ours.report.frames, std::string(c.file).find("pages") != std::string::npos
                                      ? (c.file[0] == 'p' ? 3u : 2u)
                                      : 1u);
    const std::string reference = c.reference != nullptr ? c.reference : c.file;
    const Decoded pillow = decoded_by_pillow_on_white(reference, c.frame);
    ASSERT_TRUE(pillow.ok) << pillow.complaint;
    // The sizes are asserted, not just expected, because the loop below indexes Pillow's samples
    // by our width and height.
    ASSERT_EQ(pillow.picture.width, ours.width());
    ASSERT_EQ(pillow.picture.height, ours.height());
    int worst = 0;
    for (uint32_t y = 0; y < ours.height(); ++y) {
      for (uint32_t x = 0; x < ours.width(); ++x) {
        const uint32_t got = ours.color(x, y);
        // Three samples a pixel, rows without padding: in a picture 10 wide, pixel (2, 1) starts
        // at 3 * (1 * 10 + 2) = 36.
        const size_t at = 3 * (size_t{y} * ours.width() + x);
        // Pillow's samples are packed as red, green, blue from the high byte down, so 1, 2, 3
        // become 0x010203, and pass through as_stored before they are compared with our colour.
        const uint32_t want = as_stored(pillow.picture.samples[at] << 16 | pillow.picture.samples[at + 1] << 8 |
                                        pillow.picture.samples[at + 2]);
        // Blue, green and red in turn. The largest difference of any channel in the picture is
        // kept, so one bad pixel is enough to fail and is not averaged away.
        for (int shift = 0; shift <= 16; shift += 8)
          worst = std::max(worst, std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)));
      }
    }
    EXPECT_LE(worst, c.tolerance);
    // The tolerance doubles as the mark of a file with transparency: the rows that allow 4 are
    // those made from the RGBA picture.
    EXPECT_EQ(ours.report.transparent, c.tolerance > 0);
    if (c.indices) {
      const Outcome indices = run_program({pillow_python, "-c", indices_script, c.file});
      ASSERT_EQ(indices.exit_code, 0) << indices.err;
      const std::string& text = indices.out;
      // The PGM header's length varies with the digits of the size, so the indices are taken from
      // the end: the last width * height bytes, one an index.
      EXPECT_EQ(Bytes(text.end() - static_cast<long>(ours.width() * ours.height()), text.end()),
                indices_of(ours.image));
      EXPECT_EQ(ours.report.colors_found, 0u);
    }
  }
}

// With 0 no layout is asked for and the picture comes in 8 bits; with 16 it has to come in 4.
TEST_F(TifFiles, APhotographIsReducedToTheLayoutAsked) {
  ASSERT_TRUE(made_);
  const Bytes photo = read_bytes("im_photo.tif");
  for (uint16_t colours : {uint16_t{0}, uint16_t{16}}) {
    SCOPED_TRACE(colours);
    CodecOptions options = named("photo.tif");
    options.colors = colours;
    ReadPicture read;
    read_picture(from_tif, photo, options, &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), colours == 16 ? 4u : 8u);
    // Makes sure the picture really has more colours than any layout here holds, so that a
    // reduction must take place.
    EXPECT_GT(read.report.colors_found, 256u);
    EXPECT_EQ(read.report.colors_reduced, read.map->count);
    // A bound and not an equality: the reduction may end with fewer colours than the layout has
    // room for.
    EXPECT_LE(read.map->count, colours == 16 ? 16u : 256u);
  }
}

// A 3-page file of ours (tiffcp), each page a layout of its own.
TEST_F(TifFiles, PagesAreFramesAndAFrameNotThereIsRefused) {
  ASSERT_TRUE(made_);
  std::vector<Bytes> pages;
  std::string command = "tiffcp";
  // This order is the order of the pages in the joined file; the bits array below and the pages
  // vector must keep to it.
  for (unsigned bits : {8u, 1u, 4u}) {
    ImagePtr image = indexed_image(30, 20, bits, noise_pixels(600, bits, 1u << bits));
    Colours map(static_cast<uint16_t>(1u << bits));
    const std::string name = "page" + std::to_string(bits) + ".tif";
    Bytes page;
    ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &page)));
    write_bytes(name, page);
    command += " " + name;
    pages.push_back(indices_of(image.get()));
  }
  ASSERT_TRUE(shell(command + " pages.tif"));
  const Bytes file = read_bytes("pages.tif");
  const unsigned bits[] = {8, 1, 4};
  for (uint32_t frame = 0; frame < 3; ++frame) {
    CodecOptions options = named("pages.tif");
    options.frame = frame;
    ReadPicture read;
    read_picture(from_tif, file, options, &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), bits[frame]);
    EXPECT_EQ(indices_of(read.image), pages[frame]);
    EXPECT_EQ(read.report.frames, 3u);
    EXPECT_EQ(read.report.frame, frame);
  }
  // Frames count from 0, so 3 is the first one past a file of three pages. The file itself is
  // sound, hence the status for a bad argument and not for a bad format.
  CodecOptions past = named("pages.tif");
  past.frame = 3;
  ReadPicture none;
  read_picture(from_tif, file, past, &none);
  EXPECT_EQ(none.result.status, Status::argument);
  EXPECT_EQ(none.result.message, "pages.tif has frames 0 to 2; there is no frame 3.\n");
  EXPECT_EQ(none.image, nullptr);
  // A file of one page gets a message of its own. The options are reused, so the message says
  // pages.tif although the bytes are those of page8.tif.
  ReadPicture still;
  read_picture(from_tif, read_bytes("page8.tif"), past, &still);
  EXPECT_EQ(still.result.message, "pages.tif is a still picture; there is no frame 3.\n");
}

// ---- Damaged and hostile files ----

void expect_refused(const Bytes& file, Status status, const std::string& message,
                    const CodecOptions& options = named("bad.tif")) {
  ReadPicture read;
  read_picture(from_tif, file, options, &read);
  EXPECT_EQ(read.result.message, message);
  EXPECT_EQ(read.result.status, status);
  // A refusal must hand out nothing: no image or map for the caller to free, and no report.
  EXPECT_EQ(read.image, nullptr);
  EXPECT_EQ(read.map, nullptr);
  EXPECT_FALSE(read.reported);
}

// Works on its own copy, so the caller's list is unchanged. A tag already there is replaced in its
// place; a new one goes to the end.
std::vector<TiffTag> with(std::vector<TiffTag> tags, const TiffTag& added) {
  for (TiffTag& t : tags) {
    if (t.tag == added.tag) {
      t = added;
      return tags;
    }
  }
  tags.push_back(added);
  return tags;
}

std::vector<TiffTag> without(std::vector<TiffTag> tags, uint16_t tag) {
  std::erase_if(tags, [tag](const TiffTag& t) { return t.tag == tag; });
  return tags;
}

// 8 bits, one sample a pixel and photometric 1, which in TIFF means that 0 is black. A row
// therefore takes width bytes.
std::vector<TiffTag> grey(uint32_t width, uint32_t height) { return strip_tags(width, height, 8, 1, 1); }

TEST(FromTif, DamagedAndHostileFilesAreRefused) {
  ImagePtr image = indexed_image(200, 60, 8, noise_pixels(12000, 3, 256));
  Colours map(256);
  Bytes ours;
  ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &ours)));
  // Just the 4 x 3 bytes of the smallest sound case; the 4 x 4 case needs 16 and so finds its
  // strip short.
  const Bytes strip(12, 7);
  const std::string refused = "could not read TIFF file bad.tif.\n";
  const std::string kind = "bad.tif is a kind of TIFF file this program does not read.\n";
  // Tags 258, 262 and 320 are the bits a sample, the photometric (3 is a palette) and the colour
  // map, which needs 2^16 entries for each of three channels. The tags agree with each other, so
  // the refusal is for the kind of file and not for damage.
  const std::vector<TiffTag> sixteen_bit_palette =
      with(with(with(grey(2, 3), {258, 3, {16}}), {262, 3, {3}}), {320, 3, std::vector<uint32_t>(3 * 65536, 0)});
  struct Damage {
    std::string name;
    Bytes file;
    Status status;
    std::string message;
  };
  // The plain 4 x 3 file has to succeed: it shows that the cases built from it are refused for the
  // one thing changed in them.
  std::vector<Damage> cases = {
      {"empty", {}, Status::format, refused},
      {"a header alone", Bytes(ours.begin(), ours.begin() + 8), Status::format, refused},
      {"not a TIFF", hex_bytes("49 49 2B 01 08 00 00 00"), Status::format, refused},
      {"grey 4 x 3", tiff_file(grey(4, 3), strip), Status::ok, ""},
      {"the strip cut short", tiff_file(grey(4, 4), strip), Status::format, refused},
      {"a strip past the end", tiff_file(with(grey(4, 3), {273, 4, {100000}}), strip), Status::format, refused},
      {"no width", tiff_file(without(grey(4, 3), 256), strip), Status::format, refused},
      {"width 0", tiff_file(grey(0, 3), strip), Status::format, refused},
      {"65536 wide", tiff_file(grey(65536, 1), strip), Status::unsupported,
       "bad.tif is larger than 65535 x 65535 pixels, the largest picture a picture file holds.\n"},
      {"a scheme libtiff lacks", tiff_file(with(grey(4, 3), {259, 3, {34712}}), strip), Status::unsupported, kind},
      {"16-bit palette", tiff_file(sixteen_bit_palette, strip), Status::unsupported, kind},
  };
  // Cut near the start, in the middle and 20 bytes before the end: wherever the file stops early,
  // the answer is the same failure and never part of a picture.
  for (size_t cut : {size_t{100}, ours.size() / 2, ours.size() - 20})
    cases.push_back({"ours cut at " + std::to_string(cut), Bytes(ours.begin(), ours.begin() + static_cast<long>(cut)),
                     Status::format, refused});
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == Status::ok) {
      ReadPicture read;
      read_picture(from_tif, c.file, named("bad.tif"), &read);
      EXPECT_FALSE(failed(read.result)) << read.result.message;
      continue;
    }
    expect_refused(c.file, c.status, c.message);
  }
}

TEST(FromTif, OverThePixelLimitNoPixelMemoryIsTaken) {
  TestMemory memory;
  CodecOptions options = named("big.tif", &memory.memory);
  options.max_pixels = 1000;
  // 40 x 30 is 1200 pixels, over the limit of 1000, while the strip holds all its 1200 bytes, so
  // nothing but the limit can refuse it.
  expect_refused(tiff_file(grey(40, 30), Bytes(1200, 9)), Status::limit,
                 "big.tif: a picture of 40 x 30 pixels is over the limit of 1000 pixels.\n"
                 "Use --max-pixels=N to allow a larger one.\n",
                 options);
  // The limit has to be checked before the first request to options.memory, or a small file could
  // claim a huge picture and have its memory taken.
  EXPECT_EQ(memory.requests, 0u);
}

TEST(FromTif, EveryRefusedAllocationIsAMemoryFailure) {
  ImagePtr image = indexed_image(50, 20, 4, noise_pixels(1000, 4, 16));
  Colours map(16);
  Bytes palette;
  ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &palette)));
  Bytes rgb(3 * 60 * 20);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 % 256);  // past 256 colours
  // One file for each way through the reader: indices kept as they are, and RGB samples whose
  // colours must be counted.
  const struct { const char* name; Bytes file; } cases[] = {
      {"palette", palette},
      {"colours", tiff_file(strip_tags(60, 20, 8, 3, 2), rgb)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string finding;
    // At least two refusals are required, so the test cannot pass by never having refused an
    // allocation.
    EXPECT_GE(refusals_fail_cleanly(from_tif, c.file, &finding), 2);
    EXPECT_EQ(finding, "");
  }
}

TEST(FromTif, WithoutTheLibraryNothingIsRead) {
#ifdef VMCONVRT_LINK_FORMATS
  GTEST_SKIP() << "the library is linked in";
#endif
  // A sound file, the same as the one accepted among the damaged ones, so that the failure can
  // come only from the library.
  const Bytes file = tiff_file(grey(4, 3), Bytes(12, 7));
  library_use_name(&tiff_library, "libvmconvrt-absent.so.0");
  ReadPicture read;
  read_picture(from_tif, file, named("in.tif"), &read);
  // The real name goes back before the checks, so that later tests in this process find the
  // library whatever the checks say.
  library_use_name(&tiff_library, TIFF_LIBRARY_SONAME);
  EXPECT_EQ(read.result.status, Status::library);
  // Only the start of the message is compared; what follows is the system loader's own text, which
  // differs between systems.
  EXPECT_EQ(read.result.message.rfind("could not load the TIFF library: libvmconvrt-absent.so.0: ", 0), 0u)
      << read.result.message;
  EXPECT_EQ(read.image, nullptr);
}

// ---- As the program reads files ----

class FromTifProgram : public testing::Test {
 protected:
  // Made anew for each test, unlike the shared directory of TifFiles. The guard is declared after
  // it and so is destroyed first.
  ScratchDir scratch;
  SeamGuard seam;
};

TEST_F(FromTifProgram, TheFileAsAStreamAndEveryWayItFails) {
  ImagePtr image = indexed_image(3000, 40, 8, noise_pixels(120000, 6, 256));  // past one stream buffer
  Colours map(256);
  Bytes file;
  ASSERT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &map.map, &file)));
  write_bytes("in.tif", file);
  // Each arm sets up one failure just before the read. An unknown length must not stop the reader,
  // while a failed read or seek is reported as an input error and not as a damaged file.
  const struct {
    const char* name;
    void (*arm)();
    Status status;
    const char* message;
  } cases[] = {
      {"as it is", [] {}, Status::ok, ""},
      {"its length unknown", [] { dos_fail_call(DosService::stream_length, 2, DOS_GENERAL_FAILURE); }, Status::ok, ""},
      {"open", [] { dos_fail_call(DosService::stream_open, 1, DOS_FILE_NOT_FOUND); }, Status::io,
       "could not open input file in.tif.\n"},
      {"read", [] { dos_fail_call(DosService::read, 2, DOS_GENERAL_FAILURE); }, Status::io,
       "could not read TIFF file in.tif.\n"},
      {"seek", [] { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, Status::io,
       "could not read TIFF file in.tif.\n"},
      {"pixel memory", [] { dos_cap_blocks(0); }, Status::memory, "out of memory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever was armed before, so that one case's failure cannot reach into the next.
    dos_reset_seam();
    c.arm();
    Image* read = nullptr;
    ColorMap* colours = nullptr;
    Result result = program_read_tif("in.tif", &read, &colours);
    // Reset at once after the read, so that the checks and the freeing below run without the armed
    // failure.
    dos_reset_seam();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    if (c.status == Status::ok) {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(indices_of(read), indices_of(image.get()));
      EXPECT_EQ(map_levels(colours), map.entries);
    } else {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(colours, nullptr);
    }
    // Freed with dos_memory, the memory the program's reader takes them from; after a failed case
    // both pointers are null here.
    image_destroy(dos_memory(), read);
    colormap_destroy(dos_memory(), colours);
  }
}

}  // namespace
