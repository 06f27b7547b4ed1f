// bench_gen: the pictures of the benchmark runs. One drawing-like picture
// (filled rectangles of a few colours over a background, every eighth row
// noise), written as a picture file, as the version-2 picture of the same
// shapes, and for the other converters as an 8-bit BMP and a PPM; the same
// for noise, which no run-length coding shrinks; bands of four colours, as
// a picture file and a version-2 picture; the GIF size test's rectangles;
// and a folder of screens in mixed layouts for the folder job.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/drawing.h"
#include "tools/fixtures.h"

namespace {

const char* const usage_text =
    "usage: bench_gen KIND OUT WIDTH HEIGHT\n"
    "  KIND: picture (packed picture file), raw (unpacked picture file),\n"
    "        v2 (version-2 picture), bmp (8-bit BMP), ppm (binary PPM),\n"
    "        noise (unpacked picture file of noise), noise-bmp (the same as BMP),\n"
    "        bands, bands-v2 (the picture of four-colour bands, as a packed\n"
    "        picture file and as a version-2 picture),\n"
    "        rects, rects-ega, rects-bmp (400 rectangles in 16 colours, rows 0, 8,\n"
    "        16, ... noise: packed picture file of 8 bits, of 4 planes, 8-bit BMP),\n"
    "        bitmap, cga4 (the drawing in 2 and 4 colours: packed picture file\n"
    "        of 1 bit and of 2 bits)\n"
    "       bench_gen folder DIR SMALL LARGE\n"
    "  SMALL pictures of 320x200 and LARGE of 640x480 in mixed layouts as\n"
    "  DIR/pics/pNNNNN.st, and each as DIR/bmp/pNNNNN.bmp\n"
    "       bench_gen screens DIR SMALL LARGE\n"
    "  the same pictures as DIR/pNNNNN.st only\n";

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

// A layout of the picture file: planes of depth bits, and how it is stored.
struct Layout {
  uint8_t planes, depth, scheme;
  uint32_t colours() const { return 1u << (planes * depth); }
};

Bytes picture_file(uint32_t width, uint32_t height, const Layout& layout,
                   const std::vector<uint8_t>& pixels) {
  PictureImage image = layout_image(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                    layout.planes, layout.depth, layout.scheme, pixels);
  PictureMap map;
  for (uint32_t i = 0; i < layout.colours(); ++i)
    for (int c = 0; c < 3; ++c) map.entries.push_back(level(i, c));
  return encode_picture(image, map);
}

// Every byte from the fixed generator: no run-length coding gains anything.
std::vector<uint8_t> noise(uint32_t width, uint32_t height) {
  return noise_pixels(width * height, 4321, 256);
}

// The picture GIF sizes are compared on: many colour changes a row, and rows
// that repeat between the noise rows.
std::vector<uint8_t> rectangles(uint32_t width, uint32_t height) { return draw_rectangles(width, height, 400, 16); }

Bytes v2_file(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
  V2Picture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  picture.pixels = std::move(pixels);
  return encode_v2(picture);
}

// Bottom-up rows of 8-bit indexes behind a 256-entry palette.
void write_bmp(Output* out, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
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

bool write_file(const std::string& path, const std::vector<uint8_t>* bytes, uint32_t width, uint32_t height,
                const std::vector<uint8_t>* bmp_pixels) {
  Output out{std::fopen(path.c_str(), "wb")};
  if (out.file == nullptr) {
    std::fprintf(stderr, "bench_gen: cannot create %s\n", path.c_str());
    return false;
  }
  if (bytes != nullptr) out.put(bytes->data(), bytes->size());
  else write_bmp(&out, width, height, *bmp_pixels);
  if (std::fclose(out.file) != 0 || !out.ok) {
    std::fprintf(stderr, "bench_gen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The screens of a user's old disk: the small ones first, the layouts taking
// turns, so that every stretch of the folder holds them all.
int write_folder(const std::string& dir, unsigned long small, unsigned long large, bool with_bmp) {
  static const Layout layouts[] = {{1, 8, 2}, {4, 1, 2}, {1, 8, 0}, {1, 2, 2}, {4, 1, 0}, {1, 1, 2}};
  constexpr size_t kLayouts = sizeof layouts / sizeof layouts[0];
  const std::string pics = with_bmp ? dir + "/pics/" : dir + "/";
  for (const std::string& sub : {dir, dir + "/pics", dir + "/bmp"}) {
    if (with_bmp || sub == dir) mkdir(sub.c_str(), 0777);
  }
  for (unsigned long i = 0; i < small + large; ++i) {
    const uint32_t width = i < small ? 320 : 640, height = i < small ? 200 : 480;
    const Layout& layout = layouts[i % kLayouts];
    std::vector<uint8_t> pixels = draw(width, height, layout.colours());
    char name[32];
    std::snprintf(name, sizeof name, "p%05lu", i);
    Bytes bytes = picture_file(width, height, layout, pixels);
    if (!write_file(pics + name + ".st", &bytes, 0, 0, nullptr) ||
        (with_bmp && !write_file(dir + "/bmp/" + name + ".bmp", nullptr, width, height, &pixels)))
      return 1;
  }
  return 0;
}

unsigned long count(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value > 1000000) usage();
  return value;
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
  if (kind == "folder" || kind == "screens")
    return write_folder(argv[2], count(argv[3]), count(argv[4]), kind == "folder");
  const uint32_t width = static_cast<uint32_t>(dimension(argv[3]));
  const uint32_t height = static_cast<uint32_t>(dimension(argv[4]));
  const Layout vga13_packed{1, 8, 2}, vga13_raw{1, 8, 0};
  Bytes bytes;
  if (kind == "picture" || kind == "raw") {
    bytes = picture_file(width, height, kind == "picture" ? vga13_packed : vga13_raw, draw(width, height, 256));
  } else if (kind == "rects" || kind == "rects-ega") {
    const Layout ega_packed{4, 1, 2};
    bytes = picture_file(width, height, kind == "rects" ? vga13_packed : ega_packed, rectangles(width, height));
  } else if (kind == "bitmap" || kind == "cga4") {
    const Layout layout = kind == "bitmap" ? Layout{1, 1, 2} : Layout{1, 2, 2};
    bytes = picture_file(width, height, layout, draw(width, height, layout.colours()));
  } else if (kind == "noise") {
    bytes = picture_file(width, height, vga13_raw, noise(width, height));
  } else if (kind == "v2") {
    bytes = v2_file(width, height, draw(width, height, 4));
  } else if (kind == "bands") {
    bytes = picture_file(width, height, vga13_packed, draw_bands(width, height, 256));
  } else if (kind == "bands-v2") {
    bytes = v2_file(width, height, draw_bands(width, height, 4));
  } else if (kind == "rects-bmp") {
    const std::vector<uint8_t> pixels = rectangles(width, height);
    return write_file(argv[2], nullptr, width, height, &pixels) ? 0 : 1;
  } else if (kind == "bmp" || kind == "noise-bmp") {
    std::vector<uint8_t> pixels = kind == "bmp" ? draw(width, height, 256) : noise(width, height);
    return write_file(argv[2], nullptr, width, height, &pixels) ? 0 : 1;
  } else if (kind == "ppm") {
    Output out{std::fopen(argv[2], "wb")};
    if (out.file == nullptr) return 1;
    write_ppm(&out, width, height);
    return std::fclose(out.file) == 0 && out.ok ? 0 : 1;
  } else {
    usage();
  }
  return write_file(argv[2], &bytes, 0, 0, nullptr) ? 0 : 1;
}
