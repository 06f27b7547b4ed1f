// PaintBrush export: writing an image and its colour map as PCX version 5.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "image/image.h"

inline constexpr uint32_t PCX_HEADER_BYTES = 128;

int to_pcx(Image* image, ColorMap* map, const char* path, int color_option);
int pcx_write_header(Stream* stream, const uint8_t* triples, uint16_t width, uint16_t height,
                     uint8_t planes, uint8_t depth, uint16_t bytes_per_line);
int pcx_write_line(Stream* stream, const uint8_t* buffer, uint16_t bytes_per_line, uint8_t planes);
int pcx_put_run(Stream* stream, uint8_t value, uint16_t count);
int pcx_write_palette(Stream* stream, const uint8_t* triples);
int plane_set_bits(uint8_t value, uint16_t x, uint8_t* buffer, uint16_t plane_stride, uint8_t planes);

// ---- Reading PCX: versions 0 to 5, run-length encoded ----

#include <cstddef>

#include "fileio/fileio.h"

// The first bytes of a PCX file this program reads: byte 0 is 10, the
// version 0, 2, 3, 4 or 5, encoding 1, and 1, 2, 4 or 8 bits per pixel.
bool pcx_signature(const uint8_t* start, size_t n);
// The picture in the layout its planes and bits call for (1 bit, 2 bits, up
// to 16 colours in four planes, else 8 bits) with its palette as the map. On
// failure both slots are null.
Result from_pcx(const char* path, Image** image_slot, ColorMap** map_slot);
