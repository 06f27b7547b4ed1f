// The Memory the library targets hand the library: every block counted
// while it is held, one request refused on demand, and fresh heap memory
// filled with a chosen byte, so that two runs under different bytes that
// differ have read memory nobody wrote. Block memory comes cleared, as the
// contract of Pool::block has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "codec/codec.h"

namespace fuzz {

struct CountingMemory {
  Memory memory{this, take, give};
  int fill;                 // fresh heap memory holds this byte; AS_IT_COMES: whatever it holds
  uint64_t refuse_at = 0;   // the request (from 1) refused; 0 refuses none
  uint64_t requests = 0;
  uint64_t refused = 0;     // refused requests, the chosen one and those over the cap
  struct HeldBlock {
    Pool pool;
    size_t size;
  };
  std::unordered_map<void*, HeldBlock> held;

  explicit CountingMemory(int fill_byte) : fill(fill_byte) {}
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;
  // A block still held here is a finding (the caller checks held first).
  ~CountingMemory();

  static void* take(void* context, Pool pool, size_t bytes);
  static void give(void* context, Pool pool, void* block);
};

// No filling, for the runs that are not compared with another: a block of
// megabytes filled costs more than the conversion that takes it.
inline constexpr int AS_IT_COMES = -1;

// A request above this is refused as a full machine would, so that a
// declared size cannot make a run slow or trip the fuzzer's memory limit.
inline constexpr size_t LARGEST_REQUEST = size_t{64} << 20;

}  // namespace fuzz
