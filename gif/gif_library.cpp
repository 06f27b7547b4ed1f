/*
 * Defines the table of giflib routines and the list that fills it. Its pointers are null until
 * load_library succeeds on gif_library, so from_gif makes that call before it uses any routine.
 */
#include "gif/gif_library.h"

GifLibrary giflib;

namespace {

// A field added to GifLibrary needs its own row below, or its slot is not handed to the loader.
#define ROUTINE(field, name) {#name, library_slot(&giflib.field), VMC_LINKED(name)}
const LibrarySymbol symbols[] = {
    ROUTINE(egif_open, EGifOpen),
    ROUTINE(egif_put_screen_desc, EGifPutScreenDesc),
    ROUTINE(egif_put_image_desc, EGifPutImageDesc),
    ROUTINE(egif_put_code, EGifPutCode),
    ROUTINE(egif_put_code_next, EGifPutCodeNext),
    ROUTINE(egif_close_file, EGifCloseFile),
    ROUTINE(dgif_open, DGifOpen),
    ROUTINE(dgif_get_record_type, DGifGetRecordType),
    ROUTINE(dgif_get_image_desc, DGifGetImageDesc),
    ROUTINE(dgif_get_line, DGifGetLine),
    ROUTINE(dgif_get_code, DGifGetCode),
    ROUTINE(dgif_get_code_next, DGifGetCodeNext),
    ROUTINE(dgif_get_extension, DGifGetExtension),
    ROUTINE(dgif_get_extension_next, DGifGetExtensionNext),
    ROUTINE(dgif_close_file, DGifCloseFile),
};
#undef ROUTINE

}  // namespace

LazyLibrary gif_library{GIF_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};
