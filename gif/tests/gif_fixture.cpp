#include "gif/tests/gif_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fileio/fileio.h"
#include "gif/gif.h"
#include "tools/fixtures.h"

namespace {

void put16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

// Bits a table of `entries` entries takes, at least 1.
unsigned table_bits(size_t entries) {
  unsigned bits = 1;
  while ((size_t{1} << bits) < entries) ++bits;
  return bits;
}

// The packed-fields size of a table, then the table padded with black.
uint8_t table_field(const Bytes& table) { return static_cast<uint8_t>(table_bits(table.size() / 3) - 1); }
void put_table(Bytes* out, const Bytes& table) {
  Bytes padded = table;
  padded.resize(3 * (size_t{1} << table_bits(table.size() / 3)), 0);
  out->insert(out->end(), padded.begin(), padded.end());
}

struct BitWriter {
  Bytes bytes;
  uint32_t pending = 0;
  unsigned count = 0;
  void put(uint32_t code, unsigned width) {
    pending |= code << count;
    count += width;
    for (; count >= 8; count -= 8, pending >>= 8) bytes.push_back(static_cast<uint8_t>(pending));
  }
  void flush() {
    if (count > 0) bytes.push_back(static_cast<uint8_t>(pending));
    count = 0;
    pending = 0;
  }
};

// Every pixel a code of its own, and a clear code before the decoder's
// table would grow past the first code width.
Bytes lzw_literals(const Bytes& pixels, unsigned code_size) {
  const uint32_t clear = 1u << code_size, end = clear + 1;
  const unsigned width = code_size + 1;
  const uint32_t run = clear - 2;
  BitWriter writer;
  uint32_t since_clear = run;
  for (uint8_t pixel : pixels) {
    if (since_clear == run) {
      writer.put(clear, width);
      since_clear = 0;
    }
    writer.put(pixel, width);
    ++since_clear;
  }
  writer.put(end, width);
  writer.flush();
  return writer.bytes;
}

// Shown order to the order an interlaced frame stores its rows.
Bytes stored_rows(const GifFrame& frame) {
  if (!frame.interlaced) return frame.pixels;
  Bytes stored;
  const uint32_t firsts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t y = firsts[pass]; y < frame.height; y += steps[pass]) {
      auto row = frame.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * frame.width);
      stored.insert(stored.end(), row, row + frame.width);
    }
  }
  return stored;
}

void put_frame(Bytes* out, const GifFrame& frame, const Bytes& global_table) {
  if (frame.transparent >= 0 || frame.disposal != 0) {
    const uint8_t flags = static_cast<uint8_t>(frame.disposal << 2 | (frame.transparent >= 0 ? 1 : 0));
    const uint8_t control[] = {0x21, 0xF9, 4, flags, 10, 0, static_cast<uint8_t>(std::max(frame.transparent, 0)), 0};
    out->insert(out->end(), control, control + sizeof control);
  }
  out->push_back(0x2C);
  put16(out, frame.left);
  put16(out, frame.top);
  put16(out, frame.width);
  put16(out, frame.height);
  uint8_t flags = frame.interlaced ? 0x40 : 0;
  if (!frame.local_table.empty()) flags = static_cast<uint8_t>(flags | 0x80 | table_field(frame.local_table));
  out->push_back(flags);
  if (!frame.local_table.empty()) put_table(out, frame.local_table);
  const Bytes& table = frame.local_table.empty() ? global_table : frame.local_table;
  unsigned code_size = frame.code_size;
  if (code_size == 0) code_size = std::max(2u, table.empty() ? 8u : table_bits(table.size() / 3));
  out->push_back(static_cast<uint8_t>(code_size));
  const Bytes data = lzw_literals(stored_rows(frame), code_size);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t length = std::min<size_t>(255, data.size() - at);
    out->push_back(static_cast<uint8_t>(length));
    out->insert(out->end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out->push_back(0);
}

}  // namespace

Bytes encode_gif(const GifPicture& gif) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(&out, gif.width);
  put16(&out, gif.height);
  out.push_back(gif.global_table.empty() ? 0x70 : static_cast<uint8_t>(0xF0 | table_field(gif.global_table)));
  out.push_back(gif.background);
  out.push_back(0);  // aspect
  if (!gif.global_table.empty()) put_table(&out, gif.global_table);
  if (gif.comment) out.insert(out.end(), {0x21, 0xFE, 3, 'h', 'i', '!', 0});
  for (const GifFrame& frame : gif.frames) put_frame(&out, frame, gif.global_table);
  out.push_back(0x3B);
  return out;
}

GifPicture plain_gif(uint16_t width, uint16_t height, const Bytes& table, const Bytes& pixels) {
  GifPicture gif;
  gif.width = width;
  gif.height = height;
  gif.global_table = table;
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels = pixels;
  gif.frames.push_back(frame);
  return gif;
}

Bytes table_8bit(unsigned count, unsigned seed) {
  Bytes table;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned levels[3] = {(i * 7 + seed) % 64, (63 - i + seed) % 64, (i / 4 + 3 * seed) % 64};
    for (unsigned level : levels) table.push_back(level_to_8bit(static_cast<uint8_t>(level)));
  }
  return table;
}

ImageHandle indexed_image(uint16_t width, uint16_t height, unsigned bits, const Bytes& indices) {
  ImageHandle image(image_new_indexed(system_memory(), width, height, bits));
  if (image == nullptr) return image;
  for (uint32_t y = 0; y < height; ++y)
    image_set_index_row(image.get(), static_cast<uint16_t>(y), indices.data() + size_t{y} * width);
  return image;
}

Bytes image_indices(const Image* image) {
  Bytes indices(size_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), indices.data() + size_t{y} * image->width);
  return indices;
}

MapHandle level_map(uint16_t count) {
  MapHandle map(colormap_new(system_memory(), 0, count));
  for (uint32_t i = 0; map != nullptr && i < count; ++i) {
    map->entries[3 * i] = static_cast<uint8_t>(i * 5 % 64);
    map->entries[3 * i + 1] = static_cast<uint8_t>(63 - i % 64);
    map->entries[3 * i + 2] = static_cast<uint8_t>((i / 64 * 16 + i) % 64);
  }
  return map;
}

Bytes map_table(const ColorMap* map) {
  Bytes table;
  for (uint32_t i = 0; i < 3u * map->count; ++i) table.push_back(level_to_8bit(map->entries[i]));
  return table;
}

namespace {

// Runs of a few lengths and indices that end anywhere in a row, with a row
// of noise every eighth row, as a drawing with a dithered band has.
Bytes drawing_indices(uint16_t width, uint16_t height, uint32_t colors) {
  const Bytes noise = noise_pixels(uint32_t{width} * height, 77, colors);
  const uint32_t lengths[] = {1, 2, 3, 700, 5, 1300, 64, 2};
  Bytes indices(size_t{width} * height);
  size_t at = 0;
  for (uint32_t run = 0; at < indices.size(); ++run) {
    const size_t end = std::min(indices.size(), at + lengths[run % 8]);
    for (; at < end; ++at) indices[at] = static_cast<uint8_t>(run * 7 % colors);
  }
  for (size_t i = 0; i < indices.size(); ++i)
    if (i / width % 8 == 7) indices[i] = noise[i];
  return indices;
}

// Rectangles of up to a quarter of each side in 16 indices over index 0,
// every eighth row noise of them: full tables are kept, put to trial, and
// now and then given up for a new one.
Bytes rectangles_indices(uint16_t width, uint16_t height) {
  Bytes indices(size_t{width} * height, 0);
  const Bytes random = noise_pixels(10 * 300, 91, 256);
  for (size_t k = 0; k < 300; ++k) {
    const auto value = [&](size_t j) { return uint32_t{random[10 * k + 2 * j]} << 8 | random[10 * k + 2 * j + 1]; };
    const uint32_t w = 1 + value(0) % (width / 4), h = 1 + value(1) % (height / 4);
    const uint32_t left = value(2) % (width - w + 1), top = value(3) % (height - h + 1);
    for (uint32_t y = top; y < top + h; ++y)
      std::fill_n(indices.begin() + static_cast<std::ptrdiff_t>(size_t{y} * width + left), w,
                  static_cast<uint8_t>(value(4) % 16));
  }
  const Bytes noise = noise_pixels(uint32_t{width} * height, 19, 16);
  for (size_t i = 0; i < indices.size(); ++i)
    if (i / width % 8 == 0) indices[i] = noise[i];
  return indices;
}

// Noise of 16 indices, which a full table codes better than a new one,
// from pixel `from` on noise of every index, which it does not.
Bytes few_then_many_indices(uint32_t count, uint32_t from) {
  Bytes indices = noise_pixels(count, 23, 16);
  const Bytes many = noise_pixels(count, 29, 256);
  std::copy(many.begin() + from, many.end(), indices.begin() + from);
  return indices;
}

// Rows of index 0 with a row of noise of 16 indices every 40th, from row
// `from` on noise: the table fills slowly, so its trials are long, and the
// noise ends one when the codes it has written reach the cap.
Bytes sparse_then_dense_indices(uint16_t width, uint16_t height, uint16_t from) {
  Bytes indices = noise_pixels(uint32_t{width} * height, 41, 16);
  for (uint32_t y = 0; y < from; ++y)
    if (y % 40 != 0) std::fill_n(indices.begin() + static_cast<std::ptrdiff_t>(size_t{y} * width), width, 0);
  return indices;
}

}  // namespace

std::vector<CodedPicture> coded_pictures() {
  std::vector<CodedPicture> pictures;
  for (unsigned bits : {1u, 2u, 4u, 8u}) {
    const uint32_t colors = 1u << bits;
    const std::string layout = std::to_string(bits) + " bits, ";
    // Few indices repeat often enough that the table always pays and fills.
    pictures.push_back({layout + "noise of up to 16 indices", bits, 300, 300,
                        noise_pixels(300 * 300, bits, std::min(colors, 16u))});
    pictures.push_back({layout + "runs and noise", bits, 500, 200, drawing_indices(500, 200, colors)});
  }
  pictures.push_back({"8 bits, noise of every index", 8, 300, 300, noise_pixels(300 * 300, 3, 256)});
  pictures.push_back({"8 bits, rectangles and rows of noise", 8, 1000, 1000, rectangles_indices(1000, 1000)});
  pictures.push_back({"4 bits, rectangles and rows of noise", 4, 999, 601, rectangles_indices(999, 601)});
  // Noise of every index from the middle, well after the trial of the full
  // table: it is given up at once. From pixel 2000, before the table is
  // half full: it is given up as it fills, with no trial. From pixel 12000,
  // in the table's first trial: the picture ends in a trial the new table wins.
  pictures.push_back({"8 bits, noise of 16 indices, then of every index", 8, 321, 300,
                      few_then_many_indices(321 * 300, 321 * 150)});
  pictures.push_back({"8 bits, noise of 16 indices, soon of every index", 8, 100, 120,
                      few_then_many_indices(100 * 120, 2000)});
  pictures.push_back({"8 bits, noise of 16 indices, of every index at the end", 8, 150, 100,
                      few_then_many_indices(150 * 100, 12000)});
  pictures.push_back({"8 bits, one index with rows of noise, then noise", 8, 2000, 300,
                      sparse_then_dense_indices(2000, 300, 200)});
  // One index throughout: the table fills with ever longer strings of it.
  // 3838 strings of 1..3838 pixels fill the 8-bit table, 4090 the others.
  pictures.push_back({"8 bits, one index", 8, 2800, 2700, Bytes(size_t{2800} * 2700, 200)});
  pictures.push_back({"1 bit, one index", 1, 2900, 2900, Bytes(size_t{2900} * 2900, 1)});
  return pictures;
}

CodecOptions gif_options(const char* name, const Memory* memory) {
  CodecOptions options;
  options.name = name;
  options.memory = memory;
  return options;
}

namespace {

GifRead taken(Result result, Image* image, ColorMap* map, const Memory* memory) {
  if (failed(result) && (image != nullptr || map != nullptr)) ADD_FAILURE() << "a failed read left its slots set";
  GifRead read;
  read.result = result;
  read.image = ImageHandle(failed(result) ? nullptr : image, ImageDeleter{memory});
  read.map = MapHandle(failed(result) ? nullptr : map, MapDeleter{memory});
  return read;
}

}  // namespace

GifRead read_gif_bytes(const Bytes& file, const CodecOptions& options) {
  Image* image = reinterpret_cast<Image*>(1);  // the reader must clear the slots
  ColorMap* map = reinterpret_cast<ColorMap*>(1);
  ByteSource source = memory_source(file.data(), file.size());
  Result result = from_gif(&source, options, &image, &map);
  return taken(result, image, map, options.memory);
}

Result write_gif_bytes(const ImageRows& rows, const ColorMap* map, Bytes* file, const CodecOptions& options) {
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  Result result = to_gif(rows, map, &sink.sink, options);
  file->assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return result;
}

GifRead program_read_gif(const char* path) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = read_file(path, FileAccess::stream, "could not open input file %s.\n", from_gif,
                            program_options(path), &image, &map);
  return taken(result, image, map, dos_memory());
}

Result program_write_gif(const Image* image, const ColorMap* map, const char* path) {
  const OutputFile file{path, FileAccess::stream, "wb", "could not open output file %s.\n",
                        "could not write GIF file %s.\n"};
  const CodecOptions options = program_options(path);
  const ImageRows rows = image_rows(image);
  return publish_output(file, [&](ByteSink* sink) { return to_gif(rows, map, sink, options); });
}
