#include "tiff/tiff_library.h"

namespace {

TiffLibrary routines;
const LibrarySymbol symbols[] = {
    {"TIFFSetErrorHandler", library_slot(&routines.set_error_handler)},
    {"TIFFSetWarningHandler", library_slot(&routines.set_warning_handler)},
    {"TIFFOpenOptionsAlloc", library_slot(&routines.open_options_alloc)},
    {"TIFFOpenOptionsSetErrorHandlerExtR", library_slot(&routines.open_options_set_error_handler)},
    {"TIFFOpenOptionsSetWarningHandlerExtR", library_slot(&routines.open_options_set_warning_handler)},
    {"TIFFOpenOptionsFree", library_slot(&routines.open_options_free)},
    {"TIFFClientOpenExt", library_slot(&routines.client_open)},
    {"TIFFSetField", library_slot(&routines.set_field)},
    {"TIFFWriteRawStrip", library_slot(&routines.write_raw_strip)},
    {"TIFFFlush", library_slot(&routines.flush)},
    {"TIFFClose", library_slot(&routines.close)},
};
LazyLibrary library{TIFF_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};

}  // namespace

const TiffLibrary* tiff_library(Result* result) {
  *result = load_library(&library, "TIFF");
  return failed(*result) ? nullptr : &routines;
}

void tiff_library_use(const char* soname) {
  // A library loaded before stays mapped: only the name changes.
  library = LazyLibrary{soname, symbols, sizeof symbols / sizeof symbols[0]};
}
