// BMP in: Windows 3 and later headers, 1, 2, 4 and 8 bits of palette
// indices (also RLE8 and RLE4), 16, 24 and 32 bits of colour (also bit
// fields), bottom-up and top-down. A palette picture keeps its indices; a
// colour picture goes through colors/.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// "BM" and the size of an information header this reader knows (the first 16 bytes).
int is_bmp(const uint8_t* start);

// On success the slots hold a new image and map; on failure both are null
// and nothing is kept.
Result from_bmp(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);

// What the headers tell: width, height, bits (a pixel), compression (0 none,
// 1 RLE8, 2 RLE4, 3 and 6 bit fields), top_down (0 or 1) and
// palette_entries. Fails as the reader does on headers it refuses.
Result bmp_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
