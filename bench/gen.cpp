// bench_gen: the pictures of the benchmark runs. One drawing-like picture
// (filled rectangles of a few colours over a background, every eighth row
// noise), written as a picture file, as the version-2 picture of the same
// shapes, and for the other converters as an 8-bit BMP and a PPM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/drawing.h"
#include "tools/fixtures.h"

namespace {

const char* const usage_text =
    "usage: bench_gen KIND OUT WIDTH HEIGHT\n"
    "  KIND: picture (packed picture file), raw (unpacked picture file),\n"
    "        v2 (version-2 picture), bmp (8-bit BMP), ppm (binary PPM)\n";

[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
}

// 256 distinct colours of 6-bit levels.
uint8_t level(uint32_t index, int channel) {
  if (channel == 0) return static_cast<uint8_t>((index & 7) * 9);
  if (channel == 1) return static_cast<uint8_t>((index >> 3 & 7) * 9);
  return static_cast<uint8_t>((index >> 6) * 21);
}

// The 8-bit level a 6-bit one becomes in a PaintBrush palette.
uint8_t level8(uint32_t index, int channel) { return static_cast<uint8_t>(level(index, channel) << 2); }

struct Output {
  FILE* file;
  bool ok = true;
  void put(const void* bytes, size_t count) {
    if (ok && std::fwrite(bytes, 1, count, file) != count) ok = false;
  }
  void put16(uint32_t value) {
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    put(b, 2);
  }
  void put32(uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  }
};

Bytes picture_file(uint32_t width, uint32_t height, uint8_t scheme) {
  PictureImage image;
  image.width = static_cast<uint16_t>(width);
  image.height = static_cast<uint16_t>(height);
  image.stride = static_cast<uint16_t>(width);
  image.planes = 1;
  image.depth = 8;
  image.scheme = scheme;
  image.pixel_memory = draw(width, height, 256);
  PictureMap map;
  for (uint32_t i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) map.entries.push_back(level(i, c));
  return encode_picture(image, map);
}

Bytes v2_file(uint32_t width, uint32_t height) {
  V2Picture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  picture.pixels = draw(width, height, 4);
  return encode_v2(picture);
}

// Bottom-up rows of 8-bit indexes behind a 256-entry palette.
void write_bmp(Output* out, uint32_t width, uint32_t height) {
  const uint32_t row_bytes = (width + 3) & ~3u;
  const uint32_t data_offset = 14 + 40 + 256 * 4;
  const uint64_t file_bytes = data_offset + uint64_t{row_bytes} * height;
  out->put("BM", 2);
  out->put32(file_bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(file_bytes));
  out->put32(0);
  out->put32(data_offset);
  out->put32(40);
  out->put32(width);
  out->put32(height);
  out->put16(1);
  out->put16(8);
  out->put32(0);  // no compression
  out->put32(0);
  out->put32(2835);
  out->put32(2835);
  out->put32(256);
  out->put32(0);
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t entry[4] = {level8(i, 2), level8(i, 1), level8(i, 0), 0};
    out->put(entry, 4);
  }
  std::vector<uint8_t> pixels = draw(width, height, 256);
  std::vector<uint8_t> row(row_bytes, 0);
  for (uint32_t y = height; y-- > 0;) {
    std::memcpy(row.data(), &pixels[size_t{y} * width], width);
    out->put(row.data(), row_bytes);
  }
}

void write_ppm(Output* out, uint32_t width, uint32_t height) {
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out->put(header.data(), header.size());
  std::vector<uint8_t> pixels = draw(width, height, 256);
  std::vector<uint8_t> row(size_t{width} * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = level8(pixels[size_t{y} * width + x], c);
    out->put(row.data(), row.size());
  }
}

unsigned long dimension(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 0xFFFF) usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) usage();
  const std::string kind = argv[1];
  const uint32_t width = static_cast<uint32_t>(dimension(argv[3]));
  const uint32_t height = static_cast<uint32_t>(dimension(argv[4]));
  Output out{std::fopen(argv[2], "wb")};
  if (out.file == nullptr) {
    std::fprintf(stderr, "bench_gen: cannot create %s\n", argv[2]);
    return 1;
  }
  if (kind == "picture" || kind == "raw") {
    Bytes bytes = picture_file(width, height, kind == "picture" ? 2 : 0);
    out.put(bytes.data(), bytes.size());
  } else if (kind == "v2") {
    Bytes bytes = v2_file(width, height);
    out.put(bytes.data(), bytes.size());
  } else if (kind == "bmp") {
    write_bmp(&out, width, height);
  } else if (kind == "ppm") {
    write_ppm(&out, width, height);
  } else {
    usage();
  }
  if (std::fclose(out.file) != 0 || !out.ok) {
    std::fprintf(stderr, "bench_gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
