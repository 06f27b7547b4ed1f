// Unpacking of run-length packed image data into a buffer of known size.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fileio/fileio.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

struct Unpacking {
  Stream* stream;
  uint8_t scheme;
  uint8_t* out;
  uint32_t left;       // output bytes still to fill
  uint32_t remaining;  // packed bytes after the first literal header
  uint32_t consumed;   // packed bytes read after the first literal header
};

// Every step reads from the stream or ends, so a damaged file ends the loop
// at its end; no count ever takes more than the output or the packed data holds.
bool unpack(Unpacking* u, uint32_t literal) {
  for (;;) {
    if (u->remaining == 0 || u->left == 0) return true;
    if (literal != 0 && literal <= u->left) {
      if (literal > u->remaining) return false;
      if (stream_read(u->out, 1, literal, u->stream) != literal) return false;
      u->out += literal;
      u->left -= literal;
      u->remaining -= literal;
      u->consumed += literal;
    }
    if (u->remaining == 0) return true;
    uint8_t record[4];  // value, count, next literal header
    if (u->remaining < 4 || stream_read(record, 1, 4, u->stream) != 4) return false;
    const uint8_t count = record[1];
    if (count > u->left) return false;
    std::memset(u->out, record[0], count);
    u->out += count;
    u->left -= count;
    u->remaining -= 4;
    u->consumed += 4;
    const uint16_t header = get_le16(record + 2);
    if (header == END_MARKER) {
      literal = std::min(u->remaining, u->left);
    } else if (u->scheme == 2) {
      literal = header;
    } else {
      literal = static_cast<uint16_t>(header - u->consumed);
    }
  }
}

}  // namespace

int read_packed(uint16_t handle, uint8_t* buffer, uint32_t n, uint8_t scheme) {
  if (buffer == nullptr || (scheme != 1 && scheme != 2)) return 0;
  const uint32_t field = size_field_bytes(scheme);
  uint8_t size_field[4] = {0, 0, 0, 0};
  if (file_read_all(handle, size_field, static_cast<uint16_t>(field)) < 0) return 0;
  const uint32_t remaining = get_le32(size_field);
  // Packed data outgrows the data only by the 3 bytes a forced run can cost,
  // and a forced run takes a full literal and a byte.
  if (remaining > n + 3 * uint64_t{n / (LITERAL_MAX + 1)}) return 0;
  uint8_t first_header[2];
  if (file_read_all(handle, first_header, 2) < 0) return 0;

  PackedStream packed;
  if (!packed_stream_open(handle, remaining, &packed)) return -1;
  Unpacking u{packed.stream, scheme, buffer, n, remaining, 0};
  // Data without a single run packs to an end marker and a tail; no literal
  // is ever that long, so the first header can be read as the marker too.
  const uint16_t first = get_le16(first_header);
  const uint32_t literal = first == END_MARKER ? std::min(remaining, n) : first;
  const bool unpacked = unpack(&u, literal);
  packed_stream_close(&packed);
  return unpacked ? 1 : 0;
}
