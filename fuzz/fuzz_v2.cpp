// Version-2 picture bytes through the 2.x to 3.0 conversion, with both colour
// options: from_v2, save_picture, the saved file read back and compared, a
// save with one platform fault that must leave no file behind, and a second
// run with other poison in fresh heap memory that must save the same bytes.
#include <cstring>

#include "fuzz/harness.h"
#include "picture/picture.h"
#include "v2import/v2import.h"

namespace {

const char* input_name = nullptr;  // in.pic in the scratch directory
const char* output_name = nullptr;  // out.st in the scratch directory

const char* const v2_messages[] = {
    "could not open input file %s.\n", "could not read input file %s.\n",
    "unknown compression scheme in file %s.\n", "out of memory.\n", "unknown format: %s.\n", nullptr,
};

struct Reading {
  int option;
  Image* image;
  ColorMap* map;
};

void read_v2(void* context) {
  auto* reading = static_cast<Reading*>(context);
  from_v2(input_name, &reading->image, &reading->map, reading->option);
}

int save(const Reading& reading) {
  return save_picture(output_name, 0, CHUNK_PM | CHUNK_CM, reading.image, reading.map, nullptr, nullptr, 0);
}

// A header field; bytes past a short file's end read as 0.
uint16_t header_field(const uint8_t* data, size_t size, size_t at) {
  const uint8_t low = at < size ? data[at] : 0, high = at + 1 < size ? data[at + 1] : 0;
  return static_cast<uint16_t>(low | high << 8);
}

void check_image(const Reading& reading, const uint8_t* data, size_t size) {
  const Image* image = reading.image;
  FUZZ_CHECK(image != nullptr && reading.map != nullptr, "from_v2 returned without filling both slots");
  const uint16_t width = header_field(data, size, 9), height = header_field(data, size, 11);
  FUZZ_CHECK(image->width == width && image->height == height, "image of %ux%u from a header of %ux%u",
             image->width, image->height, width, height);
  const bool full = reading.option == 0;
  FUZZ_CHECK(image->planes == (full ? 1 : 4) && image->depth == (full ? 8 : 1), "layout %u x %u for option %d",
             image->planes, image->depth, reading.option);
  FUZZ_CHECK(reading.map == (full ? v2_colormap_256() : v2_colormap_16()), "not the built-in colour map");
  const DisplayFormat* format = find_display_format(image->planes, image->depth);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t value = format->get_pixel(image, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
      FUZZ_CHECK(value < 16, "pixel %u,%u holds %u, not a colour index", x, y, value);
    }
  }
}

// The saved file holds the same image and map.
void check_read_back(const Reading& reading) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const ChunkSet loaded = load_picture(output_name, CHUNK_PM | CHUNK_CM, CHUNK_PM | CHUNK_CM, &image, &map);
  FUZZ_CHECK(loaded == (CHUNK_PM | CHUNK_CM), "the saved picture file loads as set %#x", loaded);
  const Image* saved = reading.image;
  FUZZ_CHECK(image->width == saved->width && image->height == saved->height && image->stride == saved->stride &&
                 image->planes == saved->planes && image->depth == saved->depth && image->scheme == 0,
             "the image read back differs in its descriptor");
  const uint32_t bytes = image_bytes(saved);
  FUZZ_CHECK(image_bytes(image) == bytes && std::memcmp(image->pixels, saved->pixels, bytes) == 0,
             "the pixels read back differ");
  FUZZ_CHECK(map->first == reading.map->first && map->count == reading.map->count &&
                 std::memcmp(map->entries, reading.map->entries, 3u * map->count) == 0,
             "the colour map read back differs");
  image_destroy(image);
  heap_free(map);
}

// One save with a platform fault: it fails and removes its file, or, when
// the fault did not bite, writes the very same file.
void check_faulty_save(const Reading& reading, uint32_t hash, const fuzz::Bytes& good) {
  const fuzz::Fault fault = fuzz::pick_fault(hash);
  if (!fault.valid) return;
  fuzz::remove_file(output_name);
  fuzz::arm_fault(fault);
  const int saved = save(reading);
  fuzz::disarm_faults();
  fuzz::Bytes written;
  if (saved == 0) {
    FUZZ_CHECK(!fuzz::file_present(output_name), "a failed save left its file behind");
  } else {
    FUZZ_CHECK(fuzz::read_file(output_name, &written) && written == good,
               "a save that met a fault reported success with a different file");
  }
}

struct Outcome {
  bool exited;
  const char* format;
  fuzz::Bytes saved;
};

Outcome convert(const uint8_t* data, size_t size, int option, uint8_t poison, bool thorough) {
  fuzz::remove_file(output_name);
  fuzz::arena_begin(poison);
  Reading reading{option, nullptr, nullptr};
  const fuzz::StepEnd end = fuzz::run_step(read_v2, &reading);
  Outcome outcome{end.exited, end.format, {}};
  if (end.exited) {
    FUZZ_CHECK(end.status == 1, "from_v2 ended with status %d", end.status);
    FUZZ_CHECK(fuzz::format_is_one_of(end.format, v2_messages), "from_v2 ended with \"%s\"",
               end.format != nullptr ? end.format : "(no message)");
    FUZZ_CHECK(!fuzz::file_present(output_name), "an output file exists after a failed read");
    fuzz::arena_end_of_process(output_name);
    return outcome;
  }
  if (thorough) check_image(reading, data, size);
  fuzz::start_counting();
  FUZZ_CHECK(save(reading) == 1, "save_picture failed on a readable image");
  FUZZ_CHECK(fuzz::read_file(output_name, &outcome.saved), "the saved file cannot be read");
  if (thorough) {
    check_faulty_save(reading, fuzz::hash_bytes(data, size) + static_cast<uint32_t>(option), outcome.saved);
    fuzz::write_file(output_name, outcome.saved.data(), outcome.saved.size());
    check_read_back(reading);
  }
  image_destroy(reading.image);
  fuzz::arena_expect_released();
  return outcome;
}

uint64_t declared_pixels(const uint8_t* data, size_t size) {
  return uint64_t{header_field(data, size, 9)} * header_field(data, size, 11);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setup();
  input_name = fuzz::scratch_file("in.pic");
  output_name = fuzz::scratch_file("out.st");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (declared_pixels(data, size) > fuzz::MAX_PIXELS) return -1;
  fuzz::write_file(input_name, data, size);
  for (int option = 0; option <= 1; ++option) {
    const Outcome first = convert(data, size, option, 0x00, true);
    const Outcome second = convert(data, size, option, 0xA5, false);
    FUZZ_CHECK(first.exited == second.exited && first.format == second.format,
               "the outcome depends on the contents of fresh heap memory");
    FUZZ_CHECK(first.saved == second.saved, "uninitialised heap memory reaches the saved file (option %d)", option);
  }
  return 0;
}
