// The C interface's routines over a Memory of the caller's choice: the
// public calls use the system's; the tests fail its allocations in turn.
#pragma once

#include "capi/vmconvrt.h"
#include "codec/codec.h"

struct Image;
struct ColorMap;

// vmc_decode's result whole: its status and its message, however long.
Result vmc_decode_result(const Memory* memory, const void* data, size_t size, const vmc_options* options,
                         vmc_picture** picture);
int vmc_decode_with(const Memory* memory, const void* data, size_t size, const vmc_options* options,
                    vmc_picture** picture, char* message, size_t message_size);
int vmc_encode_with(const Memory* memory, const vmc_picture* picture, int format, const vmc_options* options,
                    void** data, size_t* size, char* message, size_t message_size);
// What a picture holds, as its reader stored it: the checks that compare
// raw map levels or pixel memory (the fuzz targets) and the thumbnailer,
// which scales an 8-bit picture's pixel memory as it is, look through these.
const Image* vmc_picture_image(const vmc_picture* picture);
const ColorMap* vmc_picture_map(const vmc_picture* picture);
int vmc_picture_new_with(const Memory* memory, uint32_t width, uint32_t height, int layout, const uint8_t* indices,
                         const uint8_t* rgb, uint32_t entries, vmc_picture** picture, char* message,
                         size_t message_size);
int vmc_info_with(const Memory* memory, const void* data, size_t size, const vmc_options* options, char* json,
                  size_t json_size, char* message, size_t message_size);
