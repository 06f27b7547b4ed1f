/*
 * Counts calls per service and delivers an armed fault when its call comes up. Arming turns a
 * relative position into an absolute call number; seam_enter advances the counter, looks for that
 * number and drops the fault it returns. Memory caps are stored beside the usage at that moment.
 */
#include <array>
#include <vector>

#include "dos/dos_internal.h"

namespace {

struct Fault {
  uint32_t call;       // the call number it hits
  uint16_t error;      // 0 for a short count
  uint16_t count_cap;
};

constexpr size_t kServices = static_cast<size_t>(DosService::count_);
std::array<uint32_t, kServices> calls{};
std::array<std::vector<Fault>, kServices> faults;
bool armed = false;

size_t index_of(DosService service) { return static_cast<size_t>(service); }

void arm(DosService service, uint32_t nth, uint16_t error, uint16_t cap) {
  if (nth == 0) nth = 1;
  // After 5 calls, nth 2 is stored as call 7.
  faults[index_of(service)].push_back({calls[index_of(service)] + nth, error, cap});
  armed = true;
}

}  // namespace

uint64_t seam_block_cap = UINT64_MAX;
uint32_t seam_heap_cap = UINT32_MAX;
int64_t seam_block_base = 0;
int64_t seam_heap_base = 0;

uint16_t seam_enter(DosService service, uint16_t* count_cap) {
  // Counted even when unarmed, since arming builds on this number.
  uint32_t call = ++calls[index_of(service)];
  if (!armed) return 0;
  std::vector<Fault>& pending = faults[index_of(service)];
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].call != call) continue;
    Fault hit = pending[i];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    // Otherwise count_cap is left untouched, so the caller must set it beforehand.
    if (hit.error == 0 && count_cap != nullptr) *count_cap = hit.count_cap;
    return hit.error;
  }
  return 0;
}

void dos_fail_call(DosService service, uint32_t nth, uint16_t error) {
  // Zero would mark a short count, so it becomes a general failure.
  arm(service, nth, error == 0 ? DOS_GENERAL_FAILURE : error, 0);
}

void dos_short_call(DosService service, uint32_t nth, uint16_t count) { arm(service, nth, 0, count); }

void dos_cap_blocks(uint64_t bytes) {
  seam_block_cap = bytes;
  seam_block_base = blocks_in_use();
}

void dos_cap_heap(uint32_t bytes) {
  seam_heap_cap = bytes;
  seam_heap_base = heap_in_use();
}

uint32_t dos_calls(DosService service) { return calls[index_of(service)]; }

void dos_reset_seam() {
  calls.fill(0);
  for (auto& pending : faults) pending.clear();
  armed = false;
  seam_block_cap = UINT64_MAX;
  seam_heap_cap = UINT32_MAX;
}
