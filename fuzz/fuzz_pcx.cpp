// PCX bytes through from_pcx, then the picture file round trip and every writer.
#include "fuzz/reader_target.h"
#include "pcx/pcx.h"

namespace {

// No count goes with this list, so the null entry has to stay last.
const char* const messages[] = {
    "could not open input file %s.\n", "could not read PCX file %s.\n", "unknown PCX format in file %s.\n",
    "PCX file %s has %u planes of %u bits, which a picture file cannot hold.\n",
    "PCX file %s has a window that ends before it starts.\n", "PCX file %s is more than %u pixels wide or high.\n",
    "PCX file %s has fewer bytes per line than its width needs.\n", "PCX file %s ends inside its image data.\n",
    "PCX file %s has a run past the end of its image.\n", "PCX file %s ends before its 256-colour palette.\n",
    "out of memory.\n",
    "%s: a picture of %u x %u pixels is over the limit of %llu pixels.\n"
    "Use --max-pixels=N to allow a larger one.\n",
    nullptr,
};

fuzz::ReaderTarget target{from_pcx, "in.pcx", messages};

}  // namespace

// Runs once, ahead of the inputs; the target set up here is the same object that each later run is
// given, hence its static lifetime.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::reader_setup(&target);
  return 0;
}

// The result goes to libFuzzer unchanged: 0 lets an input into the corpus, -1 keeps it out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::run_reader(target, data, size); }
