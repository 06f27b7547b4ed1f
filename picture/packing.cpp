// Run-length packing of image data: the worth test, the exact packed size
// and the writer, all three over the one scan of picture_internal.h.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

bool packable(const uint8_t* data, uint32_t n, uint8_t scheme) {
  if (data == nullptr || n < MIN_PACKABLE) return false;
  return scheme == 2 || (scheme == 1 && n < 65536);
}

struct WorthTest {
  int32_t savings = 0;  // 32 bits: forced runs in a huge buffer would wrap 16
  int32_t threshold;
  bool pays = false;

  bool gained(int32_t bytes) {
    savings += bytes;
    pays = savings > threshold;
    return !pays;
  }
  bool run_opens(const uint8_t*, uint32_t) { return gained(1); }
  bool forced_run(const uint8_t*) { return gained(-3); }
  bool run_grows(uint32_t added) { return gained(static_cast<int32_t>(added)); }
  bool run_closes(uint8_t, uint32_t) { return true; }
  bool end_in_run(uint8_t, uint32_t) { return true; }
  bool end_in_literal(const uint8_t*, uint32_t) { return true; }
};

struct SizeCount {
  uint64_t total;

  bool run_opens(const uint8_t*, uint32_t length) { total += length; return true; }
  bool forced_run(const uint8_t*) { total += LITERAL_MAX; return true; }
  bool run_grows(uint32_t) { return true; }
  bool run_closes(uint8_t, uint32_t) { total += 4; return true; }
  bool end_in_run(uint8_t, uint32_t) { total += 4; return true; }
  bool end_in_literal(const uint8_t*, uint32_t length) { total += length; return true; }
};

bool fits_size_field(uint64_t total, uint8_t scheme) {
  const uint64_t field_max = scheme == 1 ? 0xFFFFu : 0xFFFFFFFFu;
  return total - size_field_bytes(scheme) - 2 <= field_max && total <= 0xFFFFFFFFu;
}

// The packed length, or 0 when the size field could not hold it.
uint32_t fitting_packed_size(const uint8_t* data, uint32_t n, uint8_t scheme) {
  SizeCount size{size_field_bytes(scheme) + 2};
  pack_scan(data, n, size);
  return fits_size_field(size.total, scheme) ? static_cast<uint32_t>(size.total) : 0;
}

// No packing is longer: a literal byte costs one byte, a run of RUN_MIN or
// more at most four, and only the run a full literal forces (at most one in
// LITERAL_MAX + 1 bytes) costs more than its bytes, four for one.
uint64_t packed_bound(uint32_t n, uint8_t scheme) {
  return uint64_t{size_field_bytes(scheme)} + 2 + n + 3 * (n / (LITERAL_MAX + 1));
}

struct PackWriter {
  Stream* stream;
  uint8_t scheme;
  uint16_t offset = 0;  // scheme 1: where the next run record begins
  uint64_t bytes = 0;   // after the size field

  bool put16(uint16_t value) {
    bytes += 2;
    stream_putc(value & 0xFF, stream);
    stream_putc(value >> 8, stream);
    return !stream_error(stream);
  }
  bool literal(const uint8_t* bytes, uint32_t length) {
    uint16_t header = static_cast<uint16_t>(length);
    if (scheme == 1) {
      offset = static_cast<uint16_t>(offset + length);
      header = offset;
      offset = static_cast<uint16_t>(offset + 4);
    }
    if (!put16(header)) return false;
    this->bytes += length;
    stream_write(bytes, 1, length, stream);
    return !stream_error(stream);
  }
  bool run_record(uint8_t value, uint32_t count) {
    bytes += 2;
    stream_putc(value, stream);
    stream_putc(static_cast<int>(count), stream);
    return !stream_error(stream);
  }
  bool run_opens(const uint8_t* bytes, uint32_t length) { return literal(bytes, length); }
  bool forced_run(const uint8_t* bytes) { return literal(bytes, LITERAL_MAX); }
  bool run_grows(uint32_t) { return true; }
  bool run_closes(uint8_t value, uint32_t count) { return run_record(value, count); }
  bool end_in_run(uint8_t value, uint32_t count) {
    return run_record(value, count) && put16(END_MARKER);
  }
  bool end_in_literal(const uint8_t* tail, uint32_t length) {
    if (!put16(END_MARKER)) return false;
    bytes += length;
    stream_write(tail, 1, length, stream);
    return !stream_error(stream);
  }
};

}  // namespace

int worth_packing(const uint8_t* data, uint32_t n, uint8_t scheme) {
  if (!packable(data, n, scheme)) return 0;
  WorthTest worth{0, static_cast<int32_t>(size_field_bytes(scheme) + 2)};
  pack_scan(data, n, worth);
  return worth.pays ? 1 : 0;
}

uint32_t packed_size(const uint8_t* data, uint32_t n, uint8_t scheme) {
  if (!packable(data, n, scheme)) return n;
  const uint32_t size = fitting_packed_size(data, n, scheme);
  return size != 0 ? size : n;
}

// One pass: a placeholder for the size, the data, then the size over the
// placeholder, in the buffer while nothing has been flushed, else by a seek
// back. Data whose bound the field cannot hold is measured first instead: a
// size that does not fit makes it not packable, before anything is written.
uint32_t write_packed(uint16_t handle, const uint8_t* data, uint32_t n, uint8_t scheme) {
  if (!packable(data, n, scheme)) return 0;
  uint64_t hint = packed_bound(n, scheme);
  if (!fits_size_field(hint, scheme)) {
    hint = fitting_packed_size(data, n, scheme);
    if (hint == 0) return 0;
  }
  PackedStream packed;
  if (!packed_stream_open(handle, static_cast<uint32_t>(std::min<uint64_t>(hint, 0xFFFFFFFFu)), &packed)) return 0;

  const uint32_t field = size_field_bytes(scheme);
  uint8_t size_field[4] = {};
  stream_write(size_field, 1, field, packed.stream);
  PackWriter writer{packed.stream, scheme};
  const bool written = !stream_error(packed.stream) && pack_scan(data, n, writer);
  const uint64_t total = field + writer.bytes;
  put_le32(size_field, static_cast<uint32_t>(writer.bytes - 2));
  const bool in_buffer = written && packed_stream_holds(&packed, total);
  if (in_buffer) std::memcpy(packed.buffer, size_field, field);
  const bool flushed = packed_stream_close(&packed);
  if (!written || !flushed) return 0;
  if (!in_buffer && !packed_stream_patch(handle, static_cast<uint32_t>(total), size_field, field)) return 0;
  return static_cast<uint32_t>(total);
}
