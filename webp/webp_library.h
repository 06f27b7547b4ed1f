// libwebp and libwebpdemux, opened the first time a WebP is read (the
// demuxer only for an animated one). The headers' inline entry points are
// reached through the versioned routines behind them.
#pragma once

#include <webp/decode.h>
#include <webp/demux.h>

#include "codec/codec.h"

struct WebpLibrary {
  decltype(&WebPGetFeaturesInternal) get_features;
  decltype(&WebPDecodeRGBAInto) decode_rgba_into;
};
struct WebpDemuxLibrary {
  decltype(&WebPAnimDecoderOptionsInitInternal) options_init;
  decltype(&WebPAnimDecoderNewInternal) decoder_new;
  decltype(&WebPAnimDecoderGetInfo) get_info;
  decltype(&WebPAnimDecoderGetNext) get_next;
  decltype(&WebPAnimDecoderDelete) decoder_delete;
};

// Debian's libwebp7 and libwebpdemux2.
inline constexpr char WEBP_LIBRARY_SONAME[] = "libwebp.so.7";
inline constexpr char WEBP_DEMUX_LIBRARY_SONAME[] = "libwebpdemux.so.2";

// Filled by their loaders; call them before any routine.
extern WebpLibrary libwebp;
extern WebpDemuxLibrary libwebpdemux;
Result load_webp_library();
Result load_webp_demux_library();
