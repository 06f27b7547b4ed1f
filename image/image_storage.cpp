// Image descriptors, their stored form, and the pixel memory behind them.
#include <cstring>
#include <new>

#include "dos/dos.h"
#include "image/image.h"

namespace {

void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_u16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// The full size of the pixel memory; above 32 bits only for descriptors of
// several huge planes, which no block can hold.
uint64_t image_bytes_wide(const Image* image) {
  uint64_t plane = static_cast<uint64_t>(image->stride) * image->height;
  if (image->depth == 8 && image->planes == 1) return plane;
  return ((plane + 15) & ~uint64_t{15}) * image->planes;
}

}  // namespace

void image_to_record(const Image* image, uint8_t record[IMAGE_RECORD_BYTES]) {
  std::memset(record, 0, 4);  // the pointer means nothing outside memory
  put_u16(record + 4, image->stride);
  put_u16(record + 6, image->width);
  put_u16(record + 8, image->height);
  record[10] = image->x_offset;
  record[11] = image->borrowed;
  record[12] = image->planes;
  record[13] = image->depth;
  std::memcpy(record + 14, image->reserved, 3);
  record[17] = image->scheme;
}

void image_from_record(const uint8_t record[IMAGE_RECORD_BYTES], Image* image) {
  image->pixels = nullptr;
  image->stride = get_u16(record + 4);
  image->width = get_u16(record + 6);
  image->height = get_u16(record + 8);
  image->x_offset = record[10];
  image->borrowed = record[11];
  image->planes = record[12];
  image->depth = record[13];
  std::memcpy(image->reserved, record + 14, 3);
  image->scheme = record[17];
}

uint32_t image_bytes(const Image* image) {
  if (image == nullptr) return 0;
  return static_cast<uint32_t>(image_bytes_wide(image));
}

void image_set_stride(Image* image, uint16_t width) {
  if (image == nullptr) return;
  uint8_t depth = image->depth;
  if (depth < 8) {
    // Wide, so that a row of up to 65,535 pixels keeps its true length.
    uint32_t bits = static_cast<uint32_t>(width) * depth;
    image->stride = static_cast<uint16_t>((bits + 7) / 8 + 1);
  } else if (depth == 8) {
    image->stride = width;
  } else if (depth < 24) {
    image->stride = static_cast<uint16_t>(2 * width);
  } else if (depth == 24) {
    image->stride = static_cast<uint16_t>(3 * width);
  }
}

Image* image_new_like(const Image* descriptor) {
  void* slot = heap_alloc(sizeof(Image));
  if (slot == nullptr) return nullptr;
  Image* image = new (slot) Image(*descriptor);
  image->borrowed = 0;
  image->pixels = nullptr;
  uint64_t bytes = image_bytes_wide(image);
  if (bytes <= UINT32_MAX) image->pixels = block_alloc(static_cast<uint32_t>(bytes));
  if (image->pixels == nullptr) {
    heap_free(image);
    return nullptr;
  }
  return image;
}

void image_destroy(Image* image) {
  if (image == nullptr) return;
  if (image->borrowed == 0 && image->pixels != nullptr) block_free(image->pixels);
  heap_free(image);
}

uint8_t* block_alloc(uint32_t bytes) {
  if (bytes > BLOCK_ALLOC_LIMIT) return nullptr;  // never a smaller block
  uint64_t wanted = bytes == 0 ? 65536 : bytes;
  uint32_t paragraphs = static_cast<uint32_t>((wanted + 15) / 16);
  return static_cast<uint8_t*>(dos_alloc_paragraphs(paragraphs));
}

uint16_t block_free(void* block) { return dos_free_block(block); }
