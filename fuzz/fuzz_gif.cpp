// GIF bytes through from_gif, then the picture file round trip and every writer.
#include "fuzz/reader_target.h"
#include "gif/gif.h"

namespace {

// Formats with their placeholders still in, not finished texts. The two literals of the pixel
// limit have no comma between them, so they join into one message of two lines. The null pointer
// marks the end.
const char* const messages[] = {
    "could not open input file %s.\n", "could not read GIF file %s.\n",
    "could not read GIF file %s: a pixel has no colour in its table.\n",
    "could not read GIF file %s: it has no colour table.\n", "could not read GIF file %s: it holds no image.\n",
    "could not read GIF file %s: its image lies outside the screen.\n", "out of memory.\n",
    "%s: a picture of %u x %u pixels is over the limit of %llu pixels.\n"
    "Use --max-pixels=N to allow a larger one.\n",
    nullptr,
};

fuzz::ReaderTarget target{from_gif, "in.gif", messages};

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::reader_setup(&target);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::run_reader(target, data, size); }
