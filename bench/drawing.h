// The drawing-like picture of the benchmarks: filled rectangles of a few
// colours over a background, every eighth row noise.
#pragma once

#include <cstdint>
#include <vector>

// width * height colour indexes, row-major; limit 256 gives the 8-bit
// picture, limit 4 the 2-bit pixels of a version-2 picture (the same shapes).
std::vector<uint8_t> draw(uint32_t width, uint32_t height, uint32_t limit);
