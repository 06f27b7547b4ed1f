// PaintBrush export: an image and its colour map as a PCX file of version 5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/fileio.h"
#include "image/image.h"

// The map's 6-bit levels are scaled in a copy of its own; a failure leaves no file.
Result to_pcx(const Image* image, const ColorMap* map, const char* path);
// The same file from rows handed out in order; a row the source cannot give
// fails the write with "could not read line %d.\n" and leaves no file.
Result to_pcx_rows(const ImageRows& rows, const ColorMap* map, const char* path);

// ---- Reading PCX: versions 0 to 5, run-length encoded ----

// The first bytes of a PCX file this program reads: byte 0 is 10, the
// version 0, 2, 3, 4 or 5, encoding 1, and 1, 2, 4 or 8 bits per pixel.
bool pcx_signature(const uint8_t* start, size_t n);
// The picture in the layout its planes and bits call for (1 bit, 2 bits, up
// to 16 colours in four planes, else 8 bits) with its palette as the map. On
// failure both slots are null.
Result from_pcx(const char* path, Image** image_slot, ColorMap** map_slot);
