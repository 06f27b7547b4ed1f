// Picture-file bytes as the program reads and converts them: read_file with
// the checked file routines (it must read what the reader reads over the
// bytes in memory), the picture to PCX, PNG, GIF and TIFF a band of rows at
// a time through publish_output into a stream, and to a picture file again
// whole through the checked file routines, as the driver converts it (each
// file must be the one the writer makes of the whole image in memory; the
// PCX one is also read here on its own). A failure says one of the routines' messages
// and leaves no file. The read and one conversion run again with one fault
// of the DOS layer: they fail cleanly, or give what the clean run gave.
#include <algorithm>
#include <cstring>

#include "fileio/fileio.h"
#include "fuzz/harness.h"
#include "fuzz/pcx_reading.h"
#include "fuzz/scratch.h"
#include "gif/gif.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "png/png.h"
#include "tiff/tiff.h"

namespace {

using fuzz::Bytes;

// Each input runs a dozen conversions: larger pictures only slow the run.
// Four rows of 65,535 pixels still pass.
constexpr uint64_t MAX_PIXELS = 1u << 18;

// The driver's: the picture file's kind of input and the outputs' files.
constexpr char LOAD_FAILURE[] = "could not load input file %s.\n";
constexpr char OPEN_OUTPUT_FAILURE[] = "could not open output file %s.\n";
constexpr char SAVE_FAILURE[] = "could not save output file %s.\n";
constexpr char LIMIT_FAILURE[] =
    "%s: a picture of %u x %u pixels is over the limit of %llu pixels.\nUse --max-pixels=N to allow a larger one.\n";

const char* const read_messages[] = {LOAD_FAILURE, LIMIT_FAILURE, nullptr};

using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);

// An output kind as the driver has it, and what its writer may say.
struct Output {
  const char* name;
  Writer write;
  const char* file_name;  // in the scratch directory
  bool takes_rows;        // a picture file's rows go to it a band at a time
  FileAccess access;
  const char* mode;
  const char* open_failure;
  const char* write_failure;
  const char* const* healthy;  // what a refusal may say
  const char* const* faulty;   // and with a fault of the DOS layer under it
  const char* file = nullptr;  // the path
};

const char* const pcx_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PCX.\n",
                                   nullptr};
const char* const pcx_faulty[] = {
    "unknown image format\n", "cannot write a picture of %u x %u pixels as PCX.\n", LOAD_FAILURE, OPEN_OUTPUT_FAILURE,
    "could not write PCX file %s.\n", "could not write PCX file header.\n", "not enough memory for PCX line buffer.\n",
    "could not write line %d.\n", "could not write PCX 256 color palette.\n", nullptr};
const char* const png_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PNG.\n",
                                   nullptr};
const char* const png_faulty[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as PNG.\n",
                                  LOAD_FAILURE,           OPEN_OUTPUT_FAILURE,
                                  "could not write PNG file %s.\n", nullptr};
const char* const gif_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as GIF.\n",
                                   nullptr};
const char* const gif_faulty[] = {
    "unknown image format\n", "cannot write a picture of %u x %u pixels as GIF.\n", LOAD_FAILURE, OPEN_OUTPUT_FAILURE,
    "could not write GIF file %s.\n", "not enough memory for GIF line buffer.\n",
    "not enough memory for GIF code table.\n", nullptr};
const char* const tif_healthy[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as TIFF.\n",
                                   nullptr};
const char* const tif_faulty[] = {"unknown image format\n", "cannot write a picture of %u x %u pixels as TIFF.\n",
                                  LOAD_FAILURE,           OPEN_OUTPUT_FAILURE,
                                  "could not write TIFF file %s.\n", "not enough memory for TIFF strip buffer.\n",
                                  nullptr};

// A picture file holds any picture read from one.
const char* const picture_healthy[] = {nullptr};
const char* const picture_faulty[] = {LOAD_FAILURE, SAVE_FAILURE, nullptr};

Output outputs[] = {
    {"PCX", to_pcx, "out.pcc", true, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write PCX file %s.\n",
     pcx_healthy, pcx_faulty},
    {"PNG", to_png, "out.png", true, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write PNG file %s.\n",
     png_healthy, png_faulty},
    {"GIF", to_gif, "out.gif", true, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE, "could not write GIF file %s.\n",
     gif_healthy, gif_faulty},
    {"TIFF", to_tif, "out.tif", true, FileAccess::stream, "wb", OPEN_OUTPUT_FAILURE,
     "could not write TIFF file %s.\n", tif_healthy, tif_faulty},
    {"picture", to_picture, "out.st", false, FileAccess::checked, nullptr, SAVE_FAILURE, SAVE_FAILURE,
     picture_healthy, picture_faulty},
};
constexpr uint32_t OUTPUT_COUNT = sizeof outputs / sizeof outputs[0];

const char* input_name = nullptr;  // in.st in the scratch directory

CodecOptions options_naming(const char* name) {
  CodecOptions options = program_options(name);
  options.max_pixels = MAX_PIXELS;
  return options;
}

struct Slots {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Memory* memory = nullptr;
};

void release(Slots* slots) {
  image_destroy(slots->memory, slots->image);
  colormap_destroy(slots->memory, slots->map);
  slots->image = nullptr;
  slots->map = nullptr;
}

bool same_image(const Image* a, const Image* b) {
  return a->width == b->width && a->height == b->height && a->stride == b->stride && a->planes == b->planes &&
         a->depth == b->depth && a->x_offset == b->x_offset && image_bytes(a) == image_bytes(b) &&
         std::memcmp(a->pixels, b->pixels, image_bytes(a)) == 0;
}

bool same_map(const ColorMap* a, const ColorMap* b) {
  return a->first == b->first && a->count == b->count && std::memcmp(a->entries, b->entries, 3u * a->count) == 0;
}

bool same_slots(const Slots& a, const Slots& b) { return same_image(a.image, b.image) && same_map(a.map, b.map); }

// ---- Reading ----

Result read_as_program(Slots* slots, int fill) {
  slots->memory = dos_memory();
  dos_poison_heap(fill);
  const Result result = read_file(input_name, FileAccess::checked, LOAD_FAILURE, from_picture,
                                  options_naming(input_name), &slots->image, &slots->map);
  dos_poison_heap(-1);
  fuzz::expect_released();
  if (failed(result)) {
    FUZZ_CHECK(slots->image == nullptr && slots->map == nullptr, "a failed read left a slot filled");
    const char* const names[] = {input_name, nullptr};
    FUZZ_CHECK(fuzz::message_is_one_of(result.message, read_messages, names), "the read failed with \"%s\"",
               result.message.c_str());
  }
  return result;
}

// The read of the file, as the bytes in memory read.
void check_read(const uint8_t* data, size_t size, const Result& read, const Slots& slots) {
  ByteSource source = memory_source(data, size);
  CodecOptions options;
  options.name = input_name;
  options.max_pixels = MAX_PIXELS;
  Slots expected{nullptr, nullptr, options.memory};
  const Result result = from_picture(&source, options, &expected.image, &expected.map);
  FUZZ_CHECK(read.status == result.status && read.message == result.message,
             "the file read says %d, \"%s\"; the bytes in memory %d, \"%s\"", static_cast<int>(read.status),
             read.message.c_str(), static_cast<int>(result.status), result.message.c_str());
  if (!failed(result)) FUZZ_CHECK(same_slots(slots, expected), "the file reads as another picture than its bytes");
  release(&expected);
}

// ---- Converting ----

Result write_output(const Output& output, const ImageRows& rows, const ColorMap* map) {
  const CodecOptions options = options_naming(output.file);
  const OutputFile out = {output.file, output.access, output.mode, output.open_failure, output.write_failure};
  return publish_output(out, [&](ByteSink* sink) { return output.write(rows, map, sink, options); });
}

// As the driver's convert_by_rows: the rows opened over the file, the
// writer fed through publish_output; a row the second pass could not give
// fails with the read's message.
Result convert_by_rows(const Output& output, bool* opened) {
  FileSource file;
  if (!file_source_open(&file, input_name, FileAccess::checked)) return fail(Status::io, LOAD_FAILURE, input_name);
  const CodecOptions read_options = options_naming(input_name);
  PictureRows rows;
  ColorMap* map = nullptr;
  Result result = picture_rows_open(&file.source, read_options, &rows, &map);
  if (!failed(result)) {
    *opened = true;
    result = write_output(output, picture_rows(&rows), map);
    if (failed(result) && failed(rows.failure)) result = rows.failure;
    picture_rows_close(&rows);
    colormap_destroy(read_options.memory, map);
  }
  file_source_close(&file);
  return result;
}

// As the driver's other route: the picture read whole, then written.
Result convert_whole(const Output& output, bool* opened) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = read_file(input_name, FileAccess::checked, LOAD_FAILURE, from_picture, options_naming(input_name),
                            &image, &map);
  if (failed(result)) return result;
  *opened = true;
  result = write_output(output, image_rows(image), map);
  image_destroy(dos_memory(), image);
  colormap_destroy(dos_memory(), map);
  return result;
}

struct Converted {
  bool opened = false;
  Result result;
  Bytes file;  // on success
};

Converted convert(const Output& output, int fill) {
  fuzz::remove_file(output.file);
  Converted c;
  dos_poison_heap(fill);
  c.result = output.takes_rows ? convert_by_rows(output, &c.opened) : convert_whole(output, &c.opened);
  dos_poison_heap(-1);
  fuzz::expect_released();
  if (failed(c.result)) {
    FUZZ_CHECK(!fuzz::file_present(output.file), "a failed conversion to %s left its file", output.name);
  } else {
    FUZZ_CHECK(fuzz::read_file_bytes(output.file, &c.file), "the %s file cannot be read", output.name);
  }
  return c;
}

// The whole image written into memory: what the conversion by rows must give.
Result write_whole(const Output& output, const Slots& read, Bytes* bytes) {
  CodecOptions options;
  options.name = output.file;
  MemorySink sink;
  memory_sink_open(&sink, options.memory);
  const Result result = output.write(image_rows(read.image), read.map, &sink.sink, options);
  if (!failed(result)) bytes->assign(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  return result;
}

void check_conversion(const Output& output, const Result& read, const Slots& slots, const Converted& c) {
  FUZZ_CHECK(c.opened == !failed(read), "the input opened for %s where the read failed, or the other way: \"%s\"",
             output.name, c.result.message.c_str());
  if (failed(read)) {
    FUZZ_CHECK(c.result.message == read.message, "the input failed to open with \"%s\", the read with \"%s\"",
               c.result.message.c_str(), read.message.c_str());
    return;
  }
  Bytes whole;
  const Result written = write_whole(output, slots, &whole);
  FUZZ_CHECK(failed(c.result) == failed(written) && c.result.message == written.message,
             "the rows to %s said \"%s\", the whole image \"%s\"", output.name, c.result.message.c_str(),
             written.message.c_str());
  if (failed(written)) {
    const char* const names[] = {output.file, nullptr};
    FUZZ_CHECK(fuzz::message_is_one_of(written.message, output.healthy, names), "%s refused the picture with \"%s\"",
               output.name, written.message.c_str());
    return;
  }
  FUZZ_CHECK(c.file == whole, "the conversion gave another %s file than the whole image in memory", output.name);
  if (output.write == to_pcx) fuzz::check_pcx(c.file, slots.image, slots.map);
}

// ---- Faults ----

void check_faulty_read(const fuzz::Fault& fault, const Slots& clean) {
  if (!fault.valid) return;
  fuzz::arm_fault(fault);
  Slots faulty;
  const Result result = read_as_program(&faulty, -1);
  fuzz::disarm_faults();
  if (!failed(result)) {
    FUZZ_CHECK(clean.image != nullptr && same_slots(clean, faulty), "a read that met a fault gave another picture");
  }
  release(&faulty);
}

void check_faulty_conversion(const Output& output, const fuzz::Fault& fault, const Converted& clean) {
  if (!fault.valid) return;
  fuzz::arm_fault(fault);
  const Converted faulty = convert(output, -1);
  if (failed(faulty.result)) {
    const char* const names[] = {input_name, output.file, nullptr};
    FUZZ_CHECK(fuzz::message_is_one_of(faulty.result.message, output.faulty, names),
               "the conversion to %s met a fault and said \"%s\"", output.name, faulty.result.message.c_str());
  } else {
    FUZZ_CHECK(!failed(clean.result) && faulty.file == clean.file,
               "the conversion to %s met a fault, said nothing and wrote another file", output.name);
  }
  fuzz::disarm_faults();
}

// The pixel memory the image chunk declares, to skip pictures too large to be quick.
uint64_t declared_bytes(const uint8_t* data, size_t size) {
  if (size < PICTURE_HEADER_BYTES) return 0;
  const uint32_t count = std::min<uint32_t>(fuzz::get16(data + PICTURE_AT_COUNT), MAX_READ_ENTRIES);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t entry = PICTURE_HEADER_BYTES + size_t{k} * CHUNK_ENTRY_BYTES;
    if (entry + CHUNK_ENTRY_BYTES > size) return 0;
    if (fuzz::get16(data + entry) != chunk_tag(0)) continue;
    const uint64_t at = fuzz::get32(data + entry + ENTRY_AT_OFFSET);
    if (at + IMAGE_RECORD_BYTES > size) return 0;
    Image stored;
    image_from_record(data + at, &stored);
    return image_bytes(&stored);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_setup();
  input_name = fuzz::scratch_file("in.st");
  for (Output& output : outputs) output.file = fuzz::scratch_file(output.file_name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (declared_bytes(data, size) > 4 * MAX_PIXELS) return -1;
  fuzz::write_file(input_name, data, size);
  const uint32_t hash = fuzz::hash_bytes(data, size);

  fuzz::start_counting();
  Slots slots;
  const Result read = read_as_program(&slots, 0x00);
  const fuzz::Fault read_fault = fuzz::pick_fault(hash);
  check_read(data, size, read, slots);

  const Output& faulted = outputs[hash % OUTPUT_COUNT];
  Converted faulted_clean;
  fuzz::Fault conversion_fault;
  for (const Output& output : outputs) {
    fuzz::start_counting();
    Converted c = convert(output, 0xFF);
    if (&output == &faulted) conversion_fault = fuzz::pick_fault(hash >> 8);
    check_conversion(output, read, slots, c);
    if (&output == &faulted) faulted_clean = std::move(c);
    fuzz::remove_file(output.file);
  }

  check_faulty_read(read_fault, slots);
  check_faulty_conversion(faulted, conversion_fault, faulted_clean);
  fuzz::remove_file(faulted.file);
  release(&slots);
  // As the driver does after each picture: what is settled is forgotten.
  dos_exit_cleanup();
  return 0;
}
