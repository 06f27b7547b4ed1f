// Microbenchmarks of today's formats over bytes: a screen to PNG in memory,
// whole 8192^2 drawings through each writer from rows (into a sink that
// only counts, into memory, and into a file as the program writes it), and
// the PackBits row coder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/counting_sink.h"
#include "bench/drawing.h"
#include "fileio/fileio.h"
#include "gif/gif.h"
#include "image/image.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"
#include "tools/fixtures.h"

namespace {

// An 8-bit image of the drawing, or of its shapes alone (each noise row a
// copy of the row above), and a map of 256 colours.
struct Picture {
  Image* image;
  ColorMap* map;
  Picture(uint32_t width, uint32_t height, bool shapes_only = false) {
    image = image_new_indexed(system_memory(), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 8);
    const std::vector<uint8_t> pixels = draw(width, height, 256);
    std::copy(pixels.begin(), pixels.end(), image->pixels);
    for (uint32_t y = 7; shapes_only && y < height; y += 8)
      std::copy_n(image->pixels + (y - 1) * width, width, image->pixels + y * width);
    map = colormap_new(system_memory(), 0, 256);
    for (uint32_t i = 0; i < 3 * 256; ++i) map->entries[i] = static_cast<uint8_t>(i * 7 % 64);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() {
    image_destroy(system_memory(), image);
    colormap_destroy(system_memory(), map);
  }
};

// Arg 0: the drawing; 1: its shapes alone.
const Picture& screen(int64_t kind) {
  static const Picture drawing(320, 200);
  static const Picture shapes(320, 200, true);
  return kind == 0 ? drawing : shapes;
}
const Picture& large() {
  static const Picture picture(8192, 8192);
  return picture;
}


using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);
constexpr Writer writers[] = {to_png, to_gif, to_tif};
const char* const extensions[] = {"png", "gif", "tif"};
const char* const write_failures[] = {"could not write PNG file %s.\n", "could not write GIF file %s.\n",
                                      "could not write TIFF file %s.\n"};

void BM_png_screen_in_memory(benchmark::State& state) {
  const Picture& p = screen(state.range(0));
  const ImageRows rows = image_rows(p.image);
  const CodecOptions options;
  size_t bytes = 0;
  for (auto _ : state) {
    MemorySink sink;
    memory_sink_open(&sink, system_memory());
    if (failed(to_png(rows, p.map, &sink.sink, options))) state.SkipWithError("to_png failed");
    bytes = sink.size;
    memory_sink_close(&sink);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_png_screen_in_memory)->Arg(0)->Arg(1)->ArgNames({"shapes"})->Unit(benchmark::kMicrosecond);

// Arg: the writer (0 PNG, 1 GIF, 2 TIFF).
void BM_writer_8192_counted(benchmark::State& state) {
  const Picture& p = large();
  const ImageRows rows = image_rows(p.image);
  const CodecOptions options;
  uint64_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (failed(writers[state.range(0)](rows, p.map, &sink.sink, options))) state.SkipWithError("write failed");
    bytes = sink.size;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(extensions[state.range(0)]);
}
BENCHMARK(BM_writer_8192_counted)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_writer_8192_in_memory(benchmark::State& state) {
  const Picture& p = large();
  const ImageRows rows = image_rows(p.image);
  const CodecOptions options;
  for (auto _ : state) {
    MemorySink sink;
    memory_sink_open(&sink, system_memory());
    if (failed(writers[state.range(0)](rows, p.map, &sink.sink, options))) state.SkipWithError("write failed");
    memory_sink_close(&sink);
  }
  state.SetLabel(extensions[state.range(0)]);
}
BENCHMARK(BM_writer_8192_in_memory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's way: DOS memory, a "wb" stream, the file put in place.
void BM_writer_8192_to_file(benchmark::State& state) {
  const Picture& p = large();
  const ImageRows rows = image_rows(p.image);
  const std::string path = std::string("/tmp/vmconvrt-bench-formats.") + extensions[state.range(0)];
  const CodecOptions options = program_options(path.c_str());
  const OutputFile file{path.c_str(), FileAccess::stream, "wb", "could not open output file %s.\n",
                        write_failures[state.range(0)]};
  const Writer writer = writers[state.range(0)];
  for (auto _ : state) {
    std::remove(path.c_str());
    Result result = publish_output(file, [&](ByteSink* sink) { return writer(rows, p.map, sink, options); });
    if (failed(result)) state.SkipWithError(result.message.c_str());
  }
  std::remove(path.c_str());
  state.SetLabel(extensions[state.range(0)]);
}
BENCHMARK(BM_writer_8192_to_file)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 8-bit row of 8192: a drawing row (long runs) or a noise row.
void BM_packbits_row(benchmark::State& state) {
  const uint32_t width = 8192;
  const Picture& p = large();
  const uint8_t* row = p.image->pixels + size_t(state.range(0) ? 7 : 100) * width;
  std::vector<uint8_t> out(packbits_bound(width));
  for (auto _ : state) benchmark::DoNotOptimize(packbits_row(row, width, out.data()));
  state.SetBytesProcessed(int64_t(state.iterations()) * width);
}
BENCHMARK(BM_packbits_row)->Arg(0)->Arg(1)->ArgNames({"noise"});

}  // namespace

BENCHMARK_MAIN();
