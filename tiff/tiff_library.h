// libtiff, opened when a TIFF is written: its chain of codec libraries
// would otherwise cost every run's start-up.
#pragma once

#include <tiffio.h>

#include "fileio/fileio.h"

// The routines the writer calls.
struct TiffLibrary {
  decltype(&TIFFSetErrorHandler) set_error_handler;
  decltype(&TIFFSetWarningHandler) set_warning_handler;
  decltype(&TIFFOpenOptionsAlloc) open_options_alloc;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) open_options_set_error_handler;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) open_options_set_warning_handler;
  decltype(&TIFFOpenOptionsFree) open_options_free;
  decltype(&TIFFClientOpenExt) client_open;
  decltype(&TIFFSetField) set_field;
  decltype(&TIFFWriteRawStrip) write_raw_strip;
  decltype(&TIFFFlush) flush;
  decltype(&TIFFClose) close;
};

// The library the package depends on (libtiff6, cmake/packaging.cmake).
inline constexpr char TIFF_LIBRARY_SONAME[] = "libtiff.so.6";

// The loaded table, or null with the failure in *result.
const TiffLibrary* tiff_library(Result* result);
// Loads from another name from now on (tests: a library that is not there).
void tiff_library_use(const char* soname);
