/*
 * Runs the two built programs as child processes and makes the fixtures and expected texts the
 * tests compare with. A program's path goes in front of the caller's arguments, and run_program
 * turns that vector into an Outcome. Fixtures are encoded in memory and written to the path as
 * given.
 */
#include "tests/e2e/e2e.h"

#include <gtest/gtest.h>

#include <cstdio>

std::vector<std::string> vmconvrt_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VMCONVRT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Outcome vmconvrt(const std::vector<std::string>& args, const std::string& input) {
  return run_program(vmconvrt_argv(args), input);
}

void vmgen(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VMGEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome = run_program(argv);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
}

void write_v2(const std::string& path, uint16_t width, uint16_t height, uint8_t packing,
              uint8_t color) {
  write_bytes(path, encode_v2(v2_drawing(width, height, packing, color)));
}

void write_small_picture(const std::string& path) {
  PictureImage image;
  image.width = 5;
  image.height = 3;
  image.stride = 5;
  image.pixel_memory = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 7, 7, 7, 7, 7};
  PictureMap map;
  // The pixels above reach 7, so eight entries cover them; six values occur (0 to 4, and 7).
  for (int i = 0; i < 8; ++i) map.entries.insert(map.entries.end(), {uint8_t(i * 9), 0, 63});
  write_bytes(path, encode_picture(image, map));
}

Bytes stored_descriptor(const Bytes& picture) {
  if (picture.size() < 4) return {};
  size_t count = picture[2] | picture[3] << 8;
  // Entries of six bytes start at byte 4: two tag letters, then a little-endian offset. The size
  // test stops a count larger than the table from reading past the end.
  for (size_t k = 0; k < count && 4 + 6 * k + 6 <= picture.size(); ++k) {
    const uint8_t* entry = &picture[4 + 6 * k];
    if (entry[0] != 'P' || entry[1] != 'M') continue;
    size_t offset = entry[2] | entry[3] << 8 | entry[4] << 16 | size_t{entry[5]} << 24;
    if (offset + 18 > picture.size()) return {};
    return Bytes(picture.begin() + offset, picture.begin() + offset + 18);
  }
  return {};
}

std::string v2_run_out(const std::string& input, const std::string& output, uint16_t height) {
  std::string text = input + " is a Vellumark 2.x file.\nconverting to " + output +
                     " in Vellumark 3.0 format.\n";
  char line[32];
  for (uint32_t y = 0; y < height; ++y) {
    // Integer division rounds down: with height 9 the first row gives 100 / 9 = 11, the last 100.
    std::snprintf(line, sizeof line, "converting: %u%%\r", (y + 1) * 100 / height);
    text += line;
  }
  return text;
}
