// Unpacking of run-length packed image data, all at once or a piece at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

bool fail_unpacker(Unpacker* u) {
  u->damaged = true;
  return false;
}

// A run's four bytes, straight from the bytes at hand when they hold them:
// there is one a run, and a call each would cost as much as the run.
inline bool read_record(ByteSource* source, uint8_t record[4]) {
  if (source->end - source->next >= 4) {
    std::memcpy(record, source->next, 4);
    source->next += 4;
    return true;
  }
  return source_read(source, record, 4) == 4;
}

// The next event of the packed data: a literal to copy or a run to fill
// opens, or the data ends. Every step reads from the source or ends, so a
// damaged file ends the walk at its end; no count ever takes more than the
// output or the packed data holds.
bool next_event(Unpacker* u) {
  if (u->at_literal) {
    u->at_literal = false;
    if (u->remaining == 0 || u->left == 0) {
      u->ended = true;
      return true;
    }
    if (u->literal != 0 && u->literal <= u->left) {
      if (u->literal > u->remaining) return fail_unpacker(u);
      u->copying = u->literal;
      u->left -= u->literal;
      u->remaining -= u->literal;
      u->consumed += u->literal;
    }
    return true;
  }
  if (u->remaining == 0) {
    u->ended = true;
    return true;
  }
  uint8_t record[4];  // value, count, next literal header
  if (u->remaining < 4 || !read_record(u->source, record)) return fail_unpacker(u);
  const uint8_t count = record[1];
  if (count > u->left) return fail_unpacker(u);
  u->value = record[0];
  u->filling = count;
  u->left -= count;
  u->remaining -= 4;
  u->consumed += 4;
  const uint16_t header = get_le16(record + 2);
  if (header == END_MARKER) {
    u->literal = std::min(u->remaining, u->left);
  } else if (u->scheme == 2) {
    u->literal = header;
  } else {
    u->literal = static_cast<uint16_t>(header - u->consumed);
  }
  u->at_literal = true;
  return true;
}

bool copy_literal(Unpacker* u, uint8_t* out, uint32_t count) {
  if (out == nullptr) return pass_over(u->source, count);
  return source_read(u->source, out, count) == count;
}

}  // namespace

bool unpacker_open(ByteSource* source, const CodecOptions& options, uint32_t n, uint8_t scheme, Unpacker* u) {
  *u = Unpacker{};
  if (scheme != 1 && scheme != 2) return false;
  uint8_t size_field[4] = {0, 0, 0, 0};
  if (!read_exactly(source, options, size_field, size_field_bytes(scheme))) return false;
  const uint32_t remaining = get_le32(size_field);
  // Packed data outgrows the data only by the 3 bytes a forced run can cost,
  // and a forced run takes a full literal and a byte.
  if (remaining > n + 3 * uint64_t{n / (LITERAL_MAX + 1)}) return false;
  uint8_t first_header[2];
  if (!read_exactly(source, options, first_header, 2)) return false;
  u->source = source;
  u->scheme = scheme;
  u->left = n;
  u->remaining = remaining;
  // Data without a single run packs to an end marker and a tail; no literal
  // is ever that long, so the first header can be read as the marker too.
  const uint16_t first = get_le16(first_header);
  u->literal = first == END_MARKER ? std::min(remaining, n) : first;
  u->at_literal = true;
  return true;
}

bool unpacker_take(Unpacker* u, uint8_t* out, uint32_t count, uint32_t* written) {
  *written = 0;
  if (u->damaged) return false;
  while (count > 0) {
    if (u->copying > 0) {
      const uint32_t piece = std::min(u->copying, count);
      if (!copy_literal(u, out, piece)) return fail_unpacker(u);
      u->copying -= piece;
      count -= piece;
      *written += piece;
      if (out != nullptr) out += piece;
    } else if (u->filling > 0) {
      const uint32_t piece = std::min(u->filling, count);
      if (out != nullptr) {
        std::memset(out, u->value, piece);
        out += piece;
      }
      u->filling -= piece;
      count -= piece;
      *written += piece;
    } else if (u->ended) {
      return true;
    } else if (!next_event(u)) {
      return false;
    }
  }
  return true;
}

bool read_packed(ByteSource* source, const CodecOptions& options, uint8_t* buffer, uint32_t n, uint8_t scheme) {
  if (buffer == nullptr) return false;
  Unpacker u;
  if (!unpacker_open(source, options, n, scheme, &u)) return false;
  uint32_t written = 0;
  return unpacker_take(&u, buffer, n, &written);
}
