// The WebAssembly tool chain end to end, below the C library: each
// format library, built from Debian's sources, writes a palette picture
// into the codec's memory sink and reads it back from a memory source, and
// the codec's loader takes a linked-in routine without any loader of the
// system's. Run under node by ctest; prints "N passed, N failed".
#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec.h"

namespace {

// Larger than the module's first 16 MiB once written and read back, so
// that the memory has to grow.
constexpr uint32_t WIDTH = 2501;
// With 2501 pixels a row this makes 4,999,499 index bytes. 1999 rows are 31 strips of 64 and 15
// rows more, so the TIFF check also covers a short last strip.
constexpr uint32_t HEIGHT = 1999;

// One byte a pixel, rows without padding, so row y starts at y * WIDTH; the GIF and TIFF writers
// hand out row pointers by that rule, and the PNG writer passes the whole block at once.
struct Picture {
  std::vector<uint8_t> indices = std::vector<uint8_t>(size_t{WIDTH} * HEIGHT);
  uint8_t rgb[256][3];
};

Picture make_picture() {
  Picture picture;
  for (uint32_t y = 0; y < HEIGHT; ++y) {
    // Runs of seven equal pixels, moved on by three each row: x = 14, y = 2 gives 2 + 6 = 8. A row
    // has 358 runs, the last of two pixels, so each row uses all 256 indices and a row read back
    // in the wrong place is likely to show.
    for (uint32_t x = 0; x < WIDTH; ++x) picture.indices[size_t{y} * WIDTH + x] = uint8_t((x / 7 + y * 3) & 0xff);
  }
  for (int i = 0; i < 256; ++i) {
    picture.rgb[i][0] = uint8_t(i);
    picture.rgb[i][1] = uint8_t(255 - i);
    // The product wraps at 256: entry 7 is (7, 248, 3), since 7 * 37 = 259. The three channels
    // follow different rules, so exchanged channels fail the palette comparison.
    picture.rgb[i][2] = uint8_t(i * 37);
  }
  return picture;
}

// The failure, or null.
using Check = const char* (*)(const Picture& picture, size_t* written);

// ---- PNG: libspng, streamed both ways ----

int png_write(spng_ctx*, void* user, void* bytes, size_t count) {
  // libspng takes 0 as success and any other code as the end of the encoding, so the sink's yes or
  // no has to be turned round here.
  return sink_write(static_cast<ByteSink*>(user), bytes, count) ? 0 : SPNG_IO_ERROR;
}
// libspng asks for exact counts, so fewer bytes than asked for are reported as the end of the
// data, never as a partial success.
int png_read(spng_ctx*, void* user, void* bytes, size_t count) {
  return source_read(static_cast<ByteSource*>(user), bytes, count) == count ? 0 : SPNG_IO_EOF;
}

const char* encode_png(spng_ctx* png, const Picture& picture, ByteSink* sink) {
  spng_ihdr header{};
  header.width = WIDTH;
  header.height = HEIGHT;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette{};
  palette.n_entries = 256;
  for (int i = 0; i < 256; ++i) palette.entries[i] = {picture.rgb[i][0], picture.rgb[i][1], picture.rgb[i][2], 0};
  // The calls run left to right and stop at the first failure. The stream comes first, and the
  // header and palette have to be in place before the image is encoded.
  if (spng_set_png_stream(png, png_write, sink) != 0 || spng_set_ihdr(png, &header) != 0 ||
      spng_set_plte(png, &palette) != 0)
    return "PNG: the header was refused";
  // SPNG_FMT_PNG takes the pixels in the header's own form, here one index byte each, so the size
  // must be exactly WIDTH * HEIGHT. The finalize flag also writes the closing chunk.
  if (spng_encode_image(png, picture.indices.data(), picture.indices.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    return "PNG: encoding failed";
  return nullptr;
}

const char* decode_png(spng_ctx* png, const Picture& picture, ByteSource* source) {
  spng_ihdr header{};
  spng_plte palette{};
  size_t size = 0;
  if (spng_set_png_stream(png, png_read, source) != 0 || spng_get_ihdr(png, &header) != 0 ||
      spng_get_plte(png, &palette) != 0 || spng_decoded_image_size(png, SPNG_FMT_PNG, &size) != 0)
    return "PNG: the header does not read back";
  // The size is compared before the buffer is made, so that the vector comparison at the end sets
  // equal lengths side by side.
  if (header.width != WIDTH || header.height != HEIGHT || palette.n_entries != 256 || size != picture.indices.size())
    return "PNG: another size or palette read back";
  for (int i = 0; i < 256; ++i) {
    const spng_plte_entry& e = palette.entries[i];
    if (e.red != picture.rgb[i][0] || e.green != picture.rgb[i][1] || e.blue != picture.rgb[i][2])
      return "PNG: another palette read back";
  }
  std::vector<uint8_t> pixels(size);
  if (spng_decode_image(png, pixels.data(), size, SPNG_FMT_PNG, 0) != 0) return "PNG: decoding failed";
  return pixels == picture.indices ? nullptr : "PNG: other pixels read back";
}

// The encoder is freed before the bytes are read back, and the sink is closed only after decoding,
// because the source reads from out.data. A failed encoding skips the decoding and leaves written
// as it was.
const char* check_png(const Picture& picture, size_t* written) {
  MemorySink out;
  memory_sink_open(&out, system_memory());
  spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
  const char* failure = encoder != nullptr ? encode_png(encoder, picture, &out.sink) : "PNG: no encoder";
  spng_ctx_free(encoder);
  if (failure == nullptr) {
    *written = out.size;
    ByteSource in = memory_source(out.data, out.size);
    spng_ctx* decoder = spng_ctx_new(0);
    failure = decoder != nullptr ? decode_png(decoder, picture, &in) : "PNG: no decoder";
    spng_ctx_free(decoder);
  }
  memory_sink_close(&out);
  return failure;
}

// ---- GIF: giflib, through its user write and read functions ----

int gif_write(GifFileType* gif, const GifByteType* bytes, int count) {
  // giflib compares the returned count with the one it asked for, so a refused write answers 0.
  return sink_write(static_cast<ByteSink*>(gif->UserData), bytes, size_t(count)) ? count : 0;
}
int gif_read(GifFileType* gif, GifByteType* bytes, int count) {
  return int(source_read(static_cast<ByteSource*>(gif->UserData), bytes, size_t(count)));
}

const char* encode_gif(const Picture& picture, ByteSink* sink) {
  int error = 0;
  GifFileType* gif = EGifOpen(sink, gif_write, &error);
  if (gif == nullptr) return "GIF: EGifOpen failed";
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = {picture.rgb[i][0], picture.rgb[i][1], picture.rgb[i][2]};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // The screen descriptor must come before the image descriptor, and both before the lines. The
  // image gets no map of its own (nullptr), so the palette is stored as the screen's map, where
  // decode_gif looks for it.
  bool done = map != nullptr && EGifPutScreenDesc(gif, WIDTH, HEIGHT, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, WIDTH, HEIGHT, false, nullptr) == GIF_OK;
  for (uint32_t y = 0; done && y < HEIGHT; ++y) {
    // EGifPutLine takes a pointer to non-const pixels and masks them in place to the map's depth.
    // At 8 bits the mask is 0xFF, so the picture shared by the checks keeps its values.
    done = EGifPutLine(gif, const_cast<uint8_t*>(&picture.indices[size_t{y} * WIDTH]), WIDTH) == GIF_OK;
  }
  GifFreeMapObject(map);
  // The close stands before `&& done` so that it runs after a failed step too; the other way
  // round, the handle would be left open. It also writes the end of the file, so its own failure
  // counts.
  done = EGifCloseFile(gif, &error) == GIF_OK && done;
  return done ? nullptr : "GIF: encoding failed";
}

const char* decode_gif(const Picture& picture, ByteSource* source) {
  int error = 0;
  GifFileType* gif = DGifOpen(source, gif_read, &error);
  if (gif == nullptr) return "GIF: DGifOpen failed";
  const char* failure = nullptr;
  // DGifSlurp reads the whole file at once, and its pixels belong to the GifFileType. All
  // comparisons therefore come before DGifCloseFile; the failure texts are literals and outlive
  // it.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
    failure = "GIF: decoding failed";
  } else if (gif->SWidth != int(WIDTH) || gif->SHeight != int(HEIGHT) || gif->SColorMap == nullptr ||
             gif->SColorMap->ColorCount != 256) {
    failure = "GIF: another size or palette read back";
  } else {
    for (int i = 0; failure == nullptr && i < 256; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      if (c.Red != picture.rgb[i][0] || c.Green != picture.rgb[i][1] || c.Blue != picture.rgb[i][2])
        failure = "GIF: another palette read back";
    }
    const uint8_t* pixels = gif->SavedImages[0].RasterBits;
    if (failure == nullptr && std::memcmp(pixels, picture.indices.data(), picture.indices.size()) != 0)
      failure = "GIF: other pixels read back";
  }
  DGifCloseFile(gif, &error);
  return failure;
}

const char* check_gif(const Picture& picture, size_t* written) {
  MemorySink out;
  memory_sink_open(&out, system_memory());
  const char* failure = encode_gif(picture, &out.sink);
  if (failure == nullptr) {
    *written = out.size;
    ByteSource in = memory_source(out.data, out.size);
    failure = decode_gif(picture, &in);
  }
  memory_sink_close(&out);
  return failure;
}

// ---- TIFF: libtiff over client procedures, PackBits strips ----

// libtiff seeks from the end as well as from the start.
toff_t seek_target(int whence, toff_t offset, uint64_t at, uint64_t size) {
  // The offset is unsigned, so a step back arrives wrapped and the addition wraps it back: at 100,
  // an offset of -10 gives 90. From the end of 1000 bytes, an offset of 0 gives 1000.
  if (whence == SEEK_CUR) return at + offset;
  if (whence == SEEK_END) return size + offset;
  return offset;
}

// The handle is the whole MemorySink, not its inner sink, because the seek and size procedures
// also need its position and size.
tmsize_t sink_proc_write(thandle_t handle, void* bytes, tmsize_t count) {
  return sink_write(&static_cast<MemorySink*>(handle)->sink, bytes, size_t(count)) ? count : -1;
}
tmsize_t sink_proc_read(thandle_t, void*, tmsize_t) { return -1; }
toff_t sink_proc_seek(thandle_t handle, toff_t offset, int whence) {
  auto* out = static_cast<MemorySink*>(handle);
  const toff_t target = seek_target(whence, offset, out->position, out->size);
  // libtiff expects the new position back, and all bits set as the sign of a failed seek.
  return sink_seek(&out->sink, target) ? target : toff_t(-1);
}
toff_t sink_proc_size(thandle_t handle) { return static_cast<MemorySink*>(handle)->size; }

// A byte source says nothing of its size; libtiff asks for it.
struct SizedSource {
  // size has to be the length the source was made with; seeks from the end are worked out from it.
  ByteSource source;
  uint64_t size;
};

tmsize_t source_proc_read(thandle_t handle, void* bytes, tmsize_t count) {
  return tmsize_t(source_read(&static_cast<SizedSource*>(handle)->source, bytes, size_t(count)));
}
tmsize_t source_proc_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t source_proc_size(thandle_t handle) { return static_cast<SizedSource*>(handle)->size; }
toff_t source_proc_seek(thandle_t handle, toff_t offset, int whence) {
  auto* in = static_cast<SizedSource*>(handle);
  const toff_t target = seek_target(whence, offset, source_tell(&in->source), in->size);
  return source_seek(&in->source, target) ? target : toff_t(-1);
}

// Closes nothing: the sink and the source belong to check_tiff, which still reads out.data after
// encode_tiff has called TIFFClose.
int proc_close(thandle_t) { return 0; }
// 0 says that the file cannot be mapped, so libtiff goes through the read procedure and there is
// never a mapping to undo.
int proc_map(thandle_t, void**, toff_t*) { return 0; }
void proc_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void*, const char* module, const char* format, va_list arguments) {
  std::fprintf(stderr, "libtiff: %s: ", module != nullptr ? module : "");
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  // A value other than 0 marks the message as dealt with, so libtiff does not pass it on to its
  // global handler.
  return 1;
}

TIFF* open_tiff(const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                TIFFSeekProc seek, TIFFSizeProc size) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, nullptr);
  // The name serves libtiff's messages only; all access goes through the procedures. The options
  // are freed after the open, whether it succeeded or not, as libtiff has taken what it needs from
  // them.
  TIFF* tiff = TIFFClientOpenExt("chain.tif", mode, handle, read, write, seek, proc_close, size, proc_map,
                                 proc_unmap, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

struct TiffColormap {
  uint16_t levels[3][256];
};

const char* encode_tiff(const Picture& picture, MemorySink* out) {
  TIFF* tiff = open_tiff("w", out, sink_proc_read, sink_proc_write, sink_proc_seek, sink_proc_size);
  if (tiff == nullptr) return "TIFF: TIFFClientOpenExt failed to write";
  TiffColormap map;
  for (int i = 0; i < 256; ++i) {
    // TIFF colour maps have 16-bit levels. Multiplying by 257 repeats the byte in both halves: 128
    // becomes 32896 (0x8080), and 255 becomes 65535, the full range.
    for (int c = 0; c < 3; ++c) map.levels[c][i] = uint16_t(picture.rgb[i][c] * 257);
  }
  // BITSPERSAMPLE has to be set before COLORMAP, because libtiff works out from it how many levels
  // to take from each array: 1 << 8 = 256.
  bool done = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, WIDTH) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, HEIGHT) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64) &&
              TIFFSetField(tiff, TIFFTAG_COLORMAP, map.levels[0], map.levels[1], map.levels[2]);
  for (uint32_t y = 0; done && y < HEIGHT; ++y) {
    done = TIFFWriteScanline(tiff, const_cast<uint8_t*>(&picture.indices[size_t{y} * WIDTH]), y, 0) == 1;
  }
  // TIFFClose returns nothing, so the directory is written here, where a failure can still be
  // seen.
  done = done && TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return done ? nullptr : "TIFF: encoding failed";
}

const char* decode_tiff(const Picture& picture, SizedSource* source) {
  TIFF* tiff = open_tiff("r", source, source_proc_read, source_proc_write, source_proc_seek, source_proc_size);
  if (tiff == nullptr) return "TIFF: TIFFClientOpenExt failed to read";
  const char* failure = nullptr;
  uint32_t width = 0, height = 0;
  uint16_t compression = 0;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // The three colour map pointers lead into memory the TIFF handle owns, so they hold only until
  // TIFFClose.
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression) ||
      !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    failure = "TIFF: the tags do not read back";
  } else if (width != WIDTH || height != HEIGHT || compression != COMPRESSION_PACKBITS) {
    failure = "TIFF: another size or compression read back";
  } else {
    for (int i = 0; failure == nullptr && i < 256; ++i) {
      if (red[i] != picture.rgb[i][0] * 257 || green[i] != picture.rgb[i][1] * 257 ||
          blue[i] != picture.rgb[i][2] * 257)
        failure = "TIFF: another colour map read back";
    }
    std::vector<uint8_t> row(WIDTH);
    for (uint32_t y = 0; failure == nullptr && y < HEIGHT; ++y) {
      // Rows are asked for in rising order, since PackBits data within a strip can only be
      // unpacked from its start onwards.
      if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
        failure = "TIFF: decoding failed";
      } else if (std::memcmp(row.data(), &picture.indices[size_t{y} * WIDTH], WIDTH) != 0) {
        failure = "TIFF: other pixels read back";
      }
    }
  }
  TIFFClose(tiff);
  return failure;
}

const char* check_tiff(const Picture& picture, size_t* written) {
  MemorySink out;
  memory_sink_open(&out, system_memory());
  const char* failure = encode_tiff(picture, &out);
  if (failure == nullptr) {
    *written = out.size;
    SizedSource in = {memory_source(out.data, out.size), out.size};
    failure = decode_tiff(picture, &in);
  }
  memory_sink_close(&out);
  return failure;
}

// ---- The codec's loader, with the routines linked in ----

const char* check_linked(const Picture&, size_t* written) {
  decltype(&spng_version_string) version = nullptr;
  decltype(&GifErrorString) gif_error = nullptr;
  // Each entry joins a name, the slot to be filled and the address of the linked-in routine. The
  // count given to LazyLibrary must match the number of entries.
  const LibrarySymbol symbols[] = {
      {"spng_version_string", library_slot(&version), reinterpret_cast<void*>(&spng_version_string)},
      {"GifErrorString", library_slot(&gif_error), reinterpret_cast<void*>(&GifErrorString)},
  };
  LazyLibrary library{"linked", symbols, 2};
  const Result result = load_library(&library, "linked");
  if (failed(result)) return "the loader refused routines linked in";
  *written = 0;
  // The slot is tested for null and then called, so a slot filled with the wrong address does not
  // pass. The text must equal the linked libspng's version, so another release of it needs a
  // change here.
  if (version == nullptr || std::strcmp(version(), "0.7.3") != 0) return "the loader filled another routine";
  return gif_error != nullptr && gif_error(D_GIF_ERR_NOT_GIF_FILE) != nullptr ? nullptr : "the loader filled another routine";
}

}  // namespace

int main() {
  const Picture picture = make_picture();
  struct Case {
    const char* name;
    Check check;
  };
  const Case cases[] = {{"png", check_png}, {"gif", check_gif}, {"tiff", check_tiff}, {"linked", check_linked}};
  int passed = 0, failures = 0;
  // A failure does not stop the loop, so one run reports on every case; written starts at 0 for
  // each.
  for (const Case& c : cases) {
    size_t written = 0;
    const char* failure = c.check(picture, &written);
    if (failure != nullptr) {
      std::printf("FAIL %s: %s\n", c.name, failure);
      ++failures;
    } else {
      std::printf("ok   %s (%zu bytes)\n", c.name, written);
      ++passed;
    }
  }
  // WebAssembly counts memory in pages of 64 KiB, so 256 pages are 16 MiB. The memory never
  // shrinks, so the size taken after the checks is the largest they needed.
  const size_t memory = __builtin_wasm_memory_size(0) * size_t{65536};
  std::printf("memory grown to %zu MiB\n", memory >> 20);
  std::printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}
