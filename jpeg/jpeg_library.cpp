/*
 * Ties the names of eight libjpeg routines to their slots in one shared table, which
 * load_jpeg_library has load_library fill. The JPEG reader calls through that table, so loading
 * has to come first.
 */
#include "jpeg/jpeg_library.h"

JpegLibrary libjpeg;

namespace {

const LibrarySymbol symbols[] = {
    {"jpeg_std_error", library_slot(&libjpeg.std_error), VMC_LINKED(jpeg_std_error)},
    {"jpeg_CreateDecompress", library_slot(&libjpeg.create_decompress), VMC_LINKED(jpeg_CreateDecompress)},
    {"jpeg_destroy_decompress", library_slot(&libjpeg.destroy_decompress), VMC_LINKED(jpeg_destroy_decompress)},
    {"jpeg_read_header", library_slot(&libjpeg.read_header), VMC_LINKED(jpeg_read_header)},
    {"jpeg_start_decompress", library_slot(&libjpeg.start_decompress), VMC_LINKED(jpeg_start_decompress)},
    {"jpeg_read_scanlines", library_slot(&libjpeg.read_scanlines), VMC_LINKED(jpeg_read_scanlines)},
    {"jpeg_finish_decompress", library_slot(&libjpeg.finish_decompress), VMC_LINKED(jpeg_finish_decompress)},
    {"jpeg_resync_to_restart", library_slot(&libjpeg.resync_to_restart), VMC_LINKED(jpeg_resync_to_restart)},
};
// The count follows the array, so a new routine needs just its row above and a field in
// JpegLibrary.
LazyLibrary library{JPEG_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};

}  // namespace

Result load_jpeg_library() { return load_library(&library, "JPEG"); }
