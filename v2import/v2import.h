// Version-2 import: reading a version-2 picture and mapping its colours.
#pragma once

#include <cstdint>

#include "fileio/fileio.h"
#include "image/image.h"

// The picture as an image in the layout color_option chooses (0: 256
// colours, 1: 16 colours in four planes) and one of the two built-in maps,
// which are shared and never released. On a failure both slots are null and
// nothing is left held.
Result from_v2(const char* path, Image** image_slot, ColorMap** map_slot, int color_option);

ColorMap* v2_colormap_16();
ColorMap* v2_colormap_256();
