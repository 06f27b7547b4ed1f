// fuzz_seeds: writes the seed corpora of the fuzz targets, made with the
// fixture encoder: valid files of every layout and packing, and damaged ones.
//   fuzz_seeds DIR   writes DIR/v2, DIR/picture and DIR/packing
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "tools/fixtures.h"

namespace {

std::string root;
constexpr size_t V2_HEADER_BYTES_SEED = 18;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = root + "/" + target;
  mkdir(root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

void put16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

Bytes truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// ---- Version-2 pictures ----

V2Picture v2_drawing(uint16_t width, uint16_t height, uint8_t packing, uint8_t color, uint16_t escape) {
  V2Picture picture = ::v2_drawing(width, height, packing, color);
  picture.escape = escape;
  return picture;
}

void v2_seeds() {
  save("v2", "drawing-p2-40x24", encode_v2(v2_drawing(40, 24, 2, 0x10, 0xFFFF)));
  save("v2", "drawing-p1-40x24", encode_v2(v2_drawing(40, 24, 1, 0x2A, 0xFFFF)));
  save("v2", "drawing-p2-13x7-set3", encode_v2(v2_drawing(13, 7, 2, 0x3F, 0x0000)));
  save("v2", "drawing-p1-9x5-set0", encode_v2(v2_drawing(9, 5, 1, 0x05, 0x5555)));
  V2Picture noise = v2_drawing(33, 6, 2, 0x19, 0xAAAA);
  noise.pixels = noise_pixels(33 * 6, 7, 4);
  save("v2", "noise-p2-33x6", encode_v2(noise));
  save("v2", "widest-65535x2", encode_v2(v2_drawing(65535, 2, 2, 0x10, 0xFFFF)));
  save("v2", "empty-0x0", encode_v2(v2_drawing(0, 0, 2, 0x10, 0xFFFF)));
  save("v2", "width-0", encode_v2(v2_drawing(0, 5, 2, 0x10, 0xFFFF)));
  save("v2", "height-0", encode_v2(v2_drawing(17, 0, 1, 0x10, 0xFFFF)));
  // One repeat record that runs across every row, and one of count 0.
  V2Picture flat = v2_drawing(64, 20, 2, 0x10, 0xFFFF);
  Bytes across = encode_v2_header(flat);
  for (uint8_t b : {0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12, 0xFF, 0xFF, 0xA0, 0x00, 0xE4, 0x1B}) across.push_back(b);
  save("v2", "run-across-rows", across);

  const Bytes good = encode_v2(v2_drawing(40, 24, 2, 0x10, 0xFFFF));
  save("v2", "cut-in-header", truncated(good, 10));
  save("v2", "cut-in-data", truncated(good, good.size() / 2));
  save("v2", "cut-in-repeat", truncated(across, V2_HEADER_BYTES_SEED + 3));
  Bytes bad = good;
  bad[6] = 0;
  save("v2", "compression-0", bad);
  bad = good;
  bad[7] = 3;
  save("v2", "packing-3", bad);
  bad = good;
  bad[17] = 0x52;
  save("v2", "colour-set-5", bad);
  // A huge picture declared in a few bytes: the reader must fail fast.
  Bytes huge = encode_v2_header(v2_drawing(1000, 1000, 2, 0x10, 0xFFFF));
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}) huge.push_back(b);
  save("v2", "huge-declared", huge);
}

// ---- Picture files ----

PictureImage picture_image(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, uint8_t scheme) {
  std::vector<uint8_t> values = sample_drawing(width, height);
  const uint32_t limit = 1u << (planes * depth);
  for (uint8_t& value : values) value = static_cast<uint8_t>(value * 5 % limit);
  return layout_image(width, height, planes, depth, scheme, values);
}

PictureMap grey_map(uint32_t count) {
  PictureMap map;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t level = static_cast<uint8_t>(i * 63 / (count > 1 ? count - 1 : 1));
    map.entries.insert(map.entries.end(), {level, level, level});
  }
  return map;
}

void picture_seeds() {
  struct Layout {
    const char* name;
    uint8_t planes, depth;
    uint32_t colors;
  };
  const Layout layouts[] = {{"vga13", 1, 8, 256}, {"ega10", 4, 1, 16}, {"bitmap", 1, 1, 2}, {"cga4", 1, 2, 4}};
  for (const Layout& layout : layouts) {
    for (uint8_t scheme : {0, 2}) {
      const std::string name = std::string(layout.name) + (scheme == 2 ? "-packed" : "-raw");
      save("picture", name, encode_picture(picture_image(37, 12, layout.planes, layout.depth, scheme),
                                           grey_map(layout.colors)));
    }
  }
  const Bytes good = encode_picture(picture_image(24, 10, 1, 8, 2), grey_map(16));
  save("picture", "nine-bytes", truncated(good, 9));
  save("picture", "cut-in-pixels", truncated(good, 40));
  Bytes bad = good;
  put16(&bad, 2, 0);
  save("picture", "no-entries", bad);
  bad = good;
  put16(&bad, 2, 1000);
  save("picture", "entries-1000", bad);
  bad = good;  // the colour-map entry first
  std::swap(bad[4], bad[10]);
  std::swap(bad[5], bad[11]);
  save("picture", "map-listed-first", bad);
  bad = good;  // two image entries
  bad[10] = 'P';
  save("picture", "two-image-entries", bad);
  bad = good;
  bad[16 + 17] = 3;
  save("picture", "scheme-3", bad);
  bad = good;
  put16(&bad, 16 + 4, 5);  // stride below the width
  save("picture", "stride-too-small", bad);
  bad = good;
  bad[16 + 12] = 2;  // two planes of eight bits: no layout
  save("picture", "no-layout", bad);
  bad = good;
  put16(&bad, bad.size() - 16 * 3 - 2, 300);
  save("picture", "map-count-300", bad);
  save("picture", "map-cut", truncated(good, good.size() - 20));
  PictureImage wide = picture_image(24, 10, 1, 1, 0);
  wide.x_offset = 5;
  save("picture", "bitmap-x-offset", encode_picture(wide, grey_map(2)));
}

// ---- Packed data ----

Bytes with_prefix(uint8_t mode, uint32_t n, const Bytes& rest) {
  Bytes out = {mode, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The scheme-2 packing rewritten as scheme 1: a 2-byte size field, and
// literal headers after the first as offsets of their run records.
Bytes as_scheme1(const Bytes& packed) {
  Bytes out = {packed[0], packed[1]};
  const uint32_t rest = packed[0] | packed[1] << 8 | packed[2] << 16;
  out[0] = static_cast<uint8_t>(rest);
  out[1] = static_cast<uint8_t>(rest >> 8);
  out.push_back(packed[4]);
  out.push_back(packed[5]);
  const size_t body = 6;
  uint32_t at = 0, literal = packed[4] | packed[5] << 8;
  for (;;) {
    out.insert(out.end(), packed.begin() + body + at, packed.begin() + body + at + literal + 2);
    at += literal + 2;
    const uint32_t header = packed[body + at] | packed[body + at + 1] << 8;
    at += 2;
    if (header == 0xFFFF) {
      out.insert(out.end(), {0xFF, 0xFF});
      break;
    }
    const uint32_t offset = at + header;
    out.insert(out.end(), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
    literal = header;
  }
  out.insert(out.end(), packed.begin() + body + at, packed.end());
  return out;
}

void packing_seeds() {
  Bytes mixed;
  for (uint8_t b = 1; b <= 10; ++b) mixed.push_back(b);
  mixed.insert(mixed.end(), 40, 7);
  for (uint8_t b = 1; b <= 6; ++b) mixed.push_back(b);
  mixed.insert(mixed.end(), 40, 8);
  mixed.insert(mixed.end(), {1, 2, 3});
  const Bytes packed = pack_scheme2(mixed);
  const uint32_t n = static_cast<uint32_t>(mixed.size());
  save("packing", "read-scheme2", with_prefix(2 << 1, n, packed));
  save("packing", "read-scheme1", with_prefix(1 << 1, n, as_scheme1(packed)));
  save("packing", "read-scheme2-runs", with_prefix(2 << 1, 600, pack_scheme2(Bytes(600, 0x42))));
  save("packing", "read-scheme2-cut", with_prefix(2 << 1, n, truncated(packed, packed.size() - 9)));
  save("packing", "read-scheme0", with_prefix(0, n, packed));
  save("packing", "read-size-over-n", with_prefix(2 << 1, 20, packed));

  Bytes raw = {0x01};
  raw.insert(raw.end(), mixed.begin(), mixed.end());
  save("packing", "pack-scheme1", raw);
  raw[0] = 0x03;
  save("packing", "pack-scheme2", raw);
  save("packing", "pack-short", Bytes{0x03, 1, 1, 1, 1, 1, 1});
  // Tokens: a ramp of 65,536 bytes (a full literal and more), runs of 256
  // and of 65,536, literal bytes.
  save("packing", "tokens-ramp-run", Bytes{0x07, 3, 0x10, 255, 1, 0x10, 255, 2, 0x33, 255, 0, 0, 3, 9, 8, 7});
  // 65,533 bytes without a run, then four equal ones: the literal fills up
  // inside a stretch of equal bytes.
  save("packing", "tokens-full-literal-in-stretch", Bytes{0x07, 3, 0x00, 254, 4, 0x00, 252, 1, 0x99, 3});
  save("packing", "tokens-scheme1-64k", Bytes{0x05, 3, 0x20, 255, 1, 0x20, 7});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_seeds DIR\n", stderr);
    return 2;
  }
  root = argv[1];
  v2_seeds();
  picture_seeds();
  packing_seeds();
  return 0;
}
