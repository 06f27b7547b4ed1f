// Run-length packing: the worked examples byte for byte, generated buffers
// in both schemes, the full literal, the writer's buffer and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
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

// Unpacks n bytes from `packed`; the output starts as 0xEE.
bool unpack(const Bytes& packed, uint32_t n, uint8_t scheme, Bytes* out, Notices* notices = nullptr) {
  Quiet quiet;
  ByteSource source = memory_source(packed.data(), packed.size());
  out->assign(n, 0xEE);
  const bool unpacked = read_packed(&source, quiet.options, out->data(), n, scheme);
  if (notices != nullptr) *notices = quiet.notices;
  return unpacked;
}

TEST_P(PackExample, PacksAndUnpacksExactly) {
  const PackCase& c = GetParam();
  const auto n = static_cast<uint32_t>(c.data.size());
  EXPECT_EQ(worth_packing(c.data.data(), n, c.scheme), c.worth);
  Status status = Status::ok;
  const Bytes packed = pack(c.data, c.scheme, &status);
  if (c.packed.empty()) {
    EXPECT_EQ(status, Status::unsupported);
    EXPECT_TRUE(packed.empty());
    return;
  }
  EXPECT_EQ(status, Status::ok);
  EXPECT_EQ(to_hex(packed), to_hex(hex_bytes(c.packed)));
  Bytes out;
  ASSERT_TRUE(unpack(packed, n, c.scheme, &out));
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

// Unpacked again from a source that has only a few bytes at hand at a time,
// in pieces of a few rows, it gives the same bytes as from memory.
bool unpacks_a_piece_at_a_time(const Bytes& packed, const Bytes& data, uint8_t scheme, size_t at_hand) {
  TrickleSource trickle(packed, at_hand);
  Unpacker unpacker;
  const auto n = static_cast<uint32_t>(data.size());
  if (!unpacker_open(&trickle.source, Quiet().options, n, scheme, &unpacker)) return false;
  Bytes out(n, 0xEE);
  for (uint32_t done = 0; done < n;) {
    const uint32_t piece = std::min<uint32_t>(n - done, 1000);
    uint32_t written = 0;
    if (!unpacker_take(&unpacker, out.data() + done, piece, &written) || written != piece) return false;
    done += piece;
  }
  return out == data;
}

TEST(PackProperty, GeneratedBuffersAgreeAndRoundTrip) {
  const uint32_t sizes[] = {0, 1, 10, 11, 12, 40, 299, 4096, 65535, 65536, 65537, 131072, 140001};
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    for (uint32_t n : sizes) {
      const Bytes data = stretches(random, n);
      for (uint8_t scheme : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n << " scheme " << +scheme);
        const bool packable = n >= 11 && (scheme == 2 || n < 65536);
        Status status = Status::ok;
        const Bytes packed = pack(data, scheme, &status);
        if (!packable) {
          EXPECT_EQ(status, Status::unsupported);
          EXPECT_TRUE(packed.empty());
          EXPECT_EQ(worth_packing(data.data(), n, scheme), 0);
          continue;
        }
        ASSERT_EQ(status, Status::ok);
        bool forced = false;
        if (scheme == 2) {
          EXPECT_TRUE(tokens_keep_limits(packed, &forced));
        }
        if (!forced) {
          EXPECT_EQ(worth_packing(data.data(), n, scheme), packed.size() < n ? 1 : 0);
        }
        Bytes out;
        EXPECT_TRUE(unpack(packed, n, scheme, &out));
        EXPECT_TRUE(out == data);
        if (seed == 1) {
          EXPECT_TRUE(unpacks_a_piece_at_a_time(packed, data, scheme, 3));
        }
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
  // repeats_of_last 0: a differing byte; 1 or 2: a third or fourth equal byte.
  for (uint8_t repeats : {0, 1, 2}) {
    for (size_t run : {size_t{1}, size_t{3}, size_t{10}, size_t{11}}) {
      SCOPED_TRACE(testing::Message() << "repeats " << +repeats << " run " << run);
      const Bytes data = full_literal_then(repeats, run, 20);
      const auto n = static_cast<uint32_t>(data.size());
      const Bytes packed = pack(data, 2);
      // Header FE FF, the 65534 literal bytes, then the forced run.
      EXPECT_EQ(to_hex(Bytes(packed.begin() + 4, packed.begin() + 6)), "FE FF");
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65534, packed.begin() + 6));
      EXPECT_EQ(packed[6 + 65534], data[65534]);
      EXPECT_EQ(packed[6 + 65535], run);
      // The forced run saves run - 4 bytes: the worth test sees S = run - 4.
      EXPECT_EQ(worth_packing(data.data(), n, 2), run >= 11 ? 1 : 0);
      EXPECT_EQ(static_cast<int64_t>(packed.size()), 6 + int64_t{n} - (static_cast<int64_t>(run) - 4));
      Bytes out;
      EXPECT_TRUE(unpack(packed, n, 2, &out));
      EXPECT_TRUE(out == data);
    }
  }
}

TEST(PackFullLiteral, FifthEqualByteStillOpensAnOrdinaryRun) {
  const Bytes packed = pack(full_literal_then(3, 6, 5), 2);
  EXPECT_EQ(to_hex(Bytes(packed.begin() + 4, packed.begin() + 6)), "FA FF");  // 65530 bytes
  EXPECT_EQ(packed[6 + 65530 + 1], 10);                                     // 4 + 6 equal bytes
}

TEST(PackFullLiteral, ScanKeepsEveryLiteralWithinItsLimit) {
  // Stretches of 1 to 4, each of a new value, never open a run: every literal fills up.
  std::mt19937 random(7);
  Bytes data;
  uint8_t value = 0;
  while (data.size() < 300000) {
    value = static_cast<uint8_t>(value + 1 + random() % 255);
    data.insert(data.end(), 1 + random() % 4, value);
  }
  const Bytes packed = pack(data, 2);
  bool forced = false;
  EXPECT_TRUE(tokens_keep_limits(packed, &forced));
  EXPECT_TRUE(forced);
  Bytes out;
  EXPECT_TRUE(unpack(packed, static_cast<uint32_t>(data.size()), 2, &out));
  EXPECT_TRUE(out == data);
}

TEST(PackFullLiteral, SchemeOneRefusesASizeItsFieldCannotHold) {
  // 65534 literal bytes and a forced run of one: 65538 bytes after the header.
  const Bytes data = full_literal_then(0, 1, 0);
  ASSERT_EQ(data.size(), 65535u);
  Status status = Status::ok;
  EXPECT_TRUE(pack(data, 1, &status).empty());
  EXPECT_EQ(status, Status::unsupported);
  EXPECT_EQ(worth_packing(data.data(), 65535, 1), 0);
}

// ---- Through the writer's buffer into a sink ----

enum class SinkCall : uint8_t { write, seek, tell };

// A memory sink that counts its calls, keeps the largest write, and fails
// the nth call of one kind.
struct RecordingSink {
  ByteSink sink;
  MemorySink memory;
  uint32_t calls[3] = {};
  size_t largest_write = 0;
  SinkCall failing = SinkCall::write;
  uint32_t fail_at = 0;  // 0: none fails

  RecordingSink() {
    memory_sink_open(&memory, system_memory());
    static constexpr SinkCalls calls_of = {write, seek, tell};
    sink.calls = &calls_of;
    sink.context = this;
  }
  ~RecordingSink() { memory_sink_close(&memory); }
  static RecordingSink* of(ByteSink* sink) { return static_cast<RecordingSink*>(sink->context); }
  bool passes(SinkCall call) {
    if (++calls[static_cast<int>(call)] != fail_at || call != failing) return true;
    sink.failure = Status::io;
    return false;
  }
  static bool write(ByteSink* sink, const uint8_t* bytes, size_t count) {
    RecordingSink* r = of(sink);
    r->largest_write = std::max(r->largest_write, count);
    return r->passes(SinkCall::write) && sink_write(&r->memory.sink, bytes, count);
  }
  static bool seek(ByteSink* sink, uint64_t offset) {
    return of(sink)->passes(SinkCall::seek) && sink_seek(&of(sink)->memory.sink, offset);
  }
  static bool tell(ByteSink* sink, uint64_t* offset) {
    return of(sink)->passes(SinkCall::tell) && sink_tell(&of(sink)->memory.sink, offset);
  }
  uint32_t count(SinkCall call) const { return calls[static_cast<int>(call)]; }
  Bytes bytes() const { return Bytes(memory.data, memory.data + memory.size); }
};

Status write_into(RecordingSink* sink, const Bytes& data, const Memory* memory = system_memory(),
                  uint32_t* written = nullptr) {
  uint32_t length = 0;
  const Status status =
      write_packed(&sink->sink, memory, data.data(), static_cast<uint32_t>(data.size()), 2, &length);
  if (written != nullptr) *written = length;
  return status;
}

TEST(PackBuffer, DataThatFitsGoesOutInOneWriteWithItsSizeInPlace) {
  RecordingSink sink;
  TestMemory memory;
  uint32_t written = 0;
  ASSERT_EQ(write_into(&sink, rep(0, 64000), &memory.memory, &written), Status::ok);
  EXPECT_EQ(written, 1010u);
  EXPECT_EQ(sink.count(SinkCall::write), 1u);
  EXPECT_EQ(sink.count(SinkCall::seek) + sink.count(SinkCall::tell), 0u);
  EXPECT_EQ(le32_at(sink.bytes(), 0), 1004u);
  EXPECT_EQ(memory.requests, 1u);
  EXPECT_EQ(memory.outstanding, 0);
}

// Packed data larger than the buffer has gone out before its size is known:
// the size goes over its placeholder afterwards, by a seek back and one more
// write, and the sink's position ends after the data as before.
TEST(PackBuffer, SizeOfFlushedDataIsWrittenBack) {
  std::mt19937 random(11);
  const Bytes data = stretches(random, 200000, 6);
  const Bytes whole = pack(data, 2);
  ASSERT_GT(whole.size(), 3u * PACK_BUFFER_MAX);
  RecordingSink sink;
  ASSERT_TRUE(sink_write(&sink.sink, "X", 1));
  uint32_t written = 0;
  ASSERT_EQ(write_into(&sink, data, system_memory(), &written), Status::ok);
  EXPECT_EQ(written, whole.size());
  EXPECT_EQ(sink.largest_write, PACK_BUFFER_MAX);  // never more than a buffer a write
  EXPECT_EQ(sink.count(SinkCall::tell), 1u);
  EXPECT_EQ(sink.count(SinkCall::seek), 2u);  // back to the size, forward again
  ASSERT_TRUE(sink_write(&sink.sink, "Y", 1));
  EXPECT_EQ(sink.bytes(), cat({{'X'}, whole, {'Y'}}));
}

TEST(PackBuffer, EveryFailingSinkCallFailsTheWriteWithTheSinksReason) {
  std::mt19937 random(5);
  const Bytes data = stretches(random, 200000, 6);
  RecordingSink clean;
  ASSERT_EQ(write_into(&clean, data), Status::ok);
  for (const SinkCall call : {SinkCall::write, SinkCall::seek, SinkCall::tell}) {
    for (uint32_t nth = 1; nth <= clean.count(call); ++nth) {
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " nth " << nth);
      RecordingSink sink;
      sink.failing = call;
      sink.fail_at = nth;
      uint32_t written = 1;
      EXPECT_EQ(write_into(&sink, data, system_memory(), &written), Status::io);
      EXPECT_EQ(written, 0u);
    }
  }
  // A memory sink that runs out says so; a buffer refused is the writer's own shortage.
  TestMemory memory;
  memory.refuse_at = 2;  // the sink's first growth, after the writer's buffer
  MemorySink short_of_memory;
  memory_sink_open(&short_of_memory, &memory.memory);
  uint32_t written = 0;
  EXPECT_EQ(write_packed(&short_of_memory.sink, &memory.memory, data.data(), 200000, 2, &written), Status::memory);
  memory_sink_close(&short_of_memory);
  EXPECT_EQ(memory.outstanding, 0);
  RecordingSink sink;
  TestMemory no_buffer;
  no_buffer.refuse_at = 1;
  EXPECT_EQ(write_into(&sink, data, &no_buffer.memory), Status::memory);
  EXPECT_EQ(sink.count(SinkCall::write), 0u);
}

// ---- Damaged data ----

struct DamagedCase {
  const char* name;
  std::string packed;
  uint32_t n;
  uint8_t scheme;
  bool cut_short;  // the data ends inside its header: the cannot-read notice
};

// Each is refused; none reads past the buffer or loops.
const DamagedCase damaged_cases[] = {
    {"size_above_n", "0C 00 00 00 | 00 00 | 00 0B | FF FF", 11, 2, false},
    // 65535 bytes allow one forced run: at most 3 bytes over.
    {"size_above_n_and_a_forced_run", "03 00 01 00 | 00 00 | 00 0B | FF FF", 65535, 2, false},
    {"run_above_left", "04 00 00 00 | 00 00 | 00 0C | FF FF", 11, 2, false},
    {"ends_early", "08 00 00 00 | 00 00 | 00 05 | 00 00", 11, 2, false},
    {"no_size_field", "04 00", 11, 2, true},
    {"no_first_header", "04 00 00 00", 11, 2, true},
    {"literal_beyond_size", "02 00 00 00 | 05 00 | 01 02 03 04 05 | 00 06 | FF FF", 11, 2, false},
    {"record_beyond_size", "02 00 00 00 | 00 00 | 00 0B | FF FF", 11, 2, false},
    {"scheme1_ends_early", "08 00 | 00 00 | 00 05 | 00 00", 11, 1, false},
    {"scheme_0", "04 00 00 00 | 00 00 | 00 0B | FF FF", 11, 0, false},
    {"scheme_3", "04 00 00 00 | 00 00 | 00 0B | FF FF", 11, 3, false},
};

class PackDamaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(PackDamaged, IsRefused) {
  const DamagedCase& c = GetParam();
  Bytes out;
  Notices notices;
  EXPECT_FALSE(unpack(hex_bytes(c.packed), c.n, c.scheme, &out, &notices));
  EXPECT_EQ(notices, c.cut_short ? Notices{Notice::cannot_read} : Notices{});
}

INSTANTIATE_TEST_SUITE_P(Damaged, PackDamaged, testing::ValuesIn(damaged_cases),
                         [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(PackDamaged, NullBuffersAreRefused) {
  const Bytes packed = hex_bytes("04 00 00 00 | 00 00 | 00 0B | FF FF");
  ByteSource source = memory_source(packed.data(), packed.size());
  EXPECT_FALSE(read_packed(&source, Quiet().options, nullptr, 11, 2));
}

TEST(PackDamaged, LiteralLongerThanTheOutputIsNotSkipped) {
  // Header 20 > left 11: nothing is copied, the next four bytes are a run record.
  Bytes out;
  EXPECT_TRUE(unpack(hex_bytes("0A 00 00 00 | 14 00 | 05 0B | FF FF | 00 00 00 00 00 00"), 11, 2, &out));
  EXPECT_EQ(out, rep(5, 11));
}

}  // namespace
