// Shared by the fuzz targets: a scratch directory, findings, the handle
// check after every run, and platform faults. The conversions return their
// failures and give back what they hold; the leak check sees any block kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos.h"
#include "image/image.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// What a reader filled, given back after the checks.
struct Slots {
  Image* image = nullptr;
  ColorMap* map = nullptr;
};
inline void release(Slots* slots) {
  image_destroy(slots->image);
  colormap_destroy(slots->map);
  *slots = Slots{};
}

// Declared sizes above this are skipped by the harness only, to keep each
// run short (each input runs eight conversions and their checks); the
// program itself keeps its own limits. Rows of 65,535 pixels still pass,
// 16 of them.
inline constexpr uint64_t MAX_PIXELS = 1u << 20;

// Once per process: scratch directory, quiet standard output.
void setup();
// The path of a file in the scratch directory; it lives as long as the process.
const char* scratch_file(const char* name);

// A finding: the description goes to the fuzzer's error stream, then abort.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(condition, ...)                  \
  do {                                              \
    if (!(condition)) ::fuzz::fail(__VA_ARGS__);    \
  } while (0)

// True when format is one of the null-terminated list.
bool format_is_one_of(const char* format, const char* const* formats);

// Before each run: forgets the last fault.
void run_begin();
// After a conversion returned: a handle still open on a scratch file is a finding.
void expect_released();
// Closes the handles the program holds on scratch files; their count.
int close_stray_handles();

// A fault of the platform seam for a second run of a step that went well:
// start_counting before the clean run; pick_fault then chooses, from the
// input's hash, one service among those that run called and one of its
// calls, to fail (a write may instead come up short); arm_fault
// arms it for the next run.
struct Fault {
  bool valid;
  DosService service;
  uint32_t nth;
  bool short_transfer;
  uint16_t value;  // the DOS error, or the bytes a short transfer moves
};
void start_counting();
Fault pick_fault(uint32_t hash);
void arm_fault(const Fault& fault);
void disarm_faults();

// Files by path.
void write_file(const char* name, const uint8_t* data, size_t size);
bool read_file(const char* name, Bytes* out);
bool file_present(const char* name);
void remove_file(const char* name);

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(get16(p)) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
// A small stable hash, to pick a fault point from the input.
uint32_t hash_bytes(const uint8_t* data, size_t size);

}  // namespace fuzz
