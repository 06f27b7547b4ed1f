// PNG files written from every layout and read back, the palette rules, and
// every way writing and reading fail.
#include <gtest/gtest.h>

#include <zlib.h>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "png/png.h"
#include "png/tests/png_test_helpers.h"

namespace {

class Png : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

struct Read {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  ~Read() {
    image_destroy(image);
    heap_free(map);
  }
};

void read_png(const char* path, Read* read) { read->result = from_png(path, &read->image, &read->map); }

TEST_F(Png, EveryLayoutRoundTrips) {
  const struct { uint16_t width, height; } sizes[] = {{321, 5}, {1, 1}, {65535, 1}};
  for (const Layout& layout : layouts) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      const uint32_t colours = 1u << layout.bits;
      std::vector<uint8_t> values = noise_pixels(uint32_t{size.width} * size.height, size.width, colours);
      ImagePtr image = layout_picture(layout, size.width, size.height, values);
      MapStore colourmap(static_cast<uint16_t>(colours));
      Result written = to_png(image.get(), &colourmap.map, "out.png");
      ASSERT_FALSE(failed(written)) << written.message;

      std::vector<Chunk> chunks = png_chunks(read_bytes("out.png"));
      ASSERT_GE(chunks.size(), 4u);
      EXPECT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(chunks.back().type, "IEND");
      const Bytes& ihdr = chunks.front().data;
      EXPECT_EQ(get_be32(&ihdr[0]), size.width);
      EXPECT_EQ(get_be32(&ihdr[4]), size.height);
      EXPECT_EQ(ihdr[8], layout.bits);
      EXPECT_EQ(ihdr[9], 3);  // palette
      EXPECT_EQ(ihdr[12], 0);  // not interlaced
      ASSERT_EQ(chunks[1].type, "PLTE");
      Bytes want_palette;
      for (uint8_t level : colourmap.entries) want_palette.push_back(static_cast<uint8_t>(level << 2 | level >> 4));
      EXPECT_EQ(chunks[1].data, want_palette);

      Read back;
      read_png("out.png", &back);
      ASSERT_FALSE(failed(back.result)) << back.result.message;
      EXPECT_EQ(back.image->planes, layout.planes);
      EXPECT_EQ(back.image->depth, layout.depth);
      EXPECT_EQ(back.image->width, size.width);
      EXPECT_EQ(back.image->height, size.height);
      EXPECT_EQ(pixel_memory(back.image), pixel_memory(image.get()));
      ASSERT_EQ(back.map->count, colours);
      EXPECT_EQ(Bytes(back.map->entries, back.map->entries + 3 * colours), colourmap.entries);
    }
  }
}

TEST_F(Png, PaletteHasTheEntriesTheLayoutNeeds) {
  const struct { const char* name; unsigned layout; uint16_t map_entries; } cases[] = {
      {"short map: the rest black", 0, 20}, {"long map cut to two", 2, 256}, {"no entries", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout& layout = layouts[c.layout];
    ImagePtr image = layout_picture(layout, 9, 2, std::vector<uint8_t>(18, 1));
    MapStore colourmap(c.map_entries);
    ASSERT_FALSE(failed(to_png(image.get(), &colourmap.map, "out.png")));
    std::vector<Chunk> chunks = png_chunks(read_bytes("out.png"));
    ASSERT_GE(chunks.size(), 2u);
    const uint32_t entries = 1u << layout.bits;
    Bytes want(3 * entries, 0);
    for (uint32_t i = 0; i < 3 * entries && i < colourmap.entries.size(); ++i)
      want[i] = static_cast<uint8_t>(colourmap.entries[i] << 2 | colourmap.entries[i] >> 4);
    EXPECT_EQ(chunks[1].data, want);
  }
}

TEST_F(Png, RefusesWhatItCannotHoldAndLeavesNoFile) {
  MapStore colourmap(256);
  ImagePtr empty_row = layout_picture(layouts[0], 0, 3, {});
  ImagePtr no_rows = layout_picture(layouts[0], 5, 0, {});
  ImagePtr owner = layout_picture(layouts[0], 5, 1, std::vector<uint8_t>(5, 0));
  Image unknown = *owner;
  unknown.planes = 3;
  const struct { const char* name; const Image* image; const char* message; } cases[] = {
      {"no layout", &unknown, "unknown image format\n"},
      {"width 0", empty_row.get(), "cannot write a picture of 0 x 3 pixels as PNG.\n"},
      {"height 0", no_rows.get(), "cannot write a picture of 5 x 0 pixels as PNG.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = to_png(c.image, &colourmap.map, "out.png");
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(file_exists("out.png"));
  }
}

// A picture large enough to leave the stream buffer several times.
ImagePtr noisy_picture() {
  return layout_picture(layouts[0], 1500, 200, noise_pixels(1500 * 200, 7, 256));
}

// A failed write leaves what stood under the name before, here the first
// good output, and nothing of its own.
void expect_write_failure(const Result& result, const char* message, const Bytes& before) {
  EXPECT_EQ(result.message, message);
  dos_exit_cleanup();  // as the end of the run would
  EXPECT_EQ(read_bytes("out.png"), before);
}

TEST_F(Png, EveryWriteFailureLeavesNoFile) {
  ImagePtr image = noisy_picture();
  MapStore colourmap(256);
  ASSERT_FALSE(failed(to_png(image.get(), &colourmap.map, "out.png")));
  const Bytes good = read_bytes("out.png");
  const uint32_t writes = dos_calls(DosService::write);
  ASSERT_GE(writes, 3u);
  for (uint32_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    dos_reset_seam();
    dos_fail_call(DosService::write, n, DOS_ACCESS_DENIED);
    expect_write_failure(to_png(image.get(), &colourmap.map, "out.png"), "could not write PNG file out.png.\n", good);
    dos_reset_seam();
    dos_short_call(DosService::write, n, 10);  // a full disk
    expect_write_failure(to_png(image.get(), &colourmap.map, "out.png"), "could not write PNG file out.png.\n", good);
  }
  dos_reset_seam();
  dos_fail_call(DosService::close, 1, DOS_INVALID_HANDLE);
  expect_write_failure(to_png(image.get(), &colourmap.map, "out.png"), "could not write PNG file out.png.\n", good);
  dos_reset_seam();
  dos_fail_call(DosService::create, 1, DOS_ACCESS_DENIED);
  expect_write_failure(to_png(image.get(), &colourmap.map, "out.png"), "could not open output file out.png.\n", good);
}

// A small 8-bit file of ours, to be damaged.
Bytes small_png() {
  ImagePtr image = layout_picture(layouts[0], 40, 30, noise_pixels(40 * 30, 3, 256));
  MapStore colourmap(256);
  EXPECT_FALSE(failed(to_png(image.get(), &colourmap.map, "good.png")));
  return read_bytes("good.png");
}

// Rewrites a chunk's CRC after its data was changed on purpose.
void seal_chunk(Bytes* file, const Chunk& chunk) {
  const size_t length = chunk.data.size();
  uLong crc = crc32(0, &(*file)[chunk.offset + 4], static_cast<uInt>(length + 4));
  for (int k = 0; k < 4; ++k) (*file)[chunk.offset + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
}

void expect_read_failure(const char* path, const std::string& message) {
  Read read;
  read_png(path, &read);
  EXPECT_EQ(read.result.message, message);
  EXPECT_EQ(read.image, nullptr);
  EXPECT_EQ(read.map, nullptr);
}

TEST_F(Png, DamagedFilesAreRefused) {
  const Bytes good = small_png();
  const std::vector<Chunk> chunks = png_chunks(good);
  ASSERT_EQ(chunks[2].type, "IDAT");
  const size_t idat = chunks[2].offset;
  const std::string refused = "could not read PNG file bad.png.\n";

  struct Damage { std::string name; Bytes file; std::string message; };
  std::vector<Damage> cases;
  cases.push_back({"empty", {}, refused});
  cases.push_back({"not a PNG", Bytes(good.begin() + 1, good.end()), refused});
  for (size_t cut : {size_t{8}, size_t{20}, chunks[1].offset + 30, idat + 8, idat + 200, good.size() - 20}) {
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut), refused});
  }
  const size_t plte_crc = chunks[1].offset + 8 + chunks[1].data.size();
  for (size_t at : {size_t{29}, plte_crc, idat + 100}) {
    Bytes flipped = good;
    flipped[at] ^= 0x10;
    cases.push_back({"bad CRC, byte " + std::to_string(at) + " changed", flipped, refused});
  }
  Bytes wide = good;
  wide[16] = 1;  // 65576 pixels wide
  wide[17] = 0;
  wide[18] = 0;
  wide[19] = 40;
  seal_chunk(&wide, chunks[0]);
  cases.push_back({"too wide", wide,
                   "bad.png is larger than 65535 x 65535 pixels, the largest picture a picture file holds.\n"});
  Bytes ancillary = good;  // a text chunk that claims 32 MiB
  const Bytes big_text = hex_bytes("02 00 00 00 74 45 58 74");
  ancillary.insert(ancillary.begin() + static_cast<long>(idat), big_text.begin(), big_text.end());
  ancillary.resize(ancillary.size() + (size_t{32} << 20));
  cases.push_back({"oversized chunk", ancillary, refused});

  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes("bad.png", c.file);
    expect_read_failure("bad.png", c.message);
  }
}

TEST_F(Png, ReadFailuresThroughTheSeam) {
  small_png();
  expect_read_failure("missing.png", "could not open input file missing.png.\n");
  dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE);
  expect_read_failure("good.png", "could not read PNG file good.png.\n");
  dos_reset_seam();
  set_pixel_limit(40 * 30 - 1);
  expect_read_failure("good.png",
                      "good.png: a picture of 40 x 30 pixels is over the limit of 1199 pixels.\n"
                      "Use --max-pixels=N to allow a larger one.\n");
  set_pixel_limit(DEFAULT_PIXEL_LIMIT);
  dos_cap_blocks(100);
  expect_read_failure("good.png", "out of memory.\n");
}

}  // namespace
