// What a file is, for `vmconvrt --info` and vmc_info: its kind, the facts
// its header tells, and what decoding it finds; as lines for people and as
// one JSON object, both from the one list.
#pragma once

#include <cstddef>

#include "codec/codec.h"

// The facts of the file the source holds from its start: kind and format
// (the kind in words), the header's facts of that kind (width and height
// first), then from decoding the layout (8bit, 4plane, 1bit or 2bit, as the
// C interface names them; none for another), colors_in_map and colors_used (indices met; none
// without a layout). A picture over options.max_pixels keeps its header's
// facts and gets over_pixel_limit (the limit) in place of the decoded ones.
// A file that cannot be read fails with the reader's result, nothing held.
// The source must seek: it is read more than once.
Result describe(ByteSource* source, const CodecOptions& options, Facts* facts);

// The renderings write at most size - 1 bytes and a terminating 0 (none
// when size is 0), and return the length of the whole rendering, as
// snprintf does.
// {"file": name, "kind": ..., ...}: one object, no line break; a directory
// entry is an element {"tag": ..., "offset": ...} of its key's list.
size_t facts_json(const char* name, const Facts& facts, char* out, size_t size);
// "NAME: FORMAT\n", then "  key: value\n" for every other fact, a key's
// underscores as spaces and its directory entries on one line:
// "  chunks: PM at 16, CM at 6416\n".
size_t facts_text(const char* name, const Facts& facts, char* out, size_t size);
// {"file": name, "error": message}, the message's last line break dropped.
size_t error_json(const char* name, const char* message, char* out, size_t size);
