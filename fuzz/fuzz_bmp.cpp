// BMP bytes through from_bmp, with options the last byte picks (fuzz/codec_target.h).
#include "bmp/bmp.h"
#include "fuzz/codec_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_codec_reader(from_bmp, data, size);
}
