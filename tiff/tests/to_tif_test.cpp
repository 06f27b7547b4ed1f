// Whole TIFF files from every layout, read back by other programs' readers
// and by libtiff, and every way a write can fail.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>

#include "dos/dos.h"
#include "tests/support/external.h"
#include "tests/support/test_support.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_library.h"
#include "tools/fixtures.h"

namespace {

using ImagePtr = std::unique_ptr<Image, void (*)(Image*)>;

class ToTif : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// An image of the layout for `bits`, row-major values in it.
ImagePtr indexed_image(uint16_t width, uint16_t height, unsigned bits, const std::vector<uint8_t>& values) {
  ImagePtr image(image_new_indexed(width, height, bits), image_destroy);
  for (uint32_t y = 0; y < height && image != nullptr && !values.empty(); ++y)
    image_set_index_row(image.get(), static_cast<uint16_t>(y), values.data() + size_t{y} * width);
  return image;
}

// count entries of distinct colours, with the extreme levels 0 and 63 among them.
struct Colours {
  std::vector<uint8_t> entries;
  ColorMap map;
  explicit Colours(uint16_t count) : entries(3u * count), map{0, count, nullptr} {
    for (uint32_t i = 0; i < count; ++i) {
      entries[3 * i] = static_cast<uint8_t>(63 - i % 64);
      entries[3 * i + 1] = static_cast<uint8_t>(i * 29 % 64);
      entries[3 * i + 2] = static_cast<uint8_t>(i / 4);
    }
    map.entries = entries.data();
  }
};

// What a reader at maxval should show: each index's map entry by the 16-bit rule.
std::vector<unsigned> expected(const std::vector<uint8_t>& values, const Colours& colours, unsigned maxval) {
  std::vector<unsigned> samples;
  for (uint8_t v : values)
    for (int c = 0; c < 3; ++c) {
      const unsigned level = level_to_16bit(colours.entries[3 * v + c]);
      samples.push_back(maxval == 65535 ? level : level >> 8);
    }
  return samples;
}

TEST_F(ToTif, EveryLayoutReadsBackInEveryReader) {
  const struct {
    const char* name;
    unsigned bits;
    uint16_t width, height;
  } cases[] = {
      {"8-bit", 8, 321, 7},       {"8-bit 1x1", 8, 1, 1},       {"8-bit wide", 8, 65535, 1},
      {"4 planes", 4, 321, 7},    {"4 planes 1x1", 4, 1, 1},    {"4 planes wide", 4, 65535, 1},
      {"1-bit", 1, 321, 7},       {"1-bit 1x1", 1, 1, 1},       {"1-bit wide", 1, 65535, 1},
      {"2-bit", 2, 321, 7},       {"2-bit 1x1", 2, 1, 1},       {"2-bit wide", 2, 65535, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t colors = 1u << c.bits;
    std::vector<uint8_t> values = noise_pixels(uint32_t{c.width} * c.height, c.width + c.bits, colors);
    // A stretch of one colour, so that both kinds of packet appear.
    for (size_t i = 0; i < values.size() / 3; ++i) values[i] = static_cast<uint8_t>(colors - 1);
    values.back() = 0;
    ImagePtr image = indexed_image(c.width, c.height, c.bits, values);
    ASSERT_NE(image, nullptr);
    Colours colours(static_cast<uint16_t>(colors));
    const std::string path = std::string("out-") + std::to_string(c.bits) + ".tif";
    Result result = to_tif(image.get(), &colours.map, path.c_str());
    ASSERT_FALSE(failed(result)) << result.message;

    const struct {
      const char* reader;
      Decoded decoded;
    } readers[] = {
        {"Pillow", decoded_by_pillow(path)},
        {"ImageMagick", decoded_by_imagemagick(path)},
        {"tifftopnm", decoded_by({netpbm("tifftopnm"), "-quiet", path})},
    };
    for (const auto& r : readers) {
      SCOPED_TRACE(r.reader);
      ASSERT_TRUE(r.decoded.ok) << r.decoded.complaint;
      EXPECT_EQ(r.decoded.picture.width, c.width);
      EXPECT_EQ(r.decoded.picture.height, c.height);
      EXPECT_EQ(first_difference(r.decoded.picture, expected(values, colours, r.decoded.picture.maxval)), "");
    }
  }
}

TEST_F(ToTif, TagsStripsAndAShortMap) {
  const uint16_t width = 1000, height = 300;
  ImagePtr image = indexed_image(width, height, 8, noise_pixels(width * height, 1, 256));
  Colours colours(3);  // the other 253 entries are black
  ASSERT_FALSE(failed(to_tif(image.get(), &colours.map, "out.tif")));

  TIFF* tiff = TIFFOpen("out.tif", "r");
  ASSERT_NE(tiff, nullptr);
  uint16_t compression = 0, photometric = 0, bits = 0, *red = nullptr, *green = nullptr, *blue = nullptr;
  uint32_t rows_per_strip = 0;
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
  EXPECT_EQ(compression, COMPRESSION_PACKBITS);
  EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(rows_per_strip, 65u);  // 64 KiB of rows
  EXPECT_EQ(TIFFNumberOfStrips(tiff), 5u);
  EXPECT_EQ(red[0], 65535);  // 63 is full scale
  EXPECT_EQ(green[1], level_to_16bit(29));
  for (int i = 3; i < 256; ++i) ASSERT_EQ(red[i] | green[i] | blue[i], 0) << "entry " << i;
  TIFFClose(tiff);
}

TEST_F(ToTif, RefusedBeforeAnyFile) {
  Colours colours(256);
  ImagePtr empty = indexed_image(0, 5, 8, {});
  Result result = to_tif(empty.get(), &colours.map, "out.tif");
  EXPECT_EQ(result.message, "cannot write a picture of 0 x 5 pixels as TIFF.\n");
  ImagePtr odd = indexed_image(4, 1, 8, {1, 2, 3, 4});
  odd->planes = 3;  // no layout has three planes
  EXPECT_EQ(to_tif(odd.get(), &colours.map, "out.tif").message, "unknown image format\n");
  EXPECT_FALSE(file_exists("out.tif"));
}

// A machine without the library: a message naming it, no file; once it is
// there again the next picture is written.
TEST_F(ToTif, WithoutTheLibraryNoFile) {
  Colours colours(2);
  ImagePtr image = indexed_image(3, 2, 1, {0, 1, 0, 1, 0, 1});
  tiff_library_use("libvmconvrt-absent.so.0");
  Result result = to_tif(image.get(), &colours.map, "out.tif");
  tiff_library_use(TIFF_LIBRARY_SONAME);
  EXPECT_EQ(result.message.rfind("could not load the TIFF library: libvmconvrt-absent.so.0: ", 0), 0u)
      << result.message;
  EXPECT_FALSE(file_exists("out.tif"));
  EXPECT_FALSE(failed(to_tif(image.get(), &colours.map, "out.tif")));
  EXPECT_TRUE(file_exists("out.tif"));
}

TEST_F(ToTif, EveryFailureLeavesNoFile) {
  const uint16_t width = 2000, height = 100;  // several strips
  ImagePtr image = indexed_image(width, height, 8, noise_pixels(width * height, 2, 256));
  Colours colours(256);
  dos_reset_seam();
  ASSERT_FALSE(failed(to_tif(image.get(), &colours.map, "count.tif")));
  const uint32_t writes = dos_calls(DosService::write);
  ASSERT_GT(writes, 4u);

  const char write_failure[] = "could not write TIFF file out.tif.\n";
  const struct {
    const char* name;
    void (*arm)(uint32_t writes);
    const char* message;
  } cases[] = {
      {"open", [](uint32_t) { dos_fail_call(DosService::stream_open, 1, DOS_ACCESS_DENIED); },
       "could not open output file out.tif.\n"},
      {"header write", [](uint32_t) { dos_fail_call(DosService::write, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"a strip", [](uint32_t) { dos_fail_call(DosService::write, 3, DOS_GENERAL_FAILURE); }, write_failure},
      {"the directory", [](uint32_t n) { dos_fail_call(DosService::write, n, DOS_GENERAL_FAILURE); }, write_failure},
      {"disk full", [](uint32_t n) { dos_short_call(DosService::write, n - 1, 1); }, write_failure},
      {"a seek", [](uint32_t) { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"the close", [](uint32_t) { dos_fail_call(DosService::close, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"no memory", [](uint32_t) { dos_cap_heap(1024); }, "not enough memory for TIFF strip buffer.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dos_reset_seam();
    c.arm(writes);
    Result result = to_tif(image.get(), &colours.map, "out.tif");
    dos_reset_seam();
    EXPECT_EQ(result.message, c.message);
    dos_exit_cleanup();  // what the end of the run does
    EXPECT_FALSE(file_exists("out.tif"));
  }
}

}  // namespace
