// TIFF out and in: rows and their colour map as a palette TIFF with
// PackBits strips, and any TIFF libtiff reads as an image of the layouts.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// True when the first bytes are a TIFF header, classic or BigTIFF, of either byte order.
int is_tif(const uint8_t start[16]);

// Bits per sample follow the layout (1, 2, 4 or 8); the colour map holds
// 2^bits entries, each 6-bit level v as the 16-bit v << 10 | v << 4 | v >> 2,
// and entries the map lacks are black. The rows are asked for once each, in
// order. The sink must seek: the directory's offset goes into the header
// last. libtiff never reads back what it wrote. Messages name options.name.
Result to_tif(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

// A palette TIFF of 1, 2, 4 or 8 bits (one sample, in strips, rows from the
// top) keeps its indices, its colour map's 16-bit levels cut to 8, as
// indexed_to_image has them; every other kind libtiff reads comes as RGBA
// (put on options.background) through full_color_to_image. Of a file of
// several directories options.frame (0 the first) is read; the report
// gives how many there are. libtiff reads where it will: the source must
// seek, and libtiff checks offsets against the size it says. On success the
// slots hold a new image and map from options.memory; on failure both are
// null and nothing is kept.
Result from_tif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);
