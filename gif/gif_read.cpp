// Reading a GIF, giflib's decoder over a byte source: the frames up to the
// one asked for drawn on the screen as a viewer shows them, those after it
// counted. Frames of one table and one transparent index are drawn in
// indices, which stay as they are; once a frame brings another table or
// another transparent index, or clears what has none, the screen goes on
// in full colour.

#include <cstring>

#include "colors/colors.h"
#include "gif/gif.h"
#include "gif/gif_library.h"

namespace {

constexpr char READ_FAILURE[] = "could not read GIF file %s.\n";
constexpr char OUT_OF_MEMORY[] = "out of memory.\n";

// The graphic control extension's block, giflib's length byte first.
constexpr size_t CONTROL_BYTES = 4;
constexpr size_t CONTROL_AT_FLAGS = 1;
constexpr size_t CONTROL_AT_TRANSPARENT = 4;
constexpr uint8_t CONTROL_TRANSPARENT_FLAG = 1;
constexpr unsigned CONTROL_DISPOSAL_SHIFT = 2;
constexpr uint8_t CONTROL_DISPOSAL_MASK = 7;
// After a frame is shown: left as it is (0, 1 and the undefined 4 to 7),
// its rectangle cleared to the background, or given back what it covered.
constexpr unsigned DISPOSE_TO_BACKGROUND = 2;
constexpr unsigned DISPOSE_TO_PREVIOUS = 3;

int read_bytes(GifFileType* gif, GifByteType* bytes, int count) {
  if (count <= 0) return 0;
  auto* source = static_cast<ByteSource*>(gif->UserData);
  return static_cast<int>(source_read(source, bytes, static_cast<size_t>(count)));
}

unsigned index_bits_for(uint32_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// A frame's colour table, copied out of giflib's, and what its layout holds.
struct Table {
  Rgb colors[256] = {};
  uint32_t count = 0;
  unsigned bits = 8;
  uint32_t holds = 256;  // indices the layout keeps
};
bool same_table(const Table& a, const Table& b) {
  return a.count == b.count && std::memcmp(a.colors, b.colors, sizeof(Rgb) * a.count) == 0;
}
Rgb color_of(const Table& table, uint8_t index) { return index < table.count ? table.colors[index] : Rgb{0, 0, 0}; }

// The graphic control extension before a frame, as far as it matters here.
struct Control {
  int transparent = -1;  // no index is
  unsigned disposal = 0;
};

// What the screen is drawn in: indices of the first frame's table while
// every frame keeps to it and to its transparent index, then RGBA.
struct Screen {
  uint16_t width = 0, height = 0;
  uint8_t* indices = nullptr;  // width x height
  FullColor full = {};
  Table first;
  int transparent = -1;  // the index mode's one transparent index
  uint8_t background = 0;  // the screen's background, an index into `first`
  uint8_t* saved = nullptr;  // a frame's rectangle as it was before the frame, for disposal 3
};

struct Reading {
  ByteSource* source;
  const CodecOptions& options;
  GifFileType* gif = nullptr;
  Screen screen;
  uint8_t* line = nullptr;  // one row of a frame
  DecodeReport report;

  Reading(ByteSource* s, const CodecOptions& o) : source(s), options(o) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    const Memory* memory = options.memory;
    memory_give(memory, Pool::block, screen.indices);
    full_color_free(memory, &screen.full);
    memory_give(memory, Pool::heap, screen.saved);
    memory_give(memory, Pool::heap, line);
    int error = 0;
    if (gif != nullptr) giflib.dgif_close_file(gif, &error);
  }
};

// giflib's failure: memory it could not have, the source's own, or the data's.
Result read_failure(const Reading& r, int error) {
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return fail(Status::memory, "out of memory.\n");
  return fail(r.source->failed ? Status::io : Status::format, READ_FAILURE, r.options.name);
}

// ---- Records ----

bool read_extension(GifFileType* gif, Control* control) {
  int code = 0;
  GifByteType* block = nullptr;
  if (giflib.dgif_get_extension(gif, &code, &block) != GIF_OK) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= CONTROL_BYTES) {
    const uint8_t flags = block[CONTROL_AT_FLAGS];
    control->disposal = flags >> CONTROL_DISPOSAL_SHIFT & CONTROL_DISPOSAL_MASK;
    control->transparent = (flags & CONTROL_TRANSPARENT_FLAG) != 0 ? block[CONTROL_AT_TRANSPARENT] : -1;
  }
  while (block != nullptr) {
    if (giflib.dgif_get_extension_next(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Records up to the next image's descriptor, read, with the control before
// it; *found is false at the trailer.
Result next_image(Reading* r, Control* control, bool* found) {
  *control = Control{};
  *found = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (giflib.dgif_get_record_type(r->gif, &type) != GIF_OK) return read_failure(*r, r->gif->Error);
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (giflib.dgif_get_image_desc(r->gif) != GIF_OK) return read_failure(*r, r->gif->Error);
        *found = true;
        return ok();
      case EXTENSION_RECORD_TYPE:
        if (!read_extension(r->gif, control)) return read_failure(*r, r->gif->Error);
        break;
      case TERMINATE_RECORD_TYPE:
        return ok();
      default:
        return read_failure(*r, r->gif->Error);
    }
  }
}

bool skip_image_data(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (giflib.dgif_get_code(gif, &code_size, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (giflib.dgif_get_code_next(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// The frames after the one read (whose data giflib has read to its end),
// as far as the file can be read: what follows the picture cannot spoil it.
void count_the_rest(Reading* r) {
  Control control;
  bool found = false;
  while (!failed(next_image(r, &control, &found)) && found) {
    ++r->report.frames;
    if (!skip_image_data(r->gif)) return;
  }
}

// ---- The screen ----

bool screen_fits(const GifFileType* gif) {
  return gif->SWidth > 0 && gif->SHeight > 0 && gif->SWidth <= 0xFFFF && gif->SHeight <= 0xFFFF;
}

// The frame giflib has just described: on the screen, and its table.
Result frame_table(const Reading& r, Table* table) {
  const GifImageDesc& frame = r.gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0) return fail(Status::format, READ_FAILURE, r.options.name);
  if (frame.Left < 0 || frame.Top < 0 || frame.Left + frame.Width > r.gif->SWidth ||
      frame.Top + frame.Height > r.gif->SHeight)
    return fail(Status::format, "could not read GIF file %s: its image lies outside the screen.\n", r.options.name);
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : r.gif->SColorMap;
  if (map == nullptr || map->ColorCount <= 0 || map->ColorCount > 256)
    return fail(Status::format, "could not read GIF file %s: it has no colour table.\n", r.options.name);
  table->count = static_cast<uint32_t>(map->ColorCount);
  for (uint32_t k = 0; k < table->count; ++k)
    table->colors[k] = Rgb{map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue};
  table->bits = index_bits_for(table->count);
  table->holds = 1u << table->bits;
  return ok();
}

// An index the layout cannot hold is no pixel: it shows nothing through.
int transparent_of(const Control& control, const Table& table) {
  return control.transparent >= 0 && static_cast<uint32_t>(control.transparent) < table.holds ? control.transparent
                                                                                               : -1;
}

// The screen before the first frame: its background where the frame does
// not cover it, or transparent when the frame has a transparent index. A
// background the layout cannot hold is taken as 0.
Result begin_screen(Reading* r, const Table& table, int transparent) {
  Screen& s = r->screen;
  s.width = static_cast<uint16_t>(r->gif->SWidth);
  s.height = static_cast<uint16_t>(r->gif->SHeight);
  s.first = table;
  s.transparent = transparent;
  const auto background = static_cast<uint32_t>(r->gif->SBackGroundColor);
  s.background = static_cast<uint8_t>(background < table.holds ? background : 0);
  s.indices = static_cast<uint8_t*>(memory_take(r->options.memory, Pool::block, size_t{s.width} * s.height));
  if (s.indices == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
  std::memset(s.indices, transparent >= 0 ? transparent : s.background, size_t{s.width} * s.height);
  return ok();
}

void put_color(uint8_t* pixel, Rgb color, uint8_t alpha) {
  pixel[0] = color.red, pixel[1] = color.green, pixel[2] = color.blue, pixel[3] = alpha;
}

// The screen so far in colours: from here on frames are drawn in them.
Result go_full_color(Reading* r) {
  Screen& s = r->screen;
  if (Result made = full_color_new(r->options.memory, s.width, s.height, &s.full); failed(made)) return made;
  const size_t pixels = size_t{s.width} * s.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t index = s.indices[i];
    put_color(s.full.pixels + 4 * i, color_of(s.first, index), index == s.transparent ? 0 : 255);
  }
  memory_give(r->options.memory, Pool::block, s.indices);
  s.indices = nullptr;
  return ok();
}

struct Rect {
  uint32_t left, top, width, height;
};
Rect frame_rect(const GifFileType* gif) {
  const GifImageDesc& f = gif->Image;
  return {static_cast<uint32_t>(f.Left), static_cast<uint32_t>(f.Top), static_cast<uint32_t>(f.Width),
          static_cast<uint32_t>(f.Height)};
}

// Bytes a pixel of the screen takes, and row y of a rectangle in it.
uint32_t pixel_bytes(const Screen& s) { return s.indices != nullptr ? 1 : 4; }
uint8_t* screen_at(Screen* s, uint32_t x, uint32_t y) {
  const size_t at = size_t{y} * s->width + x;
  return s->indices != nullptr ? s->indices + at : s->full.pixels + 4 * at;
}

// Copies the rectangle out of the screen (save) or back into it.
void copy_rect(Screen* s, const Rect& rect, bool save) {
  const size_t row = size_t{rect.width} * pixel_bytes(*s);
  for (uint32_t y = 0; y < rect.height; ++y) {
    uint8_t* on_screen = screen_at(s, rect.left, rect.top + y);
    uint8_t* kept = s->saved + row * y;
    if (save) std::memcpy(kept, on_screen, row);
    else std::memcpy(on_screen, kept, row);
  }
}

// What a frame leaves for the next: its rectangle cleared to transparent,
// as browsers and ImageMagick clear it (in indices only when the frames
// have a transparent index to clear it to), or given back what it covered.
Result dispose(Reading* r, const Rect& rect, const Control& control) {
  Screen* s = &r->screen;
  if (control.disposal == DISPOSE_TO_PREVIOUS) {
    copy_rect(s, rect, false);
    return ok();
  }
  if (control.disposal != DISPOSE_TO_BACKGROUND) return ok();
  if (s->indices != nullptr && s->transparent < 0) {
    if (Result colours = go_full_color(r); failed(colours)) return colours;
  }
  for (uint32_t y = 0; y < rect.height; ++y) {
    uint8_t* p = screen_at(s, rect.left, rect.top + y);
    if (s->indices != nullptr) std::memset(p, s->transparent, rect.width);
    else std::memset(p, 0, size_t{rect.width} * 4);
  }
  return ok();
}

// Rows of an interlaced frame come in four passes.
struct Pass {
  uint32_t first, step;
};
constexpr Pass interlaced_passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr Pass sequential_pass[] = {{0, 1}};

// One decoded row of a frame onto the screen; its transparent index lets
// what is under it show.
void draw_row(Screen* s, const Table& table, int transparent, const Rect& rect, uint32_t y, const uint8_t* line) {
  uint8_t* p = screen_at(s, rect.left, rect.top + y);
  if (s->indices != nullptr) {
    if (transparent < 0) {
      std::memcpy(p, line, rect.width);
      return;
    }
    for (uint32_t x = 0; x < rect.width; ++x)
      if (line[x] != transparent) p[x] = line[x];
    return;
  }
  for (uint32_t x = 0; x < rect.width; ++x, p += 4)
    if (line[x] != transparent) put_color(p, color_of(table, line[x]), 255);
}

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

Result draw_frame(Reading* r, const Table& table, int transparent, const Rect& rect) {
  const bool interlaced = r->gif->Image.Interlace;
  const Pass* passes = interlaced ? interlaced_passes : sequential_pass;
  const size_t count = interlaced ? 4 : 1;
  for (size_t p = 0; p < count; ++p) {
    for (uint32_t y = passes[p].first; y < rect.height; y += passes[p].step) {
      if (giflib.dgif_get_line(r->gif, r->line, static_cast<int>(rect.width)) != GIF_OK)
        return read_failure(*r, r->gif->Error);
      if (!indices_held(r->line, rect.width, table.holds)) {
        return fail(Status::format, "could not read GIF file %s: a pixel has no colour in its table.\n",
                    r->options.name);
      }
      draw_row(&r->screen, table, transparent, rect, y, r->line);
    }
  }
  return ok();
}

// Frame k, described by giflib a moment ago, drawn; before the one asked
// for it leaves the screen as its disposal says.
Result take_frame(Reading* r, uint32_t k, const Control& control) {
  Table table;
  if (Result checked = frame_table(*r, &table); failed(checked)) return checked;
  const int transparent = transparent_of(control, table);
  Screen& s = r->screen;
  const Memory* memory = r->options.memory;
  if (k == 0) {
    const Result limit = check_pixel_limit(r->options, static_cast<uint32_t>(r->gif->SWidth),
                                           static_cast<uint32_t>(r->gif->SHeight));
    if (failed(limit)) return limit;
    if (Result begun = begin_screen(r, table, transparent); failed(begun)) return begun;
  } else if (s.indices != nullptr && (!same_table(table, s.first) || transparent != s.transparent)) {
    if (Result colours = go_full_color(r); failed(colours)) return colours;
  }
  const Rect rect = frame_rect(r->gif);
  memory_give(memory, Pool::heap, r->line);
  r->line = static_cast<uint8_t*>(memory_take(memory, Pool::heap, rect.width));
  if (r->line == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
  const bool restores = k < r->options.frame && control.disposal == DISPOSE_TO_PREVIOUS;
  if (restores) {
    memory_give(memory, Pool::heap, s.saved);
    s.saved = static_cast<uint8_t*>(memory_take(memory, Pool::heap, size_t{rect.width} * rect.height * pixel_bytes(s)));
    if (s.saved == nullptr) return fail(Status::memory, OUT_OF_MEMORY);
    copy_rect(&s, rect, true);
  }
  if (Result drawn = draw_frame(r, table, transparent, rect); failed(drawn)) return drawn;
  return k < r->options.frame ? dispose(r, rect, control) : ok();
}

// The frames up to the one asked for, then the count of the rest.
Result read_frames(Reading* r) {
  for (uint32_t k = 0;; ++k) {
    Control control;
    bool found = false;
    if (Result next = next_image(r, &control, &found); failed(next)) return next;
    if (!found && k == 0)
      return fail(Status::format, "could not read GIF file %s: it holds no image.\n", r->options.name);
    if (!found) return no_such_frame(r->options, k);
    if (k == 0 && !screen_fits(r->gif)) return fail(Status::format, READ_FAILURE, r->options.name);
    if (Result taken = take_frame(r, k, control); failed(taken)) return taken;
    if (k == r->options.frame) {
      r->report.frames = k + 1;
      r->report.frame = k;
      count_the_rest(r);
      return ok();
    }
  }
}

// The screen as the reader gives it: indices with the transparent index's
// entry as the background, or colours through the colour rules.
Result finish(Reading* r, Image** image_slot, ColorMap** map_slot) {
  Screen& s = r->screen;
  if (s.indices == nullptr) return full_color_to_image(&s.full, r->options, image_slot, map_slot, &r->report);
  Table& palette = s.first;
  uint32_t entries = palette.count;
  if (s.transparent >= 0) {
    palette.colors[s.transparent] = r->options.background;
    if (static_cast<uint32_t>(s.transparent) >= entries) entries = static_cast<uint32_t>(s.transparent) + 1;
    r->report.transparent =
        std::memchr(s.indices, s.transparent, size_t{s.width} * s.height) != nullptr;
  }
  const IndexedPicture picture{s.indices, s.width, s.height, palette.bits, palette.colors, entries};
  return indexed_to_image(picture, r->options, image_slot, map_slot, &r->report);
}

}  // namespace

int is_gif(const uint8_t start[16]) {
  return std::memcmp(start, "GIF87a", 6) == 0 || std::memcmp(start, "GIF89a", 6) == 0;
}

Result from_gif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  Result result = load_library(&gif_library, "GIF");
  if (failed(result)) return result;
  Reading r(source, options);
  int error = 0;
  r.gif = giflib.dgif_open(source, read_bytes, &error);
  if (r.gif == nullptr) return read_failure(r, error);
  result = read_frames(&r);
  if (failed(result)) return result;
  result = finish(&r, image_slot, map_slot);
  if (!failed(result)) report_decoded(options, r.report);
  return result;
}

Result gif_facts(ByteSource* source, const CodecOptions& options, Facts* facts) {
  // The signature and the screen: width, height, flags, background, aspect.
  constexpr uint32_t AT_VERSION = 3, AT_WIDTH = 6, AT_HEIGHT = 8, AT_FLAGS = 10, AT_BACKGROUND = 11;
  constexpr uint8_t GLOBAL_TABLE = 0x80, TABLE_SIZE = 0x07;
  uint8_t screen[13];
  if (source_read(source, screen, sizeof screen) != sizeof screen)
    return fail(source->failed ? Status::io : Status::format, READ_FAILURE, options.name);
  add_number(facts, "width", get_le16(screen + AT_WIDTH));
  add_number(facts, "height", get_le16(screen + AT_HEIGHT));
  const char version[4] = {static_cast<char>(screen[AT_VERSION]), static_cast<char>(screen[AT_VERSION + 1]),
                           static_cast<char>(screen[AT_VERSION + 2]), '\0'};
  add_text(facts, "version", version);
  const uint8_t flags = screen[AT_FLAGS];
  add_number(facts, "global_table", (flags & GLOBAL_TABLE) != 0 ? 2u << (flags & TABLE_SIZE) : 0);
  add_number(facts, "background", screen[AT_BACKGROUND]);
  return ok();
}
