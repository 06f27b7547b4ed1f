// JPEG in, through libjpeg-turbo: grey, colour and CMYK pictures, their
// colours counted and fitted as any full-colour picture's (colors/).
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// FF D8 FF: the start of the picture and the first marker (the first 16 bytes).
int is_jpeg(const uint8_t* start);

// On success the slots hold a new image and map; on failure both are null
// and nothing is kept.
Result from_jpeg(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);
