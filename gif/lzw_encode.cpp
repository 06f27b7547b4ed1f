// GIF's variable-length LZW over a direct code table: for each code, the
// code that extends it by each byte, so a pixel costs one lookup.
#include <cstring>
#include <new>

#include "gif/gif_internal.h"
#include "image/image.h"

namespace {

constexpr unsigned MAX_CODE_BITS = 12;
constexpr uint32_t CODE_LIMIT = 1u << MAX_CODE_BITS;  // codes 0..4095
// Widening is where a table may be dropped early; smaller ones always grow.
constexpr uint32_t FIRST_CHECKED_WIDTH = 512;
constexpr uint32_t BLOCK_DATA = 255;
constexpr uint32_t PENDING_BLOCKS = 32;  // sub-blocks gathered before the sink sees them

}  // namespace

struct LzwEncoder {
  const Memory* memory;
  LzwSink sink;
  void* context;
  bool failed;
  bool started;  // current holds the string of at least one pixel
  unsigned min_code_size;
  uint32_t clear_code;
  uint32_t next_code;  // the code the next new string gets
  unsigned code_bits;
  uint32_t current;      // the code of the string matched so far
  uint64_t pixels_done;  // pixels of the rows before this one
  uint64_t table_start;  // the pixel the table was begun at
  uint64_t bit_buffer;   // codes not yet whole bytes, lowest bits first
  unsigned bit_count;
  uint32_t pending;  // bytes of data not yet in a sub-block
  uint8_t data[BLOCK_DATA * PENDING_BLOCKS + 8];
  uint8_t block[1 + BLOCK_DATA];
  uint32_t slot_of[CODE_LIMIT];        // where each added code sits in next_of, to clear it
  // Runs of one byte, the bulk of a drawing, skip the walk through next_of:
  // the strings of 1..run_longest[b] times b are all in the table, and
  // run_code[n][b] is the code of n times b.
  uint16_t run_longest[256];
  uint16_t run_code[CODE_LIMIT][256];  // by length first: short runs share cache lines
  uint16_t next_of[CODE_LIMIT * 256];  // 0: no such string (0 is never an added code)
};

namespace {

void send_block(LzwEncoder* encoder, const uint8_t* bytes, uint32_t count) {
  if (encoder->failed) return;
  encoder->block[0] = static_cast<uint8_t>(count);
  std::memcpy(encoder->block + 1, bytes, count);
  if (!encoder->sink(encoder->context, encoder->block)) encoder->failed = true;
}

void send_full_blocks(LzwEncoder* encoder) {
  uint32_t sent = 0;
  for (; encoder->pending - sent >= BLOCK_DATA; sent += BLOCK_DATA) send_block(encoder, encoder->data + sent, BLOCK_DATA);
  encoder->pending -= sent;
  std::memmove(encoder->data, encoder->data + sent, encoder->pending);
}

void put_code(LzwEncoder* encoder, uint32_t code) {
  encoder->bit_buffer |= uint64_t{code} << encoder->bit_count;
  encoder->bit_count += encoder->code_bits;
  if (encoder->bit_count < 32) return;
  put_le32(encoder->data + encoder->pending, static_cast<uint32_t>(encoder->bit_buffer));
  encoder->pending += 4;
  encoder->bit_buffer >>= 32;
  encoder->bit_count -= 32;
  if (encoder->pending >= BLOCK_DATA * (PENDING_BLOCKS - 1)) send_full_blocks(encoder);
}

// Writes the clear code and forgets every string added since the last one.
void clear_table(LzwEncoder* encoder, uint64_t at) {
  put_code(encoder, encoder->clear_code);
  for (uint32_t code = encoder->clear_code + 2; code < encoder->next_code; ++code)
    encoder->next_of[encoder->slot_of[code]] = 0;
  encoder->next_code = encoder->clear_code + 2;
  encoder->code_bits = encoder->min_code_size + 1;
  encoder->table_start = at;
  for (uint16_t& longest : encoder->run_longest) longest = 1;
}

// Strings that have averaged under 1 + 1/32 pixels a code show a table that
// learns nothing (noise): a fresh one costs fewer bits than wider codes.
bool table_useless(const LzwEncoder* encoder, uint32_t code, uint64_t at) {
  const uint64_t codes = code - (encoder->clear_code + 2);
  return code >= FIRST_CHECKED_WIDTH && at - encoder->table_start < codes + codes / 32;
}

// Writes the string matched so far, which the byte at pixel `at` does not
// extend, and enters that extension as a new string.
void end_string(LzwEncoder* encoder, uint8_t byte, uint64_t at) {
  put_code(encoder, encoder->current);
  const uint32_t code = encoder->next_code;
  if (code == (1u << encoder->code_bits)) {
    // A full table is begun again. Otherwise codes widen now, as the
    // decoder's do on reading this one, so a clear code goes out wide too.
    if (code == CODE_LIMIT) return clear_table(encoder, at);
    ++encoder->code_bits;
    if (table_useless(encoder, code, at)) return clear_table(encoder, at);
  }
  encoder->next_code = code + 1;
  const uint32_t slot = encoder->current << 8 | byte;
  encoder->next_of[slot] = static_cast<uint16_t>(code);
  encoder->slot_of[code] = slot;
  // Only the longest run of a byte can grow into a new one.
  uint16_t& longest = encoder->run_longest[byte];
  if (encoder->run_code[longest][byte] == encoder->current) encoder->run_code[++longest][byte] = static_cast<uint16_t>(code);
}

// How many of the count bytes from `at` on equal the first.
size_t run_length(const uint8_t* at, size_t count) {
  const uint64_t pattern = 0x0101010101010101u * at[0];
  size_t run = 1;
  for (; run + 8 <= count; run += 8) {
    const uint64_t word = get_le32(at + run) | uint64_t{get_le32(at + run + 4)} << 32;
    if (word != pattern) return run + static_cast<size_t>(__builtin_ctzll(word ^ pattern) / 8);
  }
  while (run < count && at[run] == at[0]) ++run;
  return run;
}

// Begins a string at pixel i, taking whole runs of its byte through
// run_code; returns the pixel after the string's part in this row.
size_t begin_string(LzwEncoder* encoder, const uint8_t* pixels, size_t count, size_t i) {
  const uint8_t byte = pixels[i];
  size_t run = run_length(pixels + i, count - i);
  for (;;) {
    const size_t longest = encoder->run_longest[byte];
    if (run <= longest) {
      encoder->current = encoder->run_code[run][byte];
      return i + run;
    }
    encoder->current = encoder->run_code[longest][byte];
    i += longest;
    run -= longest;
    end_string(encoder, byte, encoder->pixels_done + i);
  }
}

}  // namespace

LzwEncoder* lzw_begin(const Memory* memory, unsigned min_code_size, LzwSink sink, void* context) {
  void* slot = memory_take(memory, Pool::heap, sizeof(LzwEncoder));
  if (slot == nullptr) return nullptr;
  LzwEncoder* encoder = new (slot) LzwEncoder;
  encoder->memory = memory;
  encoder->sink = sink;
  encoder->context = context;
  encoder->failed = false;
  encoder->started = false;
  encoder->min_code_size = min_code_size;
  encoder->clear_code = 1u << min_code_size;
  encoder->next_code = encoder->clear_code + 2;
  encoder->code_bits = min_code_size + 1;
  encoder->current = 0;
  encoder->pixels_done = 0;
  encoder->bit_buffer = 0;
  encoder->bit_count = 0;
  encoder->pending = 0;
  std::memset(encoder->next_of, 0, sizeof encoder->next_of);
  for (uint32_t byte = 0; byte < 256; ++byte) encoder->run_code[1][byte] = static_cast<uint16_t>(byte);
  clear_table(encoder, 0);
  return encoder;
}

bool lzw_add_row(LzwEncoder* encoder, const uint8_t* pixels, size_t count) {
  size_t i = 0;
  if (!encoder->started && count > 0) {
    i = begin_string(encoder, pixels, count, 0);
    encoder->started = true;
  }
  uint32_t current = encoder->current;
  const uint16_t* next_of = encoder->next_of;
  while (i < count) {
    const uint32_t longer = next_of[current << 8 | pixels[i]];
    if (longer != 0) {
      current = longer;
      ++i;
      continue;
    }
    encoder->current = current;
    end_string(encoder, pixels[i], encoder->pixels_done + i);
    i = begin_string(encoder, pixels, count, i);
    current = encoder->current;
  }
  encoder->current = current;
  encoder->pixels_done += count;
  return !encoder->failed;
}

bool lzw_finish(LzwEncoder* encoder) {
  if (encoder == nullptr) return false;
  if (encoder->started) {
    put_code(encoder, encoder->current);
    // The decoder enters one more string on reading the last one.
    if (encoder->next_code == (1u << encoder->code_bits) && encoder->code_bits < MAX_CODE_BITS) ++encoder->code_bits;
  }
  put_code(encoder, encoder->clear_code + 1);
  for (; encoder->bit_count > 0; encoder->bit_count -= encoder->bit_count < 8 ? encoder->bit_count : 8) {
    encoder->data[encoder->pending++] = static_cast<uint8_t>(encoder->bit_buffer);
    encoder->bit_buffer >>= 8;
  }
  send_full_blocks(encoder);
  if (encoder->pending > 0) send_block(encoder, encoder->data, encoder->pending);
  const bool written = !encoder->failed;
  const Memory* memory = encoder->memory;
  encoder->~LzwEncoder();
  memory_give(memory, Pool::heap, encoder);
  return written;
}
