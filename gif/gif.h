// GIF export and import: one image behind one colour table, through giflib
// over byte sources and sinks.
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

// Reads the first image of a GIF onto its screen. The layout follows the
// size of the image's colour table (2: 1 bit, 4: 2 bits, up to 16: four
// planes, else 8 bits) and the map holds that table's entries. On success
// the slots hold a new image and map from options.memory; on failure both
// are null and nothing is kept.
Result from_gif(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the screen descriptor tells: width, height, version ("87a" or
// "89a"), global_table (its entries, 0 for none) and background.
Result gif_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
