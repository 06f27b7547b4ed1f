// JPEG bytes through from_jpeg, with options the last byte picks (fuzz/codec_target.h).
#include "jpeg/jpeg.h"
#include "fuzz/codec_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_codec_reader(from_jpeg, data, size);
}
