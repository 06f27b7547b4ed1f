// The C interface: the program's codecs over bytes in memory.
#include "capi/vmconvrt.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "capi/capi_internal.h"
#include "bmp/bmp.h"
#include "gif/gif.h"
#include "jpeg/jpeg.h"
#include "image/image.h"
#include "info/info.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"
#include "webp/webp.h"

// Puts the program's readers and writers behind plain C calls that work on memory blocks. A decode
// identifies the data by its first bytes, finds the matching row in one format table, runs that
// row's reader and wraps the image, palette and report in a picture; an encode looks up the same
// table by number and lets the writer fill a memory sink. The C functions without a Memory
// parameter mostly pass the system memory to a variant that takes one. Failures travel as Result
// inside and become a status code and message text at the edge.
struct vmc_picture {
  // The memory that the image, the map and this block itself came from; vmc_picture_free gives all
  // three back to it, so it must outlive the picture.
  const Memory* memory;
  Image* image;
  ColorMap* map;
  DecodeReport report;
};

namespace {

// The detectors get a pointer and no length, so vmc_identify must see this many bytes before it
// calls one. A detector that looks further needs this raised.
constexpr size_t IDENT_BYTES = 16;

using Reader = Result (*)(ByteSource*, const CodecOptions&, Image**, ColorMap**);
using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);

// By VMC_FORMAT_, in the order the program tries them.
struct Format {
  int format;
  // Non-zero means the start is this format's. The first row to say so wins, so a loose test
  // belongs after the stricter ones.
  int (*detect)(const uint8_t* start);
  Reader read;
  Writer write;  // null: not written
};
constexpr Format formats[] = {
    {VMC_FORMAT_V2, is_v2, from_v2, nullptr},
    {VMC_FORMAT_PICTURE, is_picture, from_picture, to_picture},
    {VMC_FORMAT_PNG, is_png, from_png, to_png},
    {VMC_FORMAT_GIF, is_gif, from_gif, to_gif},
    {VMC_FORMAT_PCX, is_pcx, from_pcx, to_pcx},
    {VMC_FORMAT_BMP, is_bmp, from_bmp, nullptr},
    {VMC_FORMAT_JPEG, is_jpeg, from_jpeg, nullptr},
    {VMC_FORMAT_WEBP, is_webp, from_webp, nullptr},
    {VMC_FORMAT_TIFF, is_tif, from_tif, to_tif},
};

// VMC_FORMAT_UNKNOWN has no row, so unidentified data and a number the caller made up both come
// out as null, which callers must test.
const Format* find_format(int format) {
  for (const Format& row : formats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// There is no default case, so a compiler that warns about unhandled enumerators points out a new
// Status here. The return after the switch covers a value outside the enumerators.
int status_code(Status status) {
  switch (status) {
    case Status::ok: return VMC_OK;
    case Status::limit: return VMC_ERROR_LIMIT;
    case Status::memory: return VMC_ERROR_MEMORY;
    case Status::unsupported: return VMC_ERROR_UNSUPPORTED;
    case Status::cancelled: return VMC_ERROR_CANCELLED;
    case Status::argument: return VMC_ERROR_ARGUMENT;
    case Status::library: return VMC_ERROR_LIBRARY;
    case Status::format:
    case Status::io: return VMC_ERROR_FORMAT;
  }
  return VMC_ERROR_FORMAT;
}

// The text goes through "%s", so a percent sign in it, from a file name for example, is copied and
// not taken as a conversion. snprintf cuts the text to message_size - 1 characters and terminates
// it; a null message or a size of 0 still yields the status.
int give(const Result& result, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) std::snprintf(message, message_size, "%s", result.message.c_str());
  return status_code(result.status);
}

// For arguments turned down before any codec runs: the status is VMC_ERROR_ARGUMENT at each use.
int refuse(const char* text, char* message, size_t message_size) {
  return give(fail(Status::argument, "%s", text), message, message_size);
}

// The caller's options, as far as its struct reaches (an older caller's is
// shorter), over the library's defaults.
CodecOptions codec_options(const vmc_options* given, const Memory* memory, const char* default_name) {
  // The defaults go in first and the caller's bytes over them, so fields beyond given->size keep
  // their defaults. A size of 0 therefore means defaults throughout, and a size larger than this
  // struct is cut to it. The caller must have set size before the call.
  vmc_options options;
  vmc_options_init(&options);
  if (given != nullptr) std::memcpy(&options, given, std::min<size_t>(given->size, sizeof options));
  CodecOptions codec;
  codec.memory = memory;
  codec.color_option = options.reduced_colors != 0 ? 1 : 0;
  // Zero leaves the limit that CodecOptions starts with.
  if (options.max_pixels != 0) codec.max_pixels = options.max_pixels;
  codec.name = options.name != nullptr ? options.name : default_name;
  codec.progress = options.progress;
  codec.user = options.user;
  // A count no layout has is the readers' to refuse, with their message.
  codec.colors = static_cast<uint16_t>(options.colors > 0xFFFF ? 0xFFFF : options.colors);
  // The count above is clamped before it is narrowed because 65536 cast to 16 bits would become 0,
  // which asks for the automatic choice instead of being refused.
  codec.dither = options.dither != 0;
  codec.background = {options.background[0], options.background[1], options.background[2]};
  codec.frame = options.frame;
  return codec;
}

// Tells the layout from planes and bits per plane together: 4 planes of 1 bit are the 16-colour
// layout, while 1 plane of 1 bit has two colours. Callers treat 0 as a shape whose rows cannot be
// handed out as indices.
int layout_of(const Image* image) {
  if (image->planes == 1 && image->depth == 8) return VMC_LAYOUT_8BIT;
  if (image->planes == 4 && image->depth == 1) return VMC_LAYOUT_4PLANE;
  if (image->planes == 1 && image->depth == 1) return VMC_LAYOUT_1BIT;
  if (image->planes == 1 && image->depth == 2) return VMC_LAYOUT_2BIT;
  return 0;  // a picture file may hold a layout no display has
}

// Bits in one palette index, counted over all planes, so the four-plane layout gives 4. The 0 for
// an unknown number doubles as the validity test in vmc_picture_new_with.
unsigned index_bits_of(int layout) {
  switch (layout) {
    case VMC_LAYOUT_8BIT: return 8;
    case VMC_LAYOUT_4PLANE: return 4;
    case VMC_LAYOUT_1BIT: return 1;
    case VMC_LAYOUT_2BIT: return 2;
    default: return 0;
  }
}

// Takes the image and map; on failure gives them back.
vmc_picture* wrap(const Memory* memory, Image* image, ColorMap* map, const DecodeReport& report) {
  // Taken from the heap pool because vmc_picture_free gives it back there.
  void* block = memory_take(memory, Pool::heap, sizeof(vmc_picture));
  // The caller has already handed over image and map, so it must not destroy them again when it
  // sees null.
  if (block == nullptr) {
    image_destroy(memory, image);
    colormap_destroy(memory, map);
    return nullptr;
  }
  // Built in place in the taken block. vmc_picture_free returns the block without running a
  // destructor, so a member added here that owns something must be released there by hand.
  return new (block) vmc_picture{memory, image, map, report};
}

}  // namespace

Result vmc_decode_result(const Memory* memory, const void* data, size_t size, const vmc_options* options,
                         vmc_picture** picture) {
  // Null data is allowed with size 0; it then fails below as data that cannot be identified.
  if ((data == nullptr && size > 0) || picture == nullptr) return fail(Status::argument, "no data or no picture.\n");
  CodecOptions codec = codec_options(options, memory, "input");
  const Format* format = find_format(vmc_identify(data, size));
  if (format == nullptr) return fail(Status::format, "Could not identify file %s.\n", codec.name);
  ByteSource source = memory_source(data, size);
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // The reader reports to the picture, and progress still to the caller.
  struct Relay {
    DecodeReport report;
    int (*progress)(void*, uint32_t, uint32_t);
    void* user;
  } relay{DecodeReport{}, codec.progress, codec.user};
  // The lambdas capture nothing, since they must convert to plain function pointers; what they
  // need arrives through user.
  codec.decoded = [](void* user, const DecodeReport& report) { static_cast<Relay*>(user)->report = report; };
  // A missing callback stays null, so that the relay never calls through a null pointer.
  if (codec.progress != nullptr) {
    codec.progress = [](void* user, uint32_t done, uint32_t rows) {
      const auto* r = static_cast<Relay*>(user);
      return r->progress(r->user, done, rows);
    };
  }
  // Must follow the set-up of relay, which copied the caller's pointer out of this same field.
  codec.user = &relay;
  const Result read = format->read(&source, codec, &image, &map);
  // Image and map are not looked at after a failure, so a reader that fails must have released
  // whatever it made.
  if (failed(read)) return read;
  // From here the picture owns image and map. The out-argument is written only once this has
  // succeeded.
  vmc_picture* made = wrap(memory, image, map, relay.report);
  if (made == nullptr) return fail(Status::memory, "out of memory.\n");
  *picture = made;
  return ok();
}

int vmc_decode_with(const Memory* memory, const void* data, size_t size, const vmc_options* options,
                    vmc_picture** picture, char* message, size_t message_size) {
  const Result decoded = vmc_decode_result(memory, data, size, options, picture);
  return failed(decoded) ? give(decoded, message, message_size) : VMC_OK;  // a success writes no message
}

int vmc_encode_with(const Memory* memory, const vmc_picture* picture, int format, const vmc_options* options,
                    void** data, size_t* size, char* message, size_t message_size) {
  if (picture == nullptr || data == nullptr || size == nullptr)
    return refuse("no picture or nowhere to put the bytes.\n", message, message_size);
  const Format* row = find_format(format);
  // A row without a writer is a format that can only be read, and is refused just like an unknown
  // number.
  if (row == nullptr || row->write == nullptr) return refuse("no such format to write.\n", message, message_size);
  const CodecOptions codec = codec_options(options, memory, "output");
  // The sink starts empty and grows as the writer writes, so no size has to be known beforehand.
  MemorySink sink;
  memory_sink_open(&sink, memory);
  const Result written = row->write(image_rows(picture->image), picture->map, &sink.sink, codec);
  // A failed writer may leave part of a file in the sink; closing it releases those bytes, and
  // data and size stay as the caller had them. On success the sink is deliberately not closed,
  // because its block passes to the caller.
  if (failed(written)) {
    memory_sink_close(&sink);
    return give(written, message, message_size);
  }
  // The caller's now: vmc_free gives it back.
  *data = sink.data;
  *size = sink.size;
  return VMC_OK;
}

// Here and in the next function picture must not be null, unlike in the C calls. The pointers are
// borrowed: they last until the picture is freed.
const Image* vmc_picture_image(const vmc_picture* picture) { return picture->image; }
const ColorMap* vmc_picture_map(const vmc_picture* picture) { return picture->map; }

// Checks all arguments and every index before it takes memory, so a refusal has nothing to
// release. Only then does it build the image and map, fill them and wrap them.
int vmc_picture_new_with(const Memory* memory, uint32_t width, uint32_t height, int layout, const uint8_t* indices,
                         const uint8_t* rgb, uint32_t entries, vmc_picture** picture, char* message,
                         size_t message_size) {
  const unsigned bits = index_bits_of(layout);
  if (picture == nullptr || bits == 0) return refuse("no picture, or no such layout.\n", message, message_size);
  // Must come before the narrowing casts below, which would turn a width of 65536 into 0.
  if (width > 0xFFFF || height > 0xFFFF) return refuse("a picture is at most 65535 x 65535 pixels.\n", message, message_size);
  // Null indices pass only when the area is 0, and null rgb only when entries is 0. In both cases
  // the loops that would read them do not run.
  if (entries > 256 || (entries > 0 && rgb == nullptr) || (indices == nullptr && uint64_t{width} * height > 0))
    return refuse("a palette of at most 256 entries and the indices are needed.\n", message, message_size);
  const uint64_t pixels = uint64_t{width} * height;
  for (uint64_t i = 0; i < pixels; ++i) {
    // With 4 bits, 15 >> 4 is 0 and passes, while 16 >> 4 is 1 and is refused. The test is against
    // the layout, not against the number of palette entries.
    if (indices[i] >> bits != 0) return refuse("an index is more than the layout holds.\n", message, message_size);
  }
  Image* image = image_new_indexed(memory, static_cast<uint16_t>(width), static_cast<uint16_t>(height), bits);
  // The map is tried only when there is an image, so the one test for a null map catches either
  // allocation failing.
  ColorMap* map = image != nullptr ? colormap_new(memory, 0, static_cast<uint16_t>(entries)) : nullptr;
  if (map == nullptr) {
    image_destroy(memory, image);
    return give(fail(Status::memory, "out of memory.\n"), message, message_size);
  }
  for (uint32_t y = 0; y < height; ++y) image_set_index_row(image, static_cast<uint16_t>(y), indices + uint64_t{y} * width);
  // Three levels for each entry, red, green and blue, in the caller's order.
  for (uint32_t i = 0; i < 3 * entries; ++i) map->entries[i] = level_from_8bit(rgb[i]);
  vmc_picture* made = wrap(memory, image, map, DecodeReport{});
  // Nothing to destroy here: wrap has already given image and map back.
  if (made == nullptr) return give(fail(Status::memory, "out of memory.\n"), message, message_size);
  *picture = made;
  return VMC_OK;
}

int vmc_info_with(const Memory* memory, const void* data, size_t size, const vmc_options* options, char* json,
                  size_t json_size, char* message, size_t message_size) {
  if ((data == nullptr && size > 0) || json == nullptr || json_size == 0)
    return refuse("no data or nowhere to put the object.\n", message, message_size);
  const CodecOptions codec = codec_options(options, memory, "input");
  ByteSource source = memory_source(data, size);
  Facts facts;
  if (Result described = describe(&source, codec, &facts); failed(described))
    return give(described, message, message_size);
  // A first pass without a buffer measures the object. The length leaves out the terminating 0, so
  // an object of 100 bytes needs a json_size of 101 and is refused at 100; json is not touched
  // until it is known to fit.
  const size_t length = facts_json(codec.name, facts, nullptr, 0);
  if (length >= json_size)
    return give(fail(Status::argument, "the object takes %zu bytes and its terminating 0; json_size is %zu.\n",
                     length, json_size),
                message, message_size);
  facts_json(codec.name, facts, json, json_size);
  return VMC_OK;
}

extern "C" {

// codec_options also starts from these values, so a new field whose default is not zero must be
// set here, or callers with a shorter struct will get 0 for it.
void vmc_options_init(vmc_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->dither = 1;
  options->background[0] = options->background[1] = options->background[2] = 255;
}

void vmc_picture_report(const vmc_picture* picture, vmc_report* report) {
  // The plain report, with one frame, is written first, so a null picture still leaves the caller
  // defined values.
  if (report == nullptr) return;
  *report = vmc_report{0, 0, 0, 1, 0};
  if (picture == nullptr) return;
  const DecodeReport& r = picture->report;
  *report = vmc_report{r.colors_found, r.colors_reduced, r.transparent ? 1 : 0, r.frames, r.frame};
}

const char* vmc_version(void) { return VMCONVRT_VERSION; }

// Data shorter than 16 bytes is unknown whatever it holds, as the detectors cannot check the
// length themselves.
int vmc_identify(const void* data, size_t size) {
  if (data == nullptr || size < IDENT_BYTES) return VMC_FORMAT_UNKNOWN;
  for (const Format& row : formats) {
    if (row.detect(static_cast<const uint8_t*>(data))) return row.format;
  }
  return VMC_FORMAT_UNKNOWN;
}

int vmc_decode(const void* data, size_t size, const vmc_options* options, vmc_picture** picture, char* message,
               size_t message_size) {
  return vmc_decode_with(system_memory(), data, size, options, picture, message, message_size);
}

int vmc_encode(const vmc_picture* picture, int format, const vmc_options* options, void** data, size_t* size,
               char* message, size_t message_size) {
  return vmc_encode_with(system_memory(), picture, format, options, data, size, message, message_size);
}

// Gives the block back to the system memory, the one vmc_encode takes it from. Bytes made by
// vmc_encode_with over another Memory must go back to that one.
void vmc_free(void* data) { memory_give(system_memory(), Pool::heap, data); }

uint32_t vmc_width(const vmc_picture* picture) { return picture != nullptr ? picture->image->width : 0; }
uint32_t vmc_height(const vmc_picture* picture) { return picture != nullptr ? picture->image->height : 0; }
int vmc_layout(const vmc_picture* picture) { return picture != nullptr ? layout_of(picture->image) : 0; }

// A null rgb skips the loop and still gives the count. The cap of 256 entries keeps the writes
// within the 768 bytes of rgb.
uint32_t vmc_palette(const vmc_picture* picture, uint8_t rgb[768]) {
  if (picture == nullptr || picture->map == nullptr) return 0;
  const uint32_t entries = std::min<uint32_t>(picture->map->count, 256);
  for (uint32_t i = 0; rgb != nullptr && i < 3 * entries; ++i) rgb[i] = level_to_8bit(picture->map->entries[i]);
  return entries;
}

int vmc_row(const vmc_picture* picture, uint32_t y, uint8_t* indices) {
  if (picture == nullptr || indices == nullptr || y >= picture->image->height) return VMC_ERROR_ARGUMENT;
  // Without this an image of some other shape would be unpacked as indices. The caller's buffer
  // must hold width bytes.
  if (layout_of(picture->image) == 0) return VMC_ERROR_UNSUPPORTED;
  image_get_index_row(picture->image, static_cast<uint16_t>(y), indices);
  return VMC_OK;
}

// Rows are packed without padding: at width 320, row 2 starts at byte 640. The buffer must hold
// width times height bytes.
int vmc_indices(const vmc_picture* picture, uint8_t* indices) {
  if (picture == nullptr || indices == nullptr) return VMC_ERROR_ARGUMENT;
  if (layout_of(picture->image) == 0) return VMC_ERROR_UNSUPPORTED;
  const Image* image = picture->image;
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), indices + size_t{y} * image->width);
  return VMC_OK;
}

int vmc_picture_new(uint32_t width, uint32_t height, int layout, const uint8_t* indices, const uint8_t* rgb,
                    uint32_t entries, vmc_picture** picture, char* message, size_t message_size) {
  return vmc_picture_new_with(system_memory(), width, height, layout, indices, rgb, entries, picture, message,
                              message_size);
}

int vmc_info(const void* data, size_t size, const vmc_options* options, char* json, size_t json_size,
             char* message, size_t message_size) {
  return vmc_info_with(system_memory(), data, size, options, json, json_size, message, message_size);
}

// Two kinds have a reader for the header alone; for the rest the picture is decoded, its facts
// copied and the picture freed. The header is written only on success.
int vmc_probe(const void* data, size_t size, const vmc_options* options, vmc_header* header, char* message,
              size_t message_size) {
  if ((data == nullptr && size > 0) || header == nullptr) return refuse("no data or no header.\n", message, message_size);
  const CodecOptions codec = codec_options(options, system_memory(), "input");
  const int kind = vmc_identify(data, size);
  using Header = Result (*)(ByteSource*, const CodecOptions&, Image*, ColorMap**);
  const Header read_header = kind == VMC_FORMAT_PICTURE ? picture_header : kind == VMC_FORMAT_V2 ? v2_header : nullptr;
  // Unidentified data comes this way too, so vmc_decode supplies its status and message.
  if (read_header == nullptr) {
    vmc_picture* picture = nullptr;
    const int status = vmc_decode(data, size, options, &picture, message, message_size);
    if (status != VMC_OK) return status;
    *header = vmc_header{vmc_width(picture), vmc_height(picture), vmc_layout(picture), 0, {}};
    header->entries = vmc_palette(picture, header->rgb);
    // The header now holds copies, so nothing in it refers to the picture.
    vmc_picture_free(picture);
    return VMC_OK;
  }
  ByteSource source = memory_source(data, size);
  // Only receives the dimensions and shape; it lives on the stack and is not destroyed, so of the
  // two results just the map has to be given back.
  Image shape{};
  ColorMap* map = nullptr;
  const Result read = read_header(&source, codec, &shape, &map);
  if (failed(read)) return give(read, message, message_size);
  *header = vmc_header{shape.width, shape.height, layout_of(&shape), std::min<uint32_t>(map->count, 256), {}};
  // The struct was zeroed by its initialiser, so the levels after the last entry read 0.
  for (uint32_t i = 0; i < 3 * header->entries; ++i) header->rgb[i] = level_to_8bit(map->entries[i]);
  colormap_destroy(codec.memory, map);
  return VMC_OK;
}

// Uses the memory recorded in the picture, so it suits pictures made over any Memory. The block
// goes last, because the pointers to the image and map are in it.
void vmc_picture_free(vmc_picture* picture) {
  if (picture == nullptr) return;
  const Memory* memory = picture->memory;
  image_destroy(memory, picture->image);
  colormap_destroy(memory, picture->map);
  memory_give(memory, Pool::heap, picture);
}

}  // extern "C"
