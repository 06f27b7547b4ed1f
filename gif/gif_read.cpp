// Reading the first image of a GIF, giflib's decoder over a byte source.

#include <cstring>

#include "gif/gif.h"
#include "gif/gif_library.h"

namespace {

constexpr char READ_FAILURE[] = "could not read GIF file %s.\n";
constexpr char OUT_OF_MEMORY[] = "out of memory.\n";

int read_bytes(GifFileType* gif, GifByteType* bytes, int count) {
  if (count <= 0) return 0;
  auto* source = static_cast<ByteSource*>(gif->UserData);
  return static_cast<int>(source_read(source, bytes, static_cast<size_t>(count)));
}

struct Reading {
  ByteSource* source;
  const CodecOptions* options;
};

// giflib's failure: memory it could not have, the source's own, or the data's.
Result read_failure(const Reading& r, int error) {
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return fail(Status::memory, READ_FAILURE, r.options->name);
  return fail(r.source->failed ? Status::io : Status::format, READ_FAILURE, r.options->name);
}

unsigned index_bits_for(int entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// Rows of an interlaced frame come in four passes.
struct Pass {
  uint32_t first, step;
};
constexpr Pass interlaced_passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr Pass sequential_pass[] = {{0, 1}};

// What a picture is being built from: the frame, its screen and the rows.
struct Canvas {
  const Reading* reading;
  Image* image;
  uint8_t* row;       // one screen row; outside the frame it holds the background
  uint16_t left, top, width, height;
  unsigned holds;     // indices the layout can keep
};

// Whether every index of the line is below holds, a power of two: no pixel
// has a bit at or above its bit, which an OR over the line shows, eight
// pixels a step.
bool indices_held(const uint8_t* line, uint32_t width, unsigned holds) {
  if (holds >= 256) return true;
  uint64_t bits = 0;
  uint32_t x = 0;
  for (; width - x >= 8; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, line + x, 8);
    bits |= eight;
  }
  for (; x < width; ++x) bits |= line[x];
  bits |= bits >> 32;
  bits |= bits >> 16;
  bits |= bits >> 8;
  return (bits & 0xFF) < holds;
}

Result read_rows(GifFileType* gif, const Canvas& canvas, bool interlaced) {
  const Pass* passes = interlaced ? interlaced_passes : sequential_pass;
  const size_t count = interlaced ? 4 : 1;
  uint8_t* const line = canvas.row + canvas.left;
  for (size_t p = 0; p < count; ++p) {
    for (uint32_t y = passes[p].first; y < canvas.height; y += passes[p].step) {
      if (giflib.dgif_get_line(gif, line, canvas.width) != GIF_OK) return read_failure(*canvas.reading, gif->Error);
      if (!indices_held(line, canvas.width, canvas.holds)) {
        return fail(Status::format, "could not read GIF file %s: a pixel has no colour in its table.\n",
                    canvas.reading->options->name);
      }
      image_set_index_row(canvas.image, static_cast<uint16_t>(canvas.top + y), canvas.row);
    }
  }
  return ok();
}

ColorMap* map_of(const Memory* memory, const ColorMapObject* table) {
  const uint16_t count = static_cast<uint16_t>(table->ColorCount);
  ColorMap* map = colormap_new(memory, 0, count);
  if (map == nullptr) return nullptr;
  for (uint16_t k = 0; k < count; ++k) {
    const GifColorType& color = table->Colors[k];
    map->entries[3 * k] = level_from_8bit(color.Red);
    map->entries[3 * k + 1] = level_from_8bit(color.Green);
    map->entries[3 * k + 2] = level_from_8bit(color.Blue);
  }
  return map;
}

// The frame giflib has just described, decoded onto a picture of the screen.
Result read_frame(GifFileType* gif, const Reading& r, Image** image_slot, ColorMap** map_slot) {
  const char* name = r.options->name;
  const Memory* memory = r.options->memory;
  const GifImageDesc& frame = gif->Image;
  const int screen_width = gif->SWidth, screen_height = gif->SHeight;
  if (screen_width <= 0 || screen_height <= 0 || frame.Width <= 0 || frame.Height <= 0 ||
      screen_width > 0xFFFF || screen_height > 0xFFFF)
    return fail(Status::format, READ_FAILURE, name);
  if (frame.Left < 0 || frame.Top < 0 || frame.Left + frame.Width > screen_width ||
      frame.Top + frame.Height > screen_height)
    return fail(Status::format, "could not read GIF file %s: its image lies outside the screen.\n", name);
  const ColorMapObject* table = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (table == nullptr || table->ColorCount <= 0 || table->ColorCount > 256)
    return fail(Status::format, "could not read GIF file %s: it has no colour table.\n", name);
  Result limit =
      check_pixel_limit(*r.options, static_cast<uint32_t>(screen_width), static_cast<uint32_t>(screen_height));
  if (failed(limit)) return limit;

  const unsigned bits = index_bits_for(table->ColorCount);
  const uint16_t width = static_cast<uint16_t>(screen_width), height = static_cast<uint16_t>(screen_height);
  Image* image = image_new_indexed(memory, width, height, bits);
  ColorMap* map = image != nullptr ? map_of(memory, table) : nullptr;
  uint8_t* row = map != nullptr ? static_cast<uint8_t*>(memory_take(memory, Pool::heap, width)) : nullptr;
  if (row == nullptr) {
    colormap_destroy(memory, map);
    image_destroy(memory, image);
    return fail(Status::memory, OUT_OF_MEMORY);
  }

  Canvas canvas = {&r, image, row, static_cast<uint16_t>(frame.Left), static_cast<uint16_t>(frame.Top),
                   static_cast<uint16_t>(frame.Width), static_cast<uint16_t>(frame.Height), 1u << bits};
  // The screen shows its background where the frame does not cover it; a
  // background the layout cannot hold is taken as 0.
  const unsigned background = static_cast<unsigned>(gif->SBackGroundColor);
  std::memset(row, background < canvas.holds ? background : 0, width);
  if (row[0] != 0 && (frame.Width < screen_width || frame.Height < screen_height)) {
    for (uint32_t y = 0; y < height; ++y) image_set_index_row(image, static_cast<uint16_t>(y), row);
  }
  Result rows = read_rows(gif, canvas, frame.Interlace);
  memory_give(memory, Pool::heap, row);
  if (failed(rows)) {
    colormap_destroy(memory, map);
    image_destroy(memory, image);
    return rows;
  }
  *image_slot = image;
  *map_slot = map;
  return ok();
}

bool skip_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (giflib.dgif_get_extension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (giflib.dgif_get_extension_next(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Records up to the first image; what follows it is never read.
Result read_first_image(GifFileType* gif, const Reading& r, Image** image_slot, ColorMap** map_slot) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (giflib.dgif_get_record_type(gif, &type) != GIF_OK) return read_failure(r, gif->Error);
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (giflib.dgif_get_image_desc(gif) != GIF_OK) return read_failure(r, gif->Error);
        return read_frame(gif, r, image_slot, map_slot);
      case EXTENSION_RECORD_TYPE:
        if (!skip_extension(gif)) return read_failure(r, gif->Error);
        break;
      case TERMINATE_RECORD_TYPE:
        return fail(Status::format, "could not read GIF file %s: it holds no image.\n", r.options->name);
      default:
        return read_failure(r, gif->Error);
    }
  }
}

}  // namespace

int is_gif(const uint8_t start[16]) {
  return std::memcmp(start, "GIF87a", 6) == 0 || std::memcmp(start, "GIF89a", 6) == 0;
}

Result from_gif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Result loaded = load_library(&gif_library, "GIF");
  if (failed(loaded)) return loaded;
  const Reading reading{source, &options};
  int error = 0;
  GifFileType* gif = giflib.dgif_open(source, read_bytes, &error);
  if (gif == nullptr) return read_failure(reading, error);
  Result result = read_first_image(gif, reading, image_slot, map_slot);
  giflib.dgif_close_file(gif, &error);
  return result;
}
