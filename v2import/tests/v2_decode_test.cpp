// The header record, the run-length decoder and the two pixel packings.
#include <gtest/gtest.h>

#include "v2import/tests/v2_test_helpers.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

// Decodes `words` words from bytes with a fresh decoder for escape 0xFFFF.
struct Decoded {
  int result;
  Bytes words;
  V2Decoder decoder;
};

Decoded decode(const Bytes& bytes, uint32_t words, uint16_t escape = 0xFFFF) {
  Stream* stream = stream_over(bytes);
  Decoded out{0, Bytes(2 * words, 0xEE), V2Decoder{escape, 0, 0}};
  out.result = v2_decode_words(out.words.data(), 2 * words, stream, &out.decoder);
  stream_close(stream);
  return out;
}

TEST(V2Header, FieldsAreLittleEndianAtTheirOffsets) {
  Bytes bytes = hex_bytes("EF BE 11 22 33 44 01 02 55 41 01 C8 00 66 77 34 12 19");
  V2Header header;
  v2_parse_header(bytes.data(), &header);
  EXPECT_EQ(header.signature[0], 0xEF);
  EXPECT_EQ(header.signature[1], 0xBE);
  EXPECT_EQ(header.compression, 1);
  EXPECT_EQ(header.packing, 2);
  EXPECT_EQ(header.width, 321);
  EXPECT_EQ(header.height, 200);
  EXPECT_EQ(header.escape, 0x1234);
  EXPECT_EQ(header.color, 0x19);
}

TEST(V2Decode, RepeatRecordsExpandAndZeroCountsAddNothing) {
  ScratchDir scratch;
  Decoded d = decode(hex_bytes("07 00 | FF FF 03 00 AA 00 | 09 00"), 5);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "07 00 AA 00 AA 00 AA 00 09 00");

  d = decode(hex_bytes("FF FF 00 00 55 55 | 01 02 | FF FF 00 00 66 66 | 03 04"), 2);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "01 02 03 04");
}

TEST(V2Decode, EscapeWordIsTheHeadersNotAFixedValue) {
  ScratchDir scratch;
  Decoded d = decode(hex_bytes("FF FF | 34 12 02 00 FF FF"), 3, 0x1234);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "FF FF FF FF FF FF");
}

TEST(V2Decode, RunsCarryOverFromOneRowToTheNext) {
  ScratchDir scratch;
  Stream* stream = stream_over(hex_bytes("FF FF 05 00 21 43 | 08 00"));
  V2Decoder decoder{0xFFFF, 0, 0};
  Bytes row(6, 0);
  ASSERT_EQ(v2_decode_words(row.data(), 6, stream, &decoder), 1);
  EXPECT_EQ(to_hex(row), "21 43 21 43 21 43");
  EXPECT_EQ(decoder.owed, 2u);
  ASSERT_EQ(v2_decode_words(row.data(), 6, stream, &decoder), 1);
  EXPECT_EQ(to_hex(row), "21 43 21 43 08 00");
  EXPECT_EQ(decoder.owed, 0u);
  stream_close(stream);
}

TEST(V2Decode, LongRunsCoverWholeRows) {
  ScratchDir scratch;
  Stream* stream = stream_over(hex_bytes("FF FF FF FF 0F F0"));
  V2Decoder decoder{0xFFFF, 0, 0};
  Bytes row(16384, 0);  // the row of a 65,535-pixel picture
  ASSERT_EQ(v2_decode_words(row.data(), 16384, stream, &decoder), 1);
  EXPECT_EQ(decoder.owed, 65535u - 8192u);
  EXPECT_EQ(row[16382], 0x0F);
  EXPECT_EQ(row[16383], 0xF0);
  stream_close(stream);
}

// Bytes that the end of the file cuts off count as 0; a read that gets no
// byte at all is a failure.
TEST(V2Decode, ShortReadsAtTheEndOfTheFile) {
  ScratchDir scratch;
  struct Case {
    const char* name;
    const char* file;
    uint32_t words;
    int result;
    const char* decoded;
  };
  const Case cases[] = {
      {"half a word", "01 02 | 03", 2, 1, "01 02 03 00"},
      {"record cut after its count", "FF FF 02 00", 2, 1, "00 00 00 00"},
      {"record cut inside its value", "FF FF 02 00 77", 2, 1, "77 00 77 00"},
      {"record cut inside its count", "FF FF 03", 3, 1, "00 00 00 00 00 00"},
      {"no word left", "01 02", 2, 0, nullptr},
      {"no record after the escape", "FF FF", 1, 0, nullptr},
      {"empty file", "", 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    Decoded d = decode(hex_bytes(c.file), c.words);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.decoded != nullptr) {
      EXPECT_EQ(to_hex(d.words), c.decoded) << c.name;
    }
  }
}

TEST(V2Decode, AReadErrorIsAFailure) {
  ScratchDir scratch;
  SeamGuard seam;
  write_bytes("words.bin", hex_bytes("01 02 03 04"));
  Stream* stream = stream_open("words.bin", "rb");
  ASSERT_NE(stream, nullptr);
  dos_fail_call(DosService::read, 1, DOS_ACCESS_DENIED);
  V2Decoder decoder{0xFFFF, 0, 0};
  Bytes row(4, 0);
  EXPECT_EQ(v2_decode_words(row.data(), 4, stream, &decoder), 0);
  stream_close(stream);
}

TEST(V2Pixels, PackingsTakeTheLeftmostPixelFromTheTopBits) {
  const uint8_t one[] = {0x1B};
  for (uint16_t x = 0; x < 4; ++x) EXPECT_EQ(v2_pixel_packing1(one, x), x) << x;
  const uint8_t two[] = {0x1B, 0xE4};
  const uint8_t expected[8] = {3, 2, 1, 0, 0, 1, 2, 3};
  for (uint16_t x = 0; x < 8; ++x) EXPECT_EQ(v2_pixel_packing2(two, x), expected[x]) << x;
}

TEST(V2Pixels, FetchesAgreeWithTheEncoderOverWholeRows) {
  for (uint8_t packing : {1, 2}) {
    V2Picture picture;
    picture.width = 37;
    picture.height = 1;
    picture.packing = packing;
    picture.pixels = noise_pixels(37, packing, 4);
    Bytes row = v2_rows(picture);
    auto fetch = packing == 1 ? v2_pixel_packing1 : v2_pixel_packing2;
    for (uint16_t x = 0; x < 37; ++x) EXPECT_EQ(fetch(row.data(), x), picture.pixels[x]) << int{packing} << " " << x;
  }
  // The last pixel of the widest row sits in the row's last word.
  Bytes wide(16384, 0);
  wide[16382] = 0x03;  // pixels 65532..65535 of the word's first byte
  EXPECT_EQ(v2_pixel_packing2(wide.data(), 65535), 3);
  EXPECT_EQ(v2_pixel_packing2(wide.data(), 65534), 0);
}

}  // namespace
