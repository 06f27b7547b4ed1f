// libspng, opened when a PNG is read or written, so that other runs do not
// pay for mapping it (and zlib) at start-up; linked in by a build that
// defines VMCONVRT_LINK_FORMATS.
#pragma once

#include <spng.h>

#include "codec/codec.h"

// The routines the reader and the writer call.
struct PngLibrary {
  decltype(&spng_ctx_new) ctx_new;
  decltype(&spng_ctx_free) ctx_free;
  decltype(&spng_set_png_stream) set_png_stream;
  decltype(&spng_set_ihdr) set_ihdr;
  decltype(&spng_set_plte) set_plte;
  decltype(&spng_set_option) set_option;
  decltype(&spng_encode_image) encode_image;
  decltype(&spng_encode_row) encode_row;
  decltype(&spng_set_image_limits) set_image_limits;
  decltype(&spng_set_chunk_limits) set_chunk_limits;
  decltype(&spng_set_crc_action) set_crc_action;
  decltype(&spng_get_ihdr) get_ihdr;
  decltype(&spng_get_plte) get_plte;
  decltype(&spng_get_trns) get_trns;
  decltype(&spng_decode_image) decode_image;
  decltype(&spng_get_row_info) get_row_info;
  decltype(&spng_decode_row) decode_row;
};

// The library the package depends on (libspng0, cmake/packaging.cmake).
inline constexpr char PNG_LIBRARY_SONAME[] = "libspng.so.0";

// Filled by load_library(&png_library, "PNG"); call it before any routine.
extern PngLibrary spng;
extern LazyLibrary png_library;
