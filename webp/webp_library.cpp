/*
 * Ties the libwebp and libwebpdemux routines that the reader calls to two global tables of
 * function pointers. Each symbol row pairs a routine's name with the slot for its address, and the
 * two must be the same routine. A loader has to succeed before its table is used.
 */
#include "webp/webp_library.h"

// Globals without an initialiser start zeroed, so the slots are null until loaded.
WebpLibrary libwebp;
WebpDemuxLibrary libwebpdemux;

namespace {

const LibrarySymbol symbols[] = {
    {"WebPGetFeaturesInternal", library_slot(&libwebp.get_features), VMC_LINKED(WebPGetFeaturesInternal)},
    {"WebPDecodeRGBAInto", library_slot(&libwebp.decode_rgba_into), VMC_LINKED(WebPDecodeRGBAInto)},
};
LazyLibrary library{WEBP_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};

const LibrarySymbol demux_symbols[] = {
    {"WebPAnimDecoderOptionsInitInternal", library_slot(&libwebpdemux.options_init),
     VMC_LINKED(WebPAnimDecoderOptionsInitInternal)},
    {"WebPAnimDecoderNewInternal", library_slot(&libwebpdemux.decoder_new), VMC_LINKED(WebPAnimDecoderNewInternal)},
    {"WebPAnimDecoderGetInfo", library_slot(&libwebpdemux.get_info), VMC_LINKED(WebPAnimDecoderGetInfo)},
    {"WebPAnimDecoderGetNext", library_slot(&libwebpdemux.get_next), VMC_LINKED(WebPAnimDecoderGetNext)},
    {"WebPAnimDecoderDelete", library_slot(&libwebpdemux.decoder_delete), VMC_LINKED(WebPAnimDecoderDelete)},
};
// Kept apart from libwebp, so that a still picture does not need the demuxer.
LazyLibrary demux_library{WEBP_DEMUX_LIBRARY_SONAME, demux_symbols, sizeof demux_symbols / sizeof demux_symbols[0]};

}  // namespace

Result load_webp_library() { return load_library(&library, "WebP"); }
Result load_webp_demux_library() { return load_library(&demux_library, "WebP demuxing"); }
