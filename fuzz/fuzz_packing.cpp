// Packed image data, both ways, over bytes in memory. The first byte of the
// input chooses:
//   bit 0 clear: unpack. Bits 1-2 are the scheme (0 to 3), bytes 1 to 3 the
//     unpacked length N, the rest the packed bytes. read_packed must never
//     overrun or hang, must restore exactly the data of every well-formed
//     packing (decoded here on its own), and must agree with the unpacker
//     taking the data a piece at a time from a source that refills a few
//     bytes at a time, as a picture's rows are read from a file.
//   bit 0 set: pack. Bit 1 picks scheme 2 over scheme 1; with bit 2 the rest
//     is a list of tokens that spell long runs, ramps and literals (expand),
//     else it is the data itself. worth_packing and write_packed must agree,
//     the packing must keep the format's limits, be the one our independent
//     encoder makes and leave the sink after its last byte, write_packed
//     must give back its buffer, and the data must unpack again.
#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "fuzz/counting_memory.h"
#include "fuzz/harness.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "tools/fixtures.h"

namespace {

using fuzz::CountingMemory;
using fuzz::get16;
using fuzz::get32;
using fuzz::hash_bytes;

constexpr uint32_t MAX_DATA = 4u << 20;
constexpr uint32_t LITERAL_LIMIT = 65534;
constexpr uint16_t END_MARKER = 0xFFFF;
constexpr uint8_t FILL = 0x5A;  // what the unpacked buffer holds before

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
bool unpack_strictly(const uint8_t* packed, size_t size, uint32_t n, uint8_t scheme, Bytes* out,
                     std::vector<Token>* tokens) {
  out->clear();
  tokens->clear();
  const uint32_t field = scheme == 1 ? 2 : 4;
  if (size < field + 2) return false;
  const uint32_t rest = scheme == 1 ? get16(packed) : get32(packed);
  if (rest > size - field - 2) return false;
  const uint8_t* body = packed + field + 2;
  uint32_t header = get16(packed + field);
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
    header = get16(body + at + 2);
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

// The bytes handed out a few at a time, as a file's buffer refills.
struct PieceSource {
  ByteSource source;
  const uint8_t* data;
  size_t size;
  size_t piece;
  size_t at = 0;  // the offset of source.end
};

PieceSource* piece_source(ByteSource* source) { return static_cast<PieceSource*>(source->context); }

bool piece_refill(ByteSource* source) {
  PieceSource* s = piece_source(source);
  if (s->at >= s->size) return false;
  source->next = s->data + s->at;
  s->at = std::min(s->size, s->at + s->piece);
  source->end = s->data + s->at;
  return true;
}

size_t piece_read(ByteSource* source, uint8_t* to, size_t count) {
  PieceSource* s = piece_source(source);
  const size_t take = std::min(count, s->size - s->at);
  std::memcpy(to, s->data + s->at, take);
  s->at += take;
  return take;
}

bool piece_seek(ByteSource* source, uint64_t offset) {
  PieceSource* s = piece_source(source);
  s->at = static_cast<size_t>(std::min<uint64_t>(offset, s->size));
  source->next = source->end = s->data + s->at;
  return true;
}

uint64_t piece_tell(const ByteSource* source) {
  const PieceSource* s = static_cast<const PieceSource*>(source->context);
  return s->at - static_cast<size_t>(source->end - source->next);
}

constexpr SourceCalls piece_calls = {piece_refill, piece_read, piece_seek, piece_tell};

void open_pieces(PieceSource* s, const uint8_t* data, size_t size, size_t piece) {
  *s = PieceSource{{}, data, size, piece};
  s->source.calls = &piece_calls;
  s->source.context = s;
  s->source.next = s->source.end = data;
}

// The packed bytes unpacked by read_packed from memory, and a piece at a
// time from a source that refills a few bytes at a time, as the rows of a
// picture are: both fail, or both give the same bytes.
bool unpack_both_ways(const uint8_t* packed, size_t size, uint32_t n, uint8_t scheme, uint32_t hash, Bytes* out) {
  const CodecOptions options;
  Bytes whole(std::max<uint32_t>(n, 1), FILL);
  ByteSource source = memory_source(packed, size);
  const bool whole_ok = read_packed(&source, options, whole.data(), n, scheme);

  PieceSource pieces;
  open_pieces(&pieces, packed, size, 1 + hash % 61);
  Bytes taken(whole.size(), FILL);
  Unpacker unpacker;
  bool taken_ok = unpacker_open(&pieces.source, options, n, scheme, &unpacker);
  const uint32_t step = 1 + (hash >> 8) % 997;
  for (uint32_t at = 0; taken_ok && at < n; at += step) {
    uint32_t written = 0;
    taken_ok = unpacker_take(&unpacker, taken.data() + at, std::min(step, n - at), &written);
  }
  FUZZ_CHECK(whole_ok == taken_ok && (!whole_ok || whole == taken),
             "read_packed says %d, the unpacker in pieces of %u from pieces of %zu says %d%s", whole_ok, step,
             pieces.piece, taken_ok, whole_ok == taken_ok ? ", with other bytes" : "");
  *out = std::move(whole);
  return whole_ok;
}

void check_unpacking(const uint8_t* data, size_t size) {
  const uint8_t scheme = data[0] >> 1 & 3;
  const uint32_t n = (data[1] | data[2] << 8 | data[3] << 16) & (MAX_DATA - 1);
  const uint8_t* packed = data + 4;
  const size_t packed_bytes = size - 4;

  Bytes expected;
  std::vector<Token> tokens;
  const bool well_formed =
      (scheme == 1 || scheme == 2) && unpack_strictly(packed, packed_bytes, n, scheme, &expected, &tokens);
  Bytes unpacked;
  const bool restored = unpack_both_ways(packed, packed_bytes, n, scheme, hash_bytes(data, size), &unpacked);

  if (scheme != 1 && scheme != 2) FUZZ_CHECK(!restored, "read_packed took scheme %u", scheme);
  if (well_formed) {
    FUZZ_CHECK(restored, "read_packed refused a well-formed packing of %u bytes, scheme %u", n, scheme);
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), unpacked.begin()),
               "read_packed restored other data than the packing holds");
  }
}

// ---- Packing ----

// Tokens of three bytes (kind, value, length L) spell data that a fuzzer
// would seldom find by itself. Kinds: 0 the next L+1 input bytes, 1 a run
// of L+1 bytes, 2 a run of (L+1)*256, 3 a ramp (value, value+1, ...) of
// (L+1)*256 bytes, 4 a ramp of L+1 bytes.
Bytes expand(const uint8_t* spec, size_t size) {
  Bytes data;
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
void check_runs_are_whole(const Bytes& data, const std::vector<Token>& tokens) {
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
  const Bytes input = (data[0] & 4) != 0 ? expand(data + 1, size - 1) : Bytes(data + 1, data + size);
  const uint32_t n = static_cast<uint32_t>(input.size());
  const uint8_t* bytes = input.empty() ? data : input.data();  // a valid address also for no data
  const bool packable = n >= 11 && (scheme == 2 || n < 65536);

  const int worth = worth_packing(bytes, n, scheme);
  CountingMemory memory(fuzz::AS_IT_COMES);
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  uint32_t written = 0;
  const Status status = write_packed(&sink.sink, &memory.memory, bytes, n, scheme, &written);
  FUZZ_CHECK(memory.held.empty(), "write_packed kept its buffer");
  uint64_t position = 0;
  FUZZ_CHECK(sink_tell(&sink.sink, &position) && position == written && sink.size == written,
             "write_packed said %u bytes, and left the sink at %llu of %zu", written,
             static_cast<unsigned long long>(position), sink.size);
  const Bytes packed(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);

  // Scheme 1 stores its size in 16 bits. Only 65,535 bytes can need more: a
  // full literal's forced run makes the packed form longer than the data.
  // Such data counts as not packable.
  const bool size_too_wide = scheme == 1 && n == 65535 && status == Status::unsupported;
  if (!packable || size_too_wide) {
    FUZZ_CHECK(worth == 0 && status == Status::unsupported && written == 0,
               "%u bytes, scheme %u, are not packable: worth %d, status %d, written %u", n, scheme, worth,
               static_cast<int>(status), written);
    return;
  }
  FUZZ_CHECK(status == Status::ok, "write_packed failed on %u bytes, scheme %u: status %d", n, scheme,
             static_cast<int>(status));
  Bytes restored;
  std::vector<Token> tokens;
  FUZZ_CHECK(unpack_strictly(packed.data(), written, n, scheme, &restored, &tokens) && restored == input,
             "the packing of %u bytes, scheme %u, is not a well-formed packing of the data", n, scheme);
  check_runs_are_whole(input, tokens);
  const bool full_literal = std::any_of(tokens.begin(), tokens.end(),
                                        [](const Token& token) { return token.literal_length == LITERAL_LIMIT; });
  FUZZ_CHECK(written >= n || worth == 1, "worth_packing says 0 for %u bytes packed into %u", n, written);
  // By design the worth test stops at its first yes, and a full literal after
  // that point costs 3 bytes it no longer counts: the answer decides which
  // files are written, so it stays as it is.
  FUZZ_CHECK(full_literal || written < n || worth == 0, "worth_packing says 1 for %u bytes packed into %u", n,
             written);
  // Where a literal fills up inside a stretch of equal bytes, where to cut
  // it is the packer's own choice; elsewhere the packing is unique.
  if (scheme == 2 && !full_literal) {
    const Bytes reference = pack_scheme2(input);
    FUZZ_CHECK(reference == packed, "the packing differs from the independent encoder's");
  }

  Bytes unpacked;
  FUZZ_CHECK(unpack_both_ways(packed.data(), packed.size(), n, scheme, hash_bytes(data, size), &unpacked) &&
                 std::equal(input.begin(), input.end(), unpacked.begin()),
             "read_packed does not restore what write_packed packed (%u bytes, scheme %u)", n, scheme);
}

}  // namespace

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
