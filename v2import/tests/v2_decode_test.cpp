// The header record and the run-length decoder.
#include <gtest/gtest.h>

#include "v2import/tests/v2_test_helpers.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

// Decodes `words` words from bytes with a fresh decoder for escape.
struct Decoded {
  int result;
  Bytes words;
  V2Decoder decoder;
};

Decoded decode(const Bytes& bytes, uint32_t words, uint16_t escape = 0xFFFF) {
  ByteSource source = memory_source(bytes.data(), bytes.size());
  // The 0xEE filling makes words that the decoder skipped visible in the hex. The zeros start the
  // decoder with no copies owed.
  Decoded out{0, Bytes(2 * words, 0xEE), V2Decoder{escape, 0, 0}};
  // The length is passed in bytes, twice the number of words.
  out.result = v2_decode_words(out.words.data(), 2 * words, &source, &out.decoder);
  return out;
}

TEST(V2Header, FieldsAreLittleEndianAtTheirOffsets) {
  // The bytes 11 to 77 lie between the checked fields and differ from each other, so a field read
  // at a wrong offset shows. The width 41 01 is 0x0141, or 321.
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

TEST(V2Header, SignatureIsItsFirstTwoBytes) {
  Bytes start(16, 0);
  EXPECT_FALSE(is_v2(start.data()));
  start[0] = 0xEF;
  start[1] = 0xBE;
  EXPECT_TRUE(is_v2(start.data()));
  // The same two bytes in the other order must fail, so the order counts as well as the values.
  start[0] = 0xBE;
  start[1] = 0xEF;
  EXPECT_FALSE(is_v2(start.data()));
}

TEST(V2Decode, RepeatRecordsExpandAndZeroCountsAddNothing) {
  // The bars only mark the records. One plain word, three copies and one plain word fill the five
  // asked for.
  Decoded d = decode(hex_bytes("07 00 | FF FF 03 00 AA 00 | 09 00"), 5);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "07 00 AA 00 AA 00 AA 00 09 00");

  // A count of zero still uses up its value word. Were 55 55 left unread, it would come out as a
  // plain word.
  d = decode(hex_bytes("FF FF 00 00 55 55 | 01 02 | FF FF 00 00 66 66 | 03 04"), 2);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "01 02 03 04");
}

TEST(V2Decode, EscapeWordIsTheHeadersNotAFixedValue) {
  // With escape 0x1234, FF FF is an ordinary word, both as the first word and as the value of the
  // run.
  Decoded d = decode(hex_bytes("FF FF | 34 12 02 00 FF FF"), 3, 0x1234);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(to_hex(d.words), "FF FF FF FF FF FF");
}

TEST(V2Decode, RunsCarryOverFromOneRowToTheNext) {
  const Bytes bytes = hex_bytes("FF FF 05 00 21 43 | 08 00");
  ByteSource source = memory_source(bytes.data(), bytes.size());
  V2Decoder decoder{0xFFFF, 0, 0};
  Bytes row(6, 0);
  ASSERT_EQ(v2_decode_words(row.data(), 6, &source, &decoder), 1);
  EXPECT_EQ(to_hex(row), "21 43 21 43 21 43");
  // Five copies less the three that fit in the row leave two, which the next call must place
  // before it reads 08 00.
  EXPECT_EQ(decoder.owed, 2u);
  ASSERT_EQ(v2_decode_words(row.data(), 6, &source, &decoder), 1);
  EXPECT_EQ(to_hex(row), "21 43 21 43 08 00");
  EXPECT_EQ(decoder.owed, 0u);
}

TEST(V2Decode, LongRunsCoverWholeRows) {
  // The second FF FF is the count, 65535, not another escape. The first row takes 8192 copies,
  // which leaves 57343 owed.
  const Bytes bytes = hex_bytes("FF FF FF FF 0F F0");
  ByteSource source = memory_source(bytes.data(), bytes.size());
  V2Decoder decoder{0xFFFF, 0, 0};
  Bytes row(16384, 0);  // the row of a 65,535-pixel picture
  ASSERT_EQ(v2_decode_words(row.data(), 16384, &source, &decoder), 1);
  EXPECT_EQ(decoder.owed, 65535u - 8192u);
  EXPECT_EQ(row[16382], 0x0F);
  EXPECT_EQ(row[16383], 0xF0);
}

// Bytes that the end of the data cuts off count as 0; a read that gets no
// byte at all is a failure, as is a source that fails there.
TEST(V2Decode, ShortReadsAtTheEndOfTheData) {
  struct Case {
    const char* name;
    const char* data;
    uint32_t words;
    int result;
    const char* decoded;
  };
  // The escape and the four bytes after it are separate reads, and each fails only if it gets
  // nothing. So "FF FF 03" is a run of 3 with value 0, while "FF FF" alone fails.
  const Case cases[] = {
      {"half a word", "01 02 | 03", 2, 1, "01 02 03 00"},
      {"record cut after its count", "FF FF 02 00", 2, 1, "00 00 00 00"},
      {"record cut inside its value", "FF FF 02 00 77", 2, 1, "77 00 77 00"},
      {"record cut inside its count", "FF FF 03", 3, 1, "00 00 00 00 00 00"},
      {"no word left", "01 02", 2, 0, nullptr},
      {"no record after the escape", "FF FF", 1, 0, nullptr},
      {"empty", "", 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    Decoded d = decode(hex_bytes(c.data), c.words);
    EXPECT_EQ(d.result, c.result) << c.name;
    // A failed decode promises nothing about the buffer, so those cases carry no expected words.
    if (c.decoded != nullptr) {
      EXPECT_EQ(to_hex(d.words), c.decoded) << c.name;
    }
    const Bytes bytes = hex_bytes(c.data);
    ByteSource failing = failing_source(bytes);
    V2Decoder decoder{0xFFFF, 0, 0};
    Bytes words(2 * c.words, 0);
    // The result must match that of data that simply ends; the decoder does not tell the two apart
    // here, and the source's failed flag is what differs.
    EXPECT_EQ(v2_decode_words(words.data(), 2 * c.words, &failing, &decoder), c.result) << c.name << ", failing";
  }
}

}  // namespace
