// Colour reduction: libimagequant, opened the first time a picture has more
// colours than its layout holds, chooses the palette; Lloyd's passes refine
// it and each pixel is mapped to it (remap.cpp).
//
// Debian's libimagequant is built with OpenMP. Its palettes did not change
// with the number of threads on the benchmark's photographs, but nothing
// promises that they cannot: the calling thread's OpenMP team is pinned to
// one thread for the reduction (that thread's own setting, put back
// after), so that the result depends on the picture alone. Our own steps
// run on the calling thread only.
#include <libimagequant.h>


#include "colors/colors_internal.h"

extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}

namespace {

struct QuantLibrary {
  decltype(&liq_attr_create) attr_create;
  decltype(&liq_attr_destroy) attr_destroy;
  decltype(&liq_set_max_colors) set_max_colors;
  decltype(&liq_set_speed) set_speed;
  decltype(&liq_set_min_posterization) set_min_posterization;
  decltype(&liq_histogram_create) histogram_create;
  decltype(&liq_histogram_add_colors) histogram_add_colors;
  decltype(&liq_histogram_quantize) histogram_quantize;
  decltype(&liq_histogram_destroy) histogram_destroy;
  decltype(&liq_get_palette) get_palette;
  decltype(&liq_result_destroy) result_destroy;
  decltype(&omp_get_max_threads) get_max_threads;  // libgomp, which libimagequant brings
  decltype(&omp_set_num_threads) set_num_threads;
};
QuantLibrary liq;

const LibrarySymbol symbols[] = {
    {"liq_attr_create", library_slot(&liq.attr_create), VMC_LINKED(liq_attr_create)},
    {"liq_attr_destroy", library_slot(&liq.attr_destroy), VMC_LINKED(liq_attr_destroy)},
    {"liq_set_max_colors", library_slot(&liq.set_max_colors), VMC_LINKED(liq_set_max_colors)},
    {"liq_set_speed", library_slot(&liq.set_speed), VMC_LINKED(liq_set_speed)},
    {"liq_set_min_posterization", library_slot(&liq.set_min_posterization), VMC_LINKED(liq_set_min_posterization)},
    {"liq_histogram_create", library_slot(&liq.histogram_create), VMC_LINKED(liq_histogram_create)},
    {"liq_histogram_add_colors", library_slot(&liq.histogram_add_colors), VMC_LINKED(liq_histogram_add_colors)},
    {"liq_histogram_quantize", library_slot(&liq.histogram_quantize), VMC_LINKED(liq_histogram_quantize)},
    {"liq_histogram_destroy", library_slot(&liq.histogram_destroy), VMC_LINKED(liq_histogram_destroy)},
    {"liq_get_palette", library_slot(&liq.get_palette), VMC_LINKED(liq_get_palette)},
    {"liq_result_destroy", library_slot(&liq.result_destroy), VMC_LINKED(liq_result_destroy)},
    {"omp_get_max_threads", library_slot(&liq.get_max_threads), VMC_LINKED(omp_get_max_threads)},
    {"omp_set_num_threads", library_slot(&liq.set_num_threads), VMC_LINKED(omp_set_num_threads)},
};
// Debian's libimagequant0 (2.17).
LazyLibrary library{"libimagequant.so.0", symbols, sizeof symbols / sizeof symbols[0]};

// libimagequant's fastest: its palette is only the start of Lloyd's
// passes (palette.cpp), which make up for what the slower speeds would add
// at a fifth of their time (bench/RESULTS.md).
constexpr int REDUCTION_SPEED = 10;
// Lloyd's passes: a few colours gain from more, and cost little.
unsigned refining_passes(uint32_t colors) { return colors <= 16 ? 6 : 3; }
// Palette entries of 6-bit levels: no two of them merge in the picture file.
constexpr int POSTERIZATION_BITS = 2;
// libimagequant sizes its colour table from the square of its first call's
// entries, as if they were a picture's rows and columns, and takes all of
// it at once: for 40,000 cells 2 GB, which a WebAssembly module must have
// in hand (natively it is only reserved), and past 46,340 the square
// overflows. A first call of 2,048 keeps the table of the most buckets
// (24,019, as for any first call from 1,096 on) in 6 MB; the rest follow.
constexpr uint32_t FIRST_ENTRIES = 2048;

struct Reduction {
  const Memory* memory;
  liq_attr* attr = nullptr;
  liq_histogram* histogram = nullptr;
  liq_result* result = nullptr;
  Cells cells = {nullptr, 0};
  liq_histogram_entry* entries = nullptr;  // the cells, as libimagequant takes them
  uint8_t* indices = nullptr;              // width x height, one a byte, for the layouts of fewer bits
  int threads_before = 0;

  explicit Reduction(const Memory* m) : memory(m) {}
  Reduction(const Reduction&) = delete;
  Reduction& operator=(const Reduction&) = delete;
  ~Reduction() {
    if (result != nullptr) liq.result_destroy(result);
    if (histogram != nullptr) liq.histogram_destroy(histogram);
    if (attr != nullptr) liq.attr_destroy(attr);
    if (threads_before > 0) liq.set_num_threads(threads_before);
    free_cells(memory, &cells);
    memory_give(memory, Pool::heap, entries);
    memory_give(memory, Pool::block, indices);
  }
};

Result out_of_memory() { return fail(Status::memory, "out of memory.\n"); }

// libimagequant is given the picture's cells of 6-bit levels, not its
// pixels: it would make a histogram of its own of every pixel, and the
// palette's colours lie on that grid in the end anyway.
Result quantize(Reduction* r, uint32_t colors, const CodecOptions& options) {
  r->entries = static_cast<liq_histogram_entry*>(
      memory_take(r->memory, Pool::heap, size_t{r->cells.used} * sizeof(liq_histogram_entry)));
  r->attr = liq.attr_create();
  if (r->entries == nullptr || r->attr == nullptr) return out_of_memory();
  for (uint32_t k = 0; k < r->cells.used; ++k) {
    const Cell& c = r->cells.cells[k];
    const auto level = [&c](unsigned j) { return static_cast<unsigned char>(round_to_long(c.mean[j])); };
    r->entries[k] = {{level(0), level(1), level(2), 255}, c.pixels};
  }
  if (liq.set_max_colors(r->attr, static_cast<int>(colors)) != LIQ_OK || liq.set_speed(r->attr, REDUCTION_SPEED) != LIQ_OK ||
      liq.set_min_posterization(r->attr, POSTERIZATION_BITS) != LIQ_OK)
    return fail(Status::library, "could not reduce the colours of %s.\n", options.name);
  r->histogram = liq.histogram_create(r->attr);
  if (r->histogram == nullptr) return out_of_memory();
  const uint32_t first = r->cells.used < FIRST_ENTRIES ? r->cells.used : FIRST_ENTRIES;
  liq_error status = liq.histogram_add_colors(r->histogram, r->attr, r->entries, static_cast<int>(first), 0);
  if (status == LIQ_OK && r->cells.used > first)
    status = liq.histogram_add_colors(r->histogram, r->attr, r->entries + first, static_cast<int>(r->cells.used - first), 0);
  if (status == LIQ_OK) status = liq.histogram_quantize(r->histogram, r->attr, &r->result);
  if (status == LIQ_OUT_OF_MEMORY) return out_of_memory();
  if (status != LIQ_OK) return fail(Status::library, "could not reduce the colours of %s.\n", options.name);
  return ok();
}

}  // namespace

Result reduced_image(const FullColor& picture, uint32_t colors, unsigned bits, const CodecOptions& options,
                     Image** image_slot, ColorMap** map_slot) {
  Result result = load_library(&library, "colour reduction");
  if (failed(result)) return result;
  Reduction r(options.memory);
  result = gather_cells(picture, options.memory, &r.cells);
  if (failed(result)) return result;
  r.threads_before = liq.get_max_threads();
  liq.set_num_threads(1);
  result = quantize(&r, colors, options);
  if (failed(result)) return result;
  const liq_palette* palette = liq.get_palette(r.result);
  const uint32_t entries = palette->count < colors ? palette->count : colors;
  uint32_t chosen[MOST_COLORS];
  for (uint32_t i = 0; i < entries; ++i) {
    const liq_color& c = palette->entries[i];
    chosen[i] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  }
  refine_palette(r.cells, chosen, entries, refining_passes(entries));
  Image* image = image_new_indexed(options.memory, static_cast<uint16_t>(picture.width),
                                   static_cast<uint16_t>(picture.height), bits);
  ColorMap* map = colormap_new(options.memory, 0, static_cast<uint16_t>(entries));
  // The byte layout's rows are the indices themselves: mapped in place.
  const bool in_place = image != nullptr && bits == 8 && image->stride == picture.width;
  if (image == nullptr || map == nullptr) {
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
    return out_of_memory();
  }
  if (!in_place) r.indices = static_cast<uint8_t*>(memory_take(r.memory, Pool::block, size_t{picture.width} * picture.height));
  result = in_place || r.indices != nullptr
               ? remap_picture(picture, chosen, entries, options.dither, options.memory, in_place ? image->pixels : r.indices)
               : out_of_memory();
  if (failed(result)) {
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
    return result;
  }
  for (uint32_t i = 0; i < entries; ++i) put_map_entry(map, i, chosen[i]);
  if (!in_place) {
    for (uint32_t y = 0; y < picture.height; ++y)
      image_set_index_row(image, static_cast<uint16_t>(y), r.indices + size_t{y} * picture.width);
  }
  *image_slot = image;
  *map_slot = map;
  return ok();
}
