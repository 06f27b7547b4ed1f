// PNG bytes through from_png, then the picture file round trip and every
// writer. Half the inputs get their chunks' CRCs put right first, so that
// mutations reach the decoder rather than stop at the CRC check.
#include <zlib.h>

#include <vector>

#include "fuzz/harness.h"
#include "fuzz/reader_target.h"
#include "png/png.h"

namespace {

const char* const messages[] = {
    "could not open input file %s.\n", "could not read PNG file %s.\n", "out of memory.\n",
    "%s is larger than %u x %u pixels, the largest picture a picture file holds.\n",
    "%s has %u colours; at most 256 fit in a picture file.\n"
    "Reduce the colours first, for example with pngquant or convert -colors 256.\n",
    "%s has more than 256 colours; at most 256 fit in a picture file.\n"
    "Reduce the colours first, for example with pngquant or convert -colors 256.\n",
    "%s: a picture of %u x %u pixels is over the limit of %llu pixels.\n"
    "Use --max-pixels=N to allow a larger one.\n",
    nullptr,
};

fuzz::ReaderTarget target{from_png, "in.png", messages};

uint32_t get_be32(const uint8_t* at) { return uint32_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3]; }

void fix_crcs(fuzz::Bytes* png) {
  for (size_t at = 8; at + 12 <= png->size();) {
    const uint64_t length = get_be32(png->data() + at);
    if (length > png->size() - at - 12) return;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png->data() + at + 4, static_cast<uInt>(length + 4)));
    uint8_t* field = png->data() + at + 8 + length;
    for (int k = 0; k < 4; ++k) field[k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::reader_setup(&target);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || (data[size - 1] & 1) == 0) return fuzz::run_reader(target, data, size);
  fuzz::Bytes fixed(data, data + size);
  fix_crcs(&fixed);
  return fuzz::run_reader(target, fixed.data(), fixed.size());
}
