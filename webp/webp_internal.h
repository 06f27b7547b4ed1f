// The reader's steps, for its tests: the file in memory, and its pixels
// before their colours are fitted to a layout.
#pragma once

#include "colors/colors.h"
#include "webp/webp.h"

struct WebpBytes {
  uint8_t* data = nullptr;  // from the options' heap
  size_t size = 0;
};
// Every byte of the source; on failure nothing is held.
Result read_whole(ByteSource* source, const CodecOptions& options, WebpBytes* file);
void free_whole(const Memory* memory, WebpBytes* file);

// The still picture, or the frame options.frame of an animated one, as
// 8-bit RGBA (not yet on the background); the report's frames filled. On
// failure nothing is held.
Result read_webp_pixels(const WebpBytes& file, const CodecOptions& options, FullColor* full, DecodeReport* report);
