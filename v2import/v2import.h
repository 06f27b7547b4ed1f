// Version-2 import: reading a version-2 picture and mapping its colours.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// The first bytes of a file are a version-2 picture's: EF BE.
int is_v2(const uint8_t start[16]);

// The picture as an image in the layout options.color_option chooses (0:
// 256 colours, 1: 16 colours in four planes) with a new copy of that
// option's built-in map, both from options.memory and the caller's to give
// back. On a failure both slots are null and nothing is left held.
Result from_v2(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the header tells: width, height, compression, packing, escape (the
// repeat record's word), color_byte and its color_set and background.
Result v2_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
// The shape and the map from_v2 gives (options.color_option), from the
// header alone: the pixels are not read; shape's pixels stay null.
Result v2_header(ByteSource* source, const CodecOptions& options, Image* shape, ColorMap** map_slot);
