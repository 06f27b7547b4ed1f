/*
 * Ties the name of each libspng routine that the PNG code calls to its slot in spng, the table
 * png_library describes for loading.
 */
#include "png/png_library.h"

PngLibrary spng;

namespace {

// ROUTINE(ctx_new, spng_ctx_new) gives the string "spng_ctx_new" and the slot &spng.ctx_new.
#define ROUTINE(field, name) {#name, library_slot(&spng.field), VMC_LINKED(name)}
// A field added to PngLibrary needs a row here: spng starts zeroed, so a slot without one stays
// null.
const LibrarySymbol symbols[] = {
    ROUTINE(ctx_new, spng_ctx_new),
    ROUTINE(ctx_free, spng_ctx_free),
    ROUTINE(set_png_stream, spng_set_png_stream),
    ROUTINE(set_ihdr, spng_set_ihdr),
    ROUTINE(set_plte, spng_set_plte),
    ROUTINE(set_option, spng_set_option),
    ROUTINE(encode_image, spng_encode_image),
    ROUTINE(encode_row, spng_encode_row),
    ROUTINE(set_image_limits, spng_set_image_limits),
    ROUTINE(set_chunk_limits, spng_set_chunk_limits),
    ROUTINE(set_crc_action, spng_set_crc_action),
    ROUTINE(get_ihdr, spng_get_ihdr),
    ROUTINE(get_plte, spng_get_plte),
    ROUTINE(get_trns, spng_get_trns),
    ROUTINE(decode_image, spng_decode_image),
    ROUTINE(get_row_info, spng_get_row_info),
    ROUTINE(decode_row, spng_decode_row),
};
#undef ROUTINE

}  // namespace

LazyLibrary png_library{PNG_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};
