// Reading a BMP file: the headers, then indices (stored or run-length
// coded) into a palette picture, or colours into a full-colour one.
#include <algorithm>
#include <bit>
#include <cstring>

#include "bmp/bmp_internal.h"

namespace {

// Turns a BMP byte stream into either a palette picture or a full-colour one. The header step runs
// first, filling in sizes, masks and palette and counting in `offset` the bytes it has used; the
// pixel step needs that count to skip forward to the data. Palette depths end up as one index per
// byte, whether stored plainly or run-length coded, while 16, 24 and 32 bits become four bytes per
// pixel. One object owns the working memory throughout, so a failing step simply returns its
// result. The facts query runs the header step alone.
const char* const read_failure = "could not read BMP file %s.\n";

// The same message serves both cases, but the status tells a source that failed to read (io) from
// bytes that make no sense or end early (format).
Result damaged(const ByteSource* source, const CodecOptions& options) {
  return fail(source->failed ? Status::io : Status::format, read_failure, options.name);
}
Result not_read_here(const CodecOptions& options) {
  return fail(Status::unsupported, "%s is a kind of BMP file this program does not read.\n", options.name);
}
Result out_of_memory() { return fail(Status::memory, "out of memory.\n"); }

// Passing this test also bounds the read in read_bmp_header: the size less its own 4 bytes cannot
// wrap below zero, and the largest, 124, just fills the `info` buffer.
bool known_info_size(uint32_t bytes) {
  return bytes == 40 || bytes == 52 || bytes == 56 || bytes == 108 || bytes == 124;
}

bool is_palette_depth(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Bit depth and compression that go together.
bool known_coding(const BmpHeader& h) {
  // 24 bits goes with plain storage only, and each run-length code with its one depth, so later
  // steps can choose by depth or compression alone without checking the pair again.
  switch (h.compression) {
    case BMP_RGB: return is_palette_depth(h.bits) || h.bits == 16 || h.bits == 24 || h.bits == 32;
    case BMP_RLE8: return h.bits == 8;
    case BMP_RLE4: return h.bits == 4;
    case BMP_BITFIELDS:
    case BMP_ALPHABITFIELDS: return h.bits == 16 || h.bits == 32;
    default: return false;
  }
}

// Masks for files that bring none: 5 bits a colour at 16 bits, 8 bits a colour at 32. The alpha
// mask of 0 makes field_level return its `absent` value, so the spare bits of a pixel don't turn
// into transparency.
void default_masks(BmpHeader* h) {
  if (h->bits == 16) {
    h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F;
  } else {
    h->masks[0] = 0xFF0000, h->masks[1] = 0x00FF00, h->masks[2] = 0x0000FF;
  }
  h->masks[3] = 0;
}

// The masks after a Windows 3 header: three, or four with alpha.
bool read_trailing_masks(ByteSource* source, BmpHeader* h, uint64_t* offset) {
  const unsigned count = h->compression == BMP_ALPHABITFIELDS ? 4 : 3;
  uint8_t bytes[16];
  // These masks lie outside the counted header size, so their 12 or 16 bytes have to be added to
  // the offset, or the palette room and the gap before the data would come out wrong.
  if (source_read(source, bytes, 4 * count) != 4 * count) return false;
  for (unsigned i = 0; i < count; ++i) h->masks[i] = get_le32(bytes + 4 * i);
  *offset += 4 * count;
  return true;
}

}  // namespace

int is_bmp(const uint8_t* start) {
  return start[BMP_AT_MAGIC] == 'B' && start[BMP_AT_MAGIC + 1] == 'M' &&
         known_info_size(get_le16(start + BMP_FILE_HEADER_BYTES + INFO_AT_SIZE));
}

Result read_bmp_header(ByteSource* source, const CodecOptions& options, BmpHeader* h, uint64_t* offset) {
  // The information header's size field is read along with the file header, because that size
  // decides how much more to read.
  uint8_t file[BMP_FILE_HEADER_BYTES + 4];
  if (source_read(source, file, sizeof file) != sizeof file || file[0] != 'B' || file[1] != 'M')
    return damaged(source, options);
  h->data_offset = get_le32(file + BMP_AT_DATA_OFFSET);
  h->info_bytes = get_le32(file + BMP_FILE_HEADER_BYTES + INFO_AT_SIZE);
  if (!known_info_size(h->info_bytes)) return not_read_here(options);
  uint8_t info[INFO_LARGEST_BYTES] = {};
  // Reading starts at info + 4, after the size field already taken, so that the INFO_AT_ offsets
  // apply to `info` unchanged.
  if (source_read(source, info + 4, h->info_bytes - 4) != h->info_bytes - 4) return damaged(source, options);
  *offset = BMP_FILE_HEADER_BYTES + h->info_bytes;

  const auto width = static_cast<int32_t>(get_le32(info + INFO_AT_WIDTH));
  const auto height = static_cast<int32_t>(get_le32(info + INFO_AT_HEIGHT));
  h->bits = get_le16(info + INFO_AT_BITS);
  h->compression = get_le32(info + INFO_AT_COMPRESSION);
  // INT32_MIN is refused because its negation does not fit in an int32_t, and a negative height is
  // negated just below.
  if (get_le16(info + INFO_AT_PLANES) != 1 || width < 0 || height == INT32_MIN) return damaged(source, options);
  if (!known_coding(*h)) return not_read_here(options);
  h->width = static_cast<uint32_t>(width);
  h->top_down = height < 0;
  // A stored height of -200 gives top_down and 200 rows.
  h->height = static_cast<uint32_t>(height < 0 ? -height : height);
  // Run-length codes move up the picture only.
  if (h->top_down && (h->compression == BMP_RLE8 || h->compression == BMP_RLE4)) return damaged(source, options);

  default_masks(h);
  if (h->compression == BMP_BITFIELDS || h->compression == BMP_ALPHABITFIELDS) {
    if (h->info_bytes == INFO_V3_BYTES) {
      if (!read_trailing_masks(source, h, offset)) return damaged(source, options);
    } else {
      for (unsigned i = 0; i < 3; ++i) h->masks[i] = get_le32(info + INFO_AT_MASKS + 4 * i);
      // The alpha mask occupies bytes 52 to 55 of the header, so a 52-byte header ends before it
      // and keeps the default of 0.
      if (h->info_bytes >= 56) h->masks[3] = get_le32(info + INFO_AT_MASKS + 12);
    }
  }

  if (is_palette_depth(h->bits)) {
    const uint32_t room = uint32_t{1} << h->bits;
    const uint32_t used = get_le32(info + INFO_AT_COLORS_USED);
    // Zero means a full palette, and a count above what the depth can index is cut to that, which
    // also keeps the loop below inside palette[256].
    h->entries = used == 0 || used > room ? room : used;
    // Some writers count a full palette and store fewer entries before the data.
    if (h->data_offset >= *offset) h->entries = std::min<uint64_t>(h->entries, (h->data_offset - *offset) / 4);
    // Entries are stored as blue, green, red and a fourth byte that is ignored.
    uint8_t quad[4];
    for (uint32_t i = 0; i < h->entries; ++i) {
      if (source_read(source, quad, 4) != 4) return damaged(source, options);
      h->palette[i] = Rgb{quad[2], quad[1], quad[0]};
    }
    *offset += 4 * h->entries;
  }
  // The size is judged last, after the palette has been consumed, against the limit in the
  // options; bmp_facts lifts that limit before calling.
  return check_picture_size(options, h->width, h->height);
}

namespace {

// A mask's field: where it starts and how many bits it has (0: no field).
struct MaskField {
  unsigned shift = 0;
  unsigned bits = 0;
};

// False when the mask's bits are not one run.
bool mask_field(uint32_t mask, MaskField* field) {
  *field = MaskField{};
  if (mask == 0) return true;
  field->shift = static_cast<unsigned>(std::countr_zero(mask));
  const uint32_t run = mask >> field->shift;
  // Adding 1 to an unbroken run of ones clears them all, so the AND is 0. Mask 0x03E0 gives shift
  // 5, run 0x1F and 5 bits; mask 0x50 gives run 5, and 5 & 6 is 4, so it is refused. A full 32-bit
  // run wraps to 0 and passes.
  if ((run & (run + 1)) != 0) return false;
  field->bits = static_cast<unsigned>(std::popcount(run));
  return true;
}

// The field of a pixel as an 8-bit level; an empty field is `absent`.
uint8_t field_level(uint32_t pixel, const MaskField& field, uint8_t absent) {
  if (field.bits == 0) return absent;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for a field that fills the
  // whole pixel.
  const uint32_t value = pixel >> field.shift & (field.bits >= 32 ? ~0u : (1u << field.bits) - 1);
  if (field.bits >= 8) return static_cast<uint8_t>(value >> (field.bits - 8));
  const uint32_t top = (1u << field.bits) - 1;
  // Scales with rounding so that the largest value reaches 255: in a 5-bit field, 16 gives (4080 +
  // 15) / 31 = 132 and 31 gives 255. Wider fields just keep their top 8 bits.
  return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

// The run-length coded indices (RLE8, or RLE4 when nibbles) of a bottom-up
// picture into width x height indices, top row first; pixels the codes skip
// stay 0. False when the data ends before the last row.
bool decode_rle(ByteSource* source, bool nibbles, uint32_t width, uint32_t height, uint8_t* indices) {
  uint32_t x = 0, row = 0;  // row counts from the bottom
  const auto put = [&](uint8_t value) {
    // Pixels past the right edge are dropped but still counted in x. The row needs no test, since
    // it changes only between codes and the loop has checked it against the height.
    if (x < width) indices[size_t{height - 1 - row} * width + x] = value;
    ++x;
  };
  while (row < height) {
    const int count = source_getc(source);
    const int code = source_getc(source);
    if (code < 0) return false;
    if (count > 0) {
      // An RLE4 run alternates the two halves of its byte, high half first: count 5 with code 0x3A
      // gives 3, 10, 3, 10, 3.
      for (int i = 0; i < count; ++i)
        put(nibbles ? static_cast<uint8_t>(i % 2 == 0 ? code >> 4 : code & 15) : static_cast<uint8_t>(code));
    } else if (code == 0) {  // end of the line
      ++row;
      x = 0;
    } else if (code == 1) {  // end of the picture
      return true;
    } else if (code == 2) {  // move right and up
      const int right = source_getc(source);
      const int up = source_getc(source);
      if (up < 0) return false;
      // A move may land outside the picture: put drops pixels beyond the width, and a row at or
      // past the height ends the loop.
      x += static_cast<uint32_t>(right);
      row += static_cast<uint32_t>(up);
    } else {  // `code` pixels as they are, padded to a 16-bit word
      // Five RLE4 pixels take 3 bytes, so one padding byte follows; four take 2 and need none.
      const int bytes = nibbles ? (code + 1) / 2 : code;
      int byte = 0;
      for (int i = 0; i < code; ++i) {
        if (!nibbles || i % 2 == 0) byte = source_getc(source);
        if (byte < 0) return false;
        put(nibbles ? static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 15) : static_cast<uint8_t>(byte));
      }
      if (bytes % 2 != 0 && source_getc(source) < 0) return false;
    }
  }
  return true;
}

// Owns the buffers of one read and gives them back on every way out of from_bmp, each to the pool
// it was taken from. Copying is deleted because two copies would free the same memory. The source
// and options are borrowed and must outlive it.
struct Reading {
  ByteSource* source;
  const CodecOptions& options;
  BmpHeader header;
  uint8_t* row = nullptr;      // one stored row
  uint8_t* indices = nullptr;  // a palette picture's, width x height
  FullColor full;

  Reading(ByteSource* s, const CodecOptions& o) : source(s), options(o) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    memory_give(options.memory, Pool::heap, row);
    memory_give(options.memory, Pool::block, indices);
    full_color_free(options.memory, &full);
  }
};

// The file's row r (the first stored) as the picture's row.
uint32_t picture_row(const BmpHeader& h, uint32_t r) { return h.top_down ? r : h.height - 1 - r; }

// Rows are padded to whole 4-byte words: 5 pixels of 24 bits are 120 bits, so 151 / 32 * 4 = 16
// bytes. The 64-bit product keeps a large width times the depth from overflowing.
uint64_t stored_row_bytes(const BmpHeader& h) { return (uint64_t{h.width} * h.bits + 31) / 32 * 4; }

Result read_index_rows(Reading* r) {
  const BmpHeader& h = r->header;
  const size_t bytes = static_cast<size_t>(stored_row_bytes(h));
  r->row = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::heap, bytes));
  if (r->row == nullptr) return out_of_memory();
  for (uint32_t y = 0; y < h.height; ++y) {
    if (source_read(r->source, r->row, bytes) != bytes) return damaged(r->source, r->options);
    // File rows arrive in stored order, and picture_row picks the destination, so a bottom-up file
    // fills the indices from the last row back.
    unpack_index_row(r->row, h.width, h.bits, r->indices + size_t{picture_row(h, y)} * h.width);
  }
  return ok();
}

Result read_color_rows(Reading* r) {
  const BmpHeader& h = r->header;
  MaskField fields[4];
  // The masks are checked before the row buffer is taken or a pixel read, so a mask with holes
  // fails at once.
  for (unsigned c = 0; c < 4; ++c) {
    if (!mask_field(h.masks[c], &fields[c])) return damaged(r->source, r->options);
  }
  const size_t bytes = static_cast<size_t>(stored_row_bytes(h));
  r->row = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::heap, bytes));
  if (r->row == nullptr) return out_of_memory();
  for (uint32_t y = 0; y < h.height; ++y) {
    if (source_read(r->source, r->row, bytes) != bytes) return damaged(r->source, r->options);
    uint8_t* out = full_color_row(&r->full, picture_row(h, y));
    const uint8_t* in = r->row;
    for (uint32_t x = 0; x < h.width; ++x, out += 4) {
      if (h.bits == 24) {
        // 24-bit pixels are stored blue first and have no masks or alpha, so the bytes are swapped
        // directly and the pixel is made opaque.
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
        in += 3;
        continue;
      }
      const uint32_t pixel = h.bits == 16 ? get_le16(in) : get_le32(in);
      in += h.bits / 8;
      for (unsigned c = 0; c < 3; ++c) out[c] = field_level(pixel, fields[c], 0);
      // Without an alpha mask the pixel counts as opaque (255), whereas a missing colour field
      // above counts as 0.
      out[3] = field_level(pixel, fields[3], 255);
    }
  }
  return ok();
}

// Needs the source exactly at `offset`, where read_bmp_header left it. The comparison comes before
// the subtraction because a data offset inside the headers would wrap to a huge skip.
Result read_pixels(Reading* r, uint64_t offset) {
  const BmpHeader& h = r->header;
  // The data begins where the file header says, after any gap.
  if (h.data_offset < offset || !source_skip(r->source, h.data_offset - offset)) return damaged(r->source, r->options);
  if (is_palette_depth(h.bits)) {
    r->indices = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::block, size_t{h.width} * h.height));
    if (r->indices == nullptr) return out_of_memory();
    if (h.compression == BMP_RGB) return read_index_rows(r);
    if (!decode_rle(r->source, h.compression == BMP_RLE4, h.width, h.height, r->indices))
      return damaged(r->source, r->options);
    return ok();
  }
  const Result made = full_color_new(r->options.memory, h.width, h.height, &r->full);
  if (failed(made)) return made;
  return read_color_rows(r);
}

}  // namespace

Result from_bmp(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (options.frame != 0) return no_such_frame(options, 1);
  Reading r(source, options);
  uint64_t offset = 0;
  Result result = read_bmp_header(source, options, &r.header, &offset);
  if (failed(result)) return result;
  result = read_pixels(&r, offset);
  if (failed(result)) return result;
  DecodeReport report;
  const BmpHeader& h = r.header;
  // The indices are allocated for palette depths only, so the pointer tells which kind of picture
  // was read.
  if (r.indices != nullptr) {
    const IndexedPicture picture{r.indices, h.width, h.height, h.bits, h.palette, h.entries};
    result = indexed_to_image(picture, options, image_slot, map_slot, &report);
  } else {
    result = full_color_to_image(&r.full, options, image_slot, map_slot, &report);
  }
  if (!failed(result)) report_decoded(options, report);
  return result;
}

Result bmp_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  // The header as the reader takes it, whatever the pixel limit.
  CodecOptions unlimited = options;
  // Only this local copy of the options is changed, so the caller's limit stays as it was.
  unlimited.max_pixels = UINT64_MAX;
  BmpHeader header;
  uint64_t offset = 0;
  if (Result read = read_bmp_header(source, unlimited, &header, &offset); failed(read)) return read;
  add_number(facts, "width", header.width);
  add_number(facts, "height", header.height);
  add_number(facts, "bits", header.bits);
  add_number(facts, "compression", header.compression);
  add_number(facts, "top_down", header.top_down ? 1 : 0);
  add_number(facts, "palette_entries", header.entries);
  return ok();
}
