// GIF export and import through giflib over byte sources and sinks: one
// image behind one colour table out, any frame of an animation in.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// True when the first bytes are "GIF87a" or "GIF89a".
int is_gif(const uint8_t start[16]);

// Writes the rows as a GIF of one frame whose global table has the 2, 4, 16
// or 256 entries its layout holds; entries the map lacks are black. The
// rows are asked for once each, in order; messages name options.name.
Result to_gif(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

// Reads frame options.frame (0 the first) of a GIF onto its screen, drawn
// over the frames before it as their disposals say, and counts the frames
// (the report). While every frame so far has the first one's table and
// transparent index the picture keeps its indices: the layout follows the
// size of that table (2: 1 bit, 4: 2 bits, up to 16: four planes, else 8
// bits; options.colors another, through indexed_to_image), the map holds
// its entries, and the transparent index's entry is options.background.
// Otherwise the screen's colours go through full_color_to_image. Before the
// first frame the screen is its background, or transparent when that frame
// has a transparent index. On success the slots hold a new image and map
// from options.memory; on failure both are null and nothing is kept.
Result from_gif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the screen descriptor tells: width, height, version ("87a" or
// "89a"), global_table (its entries, 0 for none) and background.
Result gif_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
