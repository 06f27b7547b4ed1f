// Image descriptors, their stored form, and the pixel memory behind them.
#include <cstring>
#include <new>

#include "image/image.h"
#include "image/image_internal.h"

// Each field goes to its own offset instead of the struct being copied whole, so pointer size,
// padding and the machine's byte order never reach the record. All 18 bytes are written.
void image_to_record(const Image* image, uint8_t record[IMAGE_RECORD_BYTES]) {
  std::memset(record + IMAGE_AT_PIXELS, 0, 4);  // the pointer means nothing outside memory
  put_le16(record + IMAGE_AT_STRIDE, image->stride);
  put_le16(record + IMAGE_AT_WIDTH, image->width);
  put_le16(record + IMAGE_AT_HEIGHT, image->height);
  record[IMAGE_AT_X_OFFSET] = image->x_offset;
  record[IMAGE_AT_BORROWED] = image->borrowed;
  record[IMAGE_AT_PLANES] = image->planes;
  record[IMAGE_AT_DEPTH] = image->depth;
  std::memcpy(record + IMAGE_AT_RESERVED, image->reserved, 3);
  record[IMAGE_AT_SCHEME] = image->scheme;
}

// Fields are taken as stored, with no check that they describe a display layout. An earlier pixels
// pointer is overwritten, not freed.
void image_from_record(const uint8_t record[IMAGE_RECORD_BYTES], Image* image) {
  image->pixels = nullptr;
  image->stride = get_le16(record + IMAGE_AT_STRIDE);
  image->width = get_le16(record + IMAGE_AT_WIDTH);
  image->height = get_le16(record + IMAGE_AT_HEIGHT);
  image->x_offset = record[IMAGE_AT_X_OFFSET];
  image->borrowed = record[IMAGE_AT_BORROWED];
  image->planes = record[IMAGE_AT_PLANES];
  image->depth = record[IMAGE_AT_DEPTH];
  std::memcpy(image->reserved, record + IMAGE_AT_RESERVED, 3);
  image->scheme = record[IMAGE_AT_SCHEME];
}

uint64_t image_bytes(const Image* image) {
  if (image == nullptr) return 0;
  const uint64_t plane = uint64_t{image->stride} * image->height;
  // A lone 8-bit plane keeps its exact size. Otherwise each plane is rounded up to 16 bytes before
  // multiplying: two 8-bit planes of 3 bytes take 16 each, 32 in all.
  if (image->depth == 8 && image->planes == 1) return plane;
  return ((plane + 15) & ~uint64_t{15}) * image->planes;
}

namespace {

bool memory_row(void* source, uint32_t y, const uint8_t** planes) {
  const auto* image = static_cast<const Image*>(source);
  // Dividing the total gives back the rounded plane size, which is the distance between planes. A
  // single plane needs no distance, and the test also keeps a plane count of 0 from dividing.
  const uint64_t plane_bytes = image->planes > 1 ? image_bytes(image) / image->planes : 0;
  for (uint32_t p = 0; p < image->planes && p < ROWS_PLANES_MAX; ++p)
    planes[p] = image->pixels + p * plane_bytes + uint64_t{y} * image->stride;
  return true;
}

}  // namespace

ImageRows image_rows(const Image* image) {
  // The rows point straight into the image's pixels, so it must outlive them. Rewinding has
  // nothing to do, since memory_row finds each row from y alone.
  return ImageRows{image, image, const_cast<Image*>(image), memory_row, [](void*) { return true; }};
}

void image_set_stride(Image* image, uint16_t width) {
  if (image == nullptr) return;
  uint8_t depth = image->depth;
  if (depth < 8) {
    // Wide, so that a row of up to 65,535 pixels keeps its true length.
    uint32_t bits = static_cast<uint32_t>(width) * depth;
    // One byte more than the bits need: 640 one-bit pixels take 80 + 1 = 81, which leaves room for
    // an x_offset of up to 7.
    image->stride = static_cast<uint16_t>((bits + 7) / 8 + 1);
  } else if (depth == 8) {
    image->stride = width;
  } else if (depth < 24) {
    image->stride = static_cast<uint16_t>(2 * width);
  } else if (depth == 24) {
    image->stride = static_cast<uint16_t>(3 * width);
  }
}

Image* image_new_like(const Memory* memory, const Image* descriptor) {
  void* slot = memory_take(memory, Pool::heap, sizeof(Image));
  if (slot == nullptr) return nullptr;
  Image* image = new (slot) Image(*descriptor);
  image->borrowed = 0;
  // The copied pointer must go before the size check, because a null here is what reports a size
  // beyond 32 bits as failure.
  image->pixels = nullptr;
  uint32_t bytes = 0;
  if (fits_32(image_bytes(image), &bytes)) image->pixels = block_alloc(memory, bytes);
  if (image->pixels == nullptr) {
    memory_give(memory, Pool::heap, image);
    return nullptr;
  }
  return image;
}

void image_destroy(const Memory* memory, Image* image) {
  if (image == nullptr) return;
  if (image->borrowed == 0) block_free(memory, image->pixels);
  memory_give(memory, Pool::heap, image);
}

uint8_t* block_alloc(const Memory* memory, uint32_t bytes) {
  // Anything above the limit would round up to 2^32, which 32 bits cannot hold.
  if (bytes > BLOCK_ALLOC_LIMIT) return nullptr;  // never a smaller block
  const uint64_t wanted = bytes == 0 ? 65536 : bytes;
  // Whole paragraphs, as DOS hands them out.
  return static_cast<uint8_t*>(memory_take(memory, Pool::block, static_cast<size_t>((wanted + 15) & ~uint64_t{15})));
}

void block_free(const Memory* memory, void* block) { memory_give(memory, Pool::block, block); }
