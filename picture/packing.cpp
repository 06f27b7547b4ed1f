// Run-length packing of image data: the worth test and the writer, both over
// the one scan of picture_internal.h, which also measures data whose packed
// size the size field may not hold.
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

// Packed bytes on their way to the sink, through a buffer of the writer's own.
struct PackOut {
  ByteSink* sink;
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t used = 0;
  bool flushed = false;  // some bytes have gone to the sink

  bool flush() {
    if (used == 0) return true;
    if (!sink_write(sink, buffer, used)) return false;
    flushed = true;
    used = 0;
    return true;
  }
  bool put(const uint8_t* bytes, uint32_t count) {
    if (count > capacity - used) return put_through(bytes, count);
    std::memcpy(buffer + used, bytes, count);
    used += count;
    return true;
  }
  // More than the buffer has room for: it fills and goes out on the way.
  bool put_through(const uint8_t* bytes, uint32_t count) {
    while (count > capacity - used) {
      const uint32_t room = capacity - used;
      std::memcpy(buffer + used, bytes, room);
      used += room;
      bytes += room;
      count -= room;
      if (!flush()) return false;
    }
    std::memcpy(buffer + used, bytes, count);
    used += count;
    return true;
  }
  bool put2(uint8_t first, uint8_t second) {
    if (capacity - used < 2 && !flush()) return false;
    buffer[used] = first;
    buffer[used + 1] = second;
    used += 2;
    return true;
  }
};

struct PackWriter {
  PackOut* out;
  uint8_t scheme;
  uint16_t offset = 0;  // scheme 1: where the next run record begins
  uint64_t bytes = 0;   // after the size field

  bool put16(uint16_t value) {
    bytes += 2;
    return out->put2(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8));
  }
  // Into the scan's loop, as the run records go: busy data closes a literal
  // every few dozen bytes, and a call each costs a tenth of an instruction a pixel.
  [[gnu::always_inline]] bool literal(const uint8_t* data, uint32_t length) {
    uint16_t header = static_cast<uint16_t>(length);
    if (scheme == 1) {
      offset = static_cast<uint16_t>(offset + length);
      header = offset;
      offset = static_cast<uint16_t>(offset + 4);
    }
    bytes += length;
    return put16(header) && out->put(data, length);
  }
  bool run_record(uint8_t value, uint32_t count) {
    bytes += 2;
    return out->put2(value, static_cast<uint8_t>(count));
  }
  bool run_opens(const uint8_t* data, uint32_t length) { return literal(data, length); }
  bool forced_run(const uint8_t* data) { return literal(data, LITERAL_MAX); }
  bool run_grows(uint32_t) { return true; }
  bool run_closes(uint8_t value, uint32_t count) { return run_record(value, count); }
  bool end_in_run(uint8_t value, uint32_t count) { return run_record(value, count) && put16(END_MARKER); }
  bool end_in_literal(const uint8_t* tail, uint32_t length) {
    bytes += length;
    return put16(END_MARKER) && out->put(tail, length);
  }
};

// Writes `count` bytes over those `back` bytes before the sink's position,
// and leaves the position where it was.
bool patch_back(ByteSink* sink, uint64_t back, const uint8_t* bytes, uint32_t count) {
  uint64_t end = 0;
  return sink_tell(sink, &end) && end >= back && sink_seek(sink, end - back) && sink_write(sink, bytes, count) &&
         sink_seek(sink, end);
}

}  // namespace

int worth_packing(const uint8_t* data, uint32_t n, uint8_t scheme) {
  if (!packable(data, n, scheme)) return 0;
  WorthTest worth{0, static_cast<int32_t>(size_field_bytes(scheme) + 2)};
  pack_scan(data, n, worth);
  return worth.pays ? 1 : 0;
}

// One pass: a placeholder for the size, the data, then the size over the
// placeholder, in the buffer while nothing has been flushed, else by a seek
// back. Data whose bound the field cannot hold is measured first instead: a
// size that does not fit makes it not packable, before anything is written.
Status write_packed(ByteSink* sink, const Memory* memory, const uint8_t* data, uint32_t n, uint8_t scheme,
                    uint32_t* written) {
  *written = 0;
  if (!packable(data, n, scheme)) return Status::unsupported;
  uint64_t bound = packed_bound(n, scheme);
  if (!fits_size_field(bound, scheme)) {
    bound = fitting_packed_size(data, n, scheme);
    if (bound == 0) return Status::unsupported;
  }
  const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(bound, PACK_BUFFER_MAX));
  auto* buffer = static_cast<uint8_t*>(memory_take(memory, Pool::heap, capacity));
  if (buffer == nullptr) return Status::memory;

  PackOut out{sink, buffer, capacity};
  const uint32_t field = size_field_bytes(scheme);
  uint8_t size_field[4] = {};
  PackWriter writer{&out, scheme};
  bool done = out.put(size_field, field) && pack_scan(data, n, writer);
  const uint64_t total = field + writer.bytes;
  put_le32(size_field, static_cast<uint32_t>(writer.bytes - 2));
  const bool in_buffer = done && !out.flushed;
  if (in_buffer) std::memcpy(buffer, size_field, field);
  done = done && out.flush();
  memory_give(memory, Pool::heap, buffer);
  if (!done || (!in_buffer && !patch_back(sink, total, size_field, field))) return sink_status(sink, Status::io);
  *written = static_cast<uint32_t>(total);
  return Status::ok;
}
