// A file's facts: the header's, read by its kind's own routine, and the
// layout and colours of the picture decoded.
#include "bmp/bmp.h"
#include "gif/gif.h"
#include "image/image.h"
#include "info/info.h"
#include "jpeg/jpeg.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"
#include "webp/webp.h"

namespace {

constexpr size_t IDENT_BYTES = 16;
constexpr uint32_t MOST_INDICES = 256;

using Reader = Result (*)(ByteSource*, const CodecOptions&, Image**, ColorMap**);
using HeaderFacts = Result (*)(ByteSource*, const CodecOptions&, Facts*);

// In the order the program tries them.
struct Kind {
  const char* kind;
  const char* format;
  int (*detect)(const uint8_t* start);
  Reader read;
  HeaderFacts facts;  // null: only what decoding finds
};
constexpr Kind kinds[] = {
    {"v2", "Vellumark 2.x picture", is_v2, from_v2, v2_facts},
    {"picture", "Vellumark 3.0 picture file", is_picture, from_picture, picture_facts},
    {"png", "PNG", is_png, from_png, png_facts},
    {"gif", "GIF", is_gif, from_gif, gif_facts},
    {"pcx", "PCX", is_pcx, from_pcx, pcx_facts},
    {"bmp", "BMP", is_bmp, from_bmp, bmp_facts},
    {"jpeg", "JPEG", is_jpeg, from_jpeg, nullptr},
    {"webp", "WebP", is_webp, from_webp, nullptr},
    {"tiff", "TIFF", is_tif, from_tif, nullptr},
};

const Kind* identify(ByteSource* source, const CodecOptions& options, Result* failure) {
  uint8_t start[IDENT_BYTES];
  const bool whole = source_read(source, start, IDENT_BYTES) == IDENT_BYTES;
  for (const Kind& kind : kinds) {
    if (whole && kind.detect(start)) return &kind;
  }
  *failure = fail(source->failed ? Status::io : Status::format, "Could not identify file %s.\n", options.name);
  return nullptr;
}

Result from_start(ByteSource* source, const CodecOptions& options) {
  if (source_seek(source, 0)) return ok();
  return fail(Status::io, "could not read input file %s.\n", options.name);
}

// Indices of the picture's rows that occur, of a layout that has indices.
Result count_used(const Image* image, const CodecOptions& options, uint32_t* used) {
  *used = 0;
  if (image->width == 0 || image->height == 0) return ok();
  auto* indices = static_cast<uint8_t*>(memory_take(options.memory, Pool::heap, image->width));
  if (indices == nullptr) return fail(Status::memory, "out of memory.\n");
  bool seen[MOST_INDICES] = {};
  for (uint16_t y = 0; y < image->height; ++y) {
    image_get_index_row(image, y, indices);
    for (uint32_t x = 0; x < image->width; ++x) seen[indices[x]] = true;
  }
  memory_give(options.memory, Pool::heap, indices);
  for (bool one : seen) *used += one ? 1 : 0;
  return ok();
}

// The layouts by the bits of an index, named as the C interface and the
// Python binding name them; null for a layout no display has.
const char* layout_name(unsigned index_bits) {
  switch (index_bits) {
    case 8: return "8bit";
    case 4: return "4plane";
    case 1: return "1bit";
    case 2: return "2bit";
    default: return nullptr;
  }
}

void keep_report(void* user, const DecodeReport& report) { *static_cast<DecodeReport*>(user) = report; }

// What the reader did to a picture of today: its colours reduced, one frame of several taken.
void add_report(const DecodeReport& report, Facts* facts) {
  if (report.colors_found != 0) add_number(facts, "colors_found", report.colors_found);
  if (report.colors_reduced != 0) add_number(facts, "colors_reduced", report.colors_reduced);
  if (report.frames > 1) {
    add_number(facts, "frames", report.frames);
    add_number(facts, "frame", report.frame);
  }
}

Result add_decoded(const Image* image, const ColorMap* map, const CodecOptions& options, Facts* facts) {
  // A kind without facts of its own has them from its picture.
  if (find_fact(*facts, "width") == nullptr) {
    add_number(facts, "width", image->width);
    add_number(facts, "height", image->height);
  }
  const char* layout = layout_name(image_index_bits(image));
  if (layout != nullptr) add_text(facts, "layout", layout);
  add_number(facts, "colors_in_map", map != nullptr ? map->count : 0);
  if (layout == nullptr) return ok();
  uint32_t used = 0;
  if (Result counted = count_used(image, options, &used); failed(counted)) return counted;
  add_number(facts, "colors_used", used);
  return ok();
}

}  // namespace

Result describe(ByteSource* source, const CodecOptions& options, Facts* facts) {
  facts->count = 0;
  Result failure;
  const Kind* kind = identify(source, options, &failure);
  if (kind == nullptr) return failure;
  if (Result back = from_start(source, options); failed(back)) return back;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // Quiet: the facts are the answer, not the paint program's dialogue.
  CodecOptions quiet = options;
  quiet.progress = nullptr;
  quiet.notice = nullptr;
  DecodeReport report;
  quiet.decoded = keep_report;
  quiet.user = &report;
  Result result = kind->read(source, quiet, &image, &map);
  // Over the limit the header is still told.
  const bool over_limit = result.status == Status::limit;
  if (!failed(result) || over_limit) {
    add_text(facts, "kind", kind->kind);
    add_text(facts, "format", kind->format);
    result = from_start(source, options);
    if (!failed(result) && kind->facts != nullptr) result = kind->facts(source, quiet, facts);
  }
  if (!failed(result)) {
    if (over_limit) add_number(facts, "over_pixel_limit", options.max_pixels);
    else result = add_decoded(image, map, options, facts);
    if (!failed(result)) add_report(report, facts);
  }
  image_destroy(options.memory, image);
  colormap_destroy(options.memory, map);
  if (failed(result)) facts->count = 0;
  return result;
}
