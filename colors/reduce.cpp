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
  decltype(&liq_image_create_rgba_rows) image_create_rgba_rows;
  decltype(&liq_image_destroy) image_destroy;
  decltype(&liq_image_quantize) image_quantize;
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
    {"liq_image_create_rgba_rows", library_slot(&liq.image_create_rgba_rows), VMC_LINKED(liq_image_create_rgba_rows)},
    {"liq_image_destroy", library_slot(&liq.image_destroy), VMC_LINKED(liq_image_destroy)},
    {"liq_image_quantize", library_slot(&liq.image_quantize), VMC_LINKED(liq_image_quantize)},
    {"liq_get_palette", library_slot(&liq.get_palette), VMC_LINKED(liq_get_palette)},
    {"liq_result_destroy", library_slot(&liq.result_destroy), VMC_LINKED(liq_result_destroy)},
    {"omp_get_max_threads", library_slot(&liq.get_max_threads), VMC_LINKED(omp_get_max_threads)},
    {"omp_set_num_threads", library_slot(&liq.set_num_threads), VMC_LINKED(omp_set_num_threads)},
};
// Debian's libimagequant0 (2.17).
LazyLibrary library{"libimagequant.so.0", symbols, sizeof symbols / sizeof symbols[0]};

// libimagequant's fastest: its palette is only the start of Lloyd's
// passes (remap.cpp), which make up for what the slower speeds would add
// at a fifth of their time (bench/RESULTS.md).
constexpr int REDUCTION_SPEED = 10;
constexpr unsigned REFINING_PASSES = 6;
// Palette entries of 6-bit levels: no two of them merge in the picture file.
constexpr int POSTERIZATION_BITS = 2;

struct Reduction {
  const Memory* memory;
  liq_attr* attr = nullptr;
  liq_image* input = nullptr;
  liq_result* result = nullptr;
  void** rows = nullptr;        // the picture's rows
  uint8_t* indices = nullptr;   // width x height, one a byte
  int threads_before = 0;

  explicit Reduction(const Memory* m) : memory(m) {}
  Reduction(const Reduction&) = delete;
  Reduction& operator=(const Reduction&) = delete;
  ~Reduction() {
    if (result != nullptr) liq.result_destroy(result);
    if (input != nullptr) liq.image_destroy(input);
    if (attr != nullptr) liq.attr_destroy(attr);
    if (threads_before > 0) liq.set_num_threads(threads_before);
    memory_give(memory, Pool::heap, rows);
    memory_give(memory, Pool::block, indices);
  }
};

Result out_of_memory() { return fail(Status::memory, "out of memory.\n"); }

Result take_buffers(Reduction* r, const FullColor& picture) {
  const size_t height = picture.height;
  r->rows = static_cast<void**>(memory_take(r->memory, Pool::heap, height * sizeof(void*)));
  r->indices = static_cast<uint8_t*>(memory_take(r->memory, Pool::block, size_t{picture.width} * height));
  if (r->rows == nullptr || r->indices == nullptr) return out_of_memory();
  for (uint32_t y = 0; y < picture.height; ++y) {
    r->rows[y] = full_color_row(&picture, y);
  }
  return ok();
}

Result quantize(Reduction* r, const FullColor& picture, uint32_t colors, const CodecOptions& options) {
  r->attr = liq.attr_create();
  if (r->attr == nullptr) return out_of_memory();
  if (liq.set_max_colors(r->attr, static_cast<int>(colors)) != LIQ_OK || liq.set_speed(r->attr, REDUCTION_SPEED) != LIQ_OK ||
      liq.set_min_posterization(r->attr, POSTERIZATION_BITS) != LIQ_OK)
    return fail(Status::library, "could not reduce the colours of %s.\n", options.name);
  r->input = liq.image_create_rgba_rows(r->attr, r->rows, static_cast<int>(picture.width),
                                        static_cast<int>(picture.height), 0);
  if (r->input == nullptr) return out_of_memory();
  const liq_error quantized = liq.image_quantize(r->input, r->attr, &r->result);
  if (quantized == LIQ_OUT_OF_MEMORY) return out_of_memory();
  if (quantized != LIQ_OK) return fail(Status::library, "could not reduce the colours of %s.\n", options.name);
  return ok();
}

}  // namespace

Result reduced_image(const FullColor& picture, uint32_t colors, unsigned bits, const CodecOptions& options,
                     Image** image_slot, ColorMap** map_slot) {
  Result result = load_library(&library, "colour reduction");
  if (failed(result)) return result;
  Reduction r(options.memory);
  result = take_buffers(&r, picture);
  if (failed(result)) return result;
  r.threads_before = liq.get_max_threads();
  liq.set_num_threads(1);
  result = quantize(&r, picture, colors, options);
  if (failed(result)) return result;
  const liq_palette* palette = liq.get_palette(r.result);
  const uint32_t entries = palette->count < colors ? palette->count : colors;
  uint32_t chosen[MOST_COLORS];
  for (uint32_t i = 0; i < entries; ++i) {
    const liq_color& c = palette->entries[i];
    chosen[i] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  }
  result = refine_palette(picture, chosen, entries, REFINING_PASSES, options.memory);
  if (failed(result)) return result;
  result = remap_picture(picture, chosen, entries, options.dither, options.memory, r.indices);
  if (failed(result)) return result;
  Image* image = image_new_indexed(options.memory, static_cast<uint16_t>(picture.width),
                                   static_cast<uint16_t>(picture.height), bits);
  ColorMap* map = colormap_new(options.memory, 0, static_cast<uint16_t>(entries));
  if (image == nullptr || map == nullptr) {
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
    return out_of_memory();
  }
  for (uint32_t i = 0; i < entries; ++i) put_map_entry(map, i, chosen[i]);
  for (uint32_t y = 0; y < picture.height; ++y) image_set_index_row(image, static_cast<uint16_t>(y), r.indices + size_t{y} * picture.width);
  *image_slot = image;
  *map_slot = map;
  return ok();
}
