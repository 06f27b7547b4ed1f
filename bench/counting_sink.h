// A sink of the benchmarks that keeps nothing: where a writer's own time is
// wanted, with the size it wrote.
#pragma once

#include <cstdint>

#include "codec/codec.h"

struct CountingSink {
  ByteSink sink;
  uint64_t at = 0, size = 0;
  CountingSink() {
    static constexpr SinkCalls calls = {
        [](ByteSink* s, const uint8_t*, size_t count) {
          auto* c = static_cast<CountingSink*>(s->context);
          c->at += count;
          if (c->at > c->size) c->size = c->at;
          return true;
        },
        [](ByteSink* s, uint64_t offset) {
          static_cast<CountingSink*>(s->context)->at = offset;
          return true;
        },
        [](ByteSink* s, uint64_t* offset) {
          *offset = static_cast<CountingSink*>(s->context)->at;
          return true;
        }};
    sink.calls = &calls;
    sink.context = this;
  }
};
