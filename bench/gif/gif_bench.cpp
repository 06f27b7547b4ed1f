// gif_bench: one conversion a run, whole process, as vmconvrt will run it.
//   gif_bench write IN.picture OUT.gif   picture file to GIF
//   gif_bench read IN.gif                GIF to a picture in memory
#include <cstdio>
#include <cstring>

#include "gif/gif.h"
#include "picture/picture.h"

int main(int argc, char** argv) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result;
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    const ChunkSet chunks = CHUNK_PM | CHUNK_CM;
    if (load_picture(argv[2], chunks, chunks, static_cast<void*>(&image), static_cast<void*>(&map)) != chunks) {
      std::fprintf(stderr, "gif_bench: cannot load %s\n", argv[2]);
      return 1;
    }
    result = to_gif(image, map, argv[3]);
  } else if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    result = from_gif(argv[2], &image, &map);
  } else {
    std::fputs("usage: gif_bench write IN.picture OUT.gif | gif_bench read IN.gif\n", stderr);
    return 2;
  }
  if (failed(result)) {
    std::fputs(result.message.c_str(), stderr);
    return 1;
  }
  return 0;
}
