// PaintBrush export: an image and its colour map as a PCX file of version 5.
#pragma once

#include "fileio/fileio.h"
#include "image/image.h"

// The map's 6-bit levels are scaled in a copy of its own; a failure leaves no file.
Result to_pcx(const Image* image, const ColorMap* map, const char* path);
