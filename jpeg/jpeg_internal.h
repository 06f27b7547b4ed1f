// The reader's first half, for its tests: the decoded pixels before their
// colours are fitted to a layout.
#pragma once

#include "colors/colors.h"
#include "jpeg/jpeg.h"

// The picture as 8-bit RGBA; on failure nothing is held.
Result read_jpeg_pixels(ByteSource* source, const CodecOptions& options, FullColor* full);
