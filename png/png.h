// PNG out and in: an image of any layout as a palette PNG, and a PNG as an
// image of the layout its colours need.
#pragma once

#include "fileio/fileio.h"
#include "image/image.h"

// Colour type 3 at the layout's index bits (1, 2, 4 or 8), the palette of
// 2^bits entries from the map (entries it lacks are black).
Result to_png(const Image* image, const ColorMap* map, const char* path);

// On success the slots hold a new image and map; on failure both are null
// and nothing is kept.
Result from_png(const char* path, Image** image_slot, ColorMap** map_slot);

// An RGB picture, 3 bytes a pixel and rows from the top, as an 8-bit RGB PNG
// in memory. On success *png holds the file, from malloc (std::free it); on
// failure it is null.
Result rgb_to_png(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t** png, size_t* png_bytes);
