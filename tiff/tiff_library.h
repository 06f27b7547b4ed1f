// libtiff, opened when a TIFF is read or written: its chain of codec libraries
// would otherwise cost every run's start-up; linked in by a build that
// defines VMCONVRT_LINK_FORMATS.
#pragma once

#include <tiffio.h>

#include "codec/codec.h"

// The routines the reader and the writer call. Their reports go to the
// handlers of each handle's open options: the process-wide handlers stay
// the host's.
struct TiffLibrary {
  decltype(&TIFFOpenOptionsAlloc) open_options_alloc;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) open_options_set_error_handler;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) open_options_set_warning_handler;
  decltype(&TIFFOpenOptionsFree) open_options_free;
  decltype(&TIFFClientOpenExt) client_open;
  decltype(&TIFFSetField) set_field;
  decltype(&TIFFWriteRawStrip) write_raw_strip;
  decltype(&TIFFFlush) flush;
  decltype(&TIFFClose) close;
  decltype(&TIFFGetField) get_field;
  decltype(&TIFFGetFieldDefaulted) get_field_defaulted;
  decltype(&TIFFNumberOfDirectories) number_of_directories;
  decltype(&TIFFSetDirectory) set_directory;
  decltype(&TIFFIsTiled) is_tiled;
  decltype(&TIFFIsCODECConfigured) is_codec_configured;
  decltype(&TIFFScanlineSize64) scanline_size;
  decltype(&TIFFReadScanline) read_scanline;
  decltype(&TIFFRGBAImageOK) rgba_image_ok;
  decltype(&TIFFRGBAImageBegin) rgba_image_begin;
  decltype(&TIFFRGBAImageEnd) rgba_image_end;
  decltype(&TIFFReadRGBAImageOriented) read_rgba_image;
};

// The library the package depends on (libtiff6, cmake/packaging.cmake).
inline constexpr char TIFF_LIBRARY_SONAME[] = "libtiff.so.6";

// Filled by load_library(&tiff_library, "TIFF"); call it before any routine.
extern TiffLibrary tifflib;
extern LazyLibrary tiff_library;
