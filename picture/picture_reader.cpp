// The picture file reader: one read of the directory, then each wanted chunk
// in bit order through the reader of its tag.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// Loads an image and a colour map from a byte source into slots that the caller supplies.
// from_picture asks load_picture for both; that finds each chunk's offset in the directory, seeks
// there and calls the entry of chunk_readers for that bit. The image path reads a fixed record
// first and checks the pixel limit and the row width from it before it takes any pixel memory.
// Failures mostly end in cannot_load, which looks at the source's failed flag to tell a broken
// source from bad data.
constexpr uint32_t MIN_DIRECTORY_BYTES = 10;
constexpr uint32_t COLORMAP_READ_BYTES = COLORMAP_HEADER_BYTES + 3 * MAX_MAP_ENTRIES;
constexpr ChunkSet PICTURE_CHUNKS = CHUNK_PM | CHUNK_CM;

// Bytes that the pixel routines address in one row: the bit-level layouts
// shift every column by x_offset.
uint64_t row_bytes_needed(uint32_t width, uint32_t x_offset, uint32_t depth) {
  // Width 10 at x_offset 3 and depth 1 gives 13 pixels, so (13 + 7) / 8 = 2 bytes; at depth 8 the
  // offset is ignored and the row needs 10. The sum and product are 64-bit so that large widths
  // cannot wrap.
  const uint64_t pixels = depth < 8 ? uint64_t{width} + x_offset : width;
  return (pixels * depth + 7) / 8;
}

bool rows_fit(uint16_t stride, uint16_t width, uint16_t height, uint8_t x_offset, uint8_t depth) {
  // An empty image has no row to address, so any stride passes, even 0.
  if (width == 0 || height == 0) return true;
  return stride >= row_bytes_needed(width, x_offset, depth);
}

// Equal byte counts alone are not enough: the old image keeps its own stride and depth but takes
// the stored x_offset, so its rows must also have room for that shift. At depth 1, 16 pixels fit a
// stride of 2, but with x_offset 3 they need 3 bytes.
bool reusable(const Image* current, const Image* stored) {
  return current != nullptr && current->width == stored->width &&
         current->height == stored->height && image_bytes(current) == image_bytes(stored) &&
         rows_fit(current->stride, current->width, current->height, stored->x_offset,
                  current->depth);
}

// Entry k of the directory, or 0 when it lies beyond the bytes read.
uint16_t entry_tag(const PictureDirectory& directory, uint32_t k) {
  const uint32_t at = PICTURE_HEADER_BYTES + k * CHUNK_ENTRY_BYTES;
  // The entry must have been read whole, because find_chunk goes on to read the offset of an entry
  // whose tag matches.
  if (at + CHUNK_ENTRY_BYTES > directory.got) return 0;
  return get_le16(directory.bytes + at);
}

}  // namespace

// ---- Failures ----

Result cannot_load(const ByteSource* source, const CodecOptions& options, Status status) {
  // A source that failed can look like damaged data, so format becomes io here; other statuses
  // pass through unchanged.
  if (status == Status::format && source->failed) status = Status::io;
  return fail(status, LOAD_FAILED, options.name);
}

Result refuse_data(const ByteSource* source, const CodecOptions& options) {
  report_notice(options, Notice::format_not_recognized);
  return cannot_load(source, options, Status::format);
}

// A source that merely ran out gets the notice and ends as format; one that failed gets no notice
// here and ends as io.
Result cut_short(const ByteSource* source, const CodecOptions& options) {
  if (!source->failed) report_notice(options, Notice::cannot_read);
  return cannot_load(source, options, Status::format);
}

Result no_memory(const CodecOptions& options) {
  report_notice(options, Notice::no_memory);
  return fail(Status::memory, LOAD_FAILED, options.name);
}

// On false, part of the buffer may already be overwritten, and the caller still has to turn the
// failure into a Result.
bool read_exactly(ByteSource* source, const CodecOptions& options, void* to, size_t count) {
  if (source_read(source, to, count) == count) return true;
  if (!source->failed) report_notice(options, Notice::cannot_read);
  return false;
}

// Skips by consuming the data, so a file that ends too early is noticed. To pass 10 bytes with 4
// at hand, it advances 4, lets source_getc refill and take 1, then skips the last 5 from the new
// buffer.
bool pass_over(ByteSource* source, uint64_t count) {
  while (count > 0) {
    const auto at_hand = static_cast<uint64_t>(source->end - source->next);
    if (at_hand == 0) {
      // One byte brings the next buffer's worth.
      if (source_getc(source) < 0) return false;
      --count;
      continue;
    }
    const uint64_t take = std::min(at_hand, count);
    source->next += take;
    count -= take;
  }
  return true;
}

// ---- The directory ----

Result read_directory(ByteSource* source, const CodecOptions& options, PictureDirectory* directory) {
  directory->got = static_cast<uint32_t>(source_read(source, directory->bytes, DIRECTORY_READ_BYTES));
  // Fewer bytes than asked for is normal in a small file; only less than the minimum, or a failed
  // source, stops the load.
  if (directory->got < MIN_DIRECTORY_BYTES || source->failed) return cannot_load(source, options, Status::format);
  return ok();
}

bool find_chunk(const PictureDirectory& directory, int i, uint32_t* offset) {
  const uint16_t tag = chunk_tag(i);
  // The count comes from the file, so it is capped before the loop. With duplicate tags the first
  // entry wins, and *offset is left untouched when none matches.
  const uint32_t count = std::min<uint32_t>(get_le16(directory.bytes + PICTURE_AT_COUNT), MAX_READ_ENTRIES);
  for (uint32_t k = 0; k < count; ++k) {
    if (entry_tag(directory, k) != tag) continue;
    *offset = get_le32(directory.bytes + PICTURE_HEADER_BYTES + k * CHUNK_ENTRY_BYTES + ENTRY_AT_OFFSET);
    return true;
  }
  return false;
}

// Indexed by chunk bit, so each reader's position must match the bit that load_picture tests: 0
// and 3 have readers here.
const ChunkReader chunk_readers[CHUNK_TAG_COUNT] = {
    read_pm_chunk,   no_chunk_reader, no_chunk_reader, read_cm_chunk,   no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
    no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader, no_chunk_reader,
};

Result load_picture(ByteSource* source, const CodecOptions& options, ChunkSet wanted, ChunkSet to_load,
                    const PictureSlots& slots, ChunkSet* loaded) {
  *loaded = 0;
  PictureDirectory directory;
  if (Result read = read_directory(source, options, &directory); failed(read)) return read;
  // A chunk must be in both sets to be read.
  const ChunkSet asked = wanted & to_load;
  for (int i = 0; i < CHUNK_TAG_COUNT; ++i) {
    const ChunkSet bit = 1u << i;
    if ((asked & bit) == 0) continue;
    // The readers write through their slot without a check, so a null slot has to be skipped
    // before the call.
    if ((bit == CHUNK_PM && slots.image == nullptr) || (bit == CHUNK_CM && slots.map == nullptr)) continue;
    uint32_t offset = 0;
    // An absent chunk is not a failure: its bit stays clear in *loaded, and the caller decides
    // whether that matters.
    if (!find_chunk(directory, i, &offset)) continue;
    if (!source_seek(source, offset)) return cannot_load(source, options, Status::io);
    // An error returns at once and leaves earlier chunks in their slots, for the caller to
    // release.
    if (Result read = chunk_readers[i](source, options, slots); failed(read)) return read;
    *loaded |= bit;
  }
  return ok();
}

Result from_picture(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  ChunkSet loaded = 0;
  const Result result =
      load_picture(source, options, PICTURE_CHUNKS, PICTURE_CHUNKS, PictureSlots{image_slot, map_slot}, &loaded);
  // Both chunks or nothing: a file without one of them is no input either.
  if (!failed(result) && loaded == PICTURE_CHUNKS) return result;
  // Reached also when the load succeeded with one chunk only: an image without a map is destroyed
  // here and the result is format. The slots were cleared at the start, so they hold only what
  // this call loaded.
  image_destroy(options.memory, *image_slot);
  colormap_destroy(options.memory, *map_slot);
  *image_slot = nullptr;
  *map_slot = nullptr;
  return failed(result) ? result : cannot_load(source, options, Status::format);
}

// ---- The image ----

Result read_pm_chunk(ByteSource* source, const CodecOptions& options, const PictureSlots& slots) {
  Image stored;
  if (Result read = read_descriptor(source, options, &stored); failed(read)) {
    image_destroy(options.memory, *slots.image);  // as a failed read of the data does
    *slots.image = nullptr;
    return read;
  }
  return read_image_data(source, options, &stored, slots.image);
}

// Leaves the source at the first byte after the record, where the reading of the pixel data
// begins.
Result read_descriptor(ByteSource* source, const CodecOptions& options, Image* stored) {
  uint8_t record[IMAGE_RECORD_BYTES];
  if (!read_exactly(source, options, record, IMAGE_RECORD_BYTES)) return cannot_load(source, options, Status::format);
  image_from_record(record, stored);
  // A few bytes of packed data can declare 65535 x 65535 pixels.
  return check_pixel_limit(options, stored->width, stored->height);
}

bool stored_rows_fit(const Image* stored) {
  return rows_fit(stored->stride, stored->width, stored->height, stored->x_offset, stored->depth);
}

Result read_image_data(ByteSource* source, const CodecOptions& options, const Image* stored, Image** slot) {
  // The old image is taken out of the slot, so from here each failure must destroy target itself;
  // the slot stays null until the read succeeds.
  Image* target = *slot;
  *slot = nullptr;
  if (!stored_rows_fit(stored)) {
    image_destroy(options.memory, target);
    return refuse_data(source, options);
  }
  // Memory of the same shape is kept; otherwise the old image goes before the new one is
  // allocated, so the two are not held at once.
  if (!reusable(target, stored)) {
    image_destroy(options.memory, target);
    target = image_new_like(options.memory, stored);
    if (target == nullptr) return no_memory(options);
  }
  target->scheme = stored->scheme;
  target->x_offset = stored->x_offset;
  uint32_t size = 0;
  fits_32(image_bytes(target), &size);  // its memory exists, so it fits

  if (target->scheme != 0) {
    if (!read_packed(source, options, target->pixels, size, target->scheme)) {
      image_destroy(options.memory, target);
      return refuse_data(source, options);
    }
    // The pixels are now unpacked, and a scheme left non-zero would describe them as still packed.
    target->scheme = 0;
  } else if (source_read(source, target->pixels, size) != size) {
    image_destroy(options.memory, target);
    return cut_short(source, options);
  }
  *slot = target;
  return ok();
}

// ---- The colour map ----

Result read_cm_chunk(ByteSource* source, const CodecOptions& options, const PictureSlots& slots) {
  return read_colormap_chunk(source, options, slots.map);
}

// Reached only if a caller asks for such a chunk and the directory lists it.
Result no_chunk_reader(ByteSource* source, const CodecOptions& options, const PictureSlots&) {
  return cannot_load(source, options, Status::unsupported);
}

Result read_colormap_chunk(ByteSource* source, const CodecOptions& options, ColorMap** slot) {
  *slot = nullptr;
  uint8_t chunk[COLORMAP_READ_BYTES];
  // Usually the last chunk: whatever the file still holds, up to a full map.
  const auto got = static_cast<uint32_t>(source_read(source, chunk, COLORMAP_READ_BYTES));
  if (source->failed) return cannot_load(source, options, Status::io);
  const bool whole_header = got >= COLORMAP_HEADER_BYTES;
  // The count is read only from a whole header. The limit on it then keeps the later copy within
  // the chunk buffer.
  const uint16_t count = whole_header ? get_le16(chunk + COLORMAP_AT_COUNT) : 0;
  if (!whole_header || count > MAX_MAP_ENTRIES) return refuse_data(source, options);
  ColorMap* map = colormap_new(options.memory, chunk[0], count);
  if (map == nullptr) return no_memory(options);
  // Entries missing from the file stay black.
  const uint32_t present = std::min<uint32_t>(3u * count, got - COLORMAP_HEADER_BYTES);
  // A count of 4 wants 12 bytes; if only 7 follow the header, 7 are copied: two entries and the
  // first byte of the third. Bytes past the declared count are ignored.
  if (present != 0) std::memcpy(map->entries, chunk + COLORMAP_HEADER_BYTES, present);
  *slot = map;
  return ok();
}
