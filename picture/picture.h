// Picture files: the chunked container of images and colour maps, read and
// written whole.
#pragma once

#include <cstdint>

#include "fileio/fileio.h"
#include "image/image.h"

// A chunk set: bit i stands for tag i of chunk_tags; bits 20 to 31 name no tag.
using ChunkSet = uint32_t;
inline constexpr int CHUNK_TAG_COUNT = 20;
inline constexpr ChunkSet CHUNK_PM = 1u << 0;  // the image
inline constexpr ChunkSet CHUNK_CM = 1u << 3;  // the colour map
inline constexpr ChunkSet CHUNK_TS = 1u << 7;
inline constexpr ChunkSet CHUNK_PS = 1u << 8;
inline constexpr ChunkSet CHUNK_FN = 1u << 9;

// The conversions: a picture file's image and colour map, and an image with
// its map as a picture file. A failed read leaves both slots null and holds
// nothing; a failed write leaves no file.
Result from_picture(const char* path, Image** image_slot, ColorMap** map_slot);
Result to_picture(const Image* image, const ColorMap* map, const char* path);

// Writes the chunks of the set, in bit order, from the sources; ask chooses
// the create that asks before replacing a file. Fails with "could not save
// output file %s.\n" and removes the file on any failure.
Result save_picture(const char* path, int ask, ChunkSet chunks, const Image* pm,
                    const ColorMap* map, const Image* ts, const Image* ps, int fn_value);

struct PictureRowsState;

// Where load_picture puts what it reads. Only the image and the colour map
// have readers; a wanted chunk of another tag that the file holds fails the load.
struct PictureSlots {
  Image** image = nullptr;   // "PM": an image already here is reused or replaced
  ColorMap** map = nullptr;  // "CM"
  // When set, an image of one plane is checked as a read would check it but
  // left in the file, for picture_rows to decode (*image stays null).
  PictureRowsState* rows = nullptr;
};
// Reads the chunks of wanted & to_load that the file lists and that have a
// slot, in bit order; *loaded is the set read. Chunks the file does not list
// are left out without failing. A failure keeps what was read before it in
// *loaded and in the slots ("could not load input file %s.\n").
Result load_picture(const char* path, ChunkSet wanted, ChunkSet to_load, const PictureSlots& slots,
                    ChunkSet* loaded);

// A picture file's image row by row, so that a writer need not hold it.
// Opening reads and checks all that from_picture does, with its messages and
// its results; then a file that does not change meanwhile gives every row.
// The rows of a one-plane image are decoded a band at a time as they are
// asked for; a four-plane image, whose planes follow one another in the
// file, is read whole.
struct PictureRows {
  PictureRowsState* state = nullptr;
  Result failure;  // why a row could not be given ("could not load input file %s.\n")
};
// Fills *map_slot as from_picture does; on failure both are empty.
Result picture_rows_open(const char* path, PictureRows* rows, ColorMap** map_slot);
ImageRows picture_rows(PictureRows* rows);
void picture_rows_close(PictureRows* rows);
