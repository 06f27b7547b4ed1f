/* The page's routines over the C library (capi): a decode and an encode
 * with the worker's options, the details of a decoded picture (and
 * vmc_info's of the file, which the tests hold them to), progress that
 * reaches the worker's JavaScript, and rows as RGBA (rgba.c). */
#include <emscripten.h>
#include <stdio.h>
#include <stdlib.h>

#include "capi/vmconvrt.h"
#include "rgba.h"

/* Asks the worker's Module.onProgress. It never stops a conversion: a
 * decode runs to its end without hearing any message, so the page cancels
 * one by ending its worker. */
EM_JS(int, vmw_progress_js, (uint32_t done, uint32_t rows), {
  return Module.onProgress ? Module.onProgress(done, rows) : 0;
});

static int report(void* user, uint32_t done, uint32_t rows) {
  (void)user;
  return vmw_progress_js(done, rows);
}

/* The page's choices: for a version-2 picture reduced (/r), for a picture
 * of today its layout's colours (0: the rule), dithering and the frame. */
static vmc_options options_of(int reduced, uint32_t colors, int dither, uint32_t frame, const char* name,
                              int progress) {
  vmc_options options;
  vmc_options_init(&options);
  options.reduced_colors = reduced;
  options.colors = colors;
  options.dither = dither;
  options.frame = frame;
  options.name = name;
  if (progress) options.progress = report;
  return options;
}

EMSCRIPTEN_KEEPALIVE int vmw_decode(const void* data, size_t size, int reduced, uint32_t colors, int dither,
                                    uint32_t frame, const char* name, int progress, vmc_picture** picture,
                                    char* message, size_t message_size) {
  const vmc_options options = options_of(reduced, colors, dither, frame, name, progress);
  return vmc_decode(data, size, &options, picture, message, message_size);
}

EMSCRIPTEN_KEEPALIVE int vmw_encode(const vmc_picture* picture, int format, const char* name, int progress,
                                    void** data, size_t* size, char* message, size_t message_size) {
  const vmc_options options = options_of(0, 0, 1, 0, name, progress);
  return vmc_encode(picture, format, &options, data, size, message, message_size);
}

EMSCRIPTEN_KEEPALIVE int vmw_info(const void* data, size_t size, int reduced, uint32_t colors, int dither,
                                  uint32_t frame, const char* name, char* json, size_t json_size, char* message,
                                  size_t message_size) {
  const vmc_options options = options_of(reduced, colors, dither, frame, name, 0);
  return vmc_info(data, size, &options, json, json_size, message, message_size);
}

/* vmc_info's object for a picture already decoded, so that the details
 * do not decode the file again (a photograph's colours reduced twice):
 * the keys and words of capi/vmconvrt.cpp's, to which the page's tests
 * hold it. kind is vmc_identify's. A VMC_ status. */
EMSCRIPTEN_KEEPALIVE int vmw_details(const vmc_picture* picture, int kind, char* json, size_t json_size) {
  static const char* const kinds[] = {"unknown", "v2", "picture", "pcx", "png", "gif", "tiff", "bmp", "jpeg", "webp"};
  static const char* const layouts[] = {"", "8bit", "4plane", "1bit", "2bit"};
  if (picture == NULL || json == NULL || json_size == 0) return VMC_ERROR_ARGUMENT;
  const uint32_t width = vmc_width(picture), height = vmc_height(picture);
  const int layout = vmc_layout(picture);
  int used[256] = {0};
  uint32_t colors_used = 0;
  uint8_t* row = malloc(width + 1);
  if (row == NULL) return VMC_ERROR_MEMORY;
  for (uint32_t y = 0; y < height && vmc_row(picture, y, row) == VMC_OK; ++y)
    for (uint32_t x = 0; x < width; ++x) used[row[x]] = 1;
  free(row);
  for (int i = 0; i < 256; ++i) colors_used += (uint32_t)used[i];
  const int known = kind >= 0 && kind < (int)(sizeof kinds / sizeof kinds[0]);
  snprintf(json, json_size,
           "{\"kind\": \"%s\", \"width\": %u, \"height\": %u, \"layout\": \"%s\", \"colors_in_map\": %u, "
           "\"colors_used\": %u}",
           kinds[known ? kind : 0], width, height, layouts[layout >= 0 && layout <= 4 ? layout : 0],
           vmc_palette(picture, NULL), colors_used);
  return VMC_OK;
}
