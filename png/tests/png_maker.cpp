/*
 * Builds a PNG in one growing byte buffer: the signature first, then chunks that put_png_chunk
 * frames with length and CRC. The pixels are gathered in a separate raw buffer, by one put_rows
 * call for a plain picture or seven for an interlaced one, then compressed as a single zlib stream
 * and cut into IDAT chunks. Samples, palette and extra chunks go in as given, unchecked, so a test
 * can also make files that break the format.
 */
#include "png/tests/png_maker.h"

#include <zlib.h>

#include <algorithm>

namespace {

void put_be32(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass whole = {0, 0, 1, 1};

// Filter type 0, then the pass's samples packed high bits first.
void put_rows(const PngPicture& p, const Pass& pass, Bytes* raw) {
  const unsigned channels = png_channels(p.color_type);
  for (uint32_t y = pass.y0; y < p.height; y += pass.dy) {
    // A pass without columns adds nothing, not even filter bytes, which a reader would take for
    // the next pass's data. In a picture 4 wide, the pass starting at x = 4 is such a one.
    if (pass.x0 >= p.width) return;
    raw->push_back(0);
    unsigned used = 8;  // bits taken in the last byte
    for (uint32_t x = pass.x0; x < p.width; x += pass.dx) {
      for (unsigned c = 0; c < channels; ++c) {
        const uint16_t sample = p.samples[(size_t{y} * p.width + x) * channels + c];
        if (p.bit_depth == 16) {
          raw->push_back(static_cast<uint8_t>(sample >> 8));
          raw->push_back(static_cast<uint8_t>(sample));
        } else if (p.bit_depth == 8) {
          raw->push_back(static_cast<uint8_t>(sample));
        } else {
          if (used == 8) {
            raw->push_back(0);
            used = 0;
          }
          // At 2 bits the shifts run 6, 4, 2, 0, so samples 1, 2, 3, 0 make 0x6C. A sample of
          // 2^bit_depth or more would spill into its neighbour's bits.
          raw->back() = static_cast<uint8_t>(raw->back() | sample << (8 - p.bit_depth - used));
          used += p.bit_depth;
        }
      }
    }
  }
}

}  // namespace

unsigned png_channels(uint8_t color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

void put_png_chunk(Bytes* file, const PngChunk& chunk) {
  put_be32(file, static_cast<uint32_t>(chunk.data.size()));
  // The CRC starts here, at the type: it covers type and data but not the length. The type has to
  // be four characters long, as the + 4 below counts on it.
  const size_t typed = file->size();
  file->insert(file->end(), chunk.type.begin(), chunk.type.end());
  file->insert(file->end(), chunk.data.begin(), chunk.data.end());
  const uLong crc = crc32(0, file->data() + typed, static_cast<uInt>(chunk.data.size() + 4));
  put_be32(file, static_cast<uint32_t>(crc) ^ (chunk.bad_crc ? 1u : 0u));
}

Bytes make_png(const PngPicture& p) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be32(&header, p.width);
  put_be32(&header, p.height);
  header.insert(header.end(), {p.bit_depth, p.color_type, 0, 0, static_cast<uint8_t>(p.interlaced ? 1 : 0)});
  put_png_chunk(&file, {"IHDR", header});
  if (!p.palette.empty()) put_png_chunk(&file, {"PLTE", p.palette});
  for (const PngChunk& chunk : p.before_data) put_png_chunk(&file, chunk);
  Bytes raw;
  if (p.interlaced) {
    for (const Pass& pass : adam7) put_rows(p, pass, &raw);
  } else {
    put_rows(p, whole, &raw);
  }
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  Bytes compressed(length);
  compress2(compressed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 6);
  compressed.resize(length);
  // 10 compressed bytes with idat_bytes 4 give chunks of 4, 4 and 2; the default SIZE_MAX gives
  // one. idat_bytes has to be at least 1 for the loop to advance.
  for (size_t at = 0; at < compressed.size(); at += p.idat_bytes) {
    const size_t end = std::min(compressed.size(), at + std::min(p.idat_bytes, compressed.size()));
    put_png_chunk(&file, {"IDAT", Bytes(compressed.begin() + static_cast<long>(at), compressed.begin() + static_cast<long>(end))});
  }
  for (const PngChunk& chunk : p.after_data) put_png_chunk(&file, chunk);
  put_png_chunk(&file, {"IEND", {}});
  return file;
}
