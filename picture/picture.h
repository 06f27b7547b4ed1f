// Picture files: the chunked container of images and colour maps, read from
// bytes and written to bytes.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// 1 when the bytes open a picture file ("P2"); start holds at least 16 bytes.
int is_picture(const uint8_t start[16]);

// A picture file's image and colour map. A failed read leaves both slots
// null and holds nothing; its message is "could not load input file %s.\n"
// (or the pixel limit's), the file named by options.name.
Result from_picture(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);
// An image with its map as a picture file, the rows taken in order. The
// failure message is "could not save output file %s.\n".
Result to_picture(const ImageRows& rows, const ColorMap* map, ByteSink* sink, const CodecOptions& options);

// What the directory and the image's descriptor tell: width, height,
// planes, depth, stride, x_offset, scheme, raw_bytes and (packed)
// packed_bytes, then entries and the chunks as tags at offsets. No pixel is
// read and the pixel limit is not asked.
Result picture_facts(ByteSource* source, const CodecOptions& options, Facts* facts);
// The stored image's shape and the colour map from_picture gives, without
// the pixel data: the directory, the image descriptor and the colour-map
// chunk, with the reader's checks. shape's pixels stay null.
Result picture_header(ByteSource* source, const CodecOptions& options, Image* shape, ColorMap** map_slot);

// A picture file's image row by row, so that a writer need not hold it.
// Opening reads and checks all that from_picture does, with its notices and
// its results; then a source that does not change meanwhile gives every row.
// The rows are decoded a band at a time as they are asked for, in order,
// the planes of a four-plane image (which follow one another in the file)
// each from its own place. The source, and what the options name and point
// to, must outlive the rows.
struct PictureRowsState;
struct PictureRows {
  PictureRowsState* state = nullptr;
  Result failure;  // why a row could not be given ("could not load input file %s.\n")
};
// Fills *map_slot as from_picture does; on failure both are empty.
Result picture_rows_open(ByteSource* source, const CodecOptions& options, PictureRows* rows, ColorMap** map_slot);
ImageRows picture_rows(PictureRows* rows);
void picture_rows_close(PictureRows* rows);
