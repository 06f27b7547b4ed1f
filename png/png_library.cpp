#include "png/png_library.h"

PngLibrary spng;

namespace {

const LibrarySymbol symbols[] = {
    {"spng_ctx_new", library_slot(&spng.ctx_new)},
    {"spng_ctx_free", library_slot(&spng.ctx_free)},
    {"spng_set_png_stream", library_slot(&spng.set_png_stream)},
    {"spng_set_ihdr", library_slot(&spng.set_ihdr)},
    {"spng_set_plte", library_slot(&spng.set_plte)},
    {"spng_set_option", library_slot(&spng.set_option)},
    {"spng_encode_image", library_slot(&spng.encode_image)},
    {"spng_encode_row", library_slot(&spng.encode_row)},
    {"spng_set_image_limits", library_slot(&spng.set_image_limits)},
    {"spng_set_chunk_limits", library_slot(&spng.set_chunk_limits)},
    {"spng_set_crc_action", library_slot(&spng.set_crc_action)},
    {"spng_get_ihdr", library_slot(&spng.get_ihdr)},
    {"spng_get_plte", library_slot(&spng.get_plte)},
    {"spng_decoded_image_size", library_slot(&spng.decoded_image_size)},
    {"spng_decode_image", library_slot(&spng.decode_image)},
    {"spng_decode_row", library_slot(&spng.decode_row)},
};
LazyLibrary library{PNG_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};

}  // namespace

Result load_png_library() { return load_library(&library, "PNG"); }
