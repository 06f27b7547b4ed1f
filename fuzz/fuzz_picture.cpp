// Picture-file bytes through the 3.0 to PaintBrush conversion: from_picture,
// then to_pcx; the PCX file is decoded here and compared with the image and
// the map, and a load and a conversion with one platform fault must fail
// cleanly or give the same result. Every writer of today's formats also runs
// on the image loaded.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/writers.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

using fuzz::release;
using fuzz::Slots;

const char* input_name = nullptr;  // in.st in the scratch directory
const char* output_name = nullptr;  // out.pcc in the scratch directory

// With the disk healthy, only an image of no known layout stops the writer,
// and one of width 0, whose empty lines it refuses.
const char* const healthy_messages[] = {"unknown image format\n", nullptr};
// A picture of no columns or rows has no PCX form.
const char* const no_size_messages[] = {"cannot write a picture of %u x %u pixels as PCX.\n", nullptr};
const char* const faulty_messages[] = {
    "unknown image format\n", "could not open output file %s.\n", "could not write PCX file header.\n",
    "not enough memory for PCX line buffer.\n", "could not write line %d.\n",
    "could not write PCX 256 color palette.\n", "could not write PCX file %s.\n",
    "cannot write a picture of %u x %u pixels as PCX.\n", nullptr,
};

// ---- An independent reading of the PCX file written ----

struct PcxReader {
  const fuzz::Bytes& file;
  size_t at;
  uint8_t next() {
    FUZZ_CHECK(at < file.size(), "the PCX file ends inside its image data");
    return file[at++];
  }
};

void check_pcx_header(const uint8_t* h, const Image* image, const uint8_t* palette, uint16_t bytes_per_line) {
  FUZZ_CHECK(h[0] == 10 && h[1] == 5 && h[2] == 1 && h[3] == image->depth, "PCX header: wrong identification");
  FUZZ_CHECK(fuzz::get32(h + 4) == 0, "PCX header: window does not start at 0,0");
  FUZZ_CHECK(fuzz::get16(h + 8) == static_cast<uint16_t>(image->width - 1) &&
                 fuzz::get16(h + 10) == static_cast<uint16_t>(image->height - 1),
             "PCX header: window end");
  FUZZ_CHECK(fuzz::get16(h + 12) == image->width && fuzz::get16(h + 14) == image->height,
             "PCX header: resolution fields");
  FUZZ_CHECK(std::memcmp(h + 16, palette, 48) == 0, "PCX header: 16-colour palette");
  FUZZ_CHECK(h[64] == 0 && h[65] == image->planes && fuzz::get16(h + 66) == bytes_per_line &&
                 fuzz::get16(h + 68) == 1,
             "PCX header: planes, bytes per line or palette information");
  for (int i = 70; i < 128; ++i) FUZZ_CHECK(h[i] == 0, "PCX header: filler byte %d is not 0", i);
}

// One encoded line: runs never cross into the next row, a lone byte below
// 0xC0 stands for itself, and equal runs follow each other only after a
// full run of 63.
void decode_line(PcxReader* reader, uint8_t* line, uint32_t length) {
  int last_value = -1;
  uint32_t last_count = 0;
  for (uint32_t filled = 0; filled < length;) {
    uint8_t byte = reader->next();
    uint32_t count = 1;
    if ((byte & 0xC0) == 0xC0) {
      count = byte & 0x3F;
      byte = reader->next();
      FUZZ_CHECK(count != 0, "PCX run of count 0");
      FUZZ_CHECK(count > 1 || byte >= 0xC0, "PCX lone byte %#x written as a run", byte);
    }
    FUZZ_CHECK(count <= length - filled, "PCX run crosses the end of a row");
    FUZZ_CHECK(byte != last_value || last_count == 63, "PCX run of %#x split after %u bytes", byte, last_count);
    std::memset(line + filled, byte, count);
    filled += count;
    last_value = byte;
    last_count = count;
  }
}

uint16_t pixel_in_line(const uint8_t* line, uint32_t x, uint8_t planes, uint8_t depth, uint16_t bytes_per_line) {
  if (depth == 8) return line[x];
  if (depth == 2) return line[x / 4] >> (6 - 2 * (x % 4)) & 3;
  uint16_t value = 0;
  for (uint32_t p = 0; p < planes; ++p) value |= ((line[p * bytes_per_line + x / 8] >> (7 - x % 8)) & 1) << p;
  return value;
}

void check_pcx(const fuzz::Bytes& file, const Image* image, const ColorMap* map) {
  const uint8_t planes = image->planes, depth = image->depth;
  const uint32_t line_bytes = (uint32_t{image->width} * depth + 7) / 8;
  const uint16_t bytes_per_line = static_cast<uint16_t>(line_bytes);
  uint8_t palette[768] = {};
  const uint32_t present = std::min<uint32_t>(3u * map->count, sizeof palette);
  for (uint32_t i = 0; i < present; ++i) palette[i] = static_cast<uint8_t>(map->entries[i] << 2);
  FUZZ_CHECK(file.size() >= 128, "PCX file of %zu bytes", file.size());
  check_pcx_header(file.data(), image, palette, bytes_per_line);

  const DisplayFormat* format = find_display_format(planes, depth);
  const uint32_t length = planes * line_bytes;
  fuzz::Bytes line(length);
  PcxReader reader{file, 128};
  for (uint32_t y = 0; y < image->height && length > 0; ++y) {
    decode_line(&reader, line.data(), length);
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint16_t mask = depth == 8 ? 0xFF : depth == 2 ? 3 : static_cast<uint16_t>((1u << planes) - 1);
      const uint16_t stored = format->get_pixel(image, static_cast<uint16_t>(x), static_cast<uint16_t>(y)) & mask;
      FUZZ_CHECK(pixel_in_line(line.data(), x, planes, depth, bytes_per_line) == stored,
                 "PCX pixel %u,%u differs from the image", x, y);
    }
    if (depth == 1 && image->width % 8 != 0) {
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t spare = static_cast<uint8_t>(0xFF >> (image->width % 8));
        FUZZ_CHECK((line[p * line_bytes + line_bytes - 1] & spare) == 0, "PCX bits past the width are not 0");
      }
    }
  }
  if (depth == 8) {
    FUZZ_CHECK(reader.next() == 12, "PCX palette trailer mark missing");
    FUZZ_CHECK(file.size() - reader.at == 768 && std::memcmp(file.data() + reader.at, palette, 768) == 0,
               "PCX palette trailer differs from the scaled colour map");
  } else {
    FUZZ_CHECK(reader.at == file.size(), "%zu bytes after the last PCX line", file.size() - reader.at);
  }
}

// ---- The runs ----

// The loaded image holds the file's bytes when they were stored raw.
void check_raw_pixels(const uint8_t* data, size_t size, const Image* image) {
  const uint32_t count = std::min<uint32_t>(fuzz::get16(data + 2), 55);
  for (uint32_t k = 0; k < count && 4 + 6 * k + 6 <= std::min<size_t>(size, 334); ++k) {
    if (fuzz::get16(data + 4 + 6 * k) != chunk_tag(0)) continue;
    const uint64_t at = fuzz::get32(data + 4 + 6 * k + 2);
    if (at + 18 > size || data[at + 17] != 0) return;
    const uint32_t bytes = image_bytes(image);
    FUZZ_CHECK(at + 18 + bytes <= size && std::memcmp(image->pixels, data + at + 18, bytes) == 0,
               "raw pixels loaded differ from the file");
    return;
  }
}

struct Outcome {
  bool loaded;
  bool written;
  fuzz::Bytes pcx;
  std::string message;  // the failure's, read or write
};

Outcome convert(const uint8_t* data, size_t size) {
  fuzz::remove_file(output_name);
  fuzz::run_begin();
  Slots slots;
  const Result read = from_picture(input_name, &slots.image, &slots.map);
  fuzz::expect_released();
  Outcome outcome{!failed(read), false, {}, read.message};
  if (failed(read)) {
    FUZZ_CHECK(slots.image == nullptr && slots.map == nullptr, "a failed load left a slot filled");
    return outcome;
  }
  FUZZ_CHECK(slots.image->scheme == 0, "a loaded image is still marked packed");
  check_raw_pixels(data, size, slots.image);
  fuzz::check_writers(slots.image, slots.map, fuzz::hash_bytes(data, size));
  const ColorMap before = *slots.map;
  const fuzz::Bytes entries(slots.map->entries, slots.map->entries + 3u * slots.map->count);
  fuzz::start_counting();
  const bool no_size = slots.image->width == 0 || slots.image->height == 0;
  const Result written = to_pcx(slots.image, slots.map, output_name);
  fuzz::expect_released();
  FUZZ_CHECK(slots.map->count == before.count &&
                 fuzz::Bytes(slots.map->entries, slots.map->entries + 3u * before.count) == entries,
             "to_pcx changed the caller's colour map");
  outcome.message = written.message;
  if (failed(written)) {
    FUZZ_CHECK(fuzz::format_is_one_of(written.format, no_size ? no_size_messages : healthy_messages),
               "to_pcx failed with \"%s\"", written.format);
    FUZZ_CHECK(!fuzz::file_present(output_name), "a failed conversion left its file");
    release(&slots);
    return outcome;
  }
  outcome.written = true;
  FUZZ_CHECK(fuzz::read_file(output_name, &outcome.pcx), "the PCX file cannot be read");
  check_pcx(outcome.pcx, slots.image, slots.map);
  release(&slots);
  return outcome;
}

// The conversion as the program makes it, the image handed from the reader
// to the writer a band of rows at a time: the outcome, the message and the
// file of the whole image read and then written.
void check_rows_route(const Outcome& whole) {
  fuzz::remove_file(output_name);
  fuzz::run_begin();
  PictureRows rows;
  ColorMap* map = nullptr;
  const Result opened = picture_rows_open(input_name, &rows, &map);
  FUZZ_CHECK(failed(opened) != whole.loaded, "the rows opened where the whole read did not, or the other way");
  if (failed(opened)) {
    fuzz::expect_released();
    FUZZ_CHECK(map == nullptr && opened.message == whole.message, "the rows failed to open with \"%s\"",
               opened.message.c_str());
    return;
  }
  const Result written = to_pcx_rows(picture_rows(&rows), map, output_name);
  picture_rows_close(&rows);
  colormap_destroy(map);
  fuzz::expect_released();
  FUZZ_CHECK(failed(written) != whole.written, "the rows were written where the whole image was not, or the other way");
  if (failed(written)) {
    FUZZ_CHECK(written.message == whole.message && !fuzz::file_present(output_name),
               "the rows' write failed with \"%s\" or left its file", written.message.c_str());
    return;
  }
  fuzz::Bytes bytes;
  FUZZ_CHECK(fuzz::read_file(output_name, &bytes) && bytes == whole.pcx, "the rows gave another PCX file");
}

bool same_image(const Image* a, const Image* b) {
  return a->width == b->width && a->height == b->height && a->stride == b->stride && a->planes == b->planes &&
         a->depth == b->depth && a->x_offset == b->x_offset && image_bytes(a) == image_bytes(b) &&
         std::memcmp(a->pixels, b->pixels, image_bytes(a)) == 0;
}

bool same_map(const ColorMap* a, const ColorMap* b) {
  return a->first == b->first && a->count == b->count && std::memcmp(a->entries, b->entries, 3u * a->count) == 0;
}

// A load that meets one platform fault fails, or gives what the clean load gave.
void check_faulty_load(uint32_t hash) {
  fuzz::run_begin();
  fuzz::start_counting();
  Slots clean;
  const bool clean_loaded = !failed(from_picture(input_name, &clean.image, &clean.map));
  const fuzz::Fault fault = fuzz::pick_fault(hash);
  fuzz::arm_fault(fault);
  Slots faulty;
  const bool loaded = fault.valid && !failed(from_picture(input_name, &faulty.image, &faulty.map));
  fuzz::disarm_faults();
  fuzz::expect_released();
  if (!loaded) FUZZ_CHECK(faulty.image == nullptr && faulty.map == nullptr, "a failed load left a slot filled");
  if (loaded) {
    FUZZ_CHECK(clean_loaded, "a load succeeded only when a fault was armed");
    FUZZ_CHECK(same_image(clean.image, faulty.image) && same_map(clean.map, faulty.map),
               "a load that met a fault gave a different image or colour map");
  }
  release(&clean);
  release(&faulty);
}

// A conversion that meets one platform fault fails with a message of its
// own and leaves no file, or writes the file the clean run wrote.
void check_faulty_conversion(const fuzz::Fault& fault, const fuzz::Bytes& good) {
  fuzz::remove_file(output_name);
  fuzz::run_begin();
  Slots slots;
  FUZZ_CHECK(!failed(from_picture(input_name, &slots.image, &slots.map)), "a second load failed");
  fuzz::arm_fault(fault);
  const Result written = to_pcx(slots.image, slots.map, output_name);
  fuzz::disarm_faults();
  fuzz::expect_released();
  release(&slots);
  if (failed(written)) {
    FUZZ_CHECK(fuzz::format_is_one_of(written.format, faulty_messages), "to_pcx met a fault and failed with \"%s\"",
               written.format);
    FUZZ_CHECK(!fuzz::file_present(output_name), "a conversion that met a fault left its file");
    return;
  }
  fuzz::Bytes bytes;
  FUZZ_CHECK(fuzz::read_file(output_name, &bytes) && bytes == good,
             "to_pcx met a fault, reported nothing and wrote a different file");
}

uint64_t declared_bytes(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint32_t count = std::min<uint32_t>(fuzz::get16(data + 2), 55);
  for (uint32_t k = 0; k < count && 4 + 6 * k + 6 <= std::min<size_t>(size, 334); ++k) {
    if (fuzz::get16(data + 4 + 6 * k) != chunk_tag(0)) continue;
    const uint64_t at = fuzz::get32(data + 4 + 6 * k + 2);
    if (at + IMAGE_RECORD_BYTES > size) return 0;
    Image stored;
    image_from_record(data + at, &stored);
    const uint64_t plane = (uint64_t{stored.stride} * stored.height + 15) & ~uint64_t{15};
    const uint64_t pixels = uint64_t{stored.width} * stored.height;
    return std::max(plane * std::max<uint8_t>(stored.planes, 1), pixels);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setup();
  input_name = fuzz::scratch_file("in.st");
  output_name = fuzz::scratch_file("out.pcc");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (declared_bytes(data, size) > fuzz::MAX_PIXELS) return -1;
  fuzz::write_file(input_name, data, size);
  const uint32_t hash = fuzz::hash_bytes(data, size);
  const Outcome first = convert(data, size);
  check_rows_route(first);
  // The clean conversion's calls of the platform, counted from its start.
  const fuzz::Fault writer_fault =
      first.written ? fuzz::pick_fault(hash) : fuzz::Fault{false, DosService::read, 0, false, 0};
  check_faulty_load(hash ^ 0x9E3779B9u);
  if (writer_fault.valid) check_faulty_conversion(writer_fault, first.pcx);
  return 0;
}
