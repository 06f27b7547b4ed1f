// Full-colour pictures, the background, the layout rule, and the way from a
// full-colour or palette picture to an image of the paint program.
#include <cstring>

#include "colors/colors.h"
#include "colors/colors_internal.h"

// Turns a decoded picture, full-colour or with a palette, into an indexed image and its colour
// map. full_color_to_image flattens transparency before counting, because blending changes which
// colours exist, then picks the depth and goes to exact_image or reduced_image. indexed_to_image
// copies the indices when the layout can hold them; otherwise it expands them into a temporary
// FullColor and takes the same path. Sides are narrowed to 16 bits on the way, so
// check_picture_size belongs before either.
Result full_color_new(const Memory* memory, uint32_t width, uint32_t height, FullColor* picture) {
  *picture = FullColor{};
  const uint64_t bytes = uint64_t{width} * height * 4;  // both at most 32 bits: no wrap in 64
  if (bytes > SIZE_MAX) return fail(Status::memory, "out of memory.\n");
  picture->pixels = static_cast<uint8_t*>(memory_take(memory, Pool::block, static_cast<size_t>(bytes)));
  if (picture->pixels == nullptr) return fail(Status::memory, "out of memory.\n");
  // Set only once the memory is held: a failed call leaves an empty picture.
  picture->width = width;
  picture->height = height;
  return ok();
}

void full_color_free(const Memory* memory, FullColor* picture) {
  memory_give(memory, Pool::block, picture->pixels);
  *picture = FullColor{};
}

Result check_picture_size(const CodecOptions& options, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fail(Status::format, "%s has no pixels.\n", options.name);
  if (width > LARGEST_SIDE || height > LARGEST_SIDE)
    return fail(Status::unsupported, "%s is larger than %u x %u pixels, the largest picture a picture file holds.\n",
                options.name, unsigned{LARGEST_SIDE}, unsigned{LARGEST_SIDE});
  return check_pixel_limit(options, width, height);
}

bool put_on_background(FullColor* picture, Rgb background) {
  const uint8_t under[3] = {background.red, background.green, background.blue};
  bool transparent = false;
  uint8_t* p = picture->pixels;
  const size_t pixels = size_t{picture->width} * picture->height;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned alpha = p[3];
    if (alpha == 255) continue;
    transparent = true;
    // Adding 127 before dividing rounds to nearest. Level 200 at alpha 128 over 100 gives (25600 +
    // 12700 + 127) / 255 = 150. Alpha 0 gives exactly the background, and the largest sum, 65152,
    // still gives 255.
    for (unsigned c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * alpha + under[c] * (255 - alpha) + 127) / 255);
    p[3] = 255;
  }
  return transparent;
}

int layout_bits_asked(uint16_t colors) {
  switch (colors) {
    case 0: return 0;
    case 2: return 1;
    case 4: return 2;
    case 16: return 4;
    case 256: return 8;
    default: return -1;
  }
}

// A valid request wins whatever the count. Without one, 5 colours take 4 bits and 300 take 8,
// which then means a reduction. A refused count (-1) would be treated like 0 here, so callers turn
// it away first.
unsigned layout_bits(uint16_t colors, uint32_t count) {
  const int asked = layout_bits_asked(colors);
  if (asked > 0) return static_cast<unsigned>(asked);
  if (count <= 2) return 1;
  if (count <= 4) return 2;
  if (count <= 16) return 4;
  return 8;
}

namespace {

Result refuse_colors(uint16_t colors) {
  return fail(Status::argument, "%u colours is not a layout: 2, 4, 16 or 256.\n", unsigned{colors});
}

// Colours a layout of `bits` holds: the four-plane layout's 4 bits are 16.
uint32_t layout_colors(unsigned bits) { return uint32_t{1} << bits; }

}  // namespace

Result full_color_to_image(FullColor* picture, const CodecOptions& options, Image** image_slot,
                           ColorMap** map_slot, DecodeReport* report) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  // Refused before the background step, so a bad request leaves the pixels unchanged.
  if (layout_bits_asked(options.colors) < 0) return refuse_colors(options.colors);
  // Only ever set to true, so a value the caller put there earlier survives an opaque picture.
  if (put_on_background(picture, options.background)) report->transparent = true;
  auto* count = static_cast<ColorCount*>(memory_take(options.memory, Pool::heap, sizeof(ColorCount)));
  if (count == nullptr) return fail(Status::memory, "out of memory.\n");
  Result result = count_colors(options.memory, *picture, count);
  if (!failed(result)) {
    const unsigned bits = layout_bits(options.colors, count->count);
    const uint32_t room = layout_colors(bits);
    report->colors_found = count->count;
    // With 16 asked, 12 colours go the exact way and 17 are reduced to 16. As room is at most 256,
    // the exact way always has every colour in the table.
    if (count->count <= room) {
      result = exact_image(*picture, *count, bits, options, image_slot, map_slot);
    } else {
      result = reduced_image(*picture, room, bits, options, image_slot, map_slot);
      // The map is read only after success, since the slot was set to null at the start.
      if (!failed(result)) report->colors_reduced = (*map_slot)->count;
    }
  }
  memory_give(options.memory, Pool::heap, count);
  return result;
}

namespace {

// Looks at the indices the pixels use, not at the palette's length: 256 entries of which only 0 to
// 9 are used still fit 16 colours.
uint32_t highest_index(const IndexedPicture& picture) {
  const size_t pixels = size_t{picture.width} * picture.height;
  uint8_t top = 0;
  for (size_t i = 0; i < pixels; ++i) top = picture.indices[i] > top ? picture.indices[i] : top;
  return top;
}

Result indices_as_they_are(const IndexedPicture& picture, unsigned bits, const CodecOptions& options,
                           Image** image_slot, ColorMap** map_slot) {
  const uint32_t room = layout_colors(bits);
  // Entries past the layout's room are dropped: at 4 bits a palette of 256 keeps its first 16.
  // When a layout was asked, highest_index has already shown that no pixel uses the dropped ones.
  const uint32_t entries = picture.entries < room ? picture.entries : room;
  Image* image = image_new_indexed(options.memory, static_cast<uint16_t>(picture.width),
                                   static_cast<uint16_t>(picture.height), bits);
  ColorMap* map = colormap_new(options.memory, 0, static_cast<uint16_t>(entries));
  if (image == nullptr || map == nullptr) {
    image_destroy(options.memory, image);
    colormap_destroy(options.memory, map);
    return fail(Status::memory, "out of memory.\n");
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const Rgb& c = picture.palette[i];
    put_map_entry(map, i, uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
  }
  for (uint32_t y = 0; y < picture.height; ++y)
    image_set_index_row(image, static_cast<uint16_t>(y), picture.indices + size_t{y} * picture.width);
  *image_slot = image;
  *map_slot = map;
  return ok();
}

}  // namespace

Result indexed_to_image(const IndexedPicture& picture, const CodecOptions& options, Image** image_slot,
                        ColorMap** map_slot, DecodeReport* report) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  const int asked = layout_bits_asked(options.colors);
  if (asked < 0) return refuse_colors(options.colors);
  // This way and the next leave the report untouched; only the full-colour path fills it.
  if (asked == 0) return indices_as_they_are(picture, picture.bits, options, image_slot, map_slot);
  const unsigned bits = static_cast<unsigned>(asked);
  if (highest_index(picture) < layout_colors(bits))
    return indices_as_they_are(picture, bits, options, image_slot, map_slot);
  // Some index does not fit the layout: its colours are counted and fitted
  // as a full-colour picture's are.
  FullColor full;
  Result result = full_color_new(options.memory, picture.width, picture.height, &full);
  if (failed(result)) return result;
  const size_t pixels = size_t{picture.width} * picture.height;
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = full.pixels + 4 * i;
    const uint8_t index = picture.indices[i];
    // An index past the palette keeps the zeros full_color_new gave the pixel, which is black.
    if (index < picture.entries) {
      p[0] = picture.palette[index].red;
      p[1] = picture.palette[index].green;
      p[2] = picture.palette[index].blue;
    }
    // Opaque for every pixel, so the background never shows through and the report's transparency
    // is not set.
    p[3] = 255;
  }
  result = full_color_to_image(&full, options, image_slot, map_slot, report);
  // The temporary picture is released whether the conversion succeeded or failed.
  full_color_free(options.memory, &full);
  return result;
}
