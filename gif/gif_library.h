// giflib, opened when a GIF is read or written, so that other runs do not
// pay for mapping it at start-up; linked in by a build that defines
// VMCONVRT_LINK_FORMATS.
#pragma once

#include <gif_lib.h>

#include "codec/codec.h"

// The routines the reader and the writer call.
struct GifLibrary {
  decltype(&EGifOpen) egif_open;
  decltype(&EGifPutScreenDesc) egif_put_screen_desc;
  decltype(&EGifPutImageDesc) egif_put_image_desc;
  decltype(&EGifPutCode) egif_put_code;
  decltype(&EGifPutCodeNext) egif_put_code_next;
  decltype(&EGifCloseFile) egif_close_file;
  decltype(&DGifOpen) dgif_open;
  decltype(&DGifGetRecordType) dgif_get_record_type;
  decltype(&DGifGetImageDesc) dgif_get_image_desc;
  decltype(&DGifGetLine) dgif_get_line;
  decltype(&DGifGetCode) dgif_get_code;
  decltype(&DGifGetCodeNext) dgif_get_code_next;
  decltype(&DGifGetExtension) dgif_get_extension;
  decltype(&DGifGetExtensionNext) dgif_get_extension_next;
  decltype(&DGifCloseFile) dgif_close_file;
};

// The library the package depends on (libgif7, cmake/packaging.cmake).
inline constexpr char GIF_LIBRARY_SONAME[] = "libgif.so.7";

// Filled by load_library(&gif_library, "GIF"); call it before any routine.
extern GifLibrary giflib;
extern LazyLibrary gif_library;
