/* Pictures as RGBA rows for a canvas: the page's worker and the native
 * timing program share it, so that both do the same work. */
#ifndef VMCONVRT_WEB_RGBA_H
#define VMCONVRT_WEB_RGBA_H

#include "capi/vmconvrt.h"

/* Rows first to first + count - 1 as R, G, B, 255 for each pixel, width x
 * 4 bytes a row, into rgba. An index past the palette is black. A VMC_ status. */
int vmw_rgba(const vmc_picture* picture, uint32_t first, uint32_t count, uint8_t* rgba);

#endif
