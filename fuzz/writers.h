// What every reader's target does with an image it accepted: each writer of
// today's formats runs on it, and the picture file round trip.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace fuzz {

// Same size, layout, indices of every row and colour map.
bool same_image(const Image* a, const Image* b);
bool same_map(const ColorMap* a, const ColorMap* b);

// to_picture, then from_picture: the same layout, indices and map come back.
void check_picture_round_trip(const Image* image, const ColorMap* map);

// to_png, to_gif, to_tif and to_pcx in turn, each twice with fresh heap memory
// filled with different bytes (the files must be equal). A failure carries
// one of the writer's messages and leaves no file; a PNG, GIF or PCX file
// written reads back with its reader to the same indices. One writer, picked
// from hash, runs again with one platform fault and fails cleanly or writes
// the same file. The caller's image and map are left as they were.
void check_writers(const Image* image, const ColorMap* map, uint32_t hash);

}  // namespace fuzz
