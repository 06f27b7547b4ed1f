// Thumbnails: a picture of palette indices scaled into 8-bit RGB to fit a
// square, in the shape its screen showed it. Pure: the caller gives every
// buffer, nothing is read or written but them.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest thumbnail side, and the most a side is enlarged.
inline constexpr uint32_t THUMBNAIL_SIZE_MAX = 4096;
// The widest and tallest picture any of the formats holds.
inline constexpr uint32_t PICTURE_SIDE_MAX = 65535;
inline constexpr uint32_t THUMBNAIL_ENLARGE_MAX = 4;

struct ThumbnailPicture {
  uint32_t width, height;  // 1 to 65535 each
  const uint8_t* indices;  // one a pixel, rows from the top, no padding
  size_t index_bytes;      // at least width x height
  const uint8_t* palette;  // R, G, B of 8 bits an entry
  uint32_t colors;         // palette entries (256 at most count); indices past them are black
};

struct ThumbnailSize {
  uint32_t width, height;
};

// The thumbnail of a picture for a square of size x size: the picture's
// shape (4:3 for the 320 x 200, 640 x 200 and 640 x 350 screens, whose
// pixels 4:3 monitors stretched; the pixels square otherwise) fitted into
// the square, each side at most THUMBNAIL_ENLARGE_MAX times the picture's
// and at least 1. False for a picture side of 0 or above 65535, or a size
// of 0 or above THUMBNAIL_SIZE_MAX.
bool thumbnail_size(uint32_t picture_width, uint32_t picture_height, uint32_t size, ThumbnailSize* thumbnail);

// The scratch thumbnail_render needs for a thumbnail of that width.
size_t thumbnail_work_bytes(uint32_t width);

// The picture scaled to width x height (each 1 to THUMBNAIL_SIZE_MAX): a
// side that shrinks averages the picture's pixels by the area each covers,
// in linear light; a side that grows repeats them. rgb gets width x height
// pixels of R, G, B, rows from the top; work is scratch of
// thumbnail_work_bytes(width) bytes, aligned for uint32_t (as malloc's
// and new's are) and holding no other objects. False, with nothing
// written, for a picture, size or buffer outside those bounds.
bool thumbnail_render(const ThumbnailPicture* picture, uint32_t width, uint32_t height, uint8_t* rgb,
                      size_t rgb_bytes, void* work, size_t work_bytes);
