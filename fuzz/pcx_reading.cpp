// An independent reading of a PCX file our writer made, compared with the
// image and colour map it was written from: the header field by field, the
// runs as the writer must lay them out, every pixel and the palette.
#include "fuzz/pcx_reading.h"

#include <algorithm>
#include <cstring>

#include "fuzz/harness.h"

namespace fuzz {
namespace {

// Decodes a PCX file independently and reports a finding where it departs from the image and
// colour map it should hold. check_pcx builds the expected palette, has the 128-byte header
// checked, then takes the rows in turn: decode_line expands the runs through PcxReader, and
// pixel_in_line picks out the values to compare with the image. These steps share the reader's
// position, so bytes are taken strictly in file order, and the place where the last row leaves it
// decides what may still follow.
struct PcxReader {
  const Bytes& file;
  size_t at;
  uint8_t next() {
    FUZZ_CHECK(at < file.size(), "the PCX file ends inside its image data");
    return file[at++];
  }
};

void check_pcx_header(const uint8_t* h, const Image* image, const uint8_t* palette, uint16_t bytes_per_line) {
  FUZZ_CHECK(h[0] == 10 && h[1] == 5 && h[2] == 1 && h[3] == image->depth, "PCX header: wrong identification");
  FUZZ_CHECK(get32(h + 4) == 0, "PCX header: window does not start at 0,0");
  // The window's end is inclusive, so a picture 37 pixels wide ends at 36.
  FUZZ_CHECK(get16(h + 8) == static_cast<uint16_t>(image->width - 1) &&
                 get16(h + 10) == static_cast<uint16_t>(image->height - 1),
             "PCX header: window end");
  FUZZ_CHECK(get16(h + 12) == image->width && get16(h + 14) == image->height,
             "PCX header: resolution fields");
  FUZZ_CHECK(std::memcmp(h + 16, palette, 48) == 0, "PCX header: 16-colour palette");
  FUZZ_CHECK(h[64] == 0 && h[65] == image->planes && get16(h + 66) == bytes_per_line &&
                 get16(h + 68) == 1,
             "PCX header: planes, bytes per line or palette information");
  for (int i = 70; i < 128; ++i) FUZZ_CHECK(h[i] == 0, "PCX header: filler byte %d is not 0", i);
}

// One encoded line: runs never cross into the next row, a lone byte below
// 0xC0 stands for itself, and equal runs follow each other only after a
// full run of 63.
void decode_line(PcxReader* reader, uint8_t* line, uint32_t length) {
  // No byte equals -1, so the first run of a line passes the split check. Starting afresh for each
  // line lets one colour go on into the next row as a new run.
  int last_value = -1;
  uint32_t last_count = 0;
  for (uint32_t filled = 0; filled < length;) {
    uint8_t byte = reader->next();
    uint32_t count = 1;
    if ((byte & 0xC0) == 0xC0) {
      count = byte & 0x3F;
      byte = reader->next();
      FUZZ_CHECK(count != 0, "PCX run of count 0");
      // A byte from 0xC0 up would be taken for a run header, so a lone 0xC5 has to be written as
      // C1 C5; a smaller byte needs no header.
      FUZZ_CHECK(count > 1 || byte >= 0xC0, "PCX lone byte %#x written as a run", byte);
    }
    // This has to come before the memset, which it keeps inside the line.
    FUZZ_CHECK(count <= length - filled, "PCX run crosses the end of a row");
    // Seventy equal bytes come as 63 and then 7; the second run passes because the one before it
    // was full.
    FUZZ_CHECK(byte != last_value || last_count == 63, "PCX run of %#x split after %u bytes", byte, last_count);
    std::memset(line + filled, byte, count);
    filled += count;
    last_value = byte;
    last_count = count;
  }
}

uint16_t pixel_in_line(const uint8_t* line, uint32_t x, uint8_t planes, uint8_t depth, uint16_t bytes_per_line) {
  if (depth == 8) return line[x];
  // The leftmost pixel is in the high bits: x = 5 lies in byte 1, shifted down by 4.
  if (depth == 2) return line[x / 4] >> (6 - 2 * (x % 4)) & 3;
  uint16_t value = 0;
  // The planes follow one another in the line, and plane p supplies bit p of the value.
  for (uint32_t p = 0; p < planes; ++p) value |= ((line[p * bytes_per_line + x / 8] >> (7 - x % 8)) & 1) << p;
  return value;
}

}  // namespace

void check_pcx(const Bytes& file, const Image* image, const ColorMap* map) {
  const uint8_t planes = image->planes, depth = image->depth;
  const uint32_t line_bytes = (uint32_t{image->width} * depth + 7) / 8;
  const uint16_t bytes_per_line = static_cast<uint16_t>(line_bytes);
  uint8_t palette[768] = {};
  // Colours past the map's count stay 0, and a map of more than 256 is cut to the 768 bytes. Level
  // 63 becomes 252.
  const uint32_t present = std::min<uint32_t>(3u * map->count, sizeof palette);
  for (uint32_t i = 0; i < present; ++i) palette[i] = static_cast<uint8_t>(map->entries[i] << 2);
  FUZZ_CHECK(file.size() >= 128, "PCX file of %zu bytes", file.size());
  check_pcx_header(file.data(), image, palette, bytes_per_line);

  const DisplayFormat* format = find_display_format(planes, depth);
  // The planes of a row are decoded as one stretch, so a run may pass from one plane into the
  // next. A width of 0 makes this 0 and the rows are skipped.
  const uint32_t length = planes * line_bytes;
  Bytes line(length);
  PcxReader reader{file, 128};
  for (uint32_t y = 0; y < image->height && length > 0; ++y) {
    decode_line(&reader, line.data(), length);
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint16_t mask = depth == 8 ? 0xFF : depth == 2 ? 3 : static_cast<uint16_t>((1u << planes) - 1);
      const uint16_t stored = format->get_pixel(image, static_cast<uint16_t>(x), static_cast<uint16_t>(y)) & mask;
      FUZZ_CHECK(pixel_in_line(line.data(), x, planes, depth, bytes_per_line) == stored,
                 "PCX pixel %u,%u differs from the image", x, y);
    }
    if (depth == 1 && image->width % 8 != 0) {
      for (uint32_t p = 0; p < planes; ++p) {
        // For a width of 37 the last byte of a plane holds 5 pixels, and the mask is 0x07.
        const uint8_t spare = static_cast<uint8_t>(0xFF >> (image->width % 8));
        FUZZ_CHECK((line[p * line_bytes + line_bytes - 1] & spare) == 0, "PCX bits past the width are not 0");
      }
    }
  }
  if (depth == 8) {
    FUZZ_CHECK(reader.next() == 12, "PCX palette trailer mark missing");
    // The mark has been consumed by now, so exactly the 768 palette bytes must remain.
    FUZZ_CHECK(file.size() - reader.at == 768 && std::memcmp(file.data() + reader.at, palette, 768) == 0,
               "PCX palette trailer differs from the scaled colour map");
  } else {
    FUZZ_CHECK(reader.at == file.size(), "%zu bytes after the last PCX line", file.size() - reader.at);
  }
}

}  // namespace fuzz
