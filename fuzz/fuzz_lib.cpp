// A target of the library over bytes for the input kind FUZZ_KIND names.
#include "fuzz/harness.h"
#include "fuzz/library_target.h"

namespace {

const fuzz::InputKind* kind = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kind = fuzz::find_input_kind(FUZZ_KIND);
  FUZZ_CHECK(kind != nullptr, "no input kind \"%s\"", FUZZ_KIND);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::run_library(*kind, data, size); }
