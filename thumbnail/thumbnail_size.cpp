// The thumbnail's size: the shape the picture had on its screen, fitted.
#include <algorithm>

#include "thumbnail/thumbnail.h"

namespace {

// Screens whose pixels were not square: each filled a 4:3 monitor.
struct Screen {
  uint32_t width, height;
};
const Screen stretched_screens[] = {{320, 200}, {640, 200}, {640, 350}};

struct Shape {
  uint64_t width, height;  // a ratio
};

Shape shown_shape(uint32_t width, uint32_t height) {
  for (const Screen& screen : stretched_screens) {
    if (screen.width == width && screen.height == height) return {4, 3};
  }
  return {width, height};
}

// side x part / whole, rounded, at least 1.
uint32_t scaled_side(uint64_t side, uint64_t part, uint64_t whole) {
  const uint64_t scaled = (2 * side * part + whole) / (2 * whole);
  return scaled == 0 ? 1 : static_cast<uint32_t>(scaled);
}

}  // namespace

bool thumbnail_size(uint32_t picture_width, uint32_t picture_height, uint32_t size, ThumbnailSize* thumbnail) {
  if (picture_width == 0 || picture_height == 0 || picture_width > PICTURE_SIDE_MAX ||
      picture_height > PICTURE_SIDE_MAX || size == 0 || size > THUMBNAIL_SIZE_MAX) {
    return false;
  }
  const uint64_t box_width = std::min<uint64_t>(size, uint64_t{picture_width} * THUMBNAIL_ENLARGE_MAX);
  const uint64_t box_height = std::min<uint64_t>(size, uint64_t{picture_height} * THUMBNAIL_ENLARGE_MAX);
  const Shape shape = shown_shape(picture_width, picture_height);
  // The box's width binds when the shape is at least as wide as the box.
  if (box_width * shape.height <= box_height * shape.width) {
    *thumbnail = {static_cast<uint32_t>(box_width), scaled_side(box_width, shape.height, shape.width)};
  } else {
    *thumbnail = {scaled_side(box_height, shape.width, shape.height), static_cast<uint32_t>(box_height)};
  }
  return true;
}
