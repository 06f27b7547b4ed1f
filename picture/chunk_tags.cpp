// The chunk tags of a picture file.
#include "picture/picture.h"
#include "picture/picture_internal.h"

const char chunk_tags[41] = "PMCIMICMACMMRPTSPSFNOVMUTITECUPRMRSTSPSC";

uint16_t chunk_tag(int i) {
  if (i < 0 || i >= CHUNK_TAG_COUNT) return 0;  // no tag: matches nothing written
  const auto* tag = reinterpret_cast<const uint8_t*>(chunk_tags + 2 * i);
  return get_le16(tag);
}
