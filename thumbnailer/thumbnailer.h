// The thumbnailer's work over bytes in memory: a picture of any kind the
// library reads, scaled into an RGB PNG that fits a square.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

// The picture in data, fitted into box x box as thumbnail_size has it (its
// screen's shape, at most four times its size), as a PNG into png, a sink
// opened on options.memory; messages name options.name, and the pixel
// limit is options.max_pixels. Failures are the library's, or a box that
// is no thumbnail size (1 to THUMBNAIL_SIZE_MAX).
Result make_thumbnail(const uint8_t* data, size_t size, uint32_t box, const CodecOptions& options, MemorySink* png);
