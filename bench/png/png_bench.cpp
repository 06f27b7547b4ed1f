// png_bench: a picture file to PNG in one process, as the program will run
// it (load, then write), for timing against other converters.
#include <cstdio>

#include "picture/picture.h"
#include "png/png.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: png_bench PICTURE OUT.png\n", stderr);
    return 2;
  }
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const ChunkSet wanted = CHUNK_PM | CHUNK_CM;
  if (load_picture(argv[1], wanted, wanted, static_cast<void*>(&image), static_cast<void*>(&map)) != wanted) {
    std::fprintf(stderr, "png_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  const Result result = to_png(image, map, argv[2]);
  if (failed(result)) {
    std::fputs(result.message.c_str(), stderr);
    return 1;
  }
  return 0;
}
