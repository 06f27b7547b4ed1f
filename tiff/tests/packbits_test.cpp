// PackBits rows: the packets chosen, and that every row decodes back within the bound.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tiff/tiff_internal.h"
#include "tools/fixtures.h"

namespace {

Bytes pack(const Bytes& row) {
  // The buffer is one byte longer than the bound and filled with 0xEE, so out[n] stays in range
  // even when the row takes the whole bound, and a changed byte there shows a write past the
  // returned count.
  Bytes out(packbits_bound(static_cast<uint32_t>(row.size())) + 1, 0xEE);
  const uint32_t n = packbits_row(row.data(), static_cast<uint32_t>(row.size()), out.data());
  EXPECT_LE(n, packbits_bound(static_cast<uint32_t>(row.size())));
  EXPECT_EQ(out[n], 0xEE) << "wrote past its count";
  out.resize(n);
  return out;
}

// Decoded by the format's rules alone: n >= 0 copies n + 1 bytes, n < 0 repeats 1 - n times.
Bytes unpack(const Bytes& coded) {
  Bytes row;
  for (size_t at = 0; at < coded.size();) {
    // The header is signed: 0xFE reads as -2 and repeats the next byte three times, 0x81 as -127
    // and repeats it 128 times. 0x80 is -128, which is passed over without taking a data byte.
    const int header = static_cast<int8_t>(coded[at++]);
    if (header >= 0) {
      row.insert(row.end(), coded.begin() + static_cast<long>(at), coded.begin() + static_cast<long>(at) + header + 1);
      at += static_cast<size_t>(header) + 1;
    } else if (header != -128) {
      row.insert(row.end(), static_cast<size_t>(1 - header), coded[at++]);
    }
  }
  return row;
}

Bytes repeat(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Neighbouring bytes differ, also where 255 wraps to 0, so the row holds no run at all.
Bytes counting(size_t n) {
  Bytes row(n);
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(i);
  return row;
}

TEST(PackBits, PacketsForRunsLiteralsBetween) {
  // 7F is 127, a literal of 127 + 1 = 128 bytes, the longest one packet can hold.
  const std::string full_literal = "7F " + to_hex(counting(128));
  const struct {
    const char* name;
    Bytes row;
    std::string coded;
  } cases[] = {
      {"one byte", {7}, "00 07"},
      {"a pair alone is a packet", {7, 7}, "FF 07"},
      {"a pair inside a literal stays in it", {1, 2, 2, 3}, "03 01 02 02 03"},
      {"three make a packet", {1, 2, 2, 2, 3}, "00 01 FE 02 00 03"},
      {"128 equal: one packet", repeat(128, 9), "81 09"},
      {"129 equal: a packet and a byte", repeat(129, 9), "81 09 00 09"},
      {"130 equal: two packets", repeat(130, 9), "81 09 FF 09"},
      {"a full literal closes", counting(129), full_literal + " 00 80"},
      {"a pair after a full literal is a packet", join(counting(128), {200, 200}), full_literal + " FF C8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes coded = pack(c.row);
    // Checked apart from the exact packets, so a failure tells lost data from a different choice
    // of packets.
    EXPECT_EQ(unpack(coded), c.row);
    EXPECT_EQ(to_hex(coded), c.coded);
  }
}

// The bound for 1000 bytes is 1000 + 1127 / 128 = 1008, which the counting row must reach exactly:
// seven full literals and one of 104 bytes, eight headers in all.
TEST(PackBits, EveryRowComesBack) {
  // Noise of few values makes runs of every length, long literals and literal splits.
  for (uint32_t limit : {2u, 3u, 256u}) {
    for (uint32_t n : {1u, 127u, 128u, 129u, 1000u, 65535u}) {
      SCOPED_TRACE(testing::Message() << n << " bytes of " << limit << " values");
      const std::vector<uint8_t> values = noise_pixels(n, n + limit, limit);
      const Bytes row(values.begin(), values.end());
      EXPECT_EQ(unpack(pack(row)), row);
    }
  }
  // The worst case: literals all the way, one header every 128 bytes.
  EXPECT_EQ(pack(counting(1000)).size(), packbits_bound(1000));
}

}  // namespace
