// Picture files: the chunked container, its writer and reader, and the
// run-length packing of image data inside it.
#pragma once

#include <cstdint>

#include "image/image.h"

// A chunk set: bit i stands for tag i of chunk_tags; bits 20 to 31 name no tag.
using ChunkSet = uint32_t;
inline constexpr int CHUNK_TAG_COUNT = 20;
inline constexpr ChunkSet CHUNK_PM = 1u << 0;
inline constexpr ChunkSet CHUNK_CM = 1u << 3;
inline constexpr ChunkSet CHUNK_TS = 1u << 7;
inline constexpr ChunkSet CHUNK_PS = 1u << 8;
inline constexpr ChunkSet CHUNK_FN = 1u << 9;

// The 20 two-letter tags, in bit order.
extern const char chunk_tags[41];
// Tag i as the 16-bit value it is stored as ("PM" is 0x4D50).
uint16_t chunk_tag(int i);

inline constexpr uint16_t PICTURE_MAGIC = 0x3250;  // "P2"
inline constexpr uint32_t PICTURE_HEADER_BYTES = 4;
inline constexpr uint32_t CHUNK_ENTRY_BYTES = 6;
struct ChunkEntry {
  uint16_t tag;
  uint32_t offset;
};

// ---- Writer ----
int save_picture(const char* path, int ask, ChunkSet chunks, const Image* pm,
                 const ColorMap* map, const Image* ts, const Image* ps, int fn_value);
uint32_t write_image_chunk(uint16_t handle, const Image* image);
uint16_t write_colormap_chunk(uint16_t handle, const ColorMap* map);
uint16_t write_fn_chunk(uint16_t handle, int value);

// ---- Reader ----
// After to_load, one slot for each set bit of wanted, in increasing bit
// order, each passed as a void* (the address of an Image* or ColorMap*).
ChunkSet load_picture(const char* path, ChunkSet wanted, ChunkSet to_load, ...);
using ChunkReader = int (*)(uint16_t handle, void* slot);
extern const ChunkReader chunk_readers[CHUNK_TAG_COUNT];
int read_pm_chunk(uint16_t handle, void* slot);
int read_cm_chunk(uint16_t handle, void* slot);
int no_chunk_reader(uint16_t handle, void* slot);
Image* read_image_chunk(uint16_t handle, Image* current);
Image* read_image_data(uint16_t handle, const Image* stored, Image* current);
ColorMap* read_colormap_chunk(uint16_t handle);

// ---- Packed image data, schemes 1 and 2 ----
int worth_packing(const uint8_t* data, uint32_t n, uint8_t scheme);
uint32_t packed_size(const uint8_t* data, uint32_t n, uint8_t scheme);
uint32_t write_packed(uint16_t handle, const uint8_t* data, uint32_t n, uint8_t scheme);
int read_packed(uint16_t handle, uint8_t* buffer, uint32_t n, uint8_t scheme);
