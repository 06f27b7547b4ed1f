/*
 * Holds the table of libtiff routines that the TIFF reader and writer call through, and describes
 * to the lazy loader how to fill it. Each symbol ties an exported name to its slot in tifflib, and
 * tiff_library joins those symbols to the shared library's name.
 */
#include "tiff/tiff_library.h"

TiffLibrary tifflib;

namespace {

// Field and name must belong to the same routine; the name is also turned into the text of the
// symbol.
#define ROUTINE(field, name) {#name, library_slot(&tifflib.field), VMC_LINKED(name)}
const LibrarySymbol symbols[] = {
    ROUTINE(open_options_alloc, TIFFOpenOptionsAlloc),
    ROUTINE(open_options_set_error_handler, TIFFOpenOptionsSetErrorHandlerExtR),
    ROUTINE(open_options_set_warning_handler, TIFFOpenOptionsSetWarningHandlerExtR),
    ROUTINE(open_options_free, TIFFOpenOptionsFree),
    ROUTINE(client_open, TIFFClientOpenExt),
    ROUTINE(set_field, TIFFSetField),
    ROUTINE(write_raw_strip, TIFFWriteRawStrip),
    ROUTINE(flush, TIFFFlush),
    ROUTINE(close, TIFFClose),
    ROUTINE(get_field, TIFFGetField),
    ROUTINE(get_field_defaulted, TIFFGetFieldDefaulted),
    ROUTINE(number_of_directories, TIFFNumberOfDirectories),
    ROUTINE(set_directory, TIFFSetDirectory),
    ROUTINE(is_tiled, TIFFIsTiled),
    ROUTINE(is_codec_configured, TIFFIsCODECConfigured),
    ROUTINE(scanline_size, TIFFScanlineSize64),
    ROUTINE(read_scanline, TIFFReadScanline),
    ROUTINE(rgba_image_ok, TIFFRGBAImageOK),
    ROUTINE(rgba_image_begin, TIFFRGBAImageBegin),
    ROUTINE(rgba_image_end, TIFFRGBAImageEnd),
    ROUTINE(read_rgba_image, TIFFReadRGBAImageOriented),
};
#undef ROUTINE

}  // namespace

// The count follows the array, so a new symbol needs no other change here.
LazyLibrary tiff_library{TIFF_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};
