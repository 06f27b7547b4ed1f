/* The page's routines over the C library (capi): a decode, an encode and
 * the details with the worker's options, progress that reaches the
 * worker's JavaScript, and rows as RGBA (rgba.c). */
#include <emscripten.h>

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

