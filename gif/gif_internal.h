// The GIF writer's own LZW encoder, exposed for its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

// Receives each finished sub-block: block[0] is its length (1..255), the
// data follows. Returning false stops the encoder.
using LzwSink = bool (*)(void* context, const uint8_t* block);

struct LzwEncoder;

// Starts the image data for pixels below 2^min_code_size (2..8), its code
// table from memory's heap; null when refused. Nothing reaches the sink
// until a sub-block is full.
LzwEncoder* lzw_begin(const Memory* memory, unsigned min_code_size, LzwSink sink, void* context);
// Encodes the next count pixels; false once the sink has refused a block.
bool lzw_add_row(LzwEncoder* encoder, const uint8_t* pixels, size_t count);
// Ends the data (end code, last sub-block) and gives the encoder back,
// which may be null. The zero-length block that closes the data is the caller's.
bool lzw_finish(LzwEncoder* encoder);
