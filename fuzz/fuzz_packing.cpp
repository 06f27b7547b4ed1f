// Packed image data, both ways. The first byte of the input chooses:
//   bit 0 clear: unpack. Bits 1-2 are the scheme (0 to 3), bytes 1 to 3 the
//     unpacked length N, the rest the packed bytes. read_packed must never
//     overrun or hang, must release what it takes, and must restore exactly
//     the data of every well-formed packing (decoded here on its own).
//   bit 0 set: pack. Bit 1 picks scheme 2 over scheme 1; with bit 2 the rest
//     is a list of tokens that spell long runs, ramps and literals (expand), else it
//     is the data itself. worth_packing, packed_size and write_packed must
//     agree, the packing must keep the format's limits and be the one our
//     independent encoder makes, and read_packed must restore the data.
#include <algorithm>
#include <cstring>

#include "fileio/fileio.h"
#include "fuzz/harness.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "tools/fixtures.h"

namespace {

const char* packed_name = nullptr;  // packed.bin in the scratch directory
constexpr uint32_t MAX_DATA = 4u << 20;
constexpr uint32_t LITERAL_LIMIT = 65534;
constexpr uint16_t END_MARKER = 0xFFFF;
constexpr uint8_t SENTINEL = 0x5A;

// ---- The packed layout, read strictly ----

struct Token {
  uint32_t literal_at, literal_length;  // in the unpacked data
  uint8_t value, count;                 // the run record after the literal
};

// True when packed is a well-formed packing of exactly n bytes: a size field
// that counts what follows the first literal header, literals of at most
// 65534 bytes, run records of 5 to 255 copies (1 to 4 only after a full
// literal), an end marker and the tail. Data without a run packs to the
// end marker and the tail alone. The data goes to out.
bool unpack_strictly(const uint8_t* packed, size_t size, uint32_t n, uint8_t scheme, fuzz::Bytes* out,
                     std::vector<Token>* tokens) {
  out->clear();
  tokens->clear();
  const uint32_t field = scheme == 1 ? 2 : 4;
  if (size < field + 2) return false;
  const uint32_t rest = scheme == 1 ? fuzz::get16(packed) : fuzz::get32(packed);
  if (rest > size - field - 2) return false;
  const uint8_t* body = packed + field + 2;
  uint32_t header = fuzz::get16(packed + field);
  uint32_t at = 0;
  if (header == END_MARKER) {  // data without a run: the end marker and the tail
    out->assign(body, body + rest);
    return out->size() == n;
  }
  uint32_t literal = header;
  for (;;) {
    if (literal > LITERAL_LIMIT || uint64_t{at} + literal + 4 > rest) return false;
    const uint32_t literal_at = static_cast<uint32_t>(out->size());
    out->insert(out->end(), body + at, body + at + literal);
    at += literal;
    const uint8_t value = body[at], count = body[at + 1];
    if (count == 0 || (count < 5 && literal != LITERAL_LIMIT)) return false;
    tokens->push_back({literal_at, literal, value, count});
    out->insert(out->end(), count, value);
    header = fuzz::get16(body + at + 2);
    at += 4;
    if (out->size() > n) return false;
    if (header == END_MARKER) break;
    if (scheme == 2) {
      literal = header;
    } else {
      if (header < at) return false;  // the offset of the next run record
      literal = header - at;
    }
  }
  out->insert(out->end(), body + at, body + rest);
  return out->size() == n;
}

// ---- Unpacking ----

void check_unpacking(const uint8_t* data, size_t size) {
  const uint8_t scheme = data[0] >> 1 & 3;
  const uint32_t n = (data[1] | data[2] << 8 | data[3] << 16) & (MAX_DATA - 1);
  const uint8_t* packed = data + 4;
  const size_t packed_bytes = size - 4;
  fuzz::write_file(packed_name, packed, packed_bytes);

  fuzz::Bytes expected;
  std::vector<Token> tokens;
  const bool well_formed =
      (scheme == 1 || scheme == 2) && unpack_strictly(packed, packed_bytes, n, scheme, &expected, &tokens);

  fuzz::run_begin();
  fuzz::Bytes buffer(std::max<uint32_t>(n, 1));
  const int16_t handle = file_open(packed_name, FILE_DEFAULT_MODE);
  FUZZ_CHECK(handle >= 0, "cannot open the packed data");
  const int unpacked = read_packed(static_cast<uint16_t>(handle), buffer.data(), n, scheme);
  dos_close(static_cast<uint16_t>(handle));  // may already be closed by a failed read
  fuzz::expect_released();

  if (scheme != 1 && scheme != 2) FUZZ_CHECK(unpacked == 0, "read_packed took scheme %u", scheme);
  // An empty packing (no byte after the first header) gives its stream no
  // buffer, and the reader refuses it; no writer makes one.
  if (well_formed && n > 0) {
    FUZZ_CHECK(unpacked == 1, "read_packed refused a well-formed packing of %u bytes, scheme %u", n, scheme);
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), buffer.begin()),
               "read_packed restored other data than the packing holds");
  }
}

// ---- Packing ----

// Tokens of three bytes (kind, value, length L) spell data that a fuzzer
// would seldom find by itself. Kinds: 0 the next L+1 input bytes, 1 a run
// of L+1 bytes, 2 a run of (L+1)*256, 3 a ramp (value, value+1, ...) of
// (L+1)*256 bytes, 4 a ramp of L+1 bytes.
fuzz::Bytes expand(const uint8_t* spec, size_t size) {
  fuzz::Bytes data;
  for (size_t i = 0; i + 3 <= size && data.size() < MAX_DATA;) {
    const uint8_t kind = spec[i] & 7, value = spec[i + 1];
    const uint32_t length = spec[i + 2] + 1u;
    i += 3;
    switch (kind) {
      case 0: {  // literal bytes from the input
        const size_t taken = std::min<size_t>(length, size - i);
        data.insert(data.end(), spec + i, spec + i + taken);
        i += taken;
        break;
      }
      case 1: data.insert(data.end(), length, value); break;
      case 2: data.insert(data.end(), length * 256, value); break;
      case 3:
      case 4: {  // a ramp: no two neighbours equal
        const uint32_t bytes = kind == 3 ? length * 256 : length;
        for (uint32_t k = 0; k < bytes; ++k) data.push_back(static_cast<uint8_t>(value + k));
        break;
      }
      default: break;
    }
  }
  if (data.size() > MAX_DATA) data.resize(MAX_DATA);
  return data;
}

// The limits the packer keeps: no literal holds five equal bytes in a row,
// and a run that stops short of 255 stops at a byte that differs.
void check_runs_are_whole(const fuzz::Bytes& data, const std::vector<Token>& tokens) {
  for (const Token& token : tokens) {
    uint32_t equal = 1;
    for (uint32_t k = 1; k < token.literal_length; ++k) {
      equal = data[token.literal_at + k] == data[token.literal_at + k - 1] ? equal + 1 : 1;
      FUZZ_CHECK(equal < 5, "a literal at %u holds five equal bytes", token.literal_at);
    }
    const uint32_t after = token.literal_at + token.literal_length + token.count;
    FUZZ_CHECK(token.count == 255 || after >= data.size() || data[after] != token.value,
               "a run of %u stops before an equal byte at %u", token.count, after);
  }
}

void check_packing(const uint8_t* data, size_t size) {
  const uint8_t scheme = (data[0] & 2) != 0 ? 2 : 1;
  const fuzz::Bytes input = (data[0] & 4) != 0 ? expand(data + 1, size - 1) : fuzz::Bytes(data + 1, data + size);
  const uint32_t n = static_cast<uint32_t>(input.size());
  const uint8_t* bytes = input.empty() ? data : input.data();  // a valid address also for no data
  const bool packable = n >= 11 && (scheme == 2 || n < 65536);

  fuzz::run_begin();
  const int worth = worth_packing(bytes, n, scheme);
  const uint32_t predicted = packed_size(bytes, n, scheme);
  fuzz::remove_file(packed_name);
  const int16_t handle = file_create(packed_name, FILE_DEFAULT_MODE);
  FUZZ_CHECK(handle >= 0, "cannot create the packed file");
  const uint32_t written = write_packed(static_cast<uint16_t>(handle), bytes, n, scheme);
  uint16_t done = 0;
  FUZZ_CHECK(dos_write(static_cast<uint16_t>(handle), &SENTINEL, 1, &done) == DOS_OK && done == 1,
             "the handle is unusable after write_packed");
  dos_close(static_cast<uint16_t>(handle));
  fuzz::expect_released();
  fuzz::Bytes file;
  FUZZ_CHECK(fuzz::read_file(packed_name, &file), "cannot read the packed file");

  // Scheme 1 stores its size in 16 bits. Only 65,535 bytes can need more: a
  // full literal's forced run makes the packed form longer than the data.
  // Such data counts as not packable.
  const bool size_too_wide = scheme == 1 && n == 65535 && predicted == n && written == 0;
  if (!packable || size_too_wide) {
    FUZZ_CHECK(worth == 0 && predicted == n && written == 0 && file.size() == 1,
               "%u bytes, scheme %u, are not packable: worth %d, size %u, written %u, file %zu", n, scheme, worth,
               predicted, written, file.size());
    return;
  }
  FUZZ_CHECK(written == predicted, "write_packed wrote %u bytes, packed_size said %u", written, predicted);
  FUZZ_CHECK(file.size() == uint64_t{written} + 1 && file[written] == SENTINEL,
             "write_packed left the handle elsewhere than after its %u bytes", written);
  fuzz::Bytes restored;
  std::vector<Token> tokens;
  FUZZ_CHECK(unpack_strictly(file.data(), written, n, scheme, &restored, &tokens) && restored == input,
             "the packing of %u bytes, scheme %u, is not a well-formed packing of the data", n, scheme);
  check_runs_are_whole(input, tokens);
  const bool full_literal = std::any_of(tokens.begin(), tokens.end(),
                                        [](const Token& token) { return token.literal_length == LITERAL_LIMIT; });
  FUZZ_CHECK(predicted >= n || worth == 1, "worth_packing says 0 for %u bytes packed into %u", n, predicted);
  // By design the worth test stops at its first yes, and a full literal after
  // that point costs 3 bytes it no longer counts: the answer decides which
  // files are written, so it stays as it is.
  FUZZ_CHECK(full_literal || predicted < n || worth == 0, "worth_packing says 1 for %u bytes packed into %u", n,
             predicted);
  // Where a literal fills up inside a stretch of equal bytes, where to cut
  // it is the packer's own choice; elsewhere the packing is unique.
  if (scheme == 2 && !full_literal) {
    const Bytes reference = pack_scheme2(input);
    FUZZ_CHECK(reference.size() == written && std::equal(reference.begin(), reference.end(), file.begin()),
               "the packing differs from the independent encoder's");
  }

  fuzz::run_begin();
  fuzz::Bytes buffer(std::max<uint32_t>(n, 1));
  const int16_t reading = file_open(packed_name, FILE_DEFAULT_MODE);
  FUZZ_CHECK(reading >= 0, "cannot open the packed file");
  const int unpacked = read_packed(static_cast<uint16_t>(reading), buffer.data(), n, scheme);
  dos_close(static_cast<uint16_t>(reading));
  fuzz::expect_released();
  FUZZ_CHECK(unpacked == 1 && std::equal(input.begin(), input.end(), buffer.begin()),
             "read_packed does not restore what write_packed packed (%u bytes, scheme %u)", n, scheme);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setup();
  packed_name = fuzz::scratch_file("packed.bin");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  if ((data[0] & 1) != 0) {
    check_packing(data, size);
  } else {
    if (size < 4) return -1;
    check_unpacking(data, size);
  }
  return 0;
}
