// Shared by the TIFF tests: images of each layout, colour maps, a TIFF
// maker written from the format alone, and the codec over memory or as the
// program runs it over files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "image/image.h"
#include "tests/support/test_support.h"
#include "tiff/tiff.h"

struct ImageFree {
  void operator()(Image* image) const { image_destroy(system_memory(), image); }
};
using ImagePtr = std::unique_ptr<Image, ImageFree>;

// An image of the layout for `bits`, row-major values in it.
inline ImagePtr indexed_image(uint16_t width, uint16_t height, unsigned bits, const std::vector<uint8_t>& values) {
  ImagePtr image(image_new_indexed(system_memory(), width, height, bits));
  for (uint32_t y = 0; y < height && image != nullptr && !values.empty(); ++y)
    image_set_index_row(image.get(), static_cast<uint16_t>(y), values.data() + size_t{y} * width);
  return image;
}

// count entries of distinct colours, with the extreme levels 0 and 63 among them.
struct Colours {
  std::vector<uint8_t> entries;
  ColorMap map;
  explicit Colours(uint16_t count) : entries(3u * count), map{0, count, nullptr} {
    for (uint32_t i = 0; i < count; ++i) {
      entries[3 * i] = static_cast<uint8_t>(63 - i % 64);
      entries[3 * i + 1] = static_cast<uint8_t>(i * 29 % 64);
      entries[3 * i + 2] = static_cast<uint8_t>(i / 4);
    }
    map.entries = entries.data();
  }
};

inline CodecOptions named(const char* name, const Memory* memory = system_memory()) {
  CodecOptions options;
  options.name = name;
  options.memory = memory;
  return options;
}

inline Result write_tif_bytes(const ImageRows& rows, const ColorMap* map, Bytes* file,
                              const CodecOptions& options = named("out.tif")) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  Result result = to_tif(rows, map, &sink.sink, options);
  file->assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return result;
}

// As the program will write it: a plain "wb" stream, since libtiff never reads back.
inline Result program_write_tif(const Image* image, const ColorMap* map, const char* path) {
  const OutputFile file{path, FileAccess::stream, "wb", "could not open output file %s.\n",
                        "could not write TIFF file %s.\n"};
  const CodecOptions options = program_options(path);
  const ImageRows rows = image_rows(image);
  return publish_output(file, [&](ByteSink* sink) { return to_tif(rows, map, sink, options); });
}

// As the program will read it: a quiet stream, which can seek and says its length.
inline Result program_read_tif(const char* path, Image** image, ColorMap** map) {
  return read_file(path, FileAccess::stream, "could not open input file %s.\n", from_tif, program_options(path),
                   image, map);
}

// ---- A classic little-endian TIFF from the format alone ----

struct TiffTag {
  uint16_t tag;
  uint16_t type;                // 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
};

// The header, one directory of the tags in the order given (the caller
// sorts them), the values that do not fit an entry, then the strip, so that
// a file cut short loses its pixels first. A tag 273 (StripOffsets) of
// value 0 points at the strip, a 279 (StripByteCounts) of value 0 gets its size.
inline Bytes tiff_file(std::vector<TiffTag> tags, const Bytes& strip) {
  auto bytes_of = [](const TiffTag& t) { return static_cast<uint32_t>(t.values.size() * (t.type == 3 ? 2 : 4)); };
  uint32_t end = 8 + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  std::vector<uint32_t> value_at(tags.size(), 0);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (bytes_of(tags[i]) <= 4) continue;
    value_at[i] = end;
    end += bytes_of(tags[i]);
  }
  for (TiffTag& t : tags) {
    if (t.tag == 273 && t.values == std::vector<uint32_t>{0}) t.values = {end};
    if (t.tag == 279 && t.values == std::vector<uint32_t>{0}) t.values = {static_cast<uint32_t>(strip.size())};
  }
  Bytes file;
  auto put16 = [&file](uint32_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16('I' | 'I' << 8), put16(42), put32(8);
  put16(static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const TiffTag& t = tags[i];
    put16(t.tag), put16(t.type), put32(static_cast<uint32_t>(t.values.size()));
    if (value_at[i] != 0) {
      put32(value_at[i]);
    } else if (t.type == 3) {
      put16(t.values.empty() ? 0 : t.values[0]), put16(t.values.size() > 1 ? t.values[1] : 0);
    } else {
      put32(t.values.empty() ? 0 : t.values[0]);
    }
  }
  put32(0);  // no next directory
  for (size_t i = 0; i < tags.size(); ++i) {
    if (value_at[i] == 0) continue;
    for (uint32_t v : tags[i].values) tags[i].type == 3 ? put16(v) : put32(v);
  }
  for (uint8_t byte : strip) file.push_back(byte);
  return file;
}

// An uncompressed picture of one strip: samples of 8 bits (or `bits`), photometric as given.
inline std::vector<TiffTag> strip_tags(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                                       uint32_t photometric) {
  return {{256, 4, {width}},  {257, 4, {height}}, {258, 3, std::vector<uint32_t>(samples, bits)},
          {259, 3, {1}},      {262, 3, {photometric}}, {273, 4, {0}},
          {277, 3, {samples}}, {278, 4, {height}},      {279, 4, {0}}};
}
