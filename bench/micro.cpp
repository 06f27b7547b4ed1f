// Microbenchmarks of the loops that run once per byte or pixel: the packing
// scans, the PaintBrush line encoder, the version-2 decoder and reader, the
// pixel routines as the conversions call them, the thumbnail scaler, and rows
// of indices of each layout.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/counting_sink.h"
#include "bench/drawing.h"
#include "image/image.h"
#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "png/png.h"
#include "thumbnail/thumbnail.h"
#include "tools/fixtures.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

constexpr uint32_t side = 1024;
constexpr uint32_t pixel_count = side * side;

const std::vector<uint8_t>& drawing8() {
  static const std::vector<uint8_t> pixels = draw(side, side, 256);
  return pixels;
}

// Data for the packing scans: the drawing (packing pays at once) or noise
// (it never pays, so the worth test reads everything).
std::vector<uint8_t> packing_input(int64_t kind) {
  if (kind == 0) return drawing8();
  return noise_pixels(pixel_count, 7, 256);
}

void BM_worth_packing(benchmark::State& state) {
  const std::vector<uint8_t> data = packing_input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(worth_packing(data.data(), pixel_count, 2));
  state.SetBytesProcessed(int64_t(state.iterations()) * pixel_count);
}
BENCHMARK(BM_worth_packing)->Arg(0)->Arg(1)->ArgNames({"noise"});


void BM_write_packed(benchmark::State& state) {
  const std::vector<uint8_t> data = packing_input(state.range(0));
  for (auto _ : state) {
    CountingSink sink;
    uint32_t written = 0;
    if (write_packed(&sink.sink, system_memory(), data.data(), pixel_count, 2, &written) != Status::ok)
      state.SkipWithError("write_packed failed");
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pixel_count);
}
BENCHMARK(BM_write_packed)->Arg(0)->Arg(1)->ArgNames({"noise"});

// One 8-bit line: a drawing row (long runs) or a noise row (almost none).
void BM_pcx_encode_line(benchmark::State& state) {
  const uint8_t* row = &drawing8()[size_t(state.range(0) ? 7 : 100) * side];
  std::vector<uint8_t> out(2 * side);
  for (auto _ : state) benchmark::DoNotOptimize(pcx_encode_line(row, side, out.data()));
  state.SetBytesProcessed(int64_t(state.iterations()) * side);
}
BENCHMARK(BM_pcx_encode_line)->Arg(0)->Arg(1)->ArgNames({"noise"});

// A whole row of an 8-bit image read pixel by pixel, as the writer does.
void BM_vga13_get_pixel_row(benchmark::State& state) {
  std::vector<uint8_t> pixels = drawing8();
  Image image{pixels.data(), side, side, side, 0, 1, 1, 8, {0, 0, 0}, 0};
  GetPixel get_pixel = find_display_format(1, 8)->get_pixel;
  benchmark::DoNotOptimize(get_pixel);
  std::vector<uint8_t> line(side);
  uint16_t y = 0;
  for (auto _ : state) {
    for (uint32_t x = 0; x < side; ++x) line[x] = static_cast<uint8_t>(get_pixel(&image, static_cast<uint16_t>(x), y));
    y = static_cast<uint16_t>((y + 1) % side);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * side);
}
BENCHMARK(BM_vga13_get_pixel_row);

// A row stored pixel by pixel through a layout's set_pixel.
void BM_set_pixel_row(benchmark::State& state) {
  const uint8_t planes = state.range(0) ? 4 : 1, depth = state.range(0) ? 1 : 8;
  const DisplayFormat* format = find_display_format(planes, depth);
  Image descriptor = format->template_;
  descriptor.width = side;
  descriptor.height = side;
  image_set_stride(&descriptor, side);
  Image* image = image_new_like(system_memory(), &descriptor);
  SetPixel set_pixel = format->set_pixel;
  benchmark::DoNotOptimize(set_pixel);
  uint16_t y = 0;
  for (auto _ : state) {
    for (uint32_t x = 0; x < side; ++x) set_pixel(image, static_cast<uint16_t>(x), y, static_cast<uint16_t>(x & 15));
    y = static_cast<uint16_t>((y + 1) % side);
    benchmark::ClobberMemory();
  }
  image_destroy(system_memory(), image);
  state.SetItemsProcessed(int64_t(state.iterations()) * side);
}
BENCHMARK(BM_set_pixel_row)->Arg(0)->Arg(1)->ArgNames({"ega10"});

// A row of indices stored into or fetched from each layout, as the readers
// and writers of today's formats move them.
void BM_index_row(benchmark::State& state) {
  const unsigned bits = static_cast<unsigned>(state.range(0));
  const bool get = state.range(1) != 0;
  Image* image = image_new_indexed(system_memory(), side, side, bits);
  std::vector<uint8_t> row(side);
  for (uint32_t x = 0; x < side; ++x) row[x] = static_cast<uint8_t>(x * 7 % (1u << bits));
  uint16_t y = 0;
  for (auto _ : state) {
    if (get) image_get_index_row(image, y, row.data());
    else image_set_index_row(image, y, row.data());
    y = static_cast<uint16_t>((y + 1) % side);
    benchmark::ClobberMemory();
  }
  image_destroy(system_memory(), image);
  state.SetItemsProcessed(int64_t(state.iterations()) * side);
}
BENCHMARK(BM_index_row)->ArgsProduct({{1, 2, 4, 8}, {0, 1}})->ArgNames({"bits", "get"});

// A version-2 picture of the drawing (arg 0) or of the bands (arg 1).
const Bytes& v2_file(int64_t kind) {
  static const Bytes files[2] = {[] {
                                   V2Picture picture;
                                   picture.width = picture.height = side;
                                   picture.pixels = draw(side, side, 4);
                                   return encode_v2(picture);
                                 }(),
                                 [] {
                                   V2Picture picture;
                                   picture.width = picture.height = side;
                                   picture.pixels = draw_bands(side, side, 4);
                                   return encode_v2(picture);
                                 }()};
  return files[kind];
}

// The run-length decoder alone, every row of the picture into one row's words.
void BM_v2_decode_words(benchmark::State& state) {
  const Bytes& file = v2_file(state.range(0));
  const uint32_t row_length = 2 * ((side + 7) / 8);
  std::vector<uint8_t> row(row_length);
  for (auto _ : state) {
    ByteSource source = memory_source(file.data() + V2_HEADER_BYTES, file.size() - V2_HEADER_BYTES);
    V2Decoder decoder = {0xFFFF, 0, 0};
    for (uint32_t y = 0; y < side; ++y)
      if (!v2_decode_words(row.data(), row_length, &source, &decoder)) std::abort();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * pixel_count);
}
BENCHMARK(BM_v2_decode_words)->Arg(0)->Arg(1)->ArgNames({"bands"})->Unit(benchmark::kMillisecond);

// The whole reader from memory: 256 colours (/f) or four planes (/r).
void BM_from_v2(benchmark::State& state) {
  const Bytes& file = v2_file(state.range(0));
  CodecOptions options;
  options.color_option = static_cast<int>(state.range(1));
  for (auto _ : state) {
    ByteSource source = memory_source(file.data(), file.size());
    Image* image = nullptr;
    ColorMap* map = nullptr;
    if (failed(from_v2(&source, options, &image, &map))) std::abort();
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * pixel_count);
}
BENCHMARK(BM_from_v2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bands", "planes"})->Unit(benchmark::kMillisecond);

// A thumbnail of the drawing, scratch and output taken once.
struct Thumbnail {
  std::vector<uint8_t> indices, palette, rgb, work;
  ThumbnailPicture picture;
  ThumbnailSize size;
  Thumbnail(uint32_t width, uint32_t height, uint32_t square, bool house = false)
      : indices(house ? sample_drawing(static_cast<uint16_t>(width), static_cast<uint16_t>(height))
                      : draw(width, height, 256)),
        palette(3 * 256) {
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37);
    picture = {width, height, indices.data(), indices.size(), palette.data(), 256};
    if (!thumbnail_size(width, height, square, &size)) std::abort();
    rgb.resize(size_t{3} * size.width * size.height);
    work.resize(thumbnail_work_bytes(size.width));
  }
  void render() {
    if (!thumbnail_render(&picture, size.width, size.height, rgb.data(), rgb.size(), work.data(), work.size()))
      std::abort();
  }
};

// A picture scaled to the size the desktop asks (256, or 128 for the 320 x
// 200 screen's 4:3 shape).
void BM_thumbnail(benchmark::State& state) {
  Thumbnail thumbnail(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                      static_cast<uint32_t>(state.range(2)));
  for (auto _ : state) {
    thumbnail.render();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}
BENCHMARK(BM_thumbnail)
    ->Args({640, 480, 256})
    ->Args({320, 200, 128})
    ->Args({320, 200, 1024})
    ->Args({1024, 1024, 256})
    ->ArgNames({"width", "height", "size"})
    ->Unit(benchmark::kMicrosecond);

// The 256 thumbnail of a 640 x 480 picture as a PNG in memory: the
// rectangles with their rows of noise, or the house of the sample.
void BM_thumbnail_png(benchmark::State& state) {
  Thumbnail thumbnail(640, 480, 256, state.range(0) != 0);
  thumbnail.render();
  size_t bytes = 0;
  const CodecOptions options;
  for (auto _ : state) {
    MemorySink sink;
    memory_sink_open(&sink, system_memory());
    if (failed(rgb_to_png(thumbnail.rgb.data(), thumbnail.size.width, thumbnail.size.height, &sink.sink, options)))
      std::abort();
    bytes = sink.size;
    memory_sink_close(&sink);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_thumbnail_png)->Arg(0)->Arg(1)->ArgNames({"house"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
