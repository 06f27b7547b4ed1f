// The C interface under every check of the harness: each call through a
// counting Memory that must hold nothing once the call returned and its
// result was given back; the decode again under fresh memory of other bytes,
// with one allocation refused and cancelled at one row; every encode twice
// under different fresh memory, read back where the library reads it, and
// one of them again with one allocation refused.
#include "fuzz/library_target.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "capi/capi_internal.h"
#include "capi/vmconvrt.h"
#include "fuzz/counting_memory.h"
#include "fuzz/harness.h"
#include "image/image.h"
#include "picture/picture_internal.h"
#include "v2import/v2_internal.h"

namespace fuzz {

struct InputKind {
  const char* name;     // of the target, fuzz_lib_<name>, and of its seeds' folder
  int format;           // what vmc_identify says of the kind's bytes
  int color_options;    // decodes of each input, with reduced_colors 0, 1, ...
  void (*prepare)(Bytes* data);  // the bytes made more useful first; null: as they come
  // Further checks of a picture decoded; null: none.
  void (*check)(const Bytes& data, int reduced, const vmc_picture* picture);
};

namespace {

// Each input runs twenty conversions: larger pictures only slow the run.
// A row of 65,535 pixels still passes, and image data past a full literal.
constexpr uint64_t MAX_PIXELS = 1u << 16;
constexpr char UNTOUCHED[] = "untouched";
constexpr size_t MESSAGE_BYTES = 1024;

// ---- Pictures compared ----

bool same_map(const ColorMap* a, const ColorMap* b) {
  return a->first == b->first && a->count == b->count && std::memcmp(a->entries, b->entries, 3u * a->count) == 0;
}

bool same_image(const Image* a, const Image* b) {
  if (a->width != b->width || a->height != b->height || a->stride != b->stride || a->planes != b->planes ||
      a->depth != b->depth || a->x_offset != b->x_offset || image_bytes(a) != image_bytes(b))
    return false;
  return image_bytes(a) == 0 || std::memcmp(a->pixels, b->pixels, image_bytes(a)) == 0;
}

bool same_picture(const vmc_picture* a, const vmc_picture* b) {
  return same_image(vmc_picture_image(a), vmc_picture_image(b)) && same_map(vmc_picture_map(a), vmc_picture_map(b));
}

// Size, layout and every row's indices, as the interface shows them.
bool same_indices(const vmc_picture* a, const vmc_picture* b) {
  const uint32_t width = vmc_width(a), height = vmc_height(a);
  if (width != vmc_width(b) || height != vmc_height(b) || vmc_layout(a) != vmc_layout(b)) return false;
  Bytes row_a(width), row_b(width);
  for (uint32_t y = 0; y < height; ++y) {
    FUZZ_CHECK(vmc_row(a, y, row_a.data()) == VMC_OK && vmc_row(b, y, row_b.data()) == VMC_OK,
               "row %u of a picture of a display layout cannot be read", y);
    if (row_a != row_b) return false;
  }
  return true;
}

// ---- Calls ----

// A failure: a status, a message that ends its line, the out-arguments as
// they were, and nothing held. The arguments are sound and the format
// libraries installed. (Memory may run out with nothing refused: a
// descriptor can declare more pixel memory than any block holds.)
void check_failure(const char* what, int status, const std::string& message, bool left_alone,
                   const CountingMemory& memory) {
  FUZZ_CHECK(status != VMC_ERROR_ARGUMENT && status != VMC_ERROR_LIBRARY, "%s failed with status %d: %s", what,
             status, message.c_str());
  FUZZ_CHECK(left_alone, "%s failed (status %d) and filled its out-arguments", what, status);
  FUZZ_CHECK(message != UNTOUCHED && !message.empty() && message.back() == '\n',
             "%s failed (status %d) with the message \"%s\"", what, status, message.c_str());
  FUZZ_CHECK(memory.held.empty(), "%s failed (status %d, \"%s\") and still holds %zu blocks", what, status,
             message.c_str(), memory.held.size());
}

// Progress calls counted, and the one (from 1) that cancels.
struct Progress {
  uint32_t calls = 0;
  uint32_t cancel_at = 0;
};

int on_progress(void* user, uint32_t, uint32_t) {
  auto* progress = static_cast<Progress*>(user);
  return ++progress->calls == progress->cancel_at ? 1 : 0;
}

vmc_options decode_options(int reduced, Progress* progress) {
  vmc_options options;
  vmc_options_init(&options);
  options.reduced_colors = reduced;
  options.max_pixels = MAX_PIXELS;
  options.progress = on_progress;
  options.user = progress;
  return options;
}

struct Decoded {
  int status = VMC_OK;
  vmc_picture* picture = nullptr;
  std::string message;
};

Decoded decode(CountingMemory* memory, const Bytes& data, const vmc_options& options) {
  Decoded d;
  char message[MESSAGE_BYTES];
  std::memcpy(message, UNTOUCHED, sizeof UNTOUCHED);
  d.status = vmc_decode_with(&memory->memory, data.data(), data.size(), &options, &d.picture, message, sizeof message);
  d.message = message;
  if (d.status != VMC_OK) {
    check_failure("a decode", d.status, d.message, d.picture == nullptr, *memory);
  } else {
    FUZZ_CHECK(d.picture != nullptr && d.message == UNTOUCHED, "a decode succeeded without a picture, or said \"%s\"",
               d.message.c_str());
  }
  return d;
}

// A picture the memory gave, given back: nothing of it stays held.
void give_back(CountingMemory* memory, vmc_picture* picture) {
  vmc_picture_free(picture);
  FUZZ_CHECK(memory->held.empty(), "a picture given back left %zu blocks held", memory->held.size());
}

// ---- Outputs ----

// What a format keeps of a map level: the picture file its byte, PNG and
// GIF the 8-bit level the interface shows, PCX the level times 4 in a byte.
enum class Keeps : uint8_t { everything, eight_bit, low_six_bits, unread };

struct Output {
  int format;
  const char* name;
  Keeps keeps;
};

constexpr Output outputs[] = {
    {VMC_FORMAT_PICTURE, "the picture file", Keeps::everything},
    {VMC_FORMAT_PCX, "PCX", Keeps::low_six_bits},
    {VMC_FORMAT_PNG, "PNG", Keeps::eight_bit},
    {VMC_FORMAT_GIF, "GIF", Keeps::eight_bit},
    {VMC_FORMAT_TIFF, "TIFF", Keeps::unread},
};
constexpr uint32_t OUTPUT_COUNT = sizeof outputs / sizeof outputs[0];

uint8_t kept_level(Keeps keeps, uint8_t level) {
  if (keeps == Keeps::eight_bit) return level_from_8bit(level_to_8bit(level));
  if (keeps == Keeps::low_six_bits) return level & 63;
  return level;
}

// The palette a format of 2^bits entries stores: the map's first entries
// as the format keeps them, those the map lacks black.
bool map_kept(Keeps keeps, const ColorMap* map, unsigned bits, const ColorMap* back) {
  const uint32_t entries = 1u << bits;
  if (back->count != entries) return false;
  for (uint32_t i = 0; i < 3 * entries; ++i) {
    const uint8_t expected = i < 3u * map->count ? kept_level(keeps, map->entries[i]) : 0;
    if (back->entries[i] != expected) return false;
  }
  return true;
}

// Only a picture the format cannot hold may be refused: one of no display
// layout, or without pixels. The picture file holds any.
bool must_write(const Output& output, const Image* image) {
  if (output.keeps == Keeps::everything) return true;
  return image_index_bits(image) != 0 && image->width != 0 && image->height != 0;
}

struct Encoded {
  int status = VMC_OK;
  Bytes bytes;
  std::string message;
};

Encoded encode(CountingMemory* memory, const vmc_picture* picture, const Output& output) {
  static uint8_t nowhere;
  void* data = &nowhere;
  size_t size = 7;
  char message[MESSAGE_BYTES];
  std::memcpy(message, UNTOUCHED, sizeof UNTOUCHED);
  Encoded e;
  e.status = vmc_encode_with(&memory->memory, picture, output.format, nullptr, &data, &size, message, sizeof message);
  e.message = message;
  if (e.status != VMC_OK) {
    check_failure(output.name, e.status, e.message, data == &nowhere && size == 7, *memory);
    return e;
  }
  FUZZ_CHECK(data != &nowhere && data != nullptr && size > 0 && e.message == UNTOUCHED,
             "%s was written as %zu bytes, or with the message \"%s\"", output.name, size, e.message.c_str());
  e.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  memory_give(&memory->memory, Pool::heap, data);
  FUZZ_CHECK(memory->held.empty(), "%s was written and %zu blocks besides its bytes stay held", output.name,
             memory->held.size());
  return e;
}

void check_read_back(const Output& output, const Encoded& written, const vmc_picture* picture) {
  const Image* image = vmc_picture_image(picture);
  if (output.keeps == Keeps::unread) {
    FUZZ_CHECK(written.bytes.size() >= 8 && std::memcmp(written.bytes.data(), "II*\0", 4) == 0,
               "%s was written without its header", output.name);
    return;
  }
  // No format but the picture file holds a picture without pixels; which
  // writers refuse one is not the concern of the readers.
  if (output.keeps != Keeps::everything && (image->width == 0 || image->height == 0)) return;
  CountingMemory memory(AS_IT_COMES);
  vmc_options options;
  vmc_options_init(&options);
  const Decoded back = decode(&memory, written.bytes, options);
  FUZZ_CHECK(back.status == VMC_OK, "%s written does not read back: %s", output.name, back.message.c_str());
  if (output.keeps == Keeps::everything) {
    FUZZ_CHECK(same_picture(picture, back.picture), "%s read back holds another image or colour map", output.name);
    CountingMemory other(AS_IT_COMES);
    const Encoded again = encode(&other, back.picture, output);
    FUZZ_CHECK(again.status == VMC_OK && again.bytes == written.bytes, "%s read back is written as other bytes",
               output.name);
  } else {
    FUZZ_CHECK(same_indices(picture, back.picture), "%s reads back with another size, layout or indices", output.name);
    FUZZ_CHECK(map_kept(output.keeps, vmc_picture_map(picture), image_index_bits(image), vmc_picture_map(back.picture)),
               "%s reads back with another palette", output.name);
  }
  give_back(&memory, back.picture);
}

// One of the encode's requests refused: it runs out of memory cleanly.
void check_refused_encode(const Output& output, const vmc_picture* picture, uint64_t requests, uint32_t hash) {
  if (requests == 0) return;
  CountingMemory memory(AS_IT_COMES);
  memory.refuse_at = 1 + hash % requests;
  const Encoded refused = encode(&memory, picture, output);
  FUZZ_CHECK(refused.status == VMC_ERROR_MEMORY, "%s with request %llu of %llu refused: status %d, \"%s\"",
             output.name, static_cast<unsigned long long>(memory.refuse_at),
             static_cast<unsigned long long>(requests), refused.status, refused.message.c_str());
}

void check_outputs(const vmc_picture* picture, uint32_t hash) {
  const Image* image = vmc_picture_image(picture);
  const ColorMap* map = vmc_picture_map(picture);
  const Image image_before = *image;
  const Bytes pixels_before(image->pixels, image->pixels + image_bytes(image));
  const Bytes entries_before(map->entries, map->entries + 3u * map->count);
  const Output& refused = outputs[hash % OUTPUT_COUNT];
  for (const Output& output : outputs) {
    CountingMemory zeros(0x00), ones(0xFF);
    const Encoded first = encode(&zeros, picture, output);
    const Encoded second = encode(&ones, picture, output);
    FUZZ_CHECK(first.status == second.status && first.bytes == second.bytes && first.message == second.message,
               "%s depends on what fresh memory held: status %d, \"%s\"; status %d, \"%s\"", output.name,
               first.status, first.message.c_str(), second.status, second.message.c_str());
    if (first.status != VMC_OK) {
      FUZZ_CHECK(first.status == VMC_ERROR_UNSUPPORTED && !must_write(output, image),
                 "%s refused %u x %u pixels, %u planes of %u bits: status %d, \"%s\"", output.name, image->width,
                 image->height, image->planes, image->depth, first.status, first.message.c_str());
      continue;
    }
    check_read_back(output, first, picture);
    if (&output == &refused) check_refused_encode(output, picture, zeros.requests, hash / OUTPUT_COUNT);
  }
  FUZZ_CHECK(std::memcmp(&image_before, image, sizeof image_before) == 0 &&
                 Bytes(image->pixels, image->pixels + image_bytes(image)) == pixels_before &&
                 Bytes(map->entries, map->entries + 3u * map->count) == entries_before,
             "an encode changed the picture");
}

// ---- Decodes ----

// Every request a reader makes is one it needs: refused, the decode runs out of memory.
void check_refused_decode(const Bytes& data, int reduced, uint64_t requests, uint32_t hash) {
  if (requests == 0) return;
  CountingMemory memory(AS_IT_COMES);
  memory.refuse_at = 1 + hash % requests;
  Progress progress;
  const Decoded refused = decode(&memory, data, decode_options(reduced, &progress));
  if (refused.picture != nullptr) give_back(&memory, refused.picture);
  FUZZ_CHECK(refused.status == VMC_ERROR_MEMORY,
             "a decode with request %llu of %llu refused: status %d, \"%s\"",
             static_cast<unsigned long long>(memory.refuse_at), static_cast<unsigned long long>(requests),
             refused.status, refused.message.c_str());
}

void check_cancelled_decode(const Bytes& data, int reduced, uint32_t calls, uint32_t hash) {
  if (calls == 0) return;
  CountingMemory memory(AS_IT_COMES);
  Progress progress{0, 1 + hash % calls};
  const Decoded cancelled = decode(&memory, data, decode_options(reduced, &progress));
  FUZZ_CHECK(cancelled.status == VMC_ERROR_CANCELLED, "a decode cancelled at progress call %u of %u: status %d, \"%s\"",
             progress.cancel_at, calls, cancelled.status, cancelled.message.c_str());
}

void run_decodes(const InputKind& kind, const Bytes& data, int reduced, uint32_t hash) {
  CountingMemory zeros(0x00), ones(0xFF);
  Progress counted, again;
  const Decoded first = decode(&zeros, data, decode_options(reduced, &counted));
  const Decoded second = decode(&ones, data, decode_options(reduced, &again));
  FUZZ_CHECK(first.status == second.status && first.message == second.message,
             "a decode said %d, \"%s\", and %d, \"%s\" when fresh memory held other bytes", first.status,
             first.message.c_str(), second.status, second.message.c_str());
  if (second.picture != nullptr) {
    FUZZ_CHECK(same_picture(first.picture, second.picture), "the picture decoded depends on what fresh memory held");
    give_back(&ones, second.picture);
  }
  check_refused_decode(data, reduced, zeros.requests, hash);
  check_cancelled_decode(data, reduced, counted.calls, hash >> 16);
  if (first.picture == nullptr) return;
  if (kind.check != nullptr) kind.check(data, reduced, first.picture);
  check_outputs(first.picture, hash >> 8);
  give_back(&zeros, first.picture);
}

// ---- The kinds ----

// The image, the built-in map of the colour option, and indices of the 16
// colours a version-2 picture's 2-bit pixels map to.
void check_v2(const Bytes& data, int reduced, const vmc_picture* picture) {
  const Image* image = vmc_picture_image(picture);
  const uint16_t width = get16(data.data() + 9), height = get16(data.data() + 11);
  FUZZ_CHECK(image->width == width && image->height == height, "a picture of %ux%u from a header of %ux%u",
             image->width, image->height, width, height);
  FUZZ_CHECK(vmc_layout(picture) == (reduced != 0 ? VMC_LAYOUT_4PLANE : VMC_LAYOUT_8BIT), "layout %d for option %d",
             vmc_layout(picture), reduced);
  ColorMap* builtin = v2_colormap(system_memory(), reduced);
  FUZZ_CHECK(builtin != nullptr && same_map(vmc_picture_map(picture), builtin), "not the built-in colour map");
  colormap_destroy(system_memory(), builtin);
  Bytes row(width);
  for (uint32_t y = 0; y < height; ++y) {
    vmc_row(picture, y, row.data());
    for (uint32_t x = 0; x < width; ++x) FUZZ_CHECK(row[x] < 16, "pixel %u,%u is %u, not a colour index", x, y, row[x]);
  }
}

// A picture file's image stored raw is the file's bytes as they are.
void check_picture(const Bytes& data, int, const vmc_picture* picture) {
  const Image* image = vmc_picture_image(picture);
  const size_t size = data.size();
  const uint32_t count = std::min<uint32_t>(get16(data.data() + PICTURE_AT_COUNT), MAX_READ_ENTRIES);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t entry = PICTURE_HEADER_BYTES + size_t{k} * CHUNK_ENTRY_BYTES;
    if (entry + CHUNK_ENTRY_BYTES > size) return;
    if (get16(data.data() + entry) != chunk_tag(0)) continue;
    const uint64_t at = get32(data.data() + entry + ENTRY_AT_OFFSET);
    constexpr size_t SCHEME_AT = IMAGE_RECORD_BYTES - 1;
    if (at + IMAGE_RECORD_BYTES > size || data[at + SCHEME_AT] != 0) return;
    const uint64_t bytes = image_bytes(image);
    FUZZ_CHECK(at + IMAGE_RECORD_BYTES + bytes <= size &&
                   std::memcmp(image->pixels, data.data() + at + IMAGE_RECORD_BYTES, bytes) == 0,
               "the raw pixels decoded differ from the file's");
    return;
  }
}

uint32_t get_be32(const uint8_t* at) { return uint32_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3]; }

// Half the PNG inputs (those whose last byte is odd) get their chunks' CRCs
// put right, so that mutations reach the decoder rather than stop at the check.
void fix_png_crcs(Bytes* png) {
  if (png->empty() || (png->back() & 1) == 0) return;
  for (size_t at = 8; at + 12 <= png->size();) {
    const uint64_t length = get_be32(png->data() + at);
    if (length > png->size() - at - 12) return;
    const auto crc = static_cast<uint32_t>(crc32(0, png->data() + at + 4, static_cast<uInt>(length + 4)));
    uint8_t* field = png->data() + at + 8 + length;
    for (int k = 0; k < 4; ++k) field[k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
}

constexpr InputKind input_kinds[] = {
    {"v2", VMC_FORMAT_V2, 2, nullptr, check_v2},
    {"picture", VMC_FORMAT_PICTURE, 1, nullptr, check_picture},
    {"pcx", VMC_FORMAT_PCX, 1, nullptr, nullptr},
    {"png", VMC_FORMAT_PNG, 1, fix_png_crcs, nullptr},
    {"gif", VMC_FORMAT_GIF, 1, nullptr, nullptr},
};

}  // namespace

const InputKind* find_input_kind(const char* name) {
  for (const InputKind& kind : input_kinds) {
    if (std::strcmp(kind.name, name) == 0) return &kind;
  }
  return nullptr;
}

int run_library(const InputKind& kind, const uint8_t* data, size_t size) {
  Bytes input(data, data + size);
  if (kind.prepare != nullptr) kind.prepare(&input);
  const uint32_t hash = hash_bytes(input.data(), input.size());
  for (int reduced = 0; reduced < kind.color_options; ++reduced) run_decodes(kind, input, reduced, hash + reduced);
  return vmc_identify(input.data(), input.size()) == kind.format ? 0 : -1;
}

}  // namespace fuzz
