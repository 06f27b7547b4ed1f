// PNG out and in: an image of any layout as a palette PNG, and a PNG as an
// image of the layout its colours need.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// True when the first bytes are the PNG signature.
int is_png(const uint8_t start[16]);

// Colour type 3 at the layout's index bits (1, 2, 4 or 8), the palette of
// 2^bits entries from the map (entries it lacks are black). The rows are
// asked for once each, in order; messages name options.name.
Result to_png(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

// Palette and low-bit grey pictures keep their indices through
// indexed_to_image, an entry tRNS makes less than opaque put on
// options.background in the map itself; every other kind (truecolour,
// grey of 8 or 16 bits, with alpha or tRNS) is decoded to 8-bit RGBA and
// goes through full_color_to_image. On success the slots hold a new image
// and map from options.memory; on failure both are null and nothing is kept.
Result from_png(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the header (IHDR) tells: width, height, bit_depth, color_type (0
// grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA) and interlace (0 or 1).
Result png_facts(ByteSource* source, const CodecOptions& options, Facts* facts);

// An RGB picture, 3 bytes a pixel and rows from the top, as an 8-bit RGB
// PNG: the thumbnails', whose averaged pixels no palette holds.
Result rgb_to_png(const uint8_t* rgb, uint32_t width, uint32_t height, ByteSink* sink, const CodecOptions& options);
