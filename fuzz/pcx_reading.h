// PCX files our writer made, read here on their own.
#pragma once

#include "fuzz/harness.h"
#include "image/image.h"

namespace fuzz {

// The file holds exactly the image (of a display layout, with pixels) and
// the map scaled to 8 bits; a difference is a finding.
void check_pcx(const Bytes& file, const Image* image, const ColorMap* map);

}  // namespace fuzz
