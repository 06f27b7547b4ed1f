// vmgen: writes version-2 pictures and picture files for tests and samples.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fixtures.h"

namespace {

const char* const usage_text =
    "usage: vmgen v2 OUT WIDTH HEIGHT [--packing N] [--color 0xNN] [--escape 0xNNNN]\n"
    "                [--drawing | --noise SEED]\n"
    "         a version-2 picture; packing 2, colour byte 0x10, escape 0xFFFF and\n"
    "         the drawing unless told otherwise\n"
    "       vmgen picture OUT WIDTH HEIGHT [--layout vga13|ega10|bitmap|cga4] [--packed]\n"
    "                [--drawing | --noise SEED]\n"
    "         a picture file with an image chunk and a colour-map chunk; layout\n"
    "         vga13 (a 256-entry grey and colour map) unless told otherwise\n";

// The noreturn mark lets callers end a branch with usage() and no return after it, as
// number_or_usage and main do. Exit status 2 sets a bad command line apart from a failed write,
// which ends with 1.
[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
}

// Base 0 takes decimal, 0x hex and octal with a leading 0, so "0x10" is 16 and "010" is 8. The
// whole text must be a number: "12x" and an empty string are refused, and then *value keeps what
// it held.
bool parse_number(const char* text, unsigned long limit, unsigned long* value) {
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || parsed > limit) return false;
  *value = parsed;
  return true;
}

unsigned long number_or_usage(const char* text, unsigned long limit) {
  unsigned long value = 0;
  if (!parse_number(text, limit, &value)) usage();
  return value;
}

bool write_file(const char* path, const Bytes& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail only when they are flushed here.
  return std::fclose(file) == 0 && written;
}

struct Options {
  unsigned long packing = 2, color = 0x10, escape = 0xFFFF, seed = 0;
  bool noise = false, packed = false;
  std::string layout = "vga13";
};

Options parse_options(int argc, char** argv, int first) {
  Options options;
  // Later options override earlier ones, so "--noise 5 --drawing" gives the drawing. An option
  // that needs a value but stands last fails its has_value test and falls through to usage().
  for (int i = first; i < argc; ++i) {
    std::string option = argv[i];
    bool has_value = i + 1 < argc;
    if (option == "--packing" && has_value) options.packing = number_or_usage(argv[++i], 255);
    else if (option == "--color" && has_value) options.color = number_or_usage(argv[++i], 255);
    else if (option == "--escape" && has_value) options.escape = number_or_usage(argv[++i], 0xFFFF);
    else if (option == "--noise" && has_value) {
      options.noise = true;
      options.seed = number_or_usage(argv[++i], 0xFFFFFFFF);
    } else if (option == "--drawing") options.noise = false;
    else if (option == "--packed") options.packed = true;
    else if (option == "--layout" && has_value) options.layout = argv[++i];
    else usage();
  }
  return options;
}

std::vector<uint8_t> two_bit_pixels(uint16_t width, uint16_t height, const Options& options) {
  // Widening one side first keeps the product out of signed int: 65535 x 65535 is 4294836225,
  // which fits only in the unsigned type.
  if (options.noise) return noise_pixels(uint32_t{width} * height, static_cast<uint32_t>(options.seed), 4);
  return sample_drawing(width, height);
}

Bytes make_v2(uint16_t width, uint16_t height, const Options& options) {
  V2Picture picture;
  picture.width = width;
  picture.height = height;
  // The three casts lose nothing, since parse_options has already held packing and color to 255
  // and escape to 0xFFFF.
  picture.packing = static_cast<uint8_t>(options.packing);
  picture.color = static_cast<uint8_t>(options.color);
  picture.escape = static_cast<uint16_t>(options.escape);
  picture.pixels = two_bit_pixels(width, height, options);
  return encode_v2(picture);
}

// Sky, grass, house and sun as colours of each layout's range.
std::vector<uint8_t> layout_values(const std::vector<uint8_t>& drawing, uint8_t planes, uint8_t depth) {
  static const uint8_t to_16[4] = {9, 10, 12, 14};
  static const uint8_t to_256[4] = {32 + 20, 32 + 16, 32 + 0, 32 + 12};
  std::vector<uint8_t> values(drawing.size());
  for (size_t i = 0; i < drawing.size(); ++i) {
    // The mask keeps the index inside the four-entry tables above.
    uint8_t p = drawing[i] & 3;
    // Depth 8 is tested first, then four planes, then depth 2. What remains is the two-colour
    // layout, where value 0 stays 0 and the other three become 1.
    if (depth == 8) values[i] = to_256[p];
    else if (planes == 4) values[i] = to_16[p];
    else if (depth == 2) values[i] = p;
    else values[i] = p == 0 ? 0 : 1;
  }
  return values;
}

// The 256-entry map: 16 display colours, a grey ramp, then colour rings.
PictureMap make_map(uint8_t planes, uint8_t depth) {
  static const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                     {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                     {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                     {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  // The count is 2 to the power planes x depth: 256, 16, 4 or 2, so each pixel value has an entry.
  uint32_t count = depth == 8 ? 256 : (planes == 4 ? 16 : (depth == 2 ? 4 : 2));
  PictureMap map;
  for (uint32_t i = 0; i < count; ++i) {
    if (i < 16) {
      // A two-entry map takes rows 0 and 15, black and white, because i * 15 is 0 or 15. Larger
      // maps take the rows in order.
      map.entries.insert(map.entries.end(), ega[count == 2 ? i * 15 : i], ega[count == 2 ? i * 15 : i] + 3);
    } else if (i < 32) {
      // Sixteen even steps from 0 to 63: entry 16 gives 0, entry 17 gives 63 / 15 = 4 and entry 31
      // gives 63.
      uint8_t level = static_cast<uint8_t>((i - 16) * 63 / 15);
      map.entries.insert(map.entries.end(), {level, level, level});
    } else {
      // The ring repeats every 24 entries in three stretches of eight, with one channel at 63
      // while another climbs by 8. Entry 45 has hue 13, which gives 0, 63, 40. The last ring stops
      // after eight entries, at 255.
      uint32_t hue = (i - 32) % 24;
      uint8_t r = static_cast<uint8_t>(hue < 8 ? 63 : (hue < 16 ? 0 : (hue - 16) * 8));
      uint8_t g = static_cast<uint8_t>(hue < 8 ? hue * 8 : (hue < 16 ? 63 : 0));
      uint8_t b = static_cast<uint8_t>(hue < 8 ? 0 : (hue < 16 ? (hue - 8) * 8 : 63));
      map.entries.insert(map.entries.end(), {r, g, b});
    }
  }
  return map;
}

Bytes make_picture(uint16_t width, uint16_t height, const Options& options) {
  uint8_t planes = 1, depth = 8;
  if (options.layout == "ega10") planes = 4, depth = 1;
  else if (options.layout == "bitmap") depth = 1;
  else if (options.layout == "cga4") depth = 2;
  else if (options.layout != "vga13") usage();
  uint32_t count = uint32_t{width} * height;
  // The noise bound is the number of values a pixel can hold, the same power of two that make_map
  // uses for its count.
  std::vector<uint8_t> values =
      options.noise ? noise_pixels(count, static_cast<uint32_t>(options.seed), 1u << (planes * depth))
                    : layout_values(sample_drawing(width, height), planes, depth);
  const uint8_t scheme = options.packed ? 2 : 0;
  return encode_picture(layout_image(width, height, planes, depth, scheme, values), make_map(planes, depth));
}

}  // namespace

// The bytes are built in full before the output is opened, so a usage error, even an unknown
// layout found in make_picture, leaves an existing OUT file as it was.
int main(int argc, char** argv) {
  if (argc < 5) usage();
  std::string kind = argv[1];
  const char* out = argv[2];
  uint16_t width = static_cast<uint16_t>(number_or_usage(argv[3], 0xFFFF));
  uint16_t height = static_cast<uint16_t>(number_or_usage(argv[4], 0xFFFF));
  Options options = parse_options(argc, argv, 5);
  Bytes bytes;
  if (kind == "v2") bytes = make_v2(width, height, options);
  else if (kind == "picture") bytes = make_picture(width, height, options);
  else usage();
  if (!write_file(out, bytes)) {
    std::fprintf(stderr, "vmgen: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
