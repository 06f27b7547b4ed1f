// libjpeg-turbo, opened the first time a JPEG is read.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "codec/codec.h"

struct JpegLibrary {
  decltype(&jpeg_std_error) std_error;
  decltype(&jpeg_CreateDecompress) create_decompress;
  decltype(&jpeg_destroy_decompress) destroy_decompress;
  decltype(&jpeg_read_header) read_header;
  decltype(&jpeg_start_decompress) start_decompress;
  decltype(&jpeg_read_scanlines) read_scanlines;
  decltype(&jpeg_finish_decompress) finish_decompress;
  decltype(&jpeg_resync_to_restart) resync_to_restart;
};

// Debian's libjpeg62-turbo, whose interface version the headers give.
inline constexpr char JPEG_LIBRARY_SONAME[] = "libjpeg.so.62";

// Filled by load_jpeg_library; call it before any routine.
extern JpegLibrary libjpeg;
Result load_jpeg_library();
