// Conversions that the dispatch has room for but that do nothing yet.
#include <cstdio>

#include "dos/dos.h"
#include "driver/driver.h"

int to_gif(Image* image, ColorMap* map, const char* path, int color_option) {
  const char format[] = "to_gif(%p, %p, %s, %d) stub.\n";
  con_out(format, static_cast<void*>(image), static_cast<void*>(map), path, color_option);
  return std::snprintf(nullptr, 0, format, static_cast<void*>(image), static_cast<void*>(map),
                       path, color_option);
}

int to_tif(Image* image, ColorMap* map, const char* path, int color_option) {
  const char format[] = "to_tif(%p, %p, %s, %d) stub.\n";
  con_out(format, static_cast<void*>(image), static_cast<void*>(map), path, color_option);
  return std::snprintf(nullptr, 0, format, static_cast<void*>(image), static_cast<void*>(map),
                       path, color_option);
}

void from_gif(const char* path, Image** image_slot, ColorMap** map_slot, int color_option) {
  con_out("from_gif(%s, %p, %p, %d) stub.\n", path, static_cast<void*>(image_slot),
          static_cast<void*>(map_slot), color_option);
}

void from_pcx(const char* path, Image** image_slot, ColorMap** map_slot, int color_option) {
  con_out("from_pcx(%s, %p, %p, %d) stub.\n", path, static_cast<void*>(image_slot),
          static_cast<void*>(map_slot), color_option);
}
