// A reader of the image data to_gif writes that forgives nothing a lenient
// reader would: every code is read at exactly the width the format gives it,
// so a writer whose widths drift shows as a fault, not as a picture.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

enum class StrictFault {
  none,
  layout,          // not the one frame, global table and no extension to_gif writes
  blocks,          // a sub-block runs past the data, or no zero block closes them
  trailer,         // anything but the one trailer byte after the zero block
  no_first_clear,  // the codes do not begin with a clear code
  code_too_high,   // a code past the next one the table can assign
  cut_code,        // the data ends inside a code: no end code at its width
  padding,         // bits after the end code that are not zero
  after_end,       // whole bytes after the end code
  pixel_count,     // more or fewer pixels than width x height
};

struct StrictImage {
  StrictFault fault = StrictFault::none;
  std::string detail;  // the fault and where it lies, for a readable failure
  uint16_t width = 0, height = 0;
  Bytes indices;                     // row by row
  uint32_t full_tables = 0;          // times the table reached its 4096th entry
  uint64_t codes_in_full_table = 0;  // codes read there before a clear (a deferred clear)
  uint32_t clears_in_full_table = 0;  // full tables that a clear code ended
};

// The image data, from the minimum code size through the trailer, for a
// frame of `pixels` pixels.
StrictImage strict_lzw(const Bytes& data, uint64_t pixels);
// A whole file as to_gif writes it.
StrictImage strict_read_gif(const Bytes& file);
