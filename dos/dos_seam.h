// The platform layer's test seam: any service made to fail or come up short,
// memory capped, calls counted. Production code never arms it; the tests of
// every folder reach their failure paths through it.
#pragma once

#include <cstdint>

#include "dos/dos.h"

enum class DosService : uint8_t {
  create, open, close, read, write, seek, remove, attributes,
  alloc_block, stream_open, stream_buffer, stream_length, commit, count_
};

// The nth call from now (1 = the next) of the service fails with error.
void dos_fail_call(DosService service, uint32_t nth, uint16_t error);
// The nth read or write from now transfers at most count bytes.
void dos_short_call(DosService service, uint32_t nth, uint16_t count);
// Bytes of memory blocks, or of the heap, that may be granted beyond what is
// outstanding when the cap is set (UINT32_MAX for the heap lifts its cap).
void dos_cap_blocks(uint64_t bytes);
void dos_cap_heap(uint32_t bytes);
// New heap memory filled with byte (0..255), or left as it comes (-1, the
// default): two runs under different bytes that differ read memory never
// written. dos_reset_seam leaves it as it is.
void dos_poison_heap(int byte);
// The largest request heap_alloc grants now: what the tests measure the heap by.
uint32_t heap_largest_block();
// Calls of a service since the last reset.
uint32_t dos_calls(DosService service);
// Disarms every fault, lifts the caps and zeroes the call counts.
void dos_reset_seam();

// Lets a harness take over the end of the process; the hook must not return.
using DosExitHook = void (*)(int status);
void dos_set_exit_hook(DosExitHook hook);
