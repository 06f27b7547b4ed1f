// The picture file writer: a zeroed directory, the chunks in bit order, then
// the real directory over the zeroed one.
#include <bit>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// Writes an image, a colour map and other chunks to a seekable sink. save_picture refuses what the
// format cannot hold before it touches the sink, then write_chunks walks chunk_writers, and the
// length each writer reports gives the next chunk's offset. to_picture feeds it either a whole
// image or one that gather_rows builds from single rows. The lower functions return a bare Status,
// which save_picture turns into a Result.
constexpr int MAX_ENTRIES = 20;
constexpr uint32_t DIRECTORY_WRITE_BYTES = PICTURE_HEADER_BYTES + MAX_ENTRIES * CHUNK_ENTRY_BYTES;

// Borrowed pointers, valid for one save; null means that the caller gave no source for that chunk.
struct ChunkSources {
  const Image* pm;
  const ColorMap* map;
  const Image* ts;
  const Image* ps;
  int fn_value;
};

// A writer must set the length to exactly the bytes it wrote, since later offsets are summed from
// it. The has_source test runs in describable, before any output, so write itself may use its
// source unchecked.
struct ChunkWriter {
  int bit;
  Status (*write)(ByteSink* sink, const Memory* memory, const ChunkSources& sources, uint32_t* length);
  bool (*has_source)(const ChunkSources& sources);
};

// This and the next four give the chunk functions one signature, so that the table can hold them;
// each picks its own source.
Status write_pm(ByteSink* sink, const Memory* memory, const ChunkSources& s, uint32_t* length) {
  return write_image_chunk(sink, memory, s.pm, length);
}
Status write_cm(ByteSink* sink, const Memory*, const ChunkSources& s, uint32_t* length) {
  return write_colormap_chunk(sink, s.map, length);
}
Status write_ts(ByteSink* sink, const Memory* memory, const ChunkSources& s, uint32_t* length) {
  return write_image_chunk(sink, memory, s.ts, length);
}
Status write_ps(ByteSink* sink, const Memory* memory, const ChunkSources& s, uint32_t* length) {
  return write_image_chunk(sink, memory, s.ps, length);
}
Status write_fn(ByteSink* sink, const Memory*, const ChunkSources& s, uint32_t* length) {
  return write_fn_chunk(sink, s.fn_value, length);
}

// In the order the chunks follow the directory.
constexpr ChunkWriter chunk_writers[] = {
    {0, write_pm, [](const ChunkSources& s) { return s.pm != nullptr; }},
    {3, write_cm, [](const ChunkSources& s) { return s.map != nullptr; }},
    {7, write_ts, [](const ChunkSources& s) { return s.ts != nullptr; }},
    {8, write_ps, [](const ChunkSources& s) { return s.ps != nullptr; }},
    {9, write_fn, [](const ChunkSources&) { return true; }},
};

// Expects a request that describable has accepted, with entries equal to the number of bits in
// chunks: it sizes the reserved area and is stored as the count.
Status write_chunks(ByteSink* sink, const Memory* memory, ChunkSet chunks, uint32_t entries,
                    const ChunkSources& sources) {
  uint8_t directory[DIRECTORY_WRITE_BYTES] = {};
  const uint32_t directory_bytes = PICTURE_HEADER_BYTES + entries * CHUNK_ENTRY_BYTES;
  // Offsets are not known until the chunks are written, so zeros hold the place. A failure
  // part-way leaves those zeros at the start.
  if (!sink_write(sink, directory, directory_bytes)) return sink_status(sink, Status::io);

  uint64_t offset = directory_bytes;  // wide: a sum past 32 bits cannot be stored
  uint8_t* entry = directory + PICTURE_HEADER_BYTES;
  for (const ChunkWriter& writer : chunk_writers) {
    if ((chunks & (1u << writer.bit)) == 0) continue;
    // Only a chunk's start is stored, so the last chunk may end beyond 32 bits, but no chunk may
    // begin there.
    if (offset > 0xFFFFFFFFu) return Status::unsupported;
    uint32_t length = 0;
    if (const Status written = writer.write(sink, memory, sources, &length); written != Status::ok) return written;
    put_le16(entry, chunk_tag(writer.bit));
    put_le32(entry + ENTRY_AT_OFFSET, static_cast<uint32_t>(offset));
    entry += CHUNK_ENTRY_BYTES;
    // With a directory of D bytes and a first chunk of 100, the second entry gets offset D + 100.
    offset += length;
  }

  put_le16(directory, PICTURE_MAGIC);
  put_le16(directory + PICTURE_AT_COUNT, static_cast<uint16_t>(entries));
  // Must write the same number of bytes as the first time, or it would overwrite the first chunk
  // or leave a gap.
  if (!sink_seek(sink, 0) || !sink_write(sink, directory, directory_bytes)) return sink_status(sink, Status::io);
  return Status::ok;
}

// What the file cannot describe: the directory area holds 20 entries and
// the colour-map chunk 256 entries.
bool describable(ChunkSet chunks, const ChunkSources& sources) {
  // Keeps the entries within the fixed directory array of write_chunks.
  if (std::popcount(chunks) > MAX_ENTRIES) return false;
  for (const ChunkWriter& writer : chunk_writers) {
    if ((chunks & (1u << writer.bit)) != 0 && !writer.has_source(sources)) return false;
  }
  // The map is looked at only when its chunk is requested, and by then the loop has refused a null
  // one.
  return (chunks & CHUNK_CM) == 0 || sources.map->count <= MAX_MAP_ENTRIES;
}

// The rows gathered into an image of the writer's own: whether packing pays
// is known only from all of the data.
Result gather_rows(const ImageRows& rows, const CodecOptions& options, Image** gathered) {
  const Image* shape = rows.shape;
  // The row call fills a fixed array of plane pointers, so more planes than that cannot be taken.
  if (shape->planes > ROWS_PLANES_MAX) return fail(Status::unsupported, SAVE_FAILED, options.name);
  Image* image = image_new_like(options.memory, shape);
  if (image == nullptr) return fail(Status::memory, SAVE_FAILED, options.name);
  // The copied rows are raw, whatever scheme the shape carries.
  image->scheme = 0;
  // Planes lie one after another. If two planes take 24 bytes with a stride of 4, each has 12, and
  // row 2 of plane 1 goes to 12 + 2 * 4 = 20. A single plane starts at 0, and the test also avoids
  // dividing by zero planes.
  const uint64_t plane_bytes = image->planes > 1 ? image_bytes(image) / image->planes : 0;
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* planes[ROWS_PLANES_MAX] = {};
    // The row pointers may lead into a band that a later call overwrites, so each row is copied
    // before the next is asked for.
    if (!rows.row(rows.source, y, planes)) {
      image_destroy(options.memory, image);
      return fail(Status::io, SAVE_FAILED, options.name);
    }
    for (uint32_t p = 0; p < image->planes; ++p)
      std::memcpy(image->pixels + p * plane_bytes + uint64_t{y} * image->stride, planes[p], image->stride);
  }
  *gathered = image;
  return ok();
}

}  // namespace

Result save_picture(ByteSink* sink, const CodecOptions& options, ChunkSet chunks, const Image* pm,
                    const ColorMap* map, const Image* ts, const Image* ps, int fn_value) {
  const ChunkSources sources{pm, map, ts, ps, fn_value};
  // Checked before the first write, so a refused request leaves the sink as it was.
  if (!describable(chunks, sources)) return fail(Status::argument, SAVE_FAILED, options.name);
  const auto entries = static_cast<uint32_t>(std::popcount(chunks));
  const Status written = write_chunks(sink, options.memory, chunks, entries, sources);
  if (written != Status::ok) return fail(written, SAVE_FAILED, options.name);
  return ok();
}

Result to_picture(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options) {
  constexpr ChunkSet chunks = CHUNK_PM | CHUNK_CM;
  // An image already whole in memory is written directly, without a copy.
  if (rows.whole != nullptr) return save_picture(sink, options, chunks, rows.whole, map, nullptr, nullptr, 0);
  // The same check as in save_picture, made early so that a map with too many entries is refused
  // before all the rows are gathered. The shape stands for the image, as only its presence is
  // tested.
  if (!describable(chunks, ChunkSources{rows.shape, map, nullptr, nullptr, 0}))
    return fail(Status::argument, SAVE_FAILED, options.name);
  Image* image = nullptr;
  if (Result gathered = gather_rows(rows, options, &image); failed(gathered)) return gathered;
  const Result result = save_picture(sink, options, chunks, image, map, nullptr, nullptr, 0);
  // The gathered copy belongs to this function and goes whether or not the save succeeded.
  image_destroy(options.memory, image);
  return result;
}

Status write_image_chunk(ByteSink* sink, const Memory* memory, const Image* image, uint32_t* length) {
  *length = 0;
  uint32_t size = 0;
  // Leaves room for the record, so that record plus raw pixels still fits the 32-bit length.
  if (!fits_32(image_bytes(image), &size) || size > 0xFFFFFFFFu - IMAGE_RECORD_BYTES) return Status::unsupported;
  // Changes for the file are made on a copy of the descriptor; the caller's image keeps its own
  // fields.
  Image stored = *image;
  stored.borrowed = 0;  // the file's copy owns its pixels
  // Raw data is stored as scheme 0, whatever the image says, so that it reads back.
  stored.scheme = worth_packing(image->pixels, size, 2) ? 2 : 0;
  uint8_t record[IMAGE_RECORD_BYTES];
  image_to_record(&stored, record);
  if (!sink_write(sink, record, IMAGE_RECORD_BYTES)) return sink_status(sink, Status::io);

  if (stored.scheme == 2) {
    uint32_t packed = 0;
    if (const Status written = write_packed(sink, memory, image->pixels, size, 2, &packed); written != Status::ok)
      return written;
    // The packed size is known only after writing, so this limit can be tested only now.
    if (packed > 0xFFFFFFFFu - IMAGE_RECORD_BYTES) return Status::unsupported;
    *length = IMAGE_RECORD_BYTES + packed;
    return Status::ok;
  }
  if (!sink_write(sink, image->pixels, size)) return sink_status(sink, Status::io);
  *length = IMAGE_RECORD_BYTES + size;
  return Status::ok;
}

Status write_colormap_chunk(ByteSink* sink, const ColorMap* map, uint32_t* length) {
  *length = 0;
  // Guards the fixed buffer below, also for a caller that has not been through describable.
  if (map->count > MAX_MAP_ENTRIES) return Status::argument;
  uint8_t chunk[COLORMAP_HEADER_BYTES + 3 * MAX_MAP_ENTRIES];
  put_le16(chunk, map->first);
  put_le16(chunk + COLORMAP_AT_COUNT, map->count);
  const uint32_t entry_bytes = 3u * map->count;
  // An empty map is written as a header alone, and its entries pointer is not used.
  if (entry_bytes != 0) std::memcpy(chunk + COLORMAP_HEADER_BYTES, map->entries, entry_bytes);
  if (!sink_write(sink, chunk, COLORMAP_HEADER_BYTES + entry_bytes)) return sink_status(sink, Status::io);
  *length = COLORMAP_HEADER_BYTES + entry_bytes;
  return Status::ok;
}

Status write_fn_chunk(ByteSink*, int, uint32_t* length) {
  *length = 0;
  return Status::argument;  // no payload is defined for it: a request to write one fails
}
