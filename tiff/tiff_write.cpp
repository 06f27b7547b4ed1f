// Writing rows as a palette TIFF: PackBits strips of about 64 KiB of rows,
// through libtiff's client procedures over the sink.
#include <cstdarg>
#include <cstring>

#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_library.h"

namespace {

constexpr uint32_t STRIP_TARGET_BYTES = 64 * 1024;
constexpr uint64_t CLASSIC_TIFF_LIMIT = 0xFFFFFFFFu;
const char WRITE_FAILURE[] = "could not write TIFF file %s.\n";

// The file as libtiff sees it: a position it moves at will over a sink
// whose own position follows only when bytes go out.
struct TiffFile {
  ByteSink* sink;
  uint64_t position = 0;
  uint64_t end = 0;
  uint64_t sink_at = 0;
  bool too_large = false;  // past what a classic TIFF's offsets reach
  bool sink_failed = false;  // a write or a seek of the sink failed
  bool reported = false;   // libtiff reported an error
  bool stopped = false;    // the write failed or was cancelled: nothing more goes out
};

tmsize_t file_write(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<TiffFile*>(handle);
  if (size < 0) return -1;
  const auto count = static_cast<uint64_t>(size);
  if (file->stopped) return -1;
  if (file->position + count > CLASSIC_TIFF_LIMIT) {
    file->too_large = true;
    return -1;
  }
  if ((file->sink_at != file->position && !sink_seek(file->sink, file->position)) ||
      !sink_write(file->sink, buffer, static_cast<size_t>(count))) {
    file->sink_failed = true;
    return -1;
  }
  file->position += count;
  file->sink_at = file->position;
  if (file->position > file->end) file->end = file->position;
  return size;
}

// In "w" mode libtiff appends each strip, then writes the directory and
// puts its offset in the header: it never reads.
tmsize_t file_read(thandle_t, void*, tmsize_t) { return -1; }

toff_t file_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TiffFile*>(handle);
  if (whence == SEEK_CUR) file->position += offset;
  else if (whence == SEEK_END) file->position = file->end + offset;
  else file->position = offset;
  return file->position;
}

toff_t file_size(thandle_t handle) { return static_cast<TiffFile*>(handle)->end; }
int file_close(thandle_t) { return 0; }  // the sink is its owner's
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's complaints end up in our own message; nothing reaches the console.
int swallow(TIFF*, void* user_data, const char*, const char*, va_list) {
  static_cast<TiffFile*>(user_data)->reported = true;
  return 1;
}
int ignore(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open_tiff(TiffFile* file, const char* name) {
  TIFFOpenOptions* options = tifflib.open_options_alloc();
  if (options == nullptr) return nullptr;
  tifflib.open_options_set_error_handler(options, swallow, file);
  tifflib.open_options_set_warning_handler(options, ignore, nullptr);
  TIFF* tiff = tifflib.client_open(name, "wl", file, file_read, file_write, file_seek, file_close, file_size, no_map,
                                   no_unmap, options);
  tifflib.open_options_free(options);
  return tiff;
}

bool set_fields(TIFF* tiff, const Image* shape, unsigned bits, uint32_t rows_per_strip, const ColorMap* map) {
  uint16_t levels[3][256] = {};
  const uint32_t entries = 1u << bits;
  const uint32_t known = map == nullptr ? 0 : (map->count < entries ? map->count : entries);
  for (uint32_t i = 0; i < known; ++i)
    for (int c = 0; c < 3; ++c) levels[c][i] = level_to_16bit(map->entries[3 * i + c]);
  const auto set = tifflib.set_field;
  return set(tiff, TIFFTAG_IMAGEWIDTH, uint32_t{shape->width}) &&
         set(tiff, TIFFTAG_IMAGELENGTH, uint32_t{shape->height}) && set(tiff, TIFFTAG_BITSPERSAMPLE, bits) &&
         set(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) && set(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
         set(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
         set(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && set(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
         set(tiff, TIFFTAG_COLORMAP, levels[0], levels[1], levels[2]);
}

// One conversion: its rows, its buffers from the codec's memory, and the file.
struct Writing {
  const ImageRows* rows;
  const CodecOptions* options;
  ByteSink* sink;
  unsigned bits;
  uint32_t row_bytes;  // one packed row
  uint32_t rows_per_strip;
  uint8_t* indices = nullptr;  // the layouts of fewer bits: a row as indices,
  uint8_t* packed = nullptr;   // and packed as the file holds it
  uint8_t* strip = nullptr;
  TiffFile file;
};

Result take_buffers(Writing* w) {
  const Memory* memory = w->options->memory;
  const uint32_t width = w->rows->shape->width;
  // At most 65,536 rows of at most 65,535 bytes each: well inside 64 bits.
  const uint64_t strip_bytes = uint64_t{w->rows_per_strip} * packbits_bound(w->row_bytes);
  if (w->bits != 8) {
    w->indices = static_cast<uint8_t*>(memory_take(memory, Pool::heap, width));
    w->packed = static_cast<uint8_t*>(memory_take(memory, Pool::heap, w->row_bytes));
  }
  if (strip_bytes <= UINT32_MAX) w->strip = static_cast<uint8_t*>(memory_take(memory, Pool::heap, strip_bytes));
  if (w->strip == nullptr || (w->bits != 8 && (w->indices == nullptr || w->packed == nullptr)))
    return fail(Status::memory, "not enough memory for TIFF strip buffer.\n");
  return ok();
}

void give_buffers(Writing* w) {
  const Memory* memory = w->options->memory;
  memory_give(memory, Pool::heap, w->indices);
  memory_give(memory, Pool::heap, w->packed);
  memory_give(memory, Pool::heap, w->strip);
}

// Why libtiff stopped: the sink, a file past 4 GiB, or else memory (in "w"
// mode nothing else fails).
Result write_failure(const Writing& w) {
  Status status = Status::memory;
  if (w.file.too_large) status = Status::unsupported;
  else if (w.file.sink_failed) status = sink_status(w.sink, Status::io);
  return fail(status, WRITE_FAILURE, w.options->name);
}

Result write_strips(Writing* w, TIFF* tiff) {
  const ImageRows& rows = *w->rows;
  const Image* shape = rows.shape;
  const uint32_t width = shape->width, height = shape->height;
  for (uint32_t first = 0, strip = 0; first < height; first += w->rows_per_strip, ++strip) {
    const uint32_t last = first + w->rows_per_strip < height ? first + w->rows_per_strip : height;
    uint32_t coded = 0;
    for (uint32_t y = first; y < last; ++y) {
      Result progress = report_progress(*w->options, y, height);
      if (failed(progress)) return progress;
      const uint8_t* planes[ROWS_PLANES_MAX] = {};
      if (!rows.row(rows.source, y, planes)) return fail(Status::io, "could not read line %u.\n", y);
      // A row of the byte layout is its own packed form.
      const uint8_t* packed = planes[0];
      if (w->bits != 8) {
        row_indices(shape, planes, w->indices);
        pack_index_row(w->indices, width, w->bits, w->packed);
        packed = w->packed;
      }
      coded += packbits_row(packed, w->row_bytes, w->strip + coded);
    }
    if (tifflib.write_raw_strip(tiff, strip, w->strip, coded) != static_cast<tmsize_t>(coded)) return write_failure(*w);
  }
  return ok();
}

Result write_file(Writing* w, const ColorMap* map) {
  Result buffers = take_buffers(w);
  if (failed(buffers)) return buffers;
  TIFF* tiff = open_tiff(&w->file, w->options->name);
  if (tiff == nullptr) return write_failure(*w);
  Result written = set_fields(tiff, w->rows->shape, w->bits, w->rows_per_strip, map) ? write_strips(w, tiff)
                                                                                     : write_failure(*w);
  if (!failed(written) && tifflib.flush(tiff) != 1) written = write_failure(*w);
  // The close would write the directory of a write that failed or was cancelled.
  w->file.stopped = failed(written);
  tifflib.close(tiff);
  if (!failed(written) && w->file.reported) written = write_failure(*w);
  return written;
}

}  // namespace

Result to_tif(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options) {
  const Image* shape = rows.shape;
  const unsigned bits = image_index_bits(shape);
  if (bits == 0) return fail(Status::unsupported, "unknown image format\n");
  if (shape->width == 0 || shape->height == 0) {
    return fail(Status::unsupported, "cannot write a picture of %u x %u pixels as TIFF.\n", unsigned{shape->width},
                unsigned{shape->height});
  }
  Result loaded = load_library(&tiff_library, "TIFF");
  if (failed(loaded)) return loaded;
  const uint32_t row_bytes = packed_row_bytes(shape->width, bits);
  uint32_t rows_per_strip = row_bytes >= STRIP_TARGET_BYTES ? 1 : STRIP_TARGET_BYTES / row_bytes;
  if (rows_per_strip > shape->height) rows_per_strip = shape->height;
  Writing w{&rows, &options, sink, bits, row_bytes, rows_per_strip, nullptr, nullptr, nullptr, TiffFile{sink}};
  Result result = write_file(&w, map);
  give_buffers(&w);
  return result;
}
