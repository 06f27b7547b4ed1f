#include "gif/gif_library.h"

GifLibrary giflib;

namespace {

const LibrarySymbol symbols[] = {
    {"EGifOpen", library_slot(&giflib.egif_open)},
    {"EGifPutScreenDesc", library_slot(&giflib.egif_put_screen_desc)},
    {"EGifPutImageDesc", library_slot(&giflib.egif_put_image_desc)},
    {"EGifPutCode", library_slot(&giflib.egif_put_code)},
    {"EGifPutCodeNext", library_slot(&giflib.egif_put_code_next)},
    {"EGifCloseFile", library_slot(&giflib.egif_close_file)},
    {"DGifOpen", library_slot(&giflib.dgif_open)},
    {"DGifGetRecordType", library_slot(&giflib.dgif_get_record_type)},
    {"DGifGetImageDesc", library_slot(&giflib.dgif_get_image_desc)},
    {"DGifGetLine", library_slot(&giflib.dgif_get_line)},
    {"DGifGetExtension", library_slot(&giflib.dgif_get_extension)},
    {"DGifGetExtensionNext", library_slot(&giflib.dgif_get_extension_next)},
    {"DGifCloseFile", library_slot(&giflib.dgif_close_file)},
};
LazyLibrary library{GIF_LIBRARY_SONAME, symbols, sizeof symbols / sizeof symbols[0]};

}  // namespace

Result load_gif_library() { return load_library(&library, "GIF"); }
