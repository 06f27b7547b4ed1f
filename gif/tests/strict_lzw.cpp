/*
 * Decodes a GIF's image data one code at a time and stops at the first broken rule, returning the
 * fault with the pixels and counts gathered until then. strict_read_gif checks the screen and the
 * image record and passes the rest of the file to strict_lzw, which joins the sub-blocks before it
 * reads a code. Interlaced rows are put into picture order only after a decode without fault.
 */
#include "gif/tests/strict_lzw.h"

#include <algorithm>
#include <vector>

#include "image/image.h"

namespace {

constexpr unsigned MAX_WIDTH = 12;
constexpr uint32_t TABLE_SIZE = 1u << MAX_WIDTH;
// One above the highest 12-bit code, 4095, so it never equals a code that was read. It ends a
// prefix chain and also stands for no previous code after a clear.
constexpr uint32_t NO_CODE = TABLE_SIZE;
constexpr uint8_t TRAILER = 0x3B;

// Indexed by the value of StrictFault, so the order here must follow the enum's.
const char* const FAULT_NAMES[] = {"none",          "layout",   "blocks",  "trailer",   "no first clear",
                                   "code too high", "cut code", "padding", "after end", "pixel count"};

StrictImage fault(StrictImage image, StrictFault kind, const std::string& detail) {
  image.fault = kind;
  image.detail = std::string(FAULT_NAMES[static_cast<int>(kind)]) + ": " + detail;
  return image;
}

// The sub-blocks' data joined; a fault when the blocks do not fit or
// anything but the trailer follows them.
StrictFault join_blocks(const Bytes& data, size_t at, Bytes* joined) {
  for (;;) {
    if (at >= data.size()) return StrictFault::blocks;
    const size_t length = data[at++];
    if (length == 0) break;
    if (data.size() - at < length) return StrictFault::blocks;
    joined->insert(joined->end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return data.size() - at == 1 && data[at] == TRAILER ? StrictFault::none : StrictFault::trailer;
}

struct Entry {
  uint32_t prefix;  // NO_CODE for a root
  uint8_t last;
  uint8_t first;
  uint32_t length;
};

}  // namespace

StrictImage strict_lzw(const Bytes& data, uint64_t pixels) {
  StrictImage image;
  if (data.empty() || data[0] < 2 || data[0] > 8) return fault(image, StrictFault::layout, "minimum code size");
  const unsigned min_size = data[0];
  Bytes bytes;
  const StrictFault framing = join_blocks(data, 1, &bytes);
  if (framing != StrictFault::none) return fault(image, framing, "around the sub-blocks");

  // A minimum code size of 2 gives clear 4, end 5, a first free entry of 6 and codes 3 bits wide.
  const uint32_t clear = 1u << min_size, end = clear + 1;
  std::vector<Entry> table(TABLE_SIZE);
  for (uint32_t root = 0; root < clear; ++root)
    table[root] = {NO_CODE, static_cast<uint8_t>(root), static_cast<uint8_t>(root), 1};
  unsigned width = min_size + 1;
  uint32_t next = clear + 2, previous = NO_CODE;
  const uint64_t total_bits = uint64_t{8} * bytes.size();
  uint64_t at = 0;
  for (uint64_t count = 0;; ++count) {
    const uint64_t code_at = at;
    const auto where = [&] { return "code " + std::to_string(count) + " at bit " + std::to_string(code_at); };
    if (total_bits - at < width) return fault(image, StrictFault::cut_code, where());
    uint32_t code = 0;
    for (unsigned bit = 0; bit < width; ++bit, ++at) code |= uint32_t{bytes[at / 8] >> (at % 8) & 1u} << bit;
    if (count == 0 && code != clear) return fault(image, StrictFault::no_first_clear, where());
    if (code == clear) {
      if (next == TABLE_SIZE) ++image.clears_in_full_table;
      width = min_size + 1;
      // Lowering next is enough to empty the table: older entries stay in memory but fail the
      // known test below until they are written again.
      next = clear + 2;
      previous = NO_CODE;
      continue;
    }
    if (code == end) break;
    // Right after a clear only a root can come; later, at most the string
    // the next entry is about to hold (the previous one and its first pixel).
    const bool known = code < clear || (code > end && code < next);
    // The one unknown code allowed is next itself. With 2-bit roots, the codes clear, 1, 6 read 6
    // while next is 6: its string is 1 and again 1, so three pixels of 1 come out in all.
    if (!known && (previous == NO_CODE || code != next))
      return fault(image, StrictFault::code_too_high,
                   where() + ": " + std::to_string(code) + " of " + std::to_string(next));
    const uint8_t first = known ? table[code].first : table[previous].first;
    if (previous != NO_CODE) {
      // A full table takes no more entries: codes go on at 12 bits, each
      // naming an entry as it stands, until a clear code comes. Writers may
      // defer the clear so. No entry past 4095 can be named in 12 bits, so
      // what is held to is that the width stays at 12 and nothing is added.
      if (next < TABLE_SIZE) {
        // Must come before the length of table[code] is read, as code may be the very entry added
        // here.
        table[next] = {previous, first, table[previous].first, table[previous].length + 1};
        // With 2-bit roots the first code after a clear adds nothing, the second and third fill
        // entries 6 and 7, next becomes 8 and the fourth code is read at 4 bits.
        if (++next == (1u << width) && width < MAX_WIDTH) ++width;
        if (next == TABLE_SIZE) ++image.full_tables;
      } else {
        ++image.codes_in_full_table;
      }
    }
    const uint32_t length = table[code].length;
    // indices never holds more than pixels, so the subtraction cannot wrap, and a string too long
    // is refused before room is made for it.
    if (pixels - image.indices.size() < length)
      return fault(image, StrictFault::pixel_count, where() + ": more than " + std::to_string(pixels));
    image.indices.resize(image.indices.size() + length);
    uint8_t* out = image.indices.data() + image.indices.size();
    // The chain gives the last pixel first, so the string is written backwards and fills the new
    // room exactly.
    for (uint32_t walk = code; walk != NO_CODE; walk = table[walk].prefix) *--out = table[walk].last;
    previous = code;
  }
  if (image.indices.size() != pixels)
    return fault(image, StrictFault::pixel_count,
                 std::to_string(image.indices.size()) + " of " + std::to_string(pixels));
  // total_bits is a multiple of 8, so bytes[at / 8] exists as long as at lies inside a byte.
  for (; at % 8 != 0; ++at)
    if (bytes[at / 8] >> (at % 8) & 1) return fault(image, StrictFault::padding, "bit " + std::to_string(at));
  if (at != total_bits) return fault(image, StrictFault::after_end, std::to_string((total_bits - at) / 8) + " bytes");
  return image;
}

namespace {

// Screen, global table, image record; "GIF87a" and "GIF89a" alike.
constexpr size_t SCREEN_SIZE = 13, FLAGS_AT = 10, FRAME_SIZE = 10;
constexpr uint8_t GLOBAL_TABLE = 0x80, IMAGE_SEPARATOR = 0x2C;

}  // namespace

StrictImage strict_read_gif(const Bytes& file) {
  StrictImage image;
  if (file.size() < SCREEN_SIZE || file[0] != 'G' || file[1] != 'I' || file[2] != 'F' ||
      !(file[FLAGS_AT] & GLOBAL_TABLE))
    return fault(image, StrictFault::layout, "screen");
  // Flags ending in 7 mean 2 << 7 = 256 entries, so the image record begins at 13 + 768 = 781.
  const size_t frame = SCREEN_SIZE + 3 * (size_t{2} << (file[FLAGS_AT] & 7));
  if (file.size() < frame + FRAME_SIZE + 1 || file[frame] != IMAGE_SEPARATOR)
    return fault(image, StrictFault::layout, "image record");
  const uint8_t* record = &file[frame];
  const uint16_t width = get_le16(&file[6]), height = get_le16(&file[8]);
  constexpr uint8_t INTERLACED = 0x40;
  if (get_le16(record + 1) != 0 || get_le16(record + 3) != 0 || get_le16(record + 5) != width ||
      get_le16(record + 7) != height || (record[9] & ~INTERLACED) != 0)
    return fault(image, StrictFault::layout, "a frame other than the whole screen, without a table of its own");
  image = strict_lzw(Bytes(file.begin() + static_cast<std::ptrdiff_t>(frame + FRAME_SIZE), file.end()),
                     uint64_t{width} * height);
  image.width = width;
  image.height = height;
  if ((record[9] & INTERLACED) != 0 && image.fault == StrictFault::none && image.indices.size() == size_t{width} * height) {
    // Rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
    Bytes in_order(image.indices.size());
    size_t next = 0;
    // next walks the rows as stored while y is where each belongs: 9 rows arrive as 0, 8, 4, 2, 6,
    // 1, 3, 5, 7.
    const uint32_t passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& pass : passes)
      for (uint32_t y = pass[0]; y < height; y += pass[1], next += width)
        std::copy_n(image.indices.begin() + static_cast<std::ptrdiff_t>(next), width,
                    in_order.begin() + static_cast<std::ptrdiff_t>(size_t{y} * width));
    image.indices = in_order;
  }
  return image;
}
