// Shared by the fuzz targets: a scratch directory, the end of the process
// turned into a return to the harness, and the memory and handles that the
// program leaves to the process end handed back after every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Declared sizes above this are skipped by the harness only, to keep each
// run short (each input runs eight conversions and their checks); the
// program itself keeps its own limits. Rows of 65,535 pixels still pass,
// 16 of them.
inline constexpr uint64_t MAX_PIXELS = 1u << 20;

// Once per process: scratch directory, quiet standard output, exit hook.
void setup();
// The path of a file in the scratch directory; it lives as long as the process.
const char* scratch_file(const char* name);

// A finding: the description goes to the fuzzer's error stream, then abort.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(condition, ...)                  \
  do {                                              \
    if (!(condition)) ::fuzz::fail(__VA_ARGS__);    \
  } while (0)

// How a step of the program ended: it returned, or it ended the process
// through exit_msg with a status and a message format.
struct StepEnd {
  bool exited;
  int status;
  const char* format;  // the format given to exit_msg, when exited
};
StepEnd run_step(void (*step)(void* context), void* context);
// True when format is one of the null-terminated list.
bool format_is_one_of(const char* format, const char* const* formats);

// The memory the program takes from the heap and from DOS blocks between
// begin and the end of a run. Fresh heap blocks are filled with poison, so
// that two runs with different poison bytes tell whether uninitialised
// memory reaches an output.
void arena_begin(uint8_t poison);
// What the process end does: closes open streams and handles, removes the
// given output files that the program had not yet kept, and returns every
// block still held. For runs that ended in exit_msg.
void arena_end_of_process(const char* output);
// The program returned to its caller and has released what it means to:
// handles still open are a finding, and blocks still held are dropped from
// the arena so that the leak check reports them with their origin.
void arena_expect_released();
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
