// The colour benchmark's program: a JPEG, WebP or BMP file read by our
// reader into the layout the options give, and the picture file's pixels
// (its indices and its 6-bit map widened again) written as a palette PNG,
// the way the program would write one (deflate level 1, run-length
// strategy, no filter). bench/quality.py times it and measures the PNG.
//
//   bench_colors IN OUT.png [--colors=N] [--no-dither]
//
// Prints "found F reduced R" (R 0: the colours fitted exactly).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "jpeg/jpeg.h"
#include "webp/webp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends to bytes in pieces of up to 64 KiB, so the caller passes an empty vector; false means
// that the file could not be opened.
bool read_file(const char* path, Bytes* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t piece[1 << 16];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes->insert(bytes->end(), piece, piece + got);
  std::fclose(file);
  return true;
}

// PNG stores its integers high byte first: 320 (0x140) goes out as 00 00 01 40.
void put_be32(Bytes* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(Bytes* out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  // The length counts the data alone, while the CRC covers type and data, so the start is marked
  // after the length is written.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put_be32(out, static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

bool write_png(const char* path, const Image* image, const ColorMap* map) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be32(&header, image->width);
  put_be32(&header, image->height);
  // Bit depth 8, colour type 3 (palette), then deflate, the standard filter method and no
  // interlacing.
  header.insert(header.end(), {8, 3, 0, 0, 0});
  put_chunk(&png, "IHDR", header);
  Bytes palette;
  // Three levels a colour, so a map of 256 gives 768 bytes; PLTE has to come before IDAT.
  for (uint32_t i = 0; i < 3u * map->count; ++i) palette.push_back(level_to_8bit(map->entries[i]));
  put_chunk(&png, "PLTE", palette);

  z_stream z = {};
  // Window bits of 15, positive, make zlib add its own header and checksum, which PNG requires
  // around the deflate data.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  // One byte longer than the width, for the filter type that starts each PNG row.
  Bytes row(size_t{image->width} + 1), data;
  uint8_t out[1 << 16];
  for (uint32_t y = 0; y < image->height; ++y) {
    row[0] = 0;  // no filter
    image_get_index_row(image, static_cast<uint16_t>(y), row.data() + 1);
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == image->height ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that deflate holds more, so it is called again until it leaves
    // room. Only then has it taken the whole row, and row can be refilled.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      data.insert(data.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  put_chunk(&png, "IDAT", data);
  put_chunk(&png, "IEND", {});
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose comes first so that the file is closed even after a short write; it also flushes, so
  // its failure counts as a failed write.
  return std::fclose(file) == 0 && written;
}

// The callback given in options.decoded; user is the report in main, copied into so that it can be
// printed after the reader returns.
void keep_report(void* user, const DecodeReport& report) { *static_cast<DecodeReport*>(user) = report; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_colors IN OUT.png [--colors=N] [--no-dither]\n");
    return 2;
  }
  CodecOptions options;
  options.name = argv[1];
  for (int i = 3; i < argc; ++i) {
    if (std::strncmp(argv[i], "--colors=", 9) == 0) options.colors = static_cast<uint16_t>(std::atoi(argv[i] + 9));
    if (std::strcmp(argv[i], "--no-dither") == 0) options.dither = false;
  }
  DecodeReport report;
  options.user = &report;
  options.decoded = keep_report;
  Bytes bytes;
  // The format checks below get a pointer without a length, so the size is tested before them.
  if (!read_file(argv[1], &bytes) || bytes.size() < 16) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  using Reader = Result (*)(ByteSource*, const CodecOptions&, Image**, ColorMap**);
  // The first signature that matches picks the reader; all three share one signature, so the call
  // below is the same for each.
  const Reader reader = is_jpeg(bytes.data()) ? from_jpeg : is_webp(bytes.data()) ? from_webp
                        : is_bmp(bytes.data()) ? from_bmp : nullptr;
  if (reader == nullptr) {
    std::fprintf(stderr, "%s is not a JPEG, WebP or BMP file\n", argv[1]);
    return 1;
  }
  ByteSource source = memory_source(bytes.data(), bytes.size());
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Result result = reader(&source, options, &image, &map);
  if (failed(result)) {
    std::fputs(result.message.c_str(), stderr);
    return 1;
  }
  const bool written = write_png(argv[2], image, map);
  // Released before the result is looked at, so both outcomes free them, through the same
  // options.memory the reader was given.
  image_destroy(options.memory, image);
  colormap_destroy(options.memory, map);
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("found %u reduced %u\n", report.colors_found, report.colors_reduced);
  return 0;
}
