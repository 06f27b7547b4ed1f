// The drawing-like pictures of the benchmarks: filled rectangles of a few
// colours over a background, or bands of four colours; every eighth row noise.
#pragma once

#include <cstdint>
#include <vector>

// width * height colour indexes, row-major; limit 256 gives the 8-bit
// picture, limit 4 the 2-bit pixels of a version-2 picture (the same shapes).
std::vector<uint8_t> draw(uint32_t width, uint32_t height, uint32_t limit);

// Rows of 97-pixel bands of four colours in turn (indexes 0 to 3 under limit
// 4), every eighth row noise: runs too short for a long-run path, and in
// four planes bands that start anywhere in a byte.
std::vector<uint8_t> draw_bands(uint32_t width, uint32_t height, uint32_t limit);

// The GIF size test's picture: `count` rectangles of random places, sizes (up
// to a quarter of each side) and colours (of `colours`, over colour 0); rows
// 0, 8, 16, ... noise of those colours.
std::vector<uint8_t> draw_rectangles(uint32_t width, uint32_t height, uint32_t count, uint32_t colours);
