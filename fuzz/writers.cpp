// Today's writers on an accepted image, with their read-back through our own
// readers and one platform fault.
#include "fuzz/writers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "gif/gif.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"

namespace fuzz {
namespace {

using Writer = Result (*)(const Image*, const ColorMap*, const char*);
using Reader = Result (*)(const char*, Image**, ColorMap**);

struct Output {
  const char* name;
  Writer write;
  Reader read_back;           // null: no reader of our own
  bool map_read_back;         // the map returns exactly (levels up to 63)
  const char* file;           // in the scratch directory
  const char* const* healthy;  // what a refusal with a sound disk may say
  const char* const* faulty;   // and with a platform fault
};

// The entries keep their %u and %s because they are matched against result.format, the text before
// its values are filled in. The closing nullptr marks the end, as no length is passed along. Each
// healthy list is contained in its faulty one, since a fault does not stop a writer from refusing
// a picture for its usual reasons.
const char* const png_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PNG.\n",
                                   nullptr};
const char* const png_faulty[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PNG.\n",
                                  "could not open output file %s.\n", "could not write PNG file %s.\n",
                                  "out of memory.\n", nullptr};
const char* const gif_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as GIF.\n",
                                   nullptr};
const char* const gif_faulty[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as GIF.\n",
                                  "could not open output file %s.\n", "could not write GIF file %s.\n",
                                  "not enough memory for GIF line buffer.\n",
                                  "not enough memory for GIF code table.\n", nullptr};
const char* const tif_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as TIFF.\n",
                                   nullptr};
const char* const tif_faulty[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as TIFF.\n",
                                  "could not open output file %s.\n", "could not write TIFF file %s.\n",
                                  "not enough memory for TIFF strip buffer.\n", nullptr};
const char* const pcx_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PCX.\n",
                                   nullptr};
const char* const pcx_faulty[] = {
    "unknown image format\n", "cannot write a picture of %u x %u pixels as PCX.\n", "could not write line %d.\n", "could not open output file %s.\n", "could not write PCX file header.\n",
    "not enough memory for PCX line buffer.\n", "could not write PCX 256 color palette.\n",
    "could not write PCX file %s.\n", nullptr};

// The order of the rows matters: name_files fills the file fields by position, and check_writers
// picks the row to fault by hash % count, so adding or moving a row changes which writer a given
// hash tests. The table is not const because those file names are set at run time.
Output outputs[] = {
    {"to_png", to_png, from_png, true, nullptr, png_healthy, png_faulty},
    {"to_gif", to_gif, from_gif, true, nullptr, gif_healthy, gif_faulty},
    {"to_tif", to_tif, nullptr, false, nullptr, tif_healthy, tif_faulty},
    // The PCX reader puts black and white for a 1-bit map of one colour.
    {"to_pcx", to_pcx, from_pcx, false, nullptr, pcx_healthy, pcx_faulty},
};

const char* picture_file = nullptr;

// The first call sets every path and later calls return at once, with picture_file serving as the
// mark that it has been done. Both public checks call this first, since either may be the first to
// run.
void name_files() {
  if (picture_file != nullptr) return;
  picture_file = scratch_file("round.st");
  outputs[0].file = scratch_file("out.png");
  outputs[1].file = scratch_file("out.gif");
  outputs[2].file = scratch_file("out.tif");
  outputs[3].file = scratch_file("out.pcx");
}

// Compares pixel values through image_get_index_row rather than raw storage, so images of
// different plane layouts can still be equal here. The sizes are checked first, which makes both
// row buffers the same length and every y valid in both images.
bool same_indices(const Image* a, const Image* b) {
  if (a->width != b->width || a->height != b->height) return false;
  std::vector<uint8_t> row_a(a->width), row_b(b->width);
  for (uint32_t y = 0; y < a->height; ++y) {
    image_get_index_row(a, static_cast<uint16_t>(y), row_a.data());
    image_get_index_row(b, static_cast<uint16_t>(y), row_b.data());
    if (row_a != row_b) return false;
  }
  return true;
}

// The palette a writer stores: 2^bits entries, those the map lacks black.
bool map_read_back(const ColorMap* map, unsigned bits, const ColorMap* read) {
  // With 2 bits and a map of 3 colours, 4 entries are expected: bytes 0 to 8 must equal the map's
  // and bytes 9 to 11 must be 0. Map entries beyond 2^bits are not looked at.
  const uint32_t entries = 1u << bits;
  if (read->first != 0 || read->count != entries) return false;
  for (uint32_t i = 0; i < 3 * entries; ++i) {
    const uint8_t expected = i < 3u * map->count ? map->entries[i] : 0;
    // This ends the whole comparison, not just this byte: what came before has already matched,
    // and everything after it is accepted unread.
    if (expected > 63) return true;  // not a map level: replication cannot keep it
    if (read->entries[i] != expected) return false;
  }
  return true;
}

// Works on the file that the latest write left at output.file, so it has to run before that path
// is removed or written again.
void check_read_back(const Output& output, const Image* image, const ColorMap* map) {
  if (output.read_back == nullptr) {
    Bytes file;
    // The size test comes before memcmp so that the four bytes compared exist; 8 bytes is the
    // length of a TIFF header, and "II" marks little-endian order.
    FUZZ_CHECK(read_file(output.file, &file) && file.size() >= 8 && std::memcmp(file.data(), "II*\0", 4) == 0,
               "%s wrote no TIFF header", output.name);
    return;
  }
  Image* read = nullptr;
  ColorMap* read_map = nullptr;
  const Result result = output.read_back(output.file, &read, &read_map);
  expect_released();
  FUZZ_CHECK(!failed(result), "the file of %s does not read back: %s", output.name, result.message.c_str());
  FUZZ_CHECK(image_index_bits(read) == image_index_bits(image), "the file of %s reads back as %u-bit indices, not %u",
             output.name, image_index_bits(read), image_index_bits(image));
  FUZZ_CHECK(same_indices(image, read), "the file of %s reads back with other indices", output.name);
  // A row whose map_read_back is false skips the palette comparison through the short circuit,
  // while its indices are still checked above.
  FUZZ_CHECK(!output.map_read_back || map_read_back(map, image_index_bits(image), read_map),
             "the file of %s reads back with another palette", output.name);
  image_destroy(read);
  colormap_destroy(read_map);
}

// One clean run; the file it wrote, if any.
bool write_clean(const Output& output, const Image* image, const ColorMap* map, int poison, Bytes* file) {
  // Clearing the path first means that a file found afterwards was made by this call, which the
  // check for leftovers after a failure relies on.
  remove_file(output.file);
  run_begin();
  dos_poison_heap(poison);
  const Result result = output.write(image, map, output.file);
  // The fill is switched off straight after the writer returns, so only the writer runs with it.
  dos_poison_heap(-1);
  expect_released();
  if (failed(result)) {
    FUZZ_CHECK(format_is_one_of(result.format, output.healthy), "%s failed with \"%s\"", output.name,
               result.format);
    FUZZ_CHECK(!file_present(output.file), "a failed %s left its file", output.name);
    return false;
  }
  FUZZ_CHECK(read_file(output.file, file), "the file of %s cannot be read", output.name);
  return true;
}

// Two outcomes pass: a failure with a listed message and no file, or a success whose file equals
// good byte for byte. An invalid fault makes this a no-op, which is how check_writers skips the
// writers it did not pick.
void check_faulty_write(const Output& output, const Image* image, const ColorMap* map, const Fault& fault,
                        const Bytes& good) {
  if (!fault.valid) return;
  remove_file(output.file);
  arm_fault(fault);
  const Result result = output.write(image, map, output.file);
  // Disarming comes before the checks, so that their own file access cannot meet the fault.
  disarm_faults();
  expect_released();
  if (failed(result)) {
    FUZZ_CHECK(format_is_one_of(result.format, output.faulty), "%s met a fault and failed with \"%s\"",
               output.name, result.format);
    FUZZ_CHECK(!file_present(output.file), "%s met a fault and left its file", output.name);
  } else {
    Bytes file;
    FUZZ_CHECK(read_file(output.file, &file) && file == good, "%s met a fault, said nothing and wrote another file",
               output.name);
  }
  run_begin();
}

}  // namespace

bool same_map(const ColorMap* a, const ColorMap* b) {
  // The counts are compared before memcmp, so its length of 3 bytes per colour holds for both
  // maps.
  return a->first == b->first && a->count == b->count && std::memcmp(a->entries, b->entries, 3u * a->count) == 0;
}

bool same_image(const Image* a, const Image* b) {
  // Planes and depth are compared separately because same_indices would accept the same pixels
  // stored in another layout.
  return a->planes == b->planes && a->depth == b->depth && same_indices(a, b);
}

void check_picture_round_trip(const Image* image, const ColorMap* map) {
  name_files();
  remove_file(picture_file);
  run_begin();
  const Result saved = to_picture(image, map, picture_file);
  expect_released();
  // Unlike the writers, to_picture has no list of permitted refusals: any failure here is an
  // error.
  FUZZ_CHECK(!failed(saved), "to_picture failed on an image a reader gave: %s", saved.message.c_str());
  Image* loaded = nullptr;
  ColorMap* loaded_map = nullptr;
  const Result read = from_picture(picture_file, &loaded, &loaded_map);
  expect_released();
  FUZZ_CHECK(!failed(read), "the picture file saved does not load: %s", read.message.c_str());
  FUZZ_CHECK(same_image(image, loaded), "the picture file holds another layout or other indices");
  FUZZ_CHECK(same_map(map, loaded_map), "the picture file holds another colour map");
  image_destroy(loaded);
  colormap_destroy(loaded_map);
  remove_file(picture_file);
}

void check_writers(const Image* image, const ColorMap* map, uint32_t hash) {
  name_files();
  const ColorMap map_before = *map;
  // The entry bytes are copied on their own, so a change to them shows in the last check even if
  // the struct copy above shares their storage.
  const Bytes entries_before(map->entries, map->entries + 3u * map->count);
  const Image image_before = *image;
  constexpr size_t count = sizeof outputs / sizeof outputs[0];
  // One hash makes both choices: 14 gives 14 % 4 = 2, the to_tif row, and passes 14 / 4 = 3 to
  // pick_fault.
  const size_t faulted = hash % count;
  for (size_t k = 0; k < count; ++k) {
    const Output& output = outputs[k];
    if (k == faulted) start_counting();
    Bytes first, second;
    const bool wrote = write_clean(output, image, map, 0x00, &first);
    // The fault is picked among the calls of that one clean run.
    const Fault fault = wrote && k == faulted ? pick_fault(hash / count) : Fault{false, DosService::read, 0, false, 0};
    // No format of today holds an empty picture; which writers refuse one is not the readers' concern.
    if (wrote && image->width != 0 && image->height != 0) check_read_back(output, image, map);
    // A writer that refuses must refuse both times; first and second then both stay empty and
    // compare equal.
    FUZZ_CHECK(write_clean(output, image, map, 0xFF, &second) == wrote && first == second,
               "%s wrote another file when fresh memory held other bytes", output.name);
    check_faulty_write(output, image, map, fault, first);
    remove_file(output.file);
  }
  FUZZ_CHECK(std::memcmp(&image_before, image, sizeof image_before) == 0 && same_map(&map_before, map) &&
                 Bytes(map->entries, map->entries + 3u * map->count) == entries_before,
             "a writer changed the caller's image or colour map");
}

}  // namespace fuzz
