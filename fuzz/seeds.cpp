// fuzz_seeds: writes the seed corpora of the fuzz targets, made with the
// fixture encoder and our own writers: valid files of every layout and
// packing, and damaged ones.
//   fuzz_seeds DIR   writes DIR/v2, DIR/picture, DIR/packing, DIR/pcx, DIR/png and DIR/gif
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "gif/gif.h"
#include "pcx/pcx.h"
#include "png/png.h"
#include "tools/fixtures.h"

namespace {

// Builds small sample files for each fuzz target and writes them below one root directory. main
// sets root, which save needs, and then runs the seed functions, which do not depend on each
// other. Each of them makes well-formed files first, then copies one, changes a few bytes or cuts
// it short, and saves the result under a name that tells the damage. The PCX, PNG and GIF files
// come from written_by, which runs our writers into memory; png_file adds the PNG kinds they do
// not make.
std::string root;
// The offset where the data of a version-2 file starts, used to place a cut inside its first
// record.
constexpr size_t V2_HEADER_BYTES_SEED = 18;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = root + "/" + target;
  // The results are ignored on purpose of reruns: a directory that exists is fine, and one that
  // cannot be made shows when the file is opened. Only the last level of root is created, so its
  // parent must exist.
  mkdir(root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // One failed file ends the whole program with 1, so an incomplete corpus does not pass for a
  // finished one.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

// Overwrites two bytes in place, the low one first: 1000 is stored as E8 03. Both bytes must
// already exist, as the vector does not grow.
void put16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Works on its own copy, so the caller's good file can be used again. The size should not exceed
// the present one, since resize would then add zeros instead of cutting.
Bytes truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// ---- Version-2 pictures ----

V2Picture v2_drawing(uint16_t width, uint16_t height, uint8_t packing, uint8_t color, uint16_t escape) {
  // The call with four arguments goes to the fixtures' function; this overload adds the escape
  // word.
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
  // 65535 is the largest width that 16 bits hold.
  save("v2", "widest-65535x2", encode_v2(v2_drawing(65535, 2, 2, 0x10, 0xFFFF)));
  save("v2", "empty-0x0", encode_v2(v2_drawing(0, 0, 2, 0x10, 0xFFFF)));
  save("v2", "width-0", encode_v2(v2_drawing(0, 5, 2, 0x10, 0xFFFF)));
  save("v2", "height-0", encode_v2(v2_drawing(17, 0, 1, 0x10, 0xFFFF)));
  // One repeat record that runs across every row, and one of count 0.
  V2Picture flat = v2_drawing(64, 20, 2, 0x10, 0xFFFF);
  Bytes across = encode_v2_header(flat);
  // Each record is the escape FF FF, a count and a value, low bytes first. The second count is A0
  // 00, or 160 words: at two bits a pixel, 64 x 20 pixels take 320 bytes, so this one run fills
  // the picture.
  for (uint8_t b : {0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12, 0xFF, 0xFF, 0xA0, 0x00, 0xE4, 0x1B}) across.push_back(b);
  save("v2", "run-across-rows", across);

  const Bytes good = encode_v2(v2_drawing(40, 24, 2, 0x10, 0xFFFF));
  save("v2", "cut-in-header", truncated(good, 10));
  save("v2", "cut-in-data", truncated(good, good.size() / 2));
  // Three bytes past the header is after the escape and in the middle of the count.
  save("v2", "cut-in-repeat", truncated(across, V2_HEADER_BYTES_SEED + 3));
  // Each damaged file starts again from the good one, so that it carries one kind of damage and
  // not the sum of those before.
  Bytes bad = good;
  bad[6] = 0;
  save("v2", "compression-0", bad);
  bad = good;
  bad[7] = 3;
  save("v2", "packing-3", bad);
  bad = good;
  // 0x52 has 5 in its high four bits, where the good drawing's 0x10 has 1.
  bad[17] = 0x52;
  save("v2", "colour-set-5", bad);
  // A huge picture declared in a few bytes: the reader must fail fast.
  Bytes huge = encode_v2_header(v2_drawing(1000, 1000, 2, 0x10, 0xFFFF));
  // The largest count, 65,535 words, still falls short of the 125,000 words that 1000 x 1000
  // pixels take at two bits each.
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}) huge.push_back(b);
  save("v2", "huge-declared", huge);
}

// ---- Picture files ----

PictureImage picture_image(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, uint8_t scheme) {
  std::vector<uint8_t> values = sample_drawing(width, height);
  // The number of values a pixel of this layout can hold: four planes of one bit give 16. The
  // remainder below keeps the values in range, so 5 becomes 25 % 16 = 9.
  const uint32_t limit = 1u << (planes * depth);
  for (uint8_t& value : values) value = static_cast<uint8_t>(value * 5 % limit);
  return layout_image(width, height, planes, depth, scheme, values);
}

PictureMap grey_map(uint32_t count) {
  PictureMap map;
  for (uint32_t i = 0; i < count; ++i) {
    // Spreads the greys evenly from 0 to 63: four entries give 0, 21, 42 and 63. A single entry
    // divides by 1 and gets level 0.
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
    // Each layout is saved twice, with its pixels plain and packed.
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
  // The two directory entries start at 4 and 10 and are six bytes long. Their first two bytes
  // trade places; the other four stay where they are.
  std::swap(bad[4], bad[10]);
  std::swap(bad[5], bad[11]);
  save("picture", "map-listed-first", bad);
  bad = good;  // two image entries
  bad[10] = 'P';
  save("picture", "two-image-entries", bad);
  bad = good;
  // The image part starts at byte 16, right after the two directory entries, so the second number
  // in these sums is an offset within it.
  bad[16 + 17] = 3;
  save("picture", "scheme-3", bad);
  bad = good;
  // The picture is 24 pixels wide at a byte each, so a stride of 5 cannot hold a row.
  put16(&bad, 16 + 4, 5);  // stride below the width
  save("picture", "stride-too-small", bad);
  bad = good;
  bad[16 + 12] = 2;  // two planes of eight bits: no layout
  save("picture", "no-layout", bad);
  bad = good;
  // The file ends with the map: 16 entries of three bytes, and just before them the two-byte
  // count, which is therefore 50 bytes from the end.
  put16(&bad, bad.size() - 16 * 3 - 2, 300);
  save("picture", "map-count-300", bad);
  // Twenty bytes less cuts into the 48 bytes of map entries and leaves the count whole.
  save("picture", "map-cut", truncated(good, good.size() - 20));
  PictureImage wide = picture_image(24, 10, 1, 1, 0);
  wide.x_offset = 5;
  save("picture", "bitmap-x-offset", encode_picture(wide, grey_map(2)));
}

// ---- Packed data ----

Bytes with_prefix(uint8_t mode, uint32_t n, const Bytes& rest) {
  // The size takes three bytes, low one first, so n must stay below 2^24: 99 gives 63 00 00. In
  // the seeds below, an even mode byte carries the scheme to read above bit 0, and an odd one asks
  // for packing.
  Bytes out = {mode, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The scheme-2 packing rewritten as scheme 1: a 2-byte size field, and
// literal headers after the first as offsets of their run records.
Bytes as_scheme1(const Bytes& packed) {
  Bytes out = {packed[0], packed[1]};
  // The size can be carried over because each two-byte header is replaced by a two-byte offset. It
  // has to fit 16 bits, as do the offsets.
  const uint32_t rest = packed[0] | packed[1] << 8 | packed[2] << 16;
  out[0] = static_cast<uint8_t>(rest);
  out[1] = static_cast<uint8_t>(rest >> 8);
  out.push_back(packed[4]);
  out.push_back(packed[5]);
  const size_t body = 6;
  uint32_t at = 0, literal = packed[4] | packed[5] << 8;
  for (;;) {
    // Copies a literal and the two-byte run record after it. The packing must therefore hold at
    // least one run, or this would read past the first literal for a record that is not there.
    out.insert(out.end(), packed.begin() + body + at, packed.begin() + body + at + literal + 2);
    at += literal + 2;
    const uint32_t header = packed[body + at] | packed[body + at + 1] << 8;
    at += 2;
    // 0xFFFF marks the end of the run records; what follows is the tail, copied unchanged after
    // the loop.
    if (header == 0xFFFF) {
      out.insert(out.end(), {0xFF, 0xFF});
      break;
    }
    // Offsets count from the start of the body. With literals of 10 and 6, the first run record is
    // at 10 and the next header at 12; at is then 14, and the second run record lies at 14 + 6 =
    // 20.
    const uint32_t offset = at + header;
    out.insert(out.end(), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
    literal = header;
  }
  out.insert(out.end(), packed.begin() + body + at, packed.end());
  return out;
}

void packing_seeds() {
  // Two stretches of 40 equal bytes between short literals, and a tail of three without a run: 10
  // + 40 + 6 + 40 + 3 = 99 bytes.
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
  // The reader is told 20 bytes, while the packing unpacks to 99.
  save("packing", "read-size-over-n", with_prefix(2 << 1, 20, packed));

  // To pack, the input is the mode byte followed directly by the data, with no size. The second
  // file differs in the mode byte alone.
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
  // The sizes given above fit a last byte that is a count less one, in units of 256 for kinds 2
  // and 3: 255 x 256 + 253 = 65,533. So this is a ramp of 65,536 bytes and a run of 8, together
  // more than 16 bits can count.
  save("packing", "tokens-scheme1-64k", Bytes{0x05, 3, 0x20, 255, 1, 0x20, 7});
}

// ---- Today's formats, written by our writers into memory ----

struct Written {
  // Points to a string literal in written_by, so it outlives the list and is not freed.
  const char* name;
  unsigned bits;
  Bytes bytes;
};

using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);

// A drawing of each layout, 37 x 12, with a map of its colours.
std::vector<Written> written_by(Writer write) {
  const Memory* memory = system_memory();
  std::vector<Written> files;
  // The order matters: the callers take files[0] as the 256-colour drawing and files[1] as the
  // 16-colour one.
  const std::pair<const char*, unsigned> layouts[] = {{"vga13", 8}, {"ega10", 4}, {"bitmap", 1}, {"cga4", 2}};
  for (const auto& [name, bits] : layouts) {
    const uint16_t width = 37, height = 12, colours = static_cast<uint16_t>(1u << bits);
    Image* image = image_new_indexed(memory, width, height, bits);
    ColorMap* map = colormap_new(memory, 0, colours);
    std::vector<uint8_t> values = sample_drawing(width, height);
    for (uint16_t y = 0; y < height; ++y) {
      std::vector<uint8_t> row(values.begin() + y * width, values.begin() + (y + 1) * width);
      // Keeps the indices below the number of colours in the map.
      for (uint8_t& value : row) value = static_cast<uint8_t>(value * 5 % colours);
      image_set_index_row(image, y, row.data());
    }
    for (uint32_t i = 0; i < colours; ++i) {
      // Red rises, green falls and blue jumps by 17, all within 0 to 63: entry 1 of 16 is 4, 59,
      // 17. There are at least two colours, so the divisor is not 0.
      map->entries[3 * i] = static_cast<uint8_t>(i * 63 / (colours - 1));
      map->entries[3 * i + 1] = static_cast<uint8_t>(63 - i * 63 / (colours - 1));
      map->entries[3 * i + 2] = static_cast<uint8_t>(i * 17 % 64);
    }
    CodecOptions options;
    options.name = "seed";
    MemorySink sink;
    memory_sink_open(&sink, memory);
    if (failed(write(image_rows(image), map, &sink.sink, options))) {
      std::fprintf(stderr, "fuzz_seeds: our writer refused the %s drawing\n", name);
      std::exit(1);
    }
    // The bytes are copied out here, before the sink that holds them is closed.
    files.push_back({name, bits, Bytes(sink.data, sink.data + sink.size)});
    memory_sink_close(&sink);
    image_destroy(memory, image);
    colormap_destroy(memory, map);
  }
  return files;
}

void pcx_seeds() {
  const std::vector<Written> files = written_by(to_pcx);
  for (const Written& file : files) save("pcx", file.name, file.bytes);
  const Bytes& vga = files[0].bytes;
  const Bytes& ega = files[1].bytes;
  // The header takes 128 bytes, so 172 bytes of the body are left.
  save("pcx", "vga13-cut-in-body", truncated(vga, 300));
  save("pcx", "vga13-cut-in-palette", truncated(vga, vga.size() - 100));
  Bytes bad = ega;
  bad[1] = 0;  // version 0: the EGA colours, not the header's
  save("pcx", "ega10-version-0", bad);
  bad = ega;
  bad[65] = 3;  // three planes: eight colours
  save("pcx", "three-planes", bad);
  bad = ega;
  // At one bit a pixel, 37 pixels need 5 bytes in each plane.
  put16(&bad, 66, 2);  // fewer bytes per line than the width needs
  save("pcx", "short-lines", bad);
  bad = ega;
  put16(&bad, 8, 0);
  put16(&bad, 4, 5);  // the window ends before it starts
  save("pcx", "window-backwards", bad);
  bad = vga;
  put16(&bad, 66, 40);  // padding past the width
  save("pcx", "vga13-padded-lines", bad);
  Bytes runs(vga.begin(), vga.begin() + 128);  // one run across every line, then one past the end
  // Each pair is a run of 63 bytes. The picture has 37 x 12 = 444 bytes: seven runs reach 441, the
  // eighth crosses the end, and C5 01 lies wholly past it.
  for (int k = 0; k < 8; ++k) runs.insert(runs.end(), {0xFF, 0x07});
  runs.insert(runs.end(), {0xC5, 0x01});
  save("pcx", "runs-across-lines", runs);
}

uint32_t big_endian(const uint8_t* at) { return uint32_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3]; }

void put_chunk(Bytes* png, const char* type, const Bytes& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<uint8_t>(length >> shift));
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length is written. Empty data still gives a chunk of 12 bytes.
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start)));
  for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<uint8_t>(crc >> shift));
}

// A PNG of any colour type, bit depth and interlace, whose sample c of pixel
// x, y is sample(x, y, c); rows unfiltered. Our writer makes only palette files.
Bytes png_file(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type, bool interlaced,
               const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& sample) {
  // Greyscale and palette files, types 0 and 3, have one sample per pixel.
  const uint32_t channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const Pass whole[] = {{0, 0, 1, 1}};
  // The seven interlace passes, each with its first column and row and its steps. In a picture 21
  // wide the first pass takes columns 0, 8 and 16.
  const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const Pass& pass : interlaced ? std::vector<Pass>(adam7, adam7 + 7) : std::vector<Pass>(whole, whole + 1)) {
    // A pass without columns must add nothing, not even the filter bytes of its rows: a picture 4
    // wide has no second pass.
    if (pass.x0 >= width) continue;
    for (uint32_t y = pass.y0; y < height; y += pass.dy) {
      // Every row starts with its filter type, 0 for none.
      raw.push_back(0);
      uint32_t bits = 0, held = 0;
      for (uint32_t x = pass.x0; x < width; x += pass.dx) {
        for (uint32_t c = 0; c < channels; ++c) {
          const uint32_t value = sample(x, y, c) & ((1u << depth) - 1);
          if (depth == 16) {
            raw.insert(raw.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
            continue;
          }
          // Samples gather from the high bits down. The depths below 16 divide 8, so a byte fills
          // exactly and no sample is split.
          held = held << depth | value;
          bits += depth;
          if (bits == 8) {
            raw.push_back(static_cast<uint8_t>(held));
            bits = held = 0;
          }
        }
      }
      // Each row ends on a whole byte: 21 samples of two bits are 42 bits, five bytes and two bits
      // over, which move up by 6.
      if (bits != 0) raw.push_back(static_cast<uint8_t>(held << (8 - bits)));
    }
  }
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The compression and filter method, bytes 10 and 11, keep the 0 they start with.
  Bytes header(13, 0);
  for (int k = 0; k < 4; ++k) header[k] = static_cast<uint8_t>(width >> (24 - 8 * k));
  for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<uint8_t>(height >> (24 - 8 * k));
  header[8] = depth;
  header[9] = colour_type;
  header[12] = interlaced ? 1 : 0;
  put_chunk(&png, "IHDR", header);
  if (colour_type == 3) {
    Bytes palette;
    for (uint32_t i = 0; i < (1u << depth); ++i) palette.insert(palette.end(), {uint8_t(i * 40), uint8_t(i * 7), 200});
    put_chunk(&png, "PLTE", palette);
  }
  // This is an upper bound for the buffer; compress replaces it with the real length, and the
  // resize drops the rest.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  put_chunk(&png, "IDAT", packed);
  put_chunk(&png, "IEND", {});
  return png;
}

void png_seeds() {
  const std::vector<Written> files = written_by(to_png);
  for (const Written& file : files) save("png", file.name, file.bytes);
  // A few colours in every colour type, so that the exact palette is made.
  const auto few = [](uint32_t x, uint32_t y, uint32_t c) { return ((x / 5 + y / 3) % 4) * 60 + c * 9; };
  save("png", "rgb-8", png_file(21, 9, 8, 2, false, few));
  save("png", "rgba-8", png_file(21, 9, 8, 6, false, few));
  save("png", "grey-alpha-8", png_file(21, 9, 8, 4, false, few));
  save("png", "grey-2", png_file(21, 9, 2, 0, false, few));
  // The last column gives 20 x 3000 = 60,000, still within 16 bits.
  save("png", "grey-16", png_file(21, 9, 16, 0, false, [](uint32_t x, uint32_t, uint32_t) { return x * 3000; }));
  // The low byte 0x55 makes these true 16-bit samples: 60 becomes 0x3C55.
  save("png", "rgb-16-interlaced", png_file(21, 9, 16, 2, true, [&](uint32_t x, uint32_t y, uint32_t c) {
         return few(x, y, c) << 8 | 0x55;
       }));
  save("png", "palette-4-interlaced", png_file(21, 9, 4, 3, true, [](uint32_t x, uint32_t y, uint32_t) { return x ^ y; }));
  // Red is the column and green the row, so 20 x 15 pixels have 300 different colours, more than a
  // palette of 256 can hold.
  save("png", "rgb-300-colours", png_file(20, 15, 8, 2, false, [](uint32_t x, uint32_t y, uint32_t c) {
         return c == 0 ? x : c == 1 ? y : 0;
       }));
  const Bytes& vga = files[0].bytes;
  save("png", "vga13-cut", truncated(vga, vga.size() / 2));
  Bytes bad = vga;
  // The signature takes 8 bytes, the length and type 8 and the header data 13, so its checksum
  // starts at byte 29.
  bad[29] ^= 1;  // the header's CRC
  save("png", "bad-crc", bad);
  // A palette file without its palette: the chunk after the header goes.
  bad = vga;
  // The header chunk is 25 bytes long. The palette chunk is its data length, read from its first
  // four bytes, plus 12 for length, type and checksum.
  const size_t plte = 8 + 25, plte_end = plte + 12 + big_endian(vga.data() + plte);
  bad.erase(bad.begin() + static_cast<std::ptrdiff_t>(plte), bad.begin() + static_cast<std::ptrdiff_t>(plte_end));
  save("png", "no-palette", bad);
}

void gif_seeds() {
  const std::vector<Written> files = written_by(to_gif);
  for (const Written& file : files) save("gif", file.name, file.bytes);
  const Bytes& ega = files[1].bytes;
  // The image descriptor follows the global table of 16 entries.
  const size_t frame = 13 + 3 * 16;
  Bytes bad = ega;
  put16(&bad, 6, 50);
  put16(&bad, 8, 20);  // a screen larger than the image
  bad[11] = 3;         // whose background is colour 3
  save("gif", "screen-larger", bad);
  // 0x2C opens an image descriptor. If another record stands here, the fields below would be the
  // wrong bytes, so these three seeds are left out.
  if (bad[frame] == 0x2C) {
    // The image ends at 7 + 37 = 44 and 4 + 12 = 16, inside the screen of 50 x 20.
    put16(&bad, frame + 1, 7);
    put16(&bad, frame + 3, 4);  // the image placed inside it
    save("gif", "image-placed", bad);
    bad = ega;
    // The screen is still 37 wide here, and 3 + 37 = 40 passes its edge.
    put16(&bad, frame + 1, 3);  // the image past the screen's edge
    save("gif", "image-outside", bad);
    bad = ega;
    bad[frame + 9] |= 0x40;  // rows in four passes
    save("gif", "interlaced", bad);
  }
  bad = ega;
  // Just the flag goes: the 48 table bytes stay, now where a record is expected.
  bad[10] &= 0x7F;  // no global table, and none local
  save("gif", "no-table", bad);
  save("gif", "cut-in-data", truncated(ega, ega.size() - 10));
  bad = ega;
  bad.back() = 0x21;  // another record where the file ends
  // A whole graphic control extension, with four data bytes and the closing 0, after which the
  // file stops without its end mark.
  bad.insert(bad.end(), {0xF9, 4, 0, 0, 0, 0, 0});
  save("gif", "extension-cut", bad);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call gives 2, to tell it from the 1 of a file that could not be written or a drawing
  // that was refused.
  if (argc != 2) {
    std::fputs("usage: fuzz_seeds DIR\n", stderr);
    return 2;
  }
  root = argv[1];
  v2_seeds();
  picture_seeds();
  packing_seeds();
  pcx_seeds();
  png_seeds();
  gif_seeds();
  return 0;
}
