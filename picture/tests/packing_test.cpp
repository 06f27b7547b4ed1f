// Run-length packing: the worked examples byte for byte, generated buffers
// in both schemes, the full literal, the stream set-up and damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "picture/tests/picture_test_util.h"

namespace {

struct PackCase {
  const char* name;
  Bytes data;
  uint8_t scheme;
  int worth;
  std::string packed;  // hex; empty: not packable (nothing written)
};

std::string case_name(const testing::TestParamInfo<PackCase>& info) { return info.param.name; }

std::string sixty_four_thousand_zeros() {
  std::string hex = "EC 03 00 00 | 00 00";
  for (int i = 0; i < 250; ++i) hex += " | 00 FF 00 00";
  return hex + " | 00 FA FF FF";
}

const Bytes mixed_99 = cat({seq(1, 10), rep(7, 40), seq(1, 6), rep(8, 40), seq(1, 3)});

const PackCase pack_cases[] = {
    {"ten_bytes_never", rep(0, 10), 2, 0, ""},
    {"eleven_zeros_s2", rep(0, 11), 2, 1, "04 00 00 00 | 00 00 | 00 0B | FF FF"},
    {"eleven_zeros_s1", rep(0, 11), 1, 1, "04 00 | 00 00 | 00 0B | FF FF"},
    {"eleven_distinct", seq(0, 10), 2, 0, "0B 00 00 00 | FF FF | 00 01 02 03 04 05 06 07 08 09 0A"},
    {"five_then_six", cat({rep(7, 5), seq(1, 6)}), 2, 0,
     "0A 00 00 00 | 00 00 | 07 05 | FF FF | 01 02 03 04 05 06"},
    // Busy bytes are taken eight at a time: a run begun inside such a step
    // opens after it, and one whose four bytes end a step opens at the next byte.
    {"run_begun_in_a_step", cat({seq(1, 6), rep(9, 5), seq(1, 4)}), 2, 0,
     "0E 00 00 00 | 06 00 | 01 02 03 04 05 06 | 09 05 | FF FF | 01 02 03 04"},
    {"four_equal_end_a_step", cat({seq(1, 5), rep(9, 5), seq(1, 7)}), 2, 0,
     "10 00 00 00 | 05 00 | 01 02 03 04 05 | 09 05 | FF FF | 01 02 03 04 05 06 07"},
    {"run_of_260", rep(7, 260), 2, 1, "08 00 00 00 | 00 00 | 07 FF | 00 00 | 07 05 | FF FF"},
    {"run_of_258", rep(7, 258), 2, 1, "07 00 00 00 | 00 00 | 07 FF | FF FF | 07 07 07"},
    {"zeros_64000", rep(0, 64000), 2, 1, sixty_four_thousand_zeros()},
    {"mixed_s2", mixed_99, 2, 1,
     "1B 00 00 00 | 0A 00 | 01 02 03 04 05 06 07 08 09 0A | 07 28 | 06 00 | 01 02 03 04 05 06 "
     "| 08 28 | FF FF | 01 02 03"},
    {"mixed_s1", mixed_99, 1, 1,
     "1B 00 | 0A 00 | 01 02 03 04 05 06 07 08 09 0A | 07 28 | 14 00 | 01 02 03 04 05 06 "
     "| 08 28 | FF FF | 01 02 03"},
    {"scheme1_65536", rep(0, 65536), 1, 0, ""},
    {"scheme0", rep(0, 100), 0, 0, ""},
    {"scheme3", rep(0, 100), 3, 0, ""},
};

class PackExample : public testing::TestWithParam<PackCase> {};

TEST_P(PackExample, PacksAndUnpacksExactly) {
  const PackCase& c = GetParam();
  ScratchDir dir;
  const auto n = static_cast<uint32_t>(c.data.size());
  EXPECT_EQ(worth_packing(c.data.data(), n, c.scheme), c.worth);
  uint32_t written = 0;
  const Bytes file = pack_through_file(c.data, c.scheme, &written);
  if (c.packed.empty()) {
    EXPECT_EQ(packed_size(c.data.data(), n, c.scheme), n);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(file.empty());
    return;
  }
  const Bytes expected = hex_bytes(c.packed);
  EXPECT_EQ(to_hex(file), to_hex(expected));
  EXPECT_EQ(packed_size(c.data.data(), n, c.scheme), expected.size());
  EXPECT_EQ(written, expected.size());
  Bytes out;
  ASSERT_EQ(unpack_through_file(file, n, c.scheme, &out), 1);
  EXPECT_EQ(out, c.data);
}

INSTANTIATE_TEST_SUITE_P(Examples, PackExample, testing::ValuesIn(pack_cases), case_name);

// Walks scheme-2 packed data as a reader that trusts nothing, checking the
// limits the reader relies on. Returns false on the first broken one.
bool tokens_keep_limits(const Bytes& packed, bool* forced) {
  *forced = false;
  size_t at = 6;
  uint16_t header = static_cast<uint16_t>(packed[4] | packed[5] << 8);
  while (header != 0xFFFF) {
    if (at + header + 4 > packed.size()) return false;
    at += header;
    const uint8_t count = packed[at + 1];
    if (count == 0 || (count < 5 && header != 65534)) return false;
    *forced = *forced || header == 65534;
    header = static_cast<uint16_t>(packed[at + 2] | packed[at + 3] << 8);
    at += 4;
  }
  const uint32_t field = packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24;
  return at <= packed.size() && packed.size() == 6 + size_t{field};
}

TEST(PackProperty, GeneratedBuffersAgreeAndRoundTrip) {
  ScratchDir dir;
  const uint32_t sizes[] = {0, 1, 10, 11, 12, 40, 299, 4096, 65535, 65536, 65537, 131072, 140001};
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    for (uint32_t n : sizes) {
      const Bytes data = stretches(random, n);
      for (uint8_t scheme : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n << " scheme " << +scheme);
        const bool packable = n >= 11 && (scheme == 2 || n < 65536);
        const uint32_t size = packed_size(data.data(), n, scheme);
        uint32_t written = 0;
        const Bytes file = pack_through_file(data, scheme, &written);
        if (!packable) {
          EXPECT_EQ(size, n);
          EXPECT_EQ(written, 0u);
          EXPECT_EQ(worth_packing(data.data(), n, scheme), 0);
          continue;
        }
        EXPECT_EQ(written, size);
        EXPECT_EQ(file.size(), size);
        bool forced = false;
        if (scheme == 2) {
          EXPECT_TRUE(tokens_keep_limits(file, &forced));
        }
        if (!forced) {
          EXPECT_EQ(worth_packing(data.data(), n, scheme), size < n ? 1 : 0);
        }
        Bytes out;
        EXPECT_EQ(unpack_through_file(file, n, scheme, &out), 1);
        EXPECT_TRUE(out == data);
      }
    }
  }
}

// The literal fills up: at pending 65534 the next byte forces a run, whether
// it differs from its predecessor or repeats it (inside a stretch below five).
Bytes full_literal_then(uint8_t repeats_of_last, size_t run, size_t tail) {
  Bytes data = no_repeats(65534 - repeats_of_last);
  data.insert(data.end(), repeats_of_last, data.back());
  // The forced byte: a repeat when the stretch already began, else a new value.
  const uint8_t forced = repeats_of_last > 0 ? data.back() : 0xF0;
  data.insert(data.end(), run, forced);
  const Bytes rest = no_repeats(tail, 0x10);
  data.insert(data.end(), rest.begin(), rest.end());
  return data;
}

TEST(PackFullLiteral, ForcedRunClosesTheLiteralAtItsLimit) {
  ScratchDir dir;
  // repeats_of_last 0: a differing byte; 1 or 2: a third or fourth equal byte.
  for (uint8_t repeats : {0, 1, 2}) {
    for (size_t run : {size_t{1}, size_t{3}, size_t{10}, size_t{11}}) {
      SCOPED_TRACE(testing::Message() << "repeats " << +repeats << " run " << run);
      const Bytes data = full_literal_then(repeats, run, 20);
      const auto n = static_cast<uint32_t>(data.size());
      uint32_t written = 0;
      const Bytes file = pack_through_file(data, 2, &written);
      ASSERT_EQ(written, packed_size(data.data(), n, 2));
      ASSERT_EQ(file.size(), written);
      // Header FE FF, the 65534 literal bytes, then the forced run.
      EXPECT_EQ(to_hex(Bytes(file.begin() + 4, file.begin() + 6)), "FE FF");
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65534, file.begin() + 6));
      EXPECT_EQ(file[6 + 65534], data[65534]);
      EXPECT_EQ(file[6 + 65535], run);
      // The forced run saves run - 4 bytes: the worth test sees S = run - 4.
      EXPECT_EQ(worth_packing(data.data(), n, 2), run >= 11 ? 1 : 0);
      EXPECT_EQ(int64_t{written}, 6 + int64_t{n} - (static_cast<int64_t>(run) - 4));
      Bytes out;
      EXPECT_EQ(unpack_through_file(file, n, 2, &out), 1);
      EXPECT_TRUE(out == data);
    }
  }
}

TEST(PackFullLiteral, FifthEqualByteStillOpensAnOrdinaryRun) {
  ScratchDir dir;
  const Bytes data = full_literal_then(3, 6, 5);
  uint32_t written = 0;
  const Bytes file = pack_through_file(data, 2, &written);
  EXPECT_EQ(to_hex(Bytes(file.begin() + 4, file.begin() + 6)), "FA FF");  // 65530 bytes
  EXPECT_EQ(file[6 + 65530 + 1], 10);                                   // 4 + 6 equal bytes
}

TEST(PackFullLiteral, ScanKeepsEveryLiteralWithinItsLimit) {
  ScratchDir dir;
  // Stretches of 1 to 4, each of a new value, never open a run: every literal fills up.
  std::mt19937 random(7);
  Bytes data;
  uint8_t value = 0;
  while (data.size() < 300000) {
    value = static_cast<uint8_t>(value + 1 + random() % 255);
    data.insert(data.end(), 1 + random() % 4, value);
  }
  uint32_t written = 0;
  const Bytes file = pack_through_file(data, 2, &written);
  EXPECT_EQ(written, packed_size(data.data(), static_cast<uint32_t>(data.size()), 2));
  bool forced = false;
  EXPECT_TRUE(tokens_keep_limits(file, &forced));
  EXPECT_TRUE(forced);
  Bytes out;
  EXPECT_EQ(unpack_through_file(file, static_cast<uint32_t>(data.size()), 2, &out), 1);
  EXPECT_TRUE(out == data);
}

TEST(PackFullLiteral, SchemeOneRefusesASizeItsFieldCannotHold) {
  ScratchDir dir;
  // 65534 literal bytes and a forced run of one: 65538 bytes after the header.
  const Bytes data = full_literal_then(0, 1, 0);
  ASSERT_EQ(data.size(), 65535u);
  EXPECT_EQ(packed_size(data.data(), 65535, 1), 65535u);
  uint32_t written = 1;
  EXPECT_TRUE(pack_through_file(data, 1, &written).empty());
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(worth_packing(data.data(), 65535, 1), 0);
}

TEST(PackStream, WritesPackedDataThatFitsWithOneWrite) {
  ScratchDir dir;
  SeamGuard seam;
  const Bytes data = rep(0, 64000);
  const uint16_t handle = create_file("one.bin");
  dos_reset_seam();
  EXPECT_EQ(write_packed(handle, data.data(), 64000, 2), 1010u);
  EXPECT_EQ(dos_calls(DosService::write), 1u);
  // The caller's handle stays open, right after the packed data.
  EXPECT_EQ(handle_takes_a_byte(handle), 1);
  dos_close(handle);
  EXPECT_EQ(read_bytes("one.bin").size(), 1011u);
}

struct SetupFault {
  const char* name;
  void (*arm)();
  const char* message;  // the cause, as the file routines word it
};

const SetupFault setup_faults[] = {
    {"duplicate", [] { dos_fail_call(DosService::duplicate, 1, DOS_TOO_MANY_FILES); }, "File Limit Reached"},
    {"stream_open", [] { dos_fail_call(DosService::stream_open, 1, DOS_NO_MEMORY); }, "No Memory\nReturning to DOS"},
    {"unbuffered", [] { dos_fail_call(DosService::stream_buffer, 1, DOS_NO_MEMORY); }, "No Memory\nReturning to DOS"},
    {"empty_heap", [] { dos_cap_heap(0); }, "No Memory\nReturning to DOS"},
    {"buffer_refused", [] { dos_fail_call(DosService::stream_buffer, 2, DOS_NO_MEMORY); },
     "No Memory\nReturning to DOS"},
};

TEST(PackStream, FailedSetUpWritesNothingAndKeepsTheHandle) {
  ScratchDir dir;
  const Bytes data = rep(0, 1000);
  for (const SetupFault& fault : setup_faults) {
    SCOPED_TRACE(fault.name);
    SeamGuard seam;
    const int descriptors = open_descriptors();
    const uint16_t handle = create_file("setup.bin");
    fault.arm();
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_packed(handle, data.data(), 1000, 2), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fault.message);
    dos_reset_seam();
    EXPECT_EQ(handle_takes_a_byte(handle), 1);
    dos_close(handle);
    EXPECT_EQ(read_bytes("setup.bin").size(), 1u);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST(PackStream, FailedSetUpReadsNothing) {
  ScratchDir dir;
  write_bytes("p.bin", hex_bytes("04 00 00 00 | 00 00 | 00 0B | FF FF"));
  for (const SetupFault& fault : setup_faults) {
    SCOPED_TRACE(fault.name);
    SeamGuard seam;
    const int descriptors = open_descriptors();
    const uint16_t handle = open_file("p.bin");
    fault.arm();
    Bytes out(11, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_packed(handle, out.data(), 11, 2), -1);  // not the data's fault
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fault.message);
    EXPECT_EQ(out, rep(0xEE, 11));
    dos_close(handle);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST(PackStream, BufferIsBoundedByTheHeapAndTheData) {
  ScratchDir dir;
  SeamGuard seam;
  std::mt19937 random(3);
  const Bytes data = stretches(random, 200000, 6);
  const uint32_t size = packed_size(data.data(), 200000, 2);
  ASSERT_GT(size, 3u * 32766);
  const uint16_t handle = create_file("big.bin");
  dos_reset_seam();
  ASSERT_EQ(write_packed(handle, data.data(), 200000, 2), size);
  // Never more than 32766 bytes a write: at least size / 32766 writes.
  const uint32_t full_writes = dos_calls(DosService::write);
  EXPECT_GE(full_writes, (size + 32765) / 32766);
  dos_close(handle);
  // A heap of 100 bytes still packs, through a small buffer.
  const uint16_t small = create_file("small.bin");
  dos_reset_seam();
  dos_cap_heap(100);
  ASSERT_EQ(write_packed(small, data.data(), 200000, 2), size);
  EXPECT_GT(dos_calls(DosService::write), 10 * full_writes);
  dos_close(small);
  EXPECT_EQ(read_bytes("small.bin"), read_bytes("big.bin"));
}

TEST(PackStream, WriteFailuresReturnZero) {
  ScratchDir dir;
  std::mt19937 random(5);
  const Bytes data = stretches(random, 200000, 6);
  struct Fault { const char* name; DosService service; bool short_write; };
  for (const Fault fault : {Fault{"error", DosService::write, false}, Fault{"disk_full", DosService::write, true}}) {
    for (uint32_t nth : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << fault.name << " " << nth);
      SeamGuard seam;
      const int descriptors = open_descriptors();
      const uint16_t handle = create_file("fail.bin");
      if (fault.short_write) dos_short_call(fault.service, nth, 10);
      else dos_fail_call(fault.service, nth, DOS_GENERAL_FAILURE);
      EXPECT_EQ(write_packed(handle, data.data(), 200000, 2), 0u);
      dos_close(handle);
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
}

// Packed data larger than the buffer has gone out before its size is known:
// the size goes over its placeholder afterwards, by a seek back and one more
// write, and the handle ends after the data as before.
TEST(PackStream, SizeOfFlushedDataIsWrittenBack) {
  ScratchDir dir;
  SeamGuard seam;
  std::mt19937 random(11);
  const Bytes data = stretches(random, 200000, 6);
  const uint32_t size = packed_size(data.data(), 200000, 2);
  const uint16_t handle = create_file("back.bin");
  ASSERT_EQ(handle_takes_a_byte(handle), 1);
  dos_reset_seam();
  ASSERT_EQ(write_packed(handle, data.data(), 200000, 2), size);
  EXPECT_EQ(dos_calls(DosService::seek), 3u);  // where it ends, back to the size, forward again
  const uint32_t writes = dos_calls(DosService::write);
  EXPECT_EQ(handle_takes_a_byte(handle), 1);
  dos_close(handle);
  const Bytes file = read_bytes("back.bin");
  ASSERT_EQ(file.size(), 1u + size + 1);
  EXPECT_EQ(le32_at(file, 1), size - 6);
  EXPECT_EQ(file[1 + size], 'X');
  Bytes out;
  ASSERT_EQ(unpack_through_file(Bytes(file.begin() + 1, file.end() - 1), 200000, 2, &out), 1);
  EXPECT_TRUE(out == data);

  struct Fault { const char* name; std::function<void()> arm; const char* message; };
  const Fault faults[] = {
      {"position", [] { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, ""},
      {"seek_back", [] { dos_fail_call(DosService::seek, 2, DOS_GENERAL_FAILURE); }, ""},
      {"seek_forward", [] { dos_fail_call(DosService::seek, 3, DOS_GENERAL_FAILURE); }, ""},
      {"size_write", [writes] { dos_fail_call(DosService::write, writes, DOS_GENERAL_FAILURE); }, ""},
      {"size_write_full", [writes] { dos_short_call(DosService::write, writes, 1); }, "No Disk Space To Save File"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    dos_reset_seam();
    const int descriptors = open_descriptors();
    const uint16_t failing = create_file("fail.bin");
    fault.arm();
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_packed(failing, data.data(), 200000, 2), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fault.message);
    dos_close(failing);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

struct DamagedCase {
  const char* name;
  std::string packed;
  uint32_t n;
  uint8_t scheme;
};

// Each is refused with 0; none reads past the buffer or loops.
const DamagedCase damaged_cases[] = {
    {"size_above_n", "0C 00 00 00 | 00 00 | 00 0B | FF FF", 11, 2},
    // 65535 bytes allow one forced run: at most 3 bytes over.
    {"size_above_n_and_a_forced_run", "03 00 01 00 | 00 00 | 00 0B | FF FF", 65535, 2},
    {"run_above_left", "04 00 00 00 | 00 00 | 00 0C | FF FF", 11, 2},
    {"ends_early", "08 00 00 00 | 00 00 | 00 05 | 00 00", 11, 2},
    {"no_size_field", "04 00", 11, 2},
    {"no_first_header", "04 00 00 00", 11, 2},
    {"literal_beyond_size", "02 00 00 00 | 05 00 | 01 02 03 04 05 | 00 06 | FF FF", 11, 2},
    {"record_beyond_size", "02 00 00 00 | 00 00 | 00 0B | FF FF", 11, 2},
    {"scheme1_ends_early", "08 00 | 00 00 | 00 05 | 00 00", 11, 1},
};

class PackDamaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(PackDamaged, IsRefused) {
  ScratchDir dir;
  const DamagedCase& c = GetParam();
  Bytes out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(unpack_through_file(hex_bytes(c.packed), c.n, c.scheme, &out), 0);
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Damaged, PackDamaged, testing::ValuesIn(damaged_cases),
                         [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(PackDamaged, ShortHeaderReadIsReportedAndClosesTheHandle) {
  ScratchDir dir;
  write_bytes("short.bin", hex_bytes("04 00"));
  const int descriptors = open_descriptors();
  const uint16_t handle = open_file("short.bin");
  Bytes out(11);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_packed(handle, out.data(), 11, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot Read File\nBad Disk or Bad File");
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(PackDamaged, SchemesOtherThanOneAndTwoAndNullBuffersAreRefused) {
  ScratchDir dir;
  write_bytes("p.bin", hex_bytes("04 00 00 00 | 00 00 | 00 0B | FF FF"));
  const uint16_t handle = open_file("p.bin");
  Bytes out(11);
  EXPECT_EQ(read_packed(handle, out.data(), 11, 0), 0);
  EXPECT_EQ(read_packed(handle, out.data(), 11, 3), 0);
  EXPECT_EQ(read_packed(handle, nullptr, 11, 2), 0);
  dos_close(handle);
}

TEST(PackDamaged, LiteralLongerThanTheOutputIsNotSkipped) {
  ScratchDir dir;
  // Header 20 > left 11: nothing is copied, the next four bytes are a run record.
  Bytes out;
  EXPECT_EQ(unpack_through_file(hex_bytes("0A 00 00 00 | 14 00 | 05 0B | FF FF | 00 00 00 00 00 00"),
                                11, 2, &out),
            1);
  EXPECT_EQ(out, rep(5, 11));
}

}  // namespace
