// Conversions that the dispatch has room for but that do nothing yet.
#include "dos/dos.h"
#include "driver/driver.h"

// Prints its arguments and writes nothing to path; the result is success all the same.
Result to_gif(const Image* image, const ColorMap* map, const char* path) {
  con_out("to_gif(%p, %p, %s, %d) stub.\n", static_cast<const void*>(image),
          static_cast<const void*>(map), path, 0);
  return ok();
}

// Ignores its arguments and returns ok, so the result alone does not show that nothing was
// converted.
Result not_implemented(const Image*, const ColorMap*, const char*) {
  con_out("\nThis conversion is not implemented.\n");
  return ok();
}

// Prints the slots' addresses and leaves their contents as the caller set them.
void from_gif(const char* path, Image** image_slot, ColorMap** map_slot, int color_option) {
  con_out("from_gif(%s, %p, %p, %d) stub.\n", path, static_cast<void*>(image_slot),
          static_cast<void*>(map_slot), color_option);
}

// As with from_gif, neither slot is filled.
void from_pcx(const char* path, Image** image_slot, ColorMap** map_slot, int color_option) {
  con_out("from_pcx(%s, %p, %p, %d) stub.\n", path, static_cast<void*>(image_slot),
          static_cast<void*>(map_slot), color_option);
}
