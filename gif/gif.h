// GIF export and import: one image behind one colour table, through giflib
// with the platform layer's streams underneath.
#pragma once

#include "fileio/fileio.h"
#include "image/image.h"

// Writes the image as a GIF of one frame whose global table has the 2, 4, 16
// or 256 entries its layout holds; entries the map lacks are black.
Result to_gif(const Image* image, const ColorMap* map, const char* path);

// Reads the first image of a GIF onto its screen. The layout follows the
// size of the image's colour table (2: 1 bit, 4: 2 bits, up to 16: four
// planes, else 8 bits) and the map holds that table's entries. On failure
// both slots are null and nothing is kept.
Result from_gif(const char* path, Image** image_slot, ColorMap** map_slot);
