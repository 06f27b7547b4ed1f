// bench_tif: a picture file to TIFF, as the wired-up program will run it
// (load, write, nothing else), so that the whole process can be timed.
#include <cstdio>

#include "picture/picture.h"
#include "tiff/tiff.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_tif IN.picture OUT.tif\n", stderr);
    return 2;
  }
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const ChunkSet wanted = CHUNK_PM | CHUNK_CM;
  if (load_picture(argv[1], wanted, wanted, static_cast<void*>(&image), static_cast<void*>(&map)) != wanted) {
    std::fputs("could not load the picture\n", stderr);
    return 1;
  }
  const Result result = to_tif(image, map, argv[2]);
  if (failed(result)) std::fputs(result.message.c_str(), stderr);
  return failed(result) ? 1 : 0;
}
