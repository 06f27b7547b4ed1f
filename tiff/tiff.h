// TIFF export: rows and their colour map as a palette TIFF with PackBits strips.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// True when the first bytes are a TIFF header of either byte order.
int is_tif(const uint8_t start[16]);

// Bits per sample follow the layout (1, 2, 4 or 8); the colour map holds
// 2^bits entries, each 6-bit level v as the 16-bit v << 10 | v << 4 | v >> 2,
// and entries the map lacks are black. The rows are asked for once each, in
// order. The sink must seek: the directory's offset goes into the header
// last. libtiff never reads back what it wrote. Messages name options.name.
Result to_tif(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);
