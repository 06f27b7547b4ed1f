// Byte sources and sinks, and the two over memory.
#include <algorithm>
#include <cstring>

#include "codec/codec.h"

// Reads and writes bytes through small tables of calls, so codecs need not know where the bytes
// live. A source exposes a window from next to end; reads drain it first and then ask the calls
// for more, while a memory source has all its data in the window from the start. A memory sink
// keeps a growing block with a write position that can move, and must be opened before use.
int source_getc_slow(ByteSource* source) {
  if (!source->calls->refill(source)) return -1;
  return *source->next++;
}

// Returns fewer than count bytes only when the source gives no more; callers compare the two to
// notice a short file.
size_t source_read(ByteSource* source, void* to, size_t count) {
  auto* into = static_cast<uint8_t*>(to);
  size_t done = 0;
  while (done < count) {
    const size_t at_hand = static_cast<size_t>(source->end - source->next);
    if (at_hand > 0) {
      const size_t take = std::min(at_hand, count - done);
      std::memcpy(into + done, source->next, take);
      source->next += take;
      done += take;
      continue;
    }
    // Large reads go straight to their destination.
    if (count - done >= 4096) {
      // Reached only with the window empty, so bytes stay in order. With 100 at hand and 5000
      // wanted, 100 are copied and the other 4900 are asked for directly.
      const size_t got = source->calls->read(source, into + done, count - done);
      if (got == 0) break;
      done += got;
      continue;
    }
    if (!source->calls->refill(source)) break;
  }
  return done;
}

// On false the source has still moved past whatever bytes there were.
bool source_skip(ByteSource* source, uint64_t count) {
  const size_t at_hand = static_cast<size_t>(source->end - source->next);
  if (count <= at_hand) {
    source->next += count;
    return true;
  }
  uint8_t piece[4096];
  // A seek could pass the end unnoticed: the bytes are read, and so counted.
  while (count > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, sizeof piece));
    if (source_read(source, piece, take) != take) return false;
    count -= take;
  }
  return true;
}

// ---- Memory source: every byte at hand from the start ----

namespace {

// The window already holds everything, so running out of it is the end of the data.
bool memory_refill(ByteSource*) { return false; }
size_t memory_read(ByteSource*, uint8_t*, size_t) { return 0; }
bool memory_seek(ByteSource* source, uint64_t offset) {
  const auto* begin = static_cast<const uint8_t*>(source->context);
  const uint64_t size = static_cast<uint64_t>(source->end - begin);
  // An offset past the end lands on the end, so later reads simply find nothing.
  source->next = begin + std::min(offset, size);
  return true;
}
uint64_t memory_tell(const ByteSource* source) {
  return static_cast<uint64_t>(source->next - static_cast<const uint8_t*>(source->context));
}
uint64_t memory_size(const ByteSource* source) {
  return static_cast<uint64_t>(source->end - static_cast<const uint8_t*>(source->context));
}
constexpr SourceCalls memory_source_calls = {memory_refill, memory_read, memory_seek, memory_tell, memory_size};

}  // namespace

ByteSource memory_source(const void* data, size_t size) {
  // Gives null data a real address, with next equal to end, so the source is empty and its pointer
  // arithmetic stays valid.
  static const uint8_t nothing = 0;
  const auto* begin = data != nullptr ? static_cast<const uint8_t*>(data) : &nothing;
  ByteSource source;
  source.next = begin;
  source.end = begin + (data != nullptr ? size : 0);
  source.calls = &memory_source_calls;
  source.context = const_cast<uint8_t*>(begin);
  return source;
}

// ---- Memory sink ----

namespace {

MemorySink* owner(ByteSink* sink) { return static_cast<MemorySink*>(sink->context); }

bool reserve(MemorySink* m, size_t wanted) {
  if (wanted <= m->capacity) return true;
  // Doubling from 4096 keeps resizes few: 10000 bytes wanted gives 16384. The check in the loop
  // stops the doubling from wrapping round.
  size_t capacity = std::max<size_t>(m->capacity, 4096);
  while (capacity < wanted) {
    if (capacity > SIZE_MAX / 2) return false;
    capacity *= 2;
  }
  // A memory that resizes in place, or moves pages, copies nothing here.
  auto* data = static_cast<uint8_t*>(memory_resize(m->memory, Pool::heap, m->data, m->size, capacity));
  if (data == nullptr) return false;
  m->data = data;
  m->capacity = capacity;
  return true;
}

bool memory_write(ByteSink* sink, const uint8_t* bytes, size_t count) {
  MemorySink* m = owner(sink);
  // A failure sticks: later writes are refused, so a gap cannot go unnoticed.
  if (sink->failure != Status::ok) return false;
  if (count > SIZE_MAX - m->position || !reserve(m, m->position + count)) {
    sink->failure = Status::memory;
    return false;
  }
  // After a seek past the end the gap is cleared: with size 10 and position 16, bytes 10 to 15
  // become 0.
  if (m->position > m->size) std::memset(m->data + m->size, 0, m->position - m->size);
  std::memcpy(m->data + m->position, bytes, count);
  m->position += count;
  // Rewriting earlier bytes must not shorten the data.
  m->size = std::max(m->size, m->position);
  return true;
}

// Only moves the position; memory grows at the next write.
bool memory_sink_seek(ByteSink* sink, uint64_t offset) {
  if (offset > SIZE_MAX) return false;
  owner(sink)->position = static_cast<size_t>(offset);
  return true;
}

bool memory_sink_tell(ByteSink* sink, uint64_t* offset) {
  *offset = owner(sink)->position;
  return true;
}

constexpr SinkCalls memory_sink_calls = {memory_write, memory_sink_seek, memory_sink_tell};

}  // namespace

void memory_sink_open(MemorySink* sink, const Memory* memory) {
  *sink = MemorySink{};
  // The context points back at this very object, so an open sink must not be copied or moved.
  sink->sink.calls = &memory_sink_calls;
  sink->sink.context = sink;
  sink->memory = memory;
}

// Not for a sink whose data has been handed on, as this releases the block.
void memory_sink_close(MemorySink* sink) {
  memory_give(sink->memory, Pool::heap, sink->data);
  sink->data = nullptr;
  sink->size = sink->capacity = sink->position = 0;
}
