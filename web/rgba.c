/* Pictures as RGBA rows for a canvas. */
#include "rgba.h"

#include <stdlib.h>
#include <string.h>

int vmw_rgba(const vmc_picture* picture, uint32_t first, uint32_t count, uint8_t* rgba) {
  if (picture == NULL || rgba == NULL) return VMC_ERROR_ARGUMENT;
  const uint32_t width = vmc_width(picture), height = vmc_height(picture);
  /* Tested by subtraction because first + count could wrap past 32 bits; first equal to height
     with a count of 0 passes and writes nothing. */
  if (first > height || count > height - first) return VMC_ERROR_ARGUMENT;
  /* Matters where size_t is 32 bits: 65536 x 16384 pixels need 2^32 bytes, one more than SIZE_MAX. */
  if ((uint64_t)width * count * 4 > SIZE_MAX) return VMC_ERROR_LIMIT;
  uint8_t rgb[768];
  const uint32_t entries = vmc_palette(picture, rgb);
  /* Four bytes an index, copied whole: the canvas's byte order whatever the host's. */
  uint8_t colors[256][4];
  /* All 256 entries are filled, so a row's byte can index the table unchecked. */
  for (uint32_t i = 0; i < 256; ++i) {
    const int known = i < entries;
    colors[i][0] = known ? rgb[3 * i] : 0;
    colors[i][1] = known ? rgb[3 * i + 1] : 0;
    colors[i][2] = known ? rgb[3 * i + 2] : 0;
    colors[i][3] = 255;
  }
  /* malloc(0) may return NULL, which would pass for a lack of memory. */
  uint8_t* row = malloc(width > 0 ? width : 1);
  if (row == NULL) return VMC_ERROR_MEMORY;
  for (uint32_t y = 0; y < count; ++y) {
    const int status = vmc_row(picture, first + y, row);
    if (status != VMC_OK) {
      free(row);
      return status;
    }
    uint8_t* out = rgba + (size_t)y * width * 4;
    for (uint32_t x = 0; x < width; ++x) memcpy(out + 4 * (size_t)x, colors[row[x]], 4);
  }
  free(row);
  return VMC_OK;
}
