// TIFF export: an image and its colour map as a palette TIFF with PackBits strips.
#pragma once

#include "fileio/fileio.h"
#include "image/image.h"

// Bits per sample follow the layout (1, 2, 4 or 8); the colour map holds
// 2^bits entries, each 6-bit level v as the 16-bit v << 10 | v << 4 | v >> 2,
// and entries the map lacks are black.
Result to_tif(const Image* image, const ColorMap* map, const char* path);
