// Version-2 picture bytes through the 2.x to 3.0 conversion, with both colour
// options: from_v2, to_picture, the saved file read back and compared, and a
// save with one platform fault that must fail without a file or write the
// same one; and every writer of today's formats on the image read.
#include <cstring>

#include "fuzz/harness.h"
#include "fuzz/writers.h"
#include "picture/picture.h"
#include "v2import/v2import.h"

namespace {

// Both names are set once in LLVMFuzzerInitialize and stay the same from then on, so each run
// overwrites or removes the files of the run before.
const char* input_name = nullptr;  // in.pic in the scratch directory
const char* output_name = nullptr;  // out.st in the scratch directory

// Ends in nullptr because the list carries no count. convert matches the failure's format against
// it, not the finished message with the file name filled in.
const char* const v2_messages[] = {
    "could not open input file %s.\n", "could not read input file %s.\n",
    "unknown compression scheme in file %s.\n", "out of memory.\n", "unknown format: %s.\n", nullptr,
};

// Option 0 goes with one plane of 8 bits and the 256-colour map, option 1 with four planes of 1
// bit and the 16-colour map. convert owns the image and destroys it; the map is the built-in one
// and is not freed.
struct Reading {
  int option;
  Image* image;
  ColorMap* map;
};

Result save(const Reading& reading) { return to_picture(reading.image, reading.map, output_name); }

// A header field; bytes past a short file's end read as 0.
uint16_t header_field(const uint8_t* data, size_t size, size_t at) {
  // The bytes are little-endian: 0x40 then 0x01 gives 0x0140, or 320. A file that ends between the
  // two keeps its low byte and gets a high byte of 0.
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
      // This bites in the 8-bit layout, where a pixel could hold up to 255. A width or height of 0
      // skips the loops.
      FUZZ_CHECK(value < 16, "pixel %u,%u holds %u, not a colour index", x, y, value);
    }
  }
}

// The saved file holds the same image and map.
void check_read_back(const Reading& reading) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Result loaded = from_picture(output_name, &image, &map);
  FUZZ_CHECK(!failed(loaded), "the saved picture file does not load: %s", loaded.message.c_str());
  const Image* saved = reading.image;
  // The scheme is compared with 0, not with the saved image's own scheme.
  FUZZ_CHECK(image->width == saved->width && image->height == saved->height && image->stride == saved->stride &&
                 image->planes == saved->planes && image->depth == saved->depth && image->scheme == 0,
             "the image read back differs in its descriptor");
  const uint32_t bytes = image_bytes(saved);
  // The sizes are compared first, so memcmp stays inside both buffers.
  FUZZ_CHECK(image_bytes(image) == bytes && std::memcmp(image->pixels, saved->pixels, bytes) == 0,
             "the pixels read back differ");
  FUZZ_CHECK(map->first == reading.map->first && map->count == reading.map->count &&
                 std::memcmp(map->entries, reading.map->entries, 3u * map->count) == 0,
             "the colour map read back differs");
  // Unlike the map in reading, the one from_picture hands out belongs to the caller, so both are
  // destroyed here.
  image_destroy(image);
  colormap_destroy(map);
}

// One save with a platform fault: it fails and removes its file, or, when
// the fault did not bite, writes the very same file.
void check_faulty_save(const Reading& reading, uint32_t hash, const fuzz::Bytes& good) {
  const fuzz::Fault fault = fuzz::pick_fault(hash);
  if (!fault.valid) return;
  // The clean save left its file here; without this removal, a save that failed before creating
  // anything would seem to have left one behind.
  fuzz::remove_file(output_name);
  fuzz::arm_fault(fault);
  const Result saved = save(reading);
  // Disarmed before the checks, so that the fault can only meet the save and not the harness's own
  // file access.
  fuzz::disarm_faults();
  fuzz::Bytes written;
  if (failed(saved)) {
    FUZZ_CHECK(!fuzz::file_present(output_name), "a failed save left its file behind");
  } else {
    FUZZ_CHECK(fuzz::read_file(output_name, &written) && written == good,
               "a save that met a fault reported success with a different file");
  }
}

void convert(const uint8_t* data, size_t size, int option) {
  fuzz::remove_file(output_name);
  fuzz::run_begin();
  Reading reading{option, nullptr, nullptr};
  const Result read = from_v2(input_name, &reading.image, &reading.map, option);
  fuzz::expect_released();
  if (failed(read)) {
    FUZZ_CHECK(fuzz::format_is_one_of(read.format, v2_messages), "from_v2 failed with \"%s\"", read.format);
    FUZZ_CHECK(reading.image == nullptr && reading.map == nullptr, "a failed read left a slot filled");
    FUZZ_CHECK(!fuzz::file_present(output_name), "an output file exists after a failed read");
    return;
  }
  check_image(reading, data, size);
  fuzz::check_writers(reading.image, reading.map, fuzz::hash_bytes(data, size) + static_cast<uint32_t>(option));
  fuzz::start_counting();
  const Result saved = save(reading);
  FUZZ_CHECK(!failed(saved), "to_picture failed on a readable image: %s", saved.message.c_str());
  fuzz::Bytes good;
  FUZZ_CHECK(fuzz::read_file(output_name, &good), "the saved file cannot be read");
  // Adding the option gives the two conversions of one input different hashes to pick a fault
  // from.
  check_faulty_save(reading, fuzz::hash_bytes(data, size) + static_cast<uint32_t>(option), good);
  // The faulty save may have removed the file, so the clean bytes are put back for check_read_back
  // to load.
  fuzz::write_file(output_name, good.data(), good.size());
  check_read_back(reading);
  image_destroy(reading.image);
  fuzz::expect_released();
}

uint64_t declared_pixels(const uint8_t* data, size_t size) {
  // The first factor is widened because two uint16_t values multiply as int, and 65535 x 65535 =
  // 4,294,836,225 overflows a 32-bit one.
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
  // Returning -1 tells libFuzzer to keep the input out of the corpus. An input of 9 bytes or fewer
  // declares 0 pixels and so still reaches from_v2.
  if (declared_pixels(data, size) > fuzz::MAX_PIXELS) return -1;
  fuzz::write_file(input_name, data, size);
  // Both options read the one in.pic written above, so convert must leave that file as it is.
  for (int option = 0; option <= 1; ++option) convert(data, size, option);
  return 0;
}
