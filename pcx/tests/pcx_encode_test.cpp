// The PCX line encoder and the signature of files the reader takes.
#include <gtest/gtest.h>

#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "pcx/tests/pcx_test_helpers.h"

namespace {

// Encodes one line and gives the bytes as hex text. The buffer holds twice the line, the worst
// case: bytes of 0xC0 and up that differ from their neighbours take a count byte and a value byte
// apiece. The resize then cuts it to the length the encoder returned.
std::string encoded(const Bytes& line) {
  Bytes out(2 * line.size());
  out.resize(pcx_encode_line(line.data(), static_cast<uint32_t>(line.size()), out.data()));
  return to_hex(out);
}

TEST(PcxEncode, LinesCutRunsAtSixtyThree) {
  struct Case { const char* name; Bytes line; const char* bytes; };
  // A run ends at 63 because the count shares its byte with the 0xC0 mark: 0xC0 + 63 is 0xFF. So
  // 320 fives are five runs of 63 and one of 5, C5 05. A lone byte needs a count just when it
  // would itself read as a mark.
  const Case cases[] = {
      {"one byte under the mark", {0xBF}, "BF"},
      {"one byte of the mark", {0xC0}, "C1 C0"},
      {"one byte of FF", {0xFF}, "C1 FF"},
      {"two equal", {5, 5}, "C2 05"},
      {"63 equal", Bytes(63, 7), "FF 07"},
      {"320 fives", Bytes(320, 5), "FF 05 FF 05 FF 05 FF 05 FF 05 C5 05"},
      {"64 of 0x10", Bytes(64, 0x10), "FF 10 10"},
      {"64 of 0xD0", Bytes(64, 0xD0), "FF D0 C1 D0"},
      {"126 equal", Bytes(126, 9), "FF 09 FF 09"},
      {"127 equal", Bytes(127, 9), "FF 09 FF 09 09"},
      {"mixed", hex_bytes("01 01 C5 02 02 02"), "C2 01 C1 C5 C3 02"},
      {"a pair ends the line", hex_bytes("D0 01 C7 C7"), "C1 D0 01 C2 C7"},
      // Four planes of two bytes are one line: a run goes on into the next plane.
      {"a run across planes", hex_bytes("01 02 | 02 03 | 03 03 | 04 05"), "01 C2 02 C3 03 04 05"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.line), c.bytes) << c.name;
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
  for (const auto& c : cases) {
    EXPECT_EQ(pcx_signature(c.start.data(), c.start.size()), c.pcx) << to_hex(c.start);
    // is_pcx takes a pointer without a size, so a three-byte start can be tried on pcx_signature
    // alone.
    if (c.start.size() < 4) continue;
    Bytes start = c.start;
    start.resize(16, 0);
    EXPECT_EQ(is_pcx(start.data()) != 0, c.pcx) << to_hex(c.start);
  }
}

}  // namespace
