// Writing an image as a palette TIFF: PackBits strips of about 64 KiB of
// rows, through libtiff over a DOS handle so that the seam reaches every byte.
#include <cstdarg>

#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_library.h"

namespace {

constexpr uint32_t STRIP_TARGET_BYTES = 64 * 1024;
constexpr uint64_t CLASSIC_TIFF_LIMIT = 0xFFFFFFFFu;
constexpr uint16_t LONGEST_TRANSFER = 0xFFFF;
const char WRITE_FAILURE[] = "could not write TIFF file %s.\n";

// The file as libtiff sees it: a position it moves at will over a handle
// whose own position follows only when bytes move.
struct Sink {
  uint16_t handle;
  uint64_t position = 0;
  uint64_t end = 0;
  uint64_t handle_at = 0;
  bool failed = false;
};

bool place_handle(Sink* sink) {
  if (sink->handle_at == sink->position) return true;
  if (sink->position > CLASSIC_TIFF_LIMIT ||
      dos_seek(sink->handle, static_cast<uint32_t>(sink->position)) != DOS_OK)
    return false;
  sink->handle_at = sink->position;
  return true;
}

tmsize_t sink_write(thandle_t handle, void* buffer, tmsize_t size) {
  auto* sink = static_cast<Sink*>(handle);
  if (size < 0 || sink->position + static_cast<uint64_t>(size) > CLASSIC_TIFF_LIMIT || !place_handle(sink)) {
    sink->failed = true;
    return -1;
  }
  const auto* from = static_cast<const uint8_t*>(buffer);
  for (uint64_t left = static_cast<uint64_t>(size); left > 0;) {
    const uint16_t piece = left > LONGEST_TRANSFER ? LONGEST_TRANSFER : static_cast<uint16_t>(left);
    uint16_t done = 0;
    // A short count is a full disk.
    if (dos_write(sink->handle, from, piece, &done) != DOS_OK || done != piece) {
      sink->failed = true;
      return -1;
    }
    from += piece;
    left -= piece;
    sink->handle_at += piece;
  }
  sink->position = sink->handle_at;
  if (sink->position > sink->end) sink->end = sink->position;
  return size;
}

tmsize_t sink_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* sink = static_cast<Sink*>(handle);
  if (size < 0 || !place_handle(sink)) return -1;
  auto* into = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < static_cast<uint64_t>(size)) {
    const uint64_t left = static_cast<uint64_t>(size) - got;
    const uint16_t piece = left > LONGEST_TRANSFER ? LONGEST_TRANSFER : static_cast<uint16_t>(left);
    uint16_t done = 0;
    if (dos_read(sink->handle, into + got, piece, &done) != DOS_OK) return -1;
    if (done == 0) break;
    got += done;
    sink->handle_at += done;
  }
  sink->position = sink->handle_at;
  return static_cast<tmsize_t>(got);
}

toff_t sink_seek(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<Sink*>(handle);
  if (whence == SEEK_CUR) sink->position += offset;
  else if (whence == SEEK_END) sink->position = sink->end + offset;
  else sink->position = offset;
  return sink->position;
}

toff_t sink_size(thandle_t handle) { return static_cast<Sink*>(handle)->end; }
int sink_close(thandle_t) { return 0; }  // the stream is closed by its owner
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's complaints end up in our own message; nothing reaches the console.
int swallow(TIFF*, void* user_data, const char*, const char*, va_list) {
  if (user_data != nullptr) static_cast<Sink*>(user_data)->failed = true;
  return 1;
}
int ignore(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open_tiff(const TiffLibrary* lib, Sink* sink, const char* path) {
  // Reports made before a handle exists go to the global handlers.
  lib->set_error_handler(nullptr);
  lib->set_warning_handler(nullptr);
  TIFFOpenOptions* options = lib->open_options_alloc();
  if (options == nullptr) return nullptr;
  lib->open_options_set_error_handler(options, swallow, sink);
  lib->open_options_set_warning_handler(options, ignore, nullptr);
  TIFF* tiff = lib->client_open(path, "wl", sink, sink_read, sink_write, sink_seek, sink_close, sink_size, no_map,
                                no_unmap, options);
  lib->open_options_free(options);
  return tiff;
}

bool set_fields(const TiffLibrary* lib, TIFF* tiff, const Image* image, unsigned bits, uint32_t rows_per_strip,
                const ColorMap* map) {
  uint16_t levels[3][256] = {};
  const uint32_t entries = 1u << bits;
  const uint32_t known = map == nullptr ? 0 : (map->count < entries ? map->count : entries);
  for (uint32_t i = 0; i < known; ++i)
    for (int c = 0; c < 3; ++c) levels[c][i] = level_to_16bit(map->entries[3 * i + c]);
  const auto set = lib->set_field;
  return set(tiff, TIFFTAG_IMAGEWIDTH, uint32_t{image->width}) &&
         set(tiff, TIFFTAG_IMAGELENGTH, uint32_t{image->height}) && set(tiff, TIFFTAG_BITSPERSAMPLE, bits) &&
         set(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) && set(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
         set(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
         set(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && set(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
         set(tiff, TIFFTAG_COLORMAP, levels[0], levels[1], levels[2]);
}

// The row buffers of one conversion, from the heap.
struct Buffers {
  uint8_t* indices = nullptr;
  uint8_t* packed = nullptr;
  uint8_t* strip = nullptr;
  ~Buffers() {
    heap_free(indices);
    heap_free(packed);
    heap_free(strip);
  }
};

bool write_strips(const TiffLibrary* lib, TIFF* tiff, const Image* image, unsigned bits, uint32_t rows_per_strip, Buffers* buffers) {
  const uint32_t width = image->width, height = image->height;
  const uint32_t row_bytes = packed_row_bytes(width, bits);
  for (uint32_t first = 0, strip = 0; first < height; first += rows_per_strip, ++strip) {
    const uint32_t last = first + rows_per_strip < height ? first + rows_per_strip : height;
    uint32_t coded = 0;
    for (uint32_t y = first; y < last; ++y) {
      print_progress(y, height);
      image_get_index_row(image, static_cast<uint16_t>(y), buffers->indices);
      pack_index_row(buffers->indices, width, bits, buffers->packed);
      coded += packbits_row(buffers->packed, row_bytes, buffers->strip + coded);
    }
    if (lib->write_raw_strip(tiff, strip, buffers->strip, coded) != static_cast<tmsize_t>(coded)) return false;
  }
  return true;
}

Result write_file(const TiffLibrary* lib, Stream* stream, const Image* image, const ColorMap* map, const char* path, unsigned bits) {
  const uint32_t row_bytes = packed_row_bytes(image->width, bits);
  uint32_t rows_per_strip = row_bytes >= STRIP_TARGET_BYTES ? 1 : STRIP_TARGET_BYTES / row_bytes;
  if (rows_per_strip > image->height) rows_per_strip = image->height;

  Buffers buffers;
  buffers.indices = static_cast<uint8_t*>(heap_alloc(image->width));
  buffers.packed = static_cast<uint8_t*>(heap_alloc(row_bytes));
  // At most 65,536 rows of at most 65,535 bytes each: well inside 64 bits.
  const uint64_t strip_bytes = uint64_t{rows_per_strip} * packbits_bound(row_bytes);
  buffers.strip = strip_bytes <= UINT32_MAX ? static_cast<uint8_t*>(heap_alloc(static_cast<uint32_t>(strip_bytes))) : nullptr;
  if (buffers.indices == nullptr || buffers.packed == nullptr || buffers.strip == nullptr)
    return fail("not enough memory for TIFF strip buffer.\n");

  Sink sink;
  sink.handle = stream->handle;
  TIFF* tiff = open_tiff(lib, &sink, path);
  if (tiff == nullptr) return fail(WRITE_FAILURE, path);
  const bool written = set_fields(lib, tiff, image, bits, rows_per_strip, map) &&
                       write_strips(lib, tiff, image, bits, rows_per_strip, &buffers) && lib->flush(tiff) == 1;
  lib->close(tiff);
  if (!written || sink.failed) return fail(WRITE_FAILURE, path);
  return ok();
}

}  // namespace

Result to_tif(const Image* image, const ColorMap* map, const char* path) {
  const unsigned bits = image_index_bits(image);
  if (bits == 0) return fail("unknown image format\n");
  if (image->width == 0 || image->height == 0)
    return fail("cannot write a picture of %u x %u pixels as TIFF.\n", unsigned{image->width},
                unsigned{image->height});
  Result loaded;
  const TiffLibrary* lib = tiff_library(&loaded);
  if (lib == nullptr) return loaded;
  // libtiff seeks back and may read what it wrote.
  Stream* stream = open_stream(path, "w+b");
  if (stream == nullptr) return fail("could not open output file %s.\n", path);
  dos_register_output(path);
  Result written = write_file(lib, stream, image, map, path, bits);
  // Bytes only ever reach the handle directly, so the stream has nothing to flush.
  const bool closed = stream_close(stream) == 0;
  if (failed(written)) return written;
  if (!closed) return fail(WRITE_FAILURE, path);
  return commit_output(path, WRITE_FAILURE);
}
