// PaintBrush files: an image and its colour map written as PCX of version
// 5, and PCX files of versions 0 to 5 read back, full-colour ones too.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// The first bytes of a file are a PCX file's this program reads: byte 0 is
// 10, the version 0, 2, 3, 4 or 5, encoding 1, and 1, 2, 4 or 8 bits a pixel.
int is_pcx(const uint8_t start[16]);

// The rows, fetched in order, run-length encoded under a header and (for 8
// bits) a 256-colour palette scaled from the map's 6-bit levels; the map is
// left as it is. Each line goes to the sink in one write.
Result to_pcx(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

// The picture in the layout its planes and bits call for (1 bit, 2 bits, up
// to 16 colours in four planes, else 8 bits; options.colors another,
// through indexed_to_image) with its palette as the map;
// three planes of 8 bits (red, green, blue, and a fourth of alpha) through
// full_color_to_image. Both from options.memory and the caller's to give
// back. On a failure both slots are null and nothing is left held.
Result from_pcx(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the header tells: width, height, version, planes, bits (a pixel in
// a plane), bytes_per_line, and where the palette comes from: "trailer"
// (the 256 colours after the body), "header", or "default" (none given).
// Fails as the reader does on a header it refuses.
Result pcx_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
