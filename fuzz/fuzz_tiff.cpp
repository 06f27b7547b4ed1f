// TIFF bytes through from_tif, with options the last byte picks (fuzz/codec_target.h).
#include "fuzz/codec_target.h"
#include "tiff/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_codec_reader(from_tif, data, size);
}
