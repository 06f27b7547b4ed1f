// bench_capi: the C interface's time to decode a file into its palette and
// indices, as a C caller does it: vmc_decode, vmc_indices, vmc_palette.
//   bench_capi FILE RUNS   after one warm-up run, the seconds of each run, a line each
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "capi/vmconvrt.h"

namespace {

bool read_file(const char* path, std::vector<unsigned char>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool decode_once(const std::vector<unsigned char>& data) {
  vmc_picture* picture = nullptr;
  char message[256];
  if (vmc_decode(data.data(), data.size(), nullptr, &picture, message, sizeof message) != VMC_OK) {
    std::fputs(message, stderr);
    return false;
  }
  // Not cleared first, as a caller's malloc is not.
  auto indices = std::make_unique_for_overwrite<unsigned char[]>(size_t{vmc_width(picture)} * vmc_height(picture));
  unsigned char rgb[768];
  const bool ok = vmc_indices(picture, indices.get()) == VMC_OK && vmc_palette(picture, rgb) > 0;
  vmc_picture_free(picture);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned char> data;
  if (argc != 3 || !read_file(argv[1], &data)) {
    std::fputs("usage: bench_capi FILE RUNS\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  if (!decode_once(data)) return 1;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!decode_once(data)) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
  }
  return 0;
}
