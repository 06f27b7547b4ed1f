// BMP files built here byte by byte: every depth and coding, both row
// orders, the run-length codes, damaged and refused files, the pixel limit
// and memory.
#include <gtest/gtest.h>

#include <vector>

#include "bmp/bmp.h"
#include "bmp/bmp_internal.h"
#include "tests/support/reader_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, as BMP stores its numbers; higher bits are
// dropped. le16(&b, 0x7C00) adds 00 7C.
void le16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so a colour 0x204080 comes out as 80 40 20 00: the blue, green, red, 0 order of
// a palette entry. Masks and negative heights go through here as well.
void le32(Bytes* b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// Describes one file for make_bmp. The fields are filled by position in the tests, so their order
// matters, and the defaults make a plain uncompressed file with a 40-byte header. Nothing checks
// that the parts agree, which lets a test describe a broken file.
struct Spec {
  int32_t width;
  int32_t height;
  uint16_t bits;
  uint32_t compression = BMP_RGB;
  uint32_t info_bytes = 40;
  std::vector<uint32_t> masks = {};  // after a Windows 3 header, or in a larger one
  std::vector<uint32_t> palette = {};  // 0xRRGGBB
  Bytes data = {};  // the rows as stored
};

// Writes the 14-byte file header, the information header, the masks, the palette and the stored
// rows, in that order. The first 40 bytes of the information header are the same for every
// info_bytes; only what follows them differs.
Bytes make_bmp(const Spec& s) {
  // Masks lie outside a 40-byte header and so push the pixels back; in a larger header they are
  // already part of info_bytes. Three masks and no palette give 14 + 40 + 12 = 66, and a 124-byte
  // header gives 138 with or without masks.
  const uint32_t trailing = s.info_bytes == 40 ? static_cast<uint32_t>(4 * s.masks.size()) : 0;
  const uint32_t offset = 14 + s.info_bytes + trailing + 4 * static_cast<uint32_t>(s.palette.size());
  Bytes b = {'B', 'M'};
  le32(&b, offset + static_cast<uint32_t>(s.data.size()));
  le32(&b, 0);
  le32(&b, offset);
  le32(&b, s.info_bytes);
  le32(&b, static_cast<uint32_t>(s.width));
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF and the
  // reader can see a top-down picture.
  le32(&b, static_cast<uint32_t>(s.height));
  le16(&b, 1);
  le16(&b, s.bits);
  le32(&b, s.compression);
  le32(&b, static_cast<uint32_t>(s.data.size()));
  le32(&b, 2835);
  le32(&b, 2835);
  le32(&b, static_cast<uint32_t>(s.palette.size()));
  le32(&b, 0);
  if (s.info_bytes == 40) {
    for (uint32_t m : s.masks) le32(&b, m);
  } else {
    // Four mask fields are written here even when fewer are given, the absent ones as 0. They end
    // at byte 70, and the resize then fills the header with zeros up to its stated size, so
    // info_bytes must be at least 56 or the resize would cut them.
    for (size_t i = 0; i < 4; ++i) le32(&b, i < s.masks.size() ? s.masks[i] : 0);
    b.resize(14 + s.info_bytes, 0);
  }
  for (uint32_t c : s.palette) le32(&b, c);  // blue, green, red, 0
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

void read(const Bytes& bytes, ReadPicture* out, const CodecOptions& options = {}) {
  read_picture(from_bmp, bytes, options, out);
}

// Byte 14 is the low byte of the information header's size. The sizes used are below 256, so
// changing this one byte is enough to turn the header into another kind.
TEST(BmpDetector, TakesBmWithAKnownHeaderSize) {
  Bytes b = make_bmp({1, 1, 24, BMP_RGB, 40, {}, {}, {0, 0, 0, 0}});
  EXPECT_TRUE(is_bmp(b.data()));
  b[14] = 12;  // the OS/2 header
  EXPECT_FALSE(is_bmp(b.data()));
  // A size that is accepted goes back in before the signature is spoilt, so the last refusal can
  // only come from the second letter.
  b[14] = 124;
  EXPECT_TRUE(is_bmp(b.data()));
  b[1] = 'A';
  EXPECT_FALSE(is_bmp(b.data()));
}

TEST(BmpPalette, EveryDepthKeepsItsIndicesAndPaletteBottomUpOrTopDown) {
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  struct Case {
    uint16_t bits;
    int32_t height;  // below 0: top-down
    Bytes data;      // two rows of 5 pixels, each padded to 4 bytes
    std::vector<uint8_t> top_row, bottom_row;
  };
  // The rows are listed as shown, the data as stored. At 1 bit 0xA8 is 10101000, giving 1 0 1 0 1
  // and three unused bits; with height 2 that first stored row is the bottom one, with -2 the top
  // one. At 2 bits 0x1B is 00 01 10 11 and 0x40 begins with 01, giving 0 1 2 3 1.
  const Case cases[] = {
      {1, 2, {0xA8, 0, 0, 0, 0x50, 0, 0, 0}, {0, 1, 0, 1, 0}, {1, 0, 1, 0, 1}},
      {1, -2, {0xA8, 0, 0, 0, 0x50, 0, 0, 0}, {1, 0, 1, 0, 1}, {0, 1, 0, 1, 0}},
      {2, 2, {0x1B, 0x40, 0, 0, 0xE4, 0xC0, 0, 0}, {3, 2, 1, 0, 3}, {0, 1, 2, 3, 1}},
      {4, 2, {0x01, 0x23, 0x40, 0, 0x54, 0x32, 0x10, 0}, {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}},
      {8, -2, {5, 4, 3, 2, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0}, {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Spec spec{5, c.height, c.bits};
    // A palette holds no more entries than the depth can address: 2 at 1 bit, 4 at 2 bits, and all
    // six at 4 and 8 bits. The count check below therefore also shows that a short palette is not
    // filled up to 16 or 256.
    spec.palette.assign(palette.begin(), palette.begin() + std::min<size_t>(palette.size(), 1u << c.bits));
    spec.data = c.data;
    ReadPicture p;
    read(make_bmp(spec), &p);
    ASSERT_FALSE(failed(p.result)) << c.bits << ": " << p.result.message;
    EXPECT_EQ(p.bits(), c.bits);
    EXPECT_EQ(p.map->count, spec.palette.size());
    for (uint32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(p.index(x, 0), c.top_row[x]) << c.bits << " bits, x " << x;
      EXPECT_EQ(p.index(x, 1), c.bottom_row[x]) << c.bits << " bits, x " << x;
    }
    // Runs over both rows with one counter: i = 7 is x 2, y 1.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(p.color(i % 5, i / 5), as_stored(palette[p.index(i % 5, i / 5)]));
    EXPECT_TRUE(p.reported);
    // Colours are not counted when the file brings its own palette; the true-colour test below
    // expects 2 here.
    EXPECT_EQ(p.report.colors_found, 0u);
  }
}

TEST(BmpColour, EveryDepthAndBitFieldGivesTheColours) {
  // Two pixels: 0x204080 and 0xFF0000 with half alpha where the coding has it.
  struct Case {
    const char* what;
    uint16_t bits;
    uint32_t compression;
    uint32_t info_bytes;
    std::vector<uint32_t> masks;
    Bytes row;
    uint32_t first, second;  // as read, before the picture file's levels
    bool transparent;
  };
  // In 5-5-5 the bytes 10 11 are 0x1110, fields 4, 8 and 16, which widen to 0x21, 0x42 and 0x84.
  // Alpha is put on white: red at alpha 0x80 leaves 255 - 128 = 0x7F in green and blue, and the
  // 4-bit alpha 8 widens to 0x88 and leaves 0x77. The plain 32-bit case has 0x80 in its fourth
  // byte too, but must stay opaque.
  const Case cases[] = {
      {"24 bits", 24, BMP_RGB, 40, {}, {0x80, 0x40, 0x20, 0x00, 0x00, 0xFF, 0, 0}, 0x204080, 0xFF0000, false},
      {"32 bits, the fourth byte ignored", 32, BMP_RGB, 40, {}, {0x80, 0x40, 0x20, 0x00, 0x00, 0x00, 0xFF, 0x80},
       0x204080, 0xFF0000, false},
      {"16 bits, 5-5-5", 16, BMP_RGB, 40, {}, {0x10, 0x11, 0x00, 0x7C}, 0x214284, 0xFF0000, false},
      {"16 bits, 5-6-5 fields after the header", 16, BMP_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F},
       {0x10, 0x22, 0x00, 0xF8}, 0x214084, 0xFF0000, false},
      {"32 bits, fields with alpha in a version 5 header", 32, BMP_BITFIELDS, 124,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {0x80, 0x40, 0x20, 0xFF, 0x00, 0x00, 0xFF, 0x80},
       0x204080, 0xFF7F7F, true},
      {"16 bits, 4-4-4-4 alpha fields after the header", 16, BMP_ALPHABITFIELDS, 40,
       {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x48, 0xF2, 0x00, 0x8F}, 0x224488, 0xFF7777, true},
  };
  for (const Case& c : cases) {
    Spec spec{2, 1, c.bits, c.compression, c.info_bytes, c.masks, {}, c.row};
    ReadPicture p;
    read(make_bmp(spec), &p);
    ASSERT_FALSE(failed(p.result)) << c.what << ": " << p.result.message;
    EXPECT_EQ(p.color(0, 0), as_stored(c.first)) << c.what;
    EXPECT_EQ(p.color(1, 0), as_stored(c.second)) << c.what;
    EXPECT_EQ(p.report.transparent, c.transparent) << c.what;
    EXPECT_EQ(p.report.colors_found, 2u) << c.what;
    // The layout follows the number of colours found, not the file's depth: two colours fit in 1
    // bit.
    EXPECT_EQ(p.bits(), 1u) << c.what;
  }
}

TEST(BmpRunLength, CodesRunsAbsoluteRunsMovesLineEndsAndTheEnd) {
  // 6 x 3, bottom-up: a run, an absolute run (padded), a move, line ends.
  const Bytes rle8 = {3, 7, 0, 3, 1, 2, 3, 0,  // bottom row: 7 7 7 1 2 3
                      0, 0,                    // end of line
                      0, 2, 2, 1,              // two right, one up: row 1 is skipped
                      2, 9, 0, 0,              // top row: 0 0 9 9 0 0
                      0, 1};
  Spec spec{6, 3, 8, BMP_RLE8};
  // Index 9 is the highest used, so ten entries suffice. They all have the same colour, so only
  // the indices can tell one pixel from another.
  spec.palette.assign(10, 0x112233);
  spec.data = rle8;
  ReadPicture p;
  read(make_bmp(spec), &p);
  ASSERT_FALSE(failed(p.result)) << p.result.message;
  // Listed from the top, the reverse of the stored order. After the first line end the position is
  // x 0 in the middle row; the move makes it x 2 in the top row, and all pixels passed over stay
  // 0.
  const uint8_t want8[3][6] = {{0, 0, 9, 9, 0, 0}, {0, 0, 0, 0, 0, 0}, {7, 7, 7, 1, 2, 3}};
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(p.index(x, y), want8[y][x]) << x << ", " << y;

  // Nibbles: a run alternates its two, an absolute run of 3 takes 2 bytes.
  const Bytes rle4 = {5, 0x12, 0, 0,             // bottom row: 1 2 1 2 1
                      0, 3, 0xAB, 0xC0, 0, 0,    // next: A B C
                      0, 1};
  Spec nibbles{5, 2, 4, BMP_RLE4};
  nibbles.palette.assign(16, 0x445566);
  nibbles.data = rle4;
  ReadPicture q;
  read(make_bmp(nibbles), &q);
  ASSERT_FALSE(failed(q.result)) << q.result.message;
  EXPECT_EQ(q.bits(), 4u);
  // The run of 5 from 0x12 stops at its first nibble, giving 1 2 1 2 1. In the upper row the three
  // nibbles A, B and C are followed by a line end, which leaves the last two pixels 0.
  const uint8_t want4[2][5] = {{10, 11, 12, 0, 0}, {1, 2, 1, 2, 1}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(q.index(x, y), want4[y][x]) << x << ", " << y;
}

TEST(BmpDamage, EveryCutShortFileFailsCleanlyAndUnknownKindsAreRefused) {
  Spec spec{3, 2, 24};
  // A row of 3 pixels is 9 bytes padded to 12, so two rows take 24 and the whole file 54 + 24 = 78
  // bytes.
  spec.data.assign(24, 0x5A);
  const Bytes whole = make_bmp(spec);
  // Each length from 0 to 77 must fail, in the headers as well as in the rows. At 77 only a
  // padding byte of the last row is gone, and that counts as cut short too.
  for (size_t size = 0; size < whole.size(); ++size) {
    ReadPicture p;
    read(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), &p);
    ASSERT_EQ(p.result.status, Status::format) << size;
    EXPECT_EQ(p.result.message, "could not read BMP file input.\n");
    EXPECT_EQ(p.image, nullptr);
    EXPECT_EQ(p.map, nullptr);
    EXPECT_FALSE(p.reported);
  }
  Spec rle{4, 4, 8, BMP_RLE8};
  rle.data = {4, 1, 0, 0, 4, 1};  // ends in the second row
  ReadPicture cut;
  read(make_bmp(rle), &cut);
  EXPECT_EQ(cut.result.status, Status::format);

  struct Refused {
    const char* what;
    Spec spec;
    Status status;
  };
  // Cases expected to be unsupported bring no pixel rows, so their status also shows that the
  // header is judged before the missing data is noticed. The mask 0xF00F is refused because its
  // set bits have a gap.
  const Refused refused[] = {
      {"JPEG inside", {2, 2, 24, 4}, Status::unsupported},
      {"RLE8 at 4 bits", {2, 2, 4, BMP_RLE8}, Status::unsupported},
      {"64 bits", {2, 2, 64}, Status::unsupported},
      {"run-length top-down", {2, -2, 8, BMP_RLE8}, Status::format},
      {"fields not of one run", {1, 1, 16, BMP_BITFIELDS, 40, {0xF00F, 0x00F0, 0}, {}, {0, 0, 0, 0}}, Status::format},
      {"no width", {0, 3, 24}, Status::format},
      {"a side past a picture file's", {70000, 1, 24}, Status::unsupported},
  };
  for (const Refused& r : refused) {
    ReadPicture p;
    read(make_bmp(r.spec), &p);
    EXPECT_EQ(p.result.status, r.status) << r.what << ": " << p.result.message;
    EXPECT_EQ(p.image, nullptr);
  }
  ReadPicture colors;
  CodecOptions options;
  options.colors = 8;
  read(whole, &colors, options);
  // A setting that does not suit this reader is the caller's mistake, so it has a status apart
  // from those for damaged files.
  EXPECT_EQ(colors.result.status, Status::argument);
}

TEST(BmpLimits, ThePixelLimitComesBeforeAnyPixelMemory) {
  // Each side is below the 70000 refused as unsupported above, so it is the product, 3,600,000,000
  // pixels, that is refused. The file has no rows at all, yet the answer is limit and not format.
  Spec spec{60000, 60000, 8};
  spec.palette = {0, 0xFFFFFF};
  CountingMemory memory;
  CodecOptions options;
  options.memory = &memory.memory;
  options.name = "huge.bmp";
  ReadPicture p;
  read(make_bmp(spec), &p, options);
  EXPECT_EQ(p.result.status, Status::limit);
  EXPECT_EQ(p.result.message.rfind("huge.bmp: a picture of 60000 x 60000 pixels is over the limit", 0), 0u);
  // No block may be taken even for a short time; a zero in outstanding alone would also allow
  // taking and giving back.
  EXPECT_EQ(memory.blocks_taken, 0);
  EXPECT_EQ(memory.outstanding, 0);
}

TEST(BmpMemory, EveryRefusedAllocationFailsCleanly) {
  Spec palette{5, 3, 4};
  palette.palette.assign(16, 0x123456);
  palette.data.assign(12, 0x21);
  Spec colour{4, 2, 24};
  // The products wrap at 256, but i * 40 repeats only after 32 steps, so the 24 bytes all differ
  // and so do the eight pixels.
  for (uint8_t i = 0; i < 24; ++i) colour.data.push_back(static_cast<uint8_t>(i * 40));
  // One file keeps its palette and the other has its colours gathered from the pixels, so refusals
  // are tried in both ways of reading.
  for (const Spec& spec : {palette, colour}) {
    std::string finding;
    EXPECT_GT(refusals_fail_cleanly(from_bmp, make_bmp(spec), &finding), 1);
    EXPECT_EQ(finding, "");
  }
}

}  // namespace
