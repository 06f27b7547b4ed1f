// The file targets' side: a scratch directory, the handle check after every
// conversion, files by path, and faults of the DOS layer for a second run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos_seam.h"
#include "fuzz/harness.h"

namespace fuzz {

// Once per process: the scratch directory, a quiet standard output.
void scratch_setup();
// A file's path in the scratch directory; it lives as long as the process.
const char* scratch_file(const char* name);

// After a conversion returned: a handle still open on a scratch file is a finding.
void expect_released();

// A fault of the DOS layer for a second run of a step: start_counting
// before the clean run; pick_fault then chooses, from the input's hash, one
// service among those that run called and one of its calls, to fail (a
// write may come up short instead); arm_fault arms it for the next run and
// names it in any finding until disarm_faults.
struct Fault {
  bool valid = false;
  DosService service = DosService::read;
  uint32_t nth = 0;
  bool short_transfer = false;
  uint16_t value = 0;  // the DOS error, or the bytes a short transfer moves
};
void start_counting();
Fault pick_fault(uint32_t hash);
void arm_fault(const Fault& fault);
void disarm_faults();

void write_file(const char* path, const uint8_t* data, size_t size);
bool read_file_bytes(const char* path, Bytes* out);
bool file_present(const char* path);
void remove_file(const char* path);

}  // namespace fuzz
