// The chunk tags of a picture file and the helpers every picture routine shares.
#include "dos/dos.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

const char chunk_tags[41] = "PMCIMICMACMMRPTSPSFNOVMUTITECUPRMRSTSPSC";

uint16_t chunk_tag(int i) {
  if (i < 0 || i >= CHUNK_TAG_COUNT) return 0;  // no tag: matches nothing written
  const auto* tag = reinterpret_cast<const uint8_t*>(chunk_tags + 2 * i);
  return get_le16(tag);
}

void close_if_open(uint16_t handle) {
  // DOS duplicates only an open handle; the probe asks nothing else of it.
  uint16_t probe;
  if (dos_duplicate(handle, &probe) != DOS_OK) return;
  dos_close(probe);
  dos_close(handle);
}
