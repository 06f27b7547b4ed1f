// WebP in, through libwebp: still pictures, and animated ones through
// libwebpdemux (the first frame, or options.frame), with alpha put on the
// background; the colours then fitted as any full-colour picture's (colors/).
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "image/image.h"

// "RIFF", a size, "WEBP" (the first 16 bytes).
int is_webp(const uint8_t* start);

// On success the slots hold a new image and map; on failure both are null
// and nothing is kept.
Result from_webp(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot);
