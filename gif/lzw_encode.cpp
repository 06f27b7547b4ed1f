// GIF's variable-length LZW over a direct code table: for each code, the
// code that extends it by each byte, so a pixel costs one lookup.
//
// A table that fills is kept (a deferred clear: codes go on at 12 bits and
// no strings are added) while it codes better than a new table would. Noise
// of a few colours, say, costs a new table thousands of codes to learn
// again, while a full one has it all. Whether a new one would do better is
// found out by trial: a second table, begun anew, codes the same pixels
// beside the full one, and when it has done better its output is taken,
// after a clear code, and it goes on as the table in use. Measured on the
// same pixels, the choice holds however a picture mixes its kinds of rows.
#include <cstring>
#include <new>

#include "gif/gif_internal.h"
#include "image/image.h"

namespace {

constexpr unsigned MAX_CODE_BITS = 12;
constexpr uint32_t CODE_LIMIT = 1u << MAX_CODE_BITS;  // codes 0..4095
// Widening is where a growing table may be dropped early; smaller ones always grow.
constexpr uint32_t FIRST_CHECKED_WIDTH = 512;
constexpr uint32_t BLOCK_DATA = 255;
constexpr uint32_t PENDING_BLOCKS = 32;  // sub-blocks gathered before the sink sees them
constexpr uint32_t FLUSH_AT = BLOCK_DATA * (PENDING_BLOCKS - 1);
constexpr uint32_t RUN_CODES = 1024;

// A trial runs a quarter of the pixels the full table took to fill, at
// least TRIAL_MIN and at most TRIAL_MAX, in even multiples of TRIAL_LOOK, or
// until either side has written TRIAL_CODE_CAP codes: a table that filled
// slowly, over a sparse drawing, learns slowly too, and a new one needs long
// to show what it is worth. It is looked at every TRIAL_LOOK pixels: a new
// table well ahead at a look is taken at once, as one that begins ahead only
// gains as it learns. At the end the second half counts five times, once for
// itself and four times for the pixels to come: a new table is still
// learning, a full one no longer changes.
constexpr uint64_t TRIAL_LOOK = 2048;
constexpr uint64_t TRIAL_MIN = 10 * TRIAL_LOOK;
constexpr uint64_t TRIAL_MAX = 128 * TRIAL_LOOK;
constexpr uint32_t TRIAL_CODE_CAP = 10 * TRIAL_LOOK;
constexpr uint64_t LATE_WEIGHT = 4;
// Trials come when a table fills, then at gaps drawn from [L / 2, 21 L / 2]
// for trials of L pixels (a trial doubles the work on its pixels), so that
// no period of a picture's rows lines every trial up with the same kind of
// row; and sooner when the full table has come to cost a twentieth more
// over L pixels than it did in its last trial.
constexpr uint64_t TRIAL_GAP_TIMES = 10;
// A full table of which more than 3 in 4 codes, over this many, are single
// pixels has nothing for what it codes now (noise of many colours): a new
// table's narrower codes cost less, with no trial needed.
constexpr uint32_t ROOT_WINDOW = 256;
// The most codes of a trial on either side: the cap and what may come
// before the look that sees it, a clear code every 254 codes at most, the
// clear that opens it. Bytes of them, with room for the 4-byte stores of
// put_code.
constexpr uint64_t TRIAL_CODES = TRIAL_CODE_CAP + TRIAL_LOOK + (TRIAL_CODE_CAP + TRIAL_LOOK) / 128 + 4;
constexpr uint32_t TRIAL_BYTES = static_cast<uint32_t>(TRIAL_CODES * MAX_CODE_BITS / 8 + 8);

// Codes packed lowest bits first, for the sink or for a trial.
struct BitStream {
  uint8_t* data;
  uint32_t pending;     // whole bytes in data
  uint64_t bit_buffer;  // codes not yet whole bytes, lowest bits first
  unsigned bit_count;
  uint32_t flush_at;    // pending that sends the full sub-blocks; UINT32_MAX: held
  uint32_t codes;       // written, counted for the trials' cap
};

// One code table and the string being matched in it.
struct CodeTable {
  BitStream* out;
  uint32_t next_code;  // the code the next new string gets
  unsigned code_bits;
  bool full;           // no more strings are added
  bool started;        // current holds the string of at least one pixel
  uint32_t current;    // the code of the string matched so far
  uint64_t table_start;  // the pixel the table was begun at
  uint64_t half_start;   // the pixel its code 2048 was added at
  uint32_t window_codes, window_roots;  // of the full table, for ROOT_WINDOW
  uint32_t slot_of[CODE_LIMIT];         // where each added code sits in next_of, to clear it
  // Runs of one byte, the bulk of a drawing, skip the walk through next_of:
  // the strings of 1..run_longest[b] times b are all in the table, and
  // run_code[n][b] is the code of n times b. Runs longer than RUN_CODES go
  // on through next_of, as any string does: the table stays small enough
  // for two of them in the few megabytes a conversion by rows takes.
  uint16_t run_longest[256];
  uint16_t run_code[RUN_CODES + 1][256];  // by length first: short runs share cache lines
  uint16_t next_of[CODE_LIMIT * 256];  // 0: no such string (0 is never an added code)
};

// A new table on trial against the full one in use, from pixel `start`.
struct Trial {
  CodeTable* table;  // null when none runs
  uint64_t start, look, length;
  uint32_t full_codes;  // the sink's count of codes at the start
  // Where the sink's output stood at the start: both sides' bits count from
  // there, and the trial's bytes replace the rest if it is taken.
  uint32_t mark_pending;
  unsigned mark_bits;
  uint64_t full_half_bits, new_half_bits;  // each side's bits halfway
};

}  // namespace

struct LzwEncoder {
  const Memory* memory;  // where the encoder came from
  LzwSink sink;
  void* context;
  bool failed;
  unsigned min_code_size;
  uint32_t clear_code;
  uint64_t pixels_done;  // pixels of the rows before this one
  uint64_t bytes_sent;   // in sub-blocks
  CodeTable* table;      // the one in use
  CodeTable* spare;
  Trial trial;
  // When the full table in use is next tried: at next_trial, or when the
  // window that ends at watch_end has cost more than watch_limit bits.
  uint64_t next_trial;
  uint64_t watch_start, watch_end, watch_start_bits;
  uint64_t watch_limit;  // 0: not watched
  uint64_t trial_length;  // of the trials of the full table in use
  uint32_t gap_seed;     // the gaps' generator
  BitStream out, trial_out;
  uint8_t block[1 + BLOCK_DATA];
  uint8_t data[FLUSH_AT + BLOCK_DATA + TRIAL_BYTES];
  uint8_t trial_data[TRIAL_BYTES];
  CodeTable tables[2];
};

namespace {

void send_block(LzwEncoder* encoder, const uint8_t* bytes, uint32_t count) {
  if (encoder->failed) return;
  encoder->block[0] = static_cast<uint8_t>(count);
  std::memcpy(encoder->block + 1, bytes, count);
  if (!encoder->sink(encoder->context, encoder->block)) encoder->failed = true;
}

void send_full_blocks(LzwEncoder* encoder) {
  BitStream* out = &encoder->out;
  uint32_t sent = 0;
  for (; out->pending - sent >= BLOCK_DATA; sent += BLOCK_DATA) send_block(encoder, out->data + sent, BLOCK_DATA);
  out->pending -= sent;
  encoder->bytes_sent += sent;
  std::memmove(out->data, out->data + sent, out->pending);
}

void put_code(LzwEncoder* encoder, BitStream* out, uint32_t code, unsigned bits) {
  ++out->codes;
  out->bit_buffer |= uint64_t{code} << out->bit_count;
  out->bit_count += bits;
  if (out->bit_count < 32) return;
  put_le32(out->data + out->pending, static_cast<uint32_t>(out->bit_buffer));
  out->pending += 4;
  out->bit_buffer >>= 32;
  out->bit_count -= 32;
  if (out->pending >= out->flush_at) send_full_blocks(encoder);
}

// Bits the sink's output holds so far.
uint64_t bits_out(const LzwEncoder* encoder) {
  return (encoder->bytes_sent + encoder->out.pending) * 8 + encoder->out.bit_count;
}

// Forgets every string added since the table was last begun.
void reset_table(LzwEncoder* encoder, CodeTable* table, uint64_t at) {
  for (uint32_t code = encoder->clear_code + 2; code < table->next_code; ++code)
    table->next_of[table->slot_of[code]] = 0;
  table->next_code = encoder->clear_code + 2;
  table->code_bits = encoder->min_code_size + 1;
  table->full = false;
  table->table_start = at;
  for (uint16_t& longest : table->run_longest) longest = 1;
}

// Writes the clear code and begins the table again.
void clear_table(LzwEncoder* encoder, CodeTable* table, uint64_t at) {
  put_code(encoder, table->out, encoder->clear_code, table->code_bits);
  reset_table(encoder, table, at);
}

// Strings that have averaged under 1 + 1/32 pixels a code show a table that
// learns nothing (noise): a fresh one costs fewer bits than wider codes.
bool table_useless(const LzwEncoder* encoder, const CodeTable* table, uint32_t code, uint64_t at) {
  const uint64_t codes = code - (encoder->clear_code + 2);
  return code >= FIRST_CHECKED_WIDTH && at - table->table_start < codes + codes / 32;
}

// A table whose second half was filled by strings of a pixel or little
// more (noise of many colours) is worth neither keeping nor a trial.
bool fill_useless(const CodeTable* table, uint64_t at) {
  constexpr uint64_t half = CODE_LIMIT / 2;
  return at - table->half_start < half + half / 8;
}

// The next gap before a trial, from a fixed generator: the same pixels
// always give the same file.
uint64_t trial_gap(LzwEncoder* encoder) {
  encoder->gap_seed = encoder->gap_seed * 1664525u + 1013904223u;
  const uint64_t gap = TRIAL_GAP_TIMES * encoder->trial_length;
  return encoder->trial_length / 2 + (encoder->gap_seed >> 8) % (gap + 1);
}

// The length of the trials of a table that filled at pixel `at`.
uint64_t trial_length(const CodeTable* table, uint64_t at) {
  const uint64_t quarter = (at - table->table_start) / 4;
  const uint64_t length = quarter < TRIAL_MIN ? TRIAL_MIN : quarter > TRIAL_MAX ? TRIAL_MAX : quarter;
  constexpr uint64_t step = 2 * TRIAL_LOOK;
  return (length + step - 1) / step * step;
}

// Puts the spare table on trial from pixel `at`, where the table in use has
// just ended a string: the trial's output begins where the sink's stands,
// with a clear code, and the sink's is held until the trial is decided.
void begin_trial(LzwEncoder* encoder, uint64_t at) {
  CodeTable* table = encoder->spare;
  send_full_blocks(encoder);
  BitStream* out = &encoder->out;
  BitStream* trial_out = &encoder->trial_out;
  Trial* trial = &encoder->trial;
  trial->mark_pending = out->pending;
  trial->mark_bits = out->bit_count;
  out->flush_at = UINT32_MAX;
  trial_out->pending = 0;
  trial_out->codes = 0;
  trial_out->bit_buffer = out->bit_buffer;
  trial_out->bit_count = out->bit_count;
  table->out = trial_out;
  table->started = false;
  reset_table(encoder, table, at);
  put_code(encoder, trial_out, encoder->clear_code, encoder->table->code_bits);
  trial->table = table;
  trial->start = at;
  trial->look = at + TRIAL_LOOK;
  trial->length = encoder->trial_length;
  trial->full_codes = out->codes;
}

// Bits each side has written since the trial began.
uint64_t full_side_bits(const LzwEncoder* encoder) {
  const BitStream* out = &encoder->out;
  return uint64_t{out->pending - encoder->trial.mark_pending} * 8 + out->bit_count - encoder->trial.mark_bits;
}
uint64_t new_side_bits(const LzwEncoder* encoder) {
  const BitStream* out = &encoder->trial_out;
  return uint64_t{out->pending} * 8 + out->bit_count - encoder->trial.mark_bits;
}

// Ends the trial at pixel `at`, the new table taken or not. The strings
// each side is in the middle of go on with the table that goes on.
void end_trial(LzwEncoder* encoder, uint64_t at, bool taken) {
  BitStream* out = &encoder->out;
  Trial* trial = &encoder->trial;
  const uint64_t full_bits = full_side_bits(encoder);
  if (taken) {
    const BitStream* trial_out = &encoder->trial_out;
    std::memcpy(out->data + trial->mark_pending, trial_out->data, trial_out->pending);
    out->pending = trial->mark_pending + trial_out->pending;
    out->bit_buffer = trial_out->bit_buffer;
    out->bit_count = trial_out->bit_count;
    trial->table->out = out;
    encoder->spare = encoder->table;
    encoder->table = trial->table;
    encoder->watch_limit = 0;
  } else {
    // The full table is watched for what it cost here, a twentieth more
    // allowed, over windows of the trial's length.
    encoder->watch_limit = (full_bits + full_bits / 20) * encoder->trial_length / (at - trial->start);
    encoder->watch_start = at;
    encoder->watch_end = at + encoder->trial_length;
    encoder->watch_start_bits = bits_out(encoder);
  }
  trial->table = nullptr;
  out->flush_at = FLUSH_AT;
  if (out->pending >= out->flush_at) send_full_blocks(encoder);
  encoder->next_trial = at + trial_gap(encoder);
}

// Looks at the trial at pixel `at`, one of its looks: ends it when it is
// over, cut short by the cap (before its half, on the bits alone), or the
// new table is well ahead.
void look_at_trial(LzwEncoder* encoder, uint64_t at) {
  Trial* trial = &encoder->trial;
  const uint64_t full_bits = full_side_bits(encoder), new_bits = new_side_bits(encoder);
  const bool capped = encoder->out.codes - trial->full_codes >= TRIAL_CODE_CAP ||
                      encoder->trial_out.codes >= TRIAL_CODE_CAP;
  if (at - trial->start == trial->length / 2) {
    trial->full_half_bits = full_bits;
    trial->new_half_bits = new_bits;
  }
  if (at - trial->start == trial->length || capped) {
    if (at - trial->start < trial->length / 2) return end_trial(encoder, at, new_bits < full_bits);
    const uint64_t full_cost = full_bits + LATE_WEIGHT * (full_bits - trial->full_half_bits);
    const uint64_t new_cost = new_bits + LATE_WEIGHT * (new_bits - trial->new_half_bits);
    return end_trial(encoder, at, new_cost < full_cost);
  }
  if (new_bits * 8 < full_bits * 7) return end_trial(encoder, at, true);
  trial->look = at + TRIAL_LOOK;
}

// True when the full table in use is to be tried at pixel `at`: its gap is
// over, or its window shows it costing more than in its last trial.
bool trial_due(LzwEncoder* encoder, uint64_t at) {
  if (at >= encoder->next_trial) return true;
  if (encoder->watch_limit == 0 || at < encoder->watch_end) return false;
  const uint64_t bits = bits_out(encoder) - encoder->watch_start_bits;
  const uint64_t pixels = at - encoder->watch_start;
  encoder->watch_start = at;
  encoder->watch_end = at + encoder->trial_length;
  encoder->watch_start_bits += bits;
  return bits * encoder->trial_length > encoder->watch_limit * pixels;
}

// A full table goes on without adding strings; the one in use is given up
// at once when it codes mostly single pixels, and put to trial when due.
// True when a trial begins at pixel `at`.
bool go_on_full(LzwEncoder* encoder, CodeTable* table, uint64_t at) {
  if (table != encoder->table || encoder->trial.table != nullptr) return false;
  ++table->window_codes;
  if (table->current < encoder->clear_code) ++table->window_roots;
  if (table->window_codes == ROOT_WINDOW) {
    const bool mostly_roots = table->window_roots * 4 > ROOT_WINDOW * 3;
    table->window_codes = table->window_roots = 0;
    if (mostly_roots) {
      clear_table(encoder, table, at);
      return false;
    }
  }
  if (!trial_due(encoder, at)) return false;
  begin_trial(encoder, at);
  table->started = false;
  return true;
}

// Writes the string matched so far, which the byte at pixel `at` does not
// extend, and enters that extension as a new string. True when a trial
// begins at `at`: the table in use stops there, its next string not begun.
bool end_string(LzwEncoder* encoder, CodeTable* table, uint8_t byte, uint64_t at) {
  put_code(encoder, table->out, table->current, table->code_bits);
  if (table->full) return go_on_full(encoder, table, at);
  const uint32_t code = table->next_code;
  if (code == (1u << table->code_bits)) {
    // Codes widen now, as the decoder's do on reading this one, so a clear
    // code goes out wide too. A table that fills is tried at once.
    if (code == CODE_LIMIT) {
      if (fill_useless(table, at)) {
        clear_table(encoder, table, at);
        return false;
      }
      table->full = true;
      table->window_codes = table->window_roots = 0;
      if (table == encoder->table) {
        encoder->trial_length = trial_length(table, at);
        encoder->next_trial = at;
        encoder->watch_limit = 0;
      }
      return go_on_full(encoder, table, at);
    }
    if (code == CODE_LIMIT / 2) table->half_start = at;
    ++table->code_bits;
    if (table_useless(encoder, table, code, at)) {
      clear_table(encoder, table, at);
      return false;
    }
  }
  table->next_code = code + 1;
  const uint32_t slot = table->current << 8 | byte;
  table->next_of[slot] = static_cast<uint16_t>(code);
  table->slot_of[code] = slot;
  // Only the longest run of a byte can grow into a new one.
  uint16_t& longest = table->run_longest[byte];
  if (longest < RUN_CODES && table->run_code[longest][byte] == table->current)
    table->run_code[++longest][byte] = static_cast<uint16_t>(code);
  return false;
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
// run_code; returns the pixel after the string's part in [i, end), or the
// pixel a trial begins at, with the table's string not started.
size_t begin_string(LzwEncoder* encoder, CodeTable* table, const uint8_t* pixels, size_t end, size_t i) {
  const uint8_t byte = pixels[i];
  // A lone pixel, most of noise, is its root.
  if (end - i == 1 || pixels[i + 1] != byte) {
    table->current = byte;
    return i + 1;
  }
  size_t run = run_length(pixels + i, end - i);
  for (;;) {
    const size_t longest = table->run_longest[byte];
    if (run <= longest) {
      table->current = table->run_code[run][byte];
      return i + run;
    }
    table->current = table->run_code[longest][byte];
    i += longest;
    run -= longest;
    // Past the longest run kept here, the walk through next_of goes on.
    if (longest == RUN_CODES) return i;
    if (end_string(encoder, table, byte, encoder->pixels_done + i)) return i;
  }
}

// Codes pixels [i, end) of the row in the table; returns end, or the pixel
// a trial begins at when this is the table in use and one does.
size_t code_pixels(LzwEncoder* encoder, CodeTable* table, const uint8_t* pixels, size_t i, size_t end) {
  if (!table->started) {
    if (i == end) return i;
    table->started = true;
    i = begin_string(encoder, table, pixels, end, i);
    if (!table->started) return i;
  }
  uint32_t current = table->current;
  const uint16_t* next_of = table->next_of;
  while (i < end) {
    const uint32_t longer = next_of[current << 8 | pixels[i]];
    if (longer != 0) {
      current = longer;
      ++i;
      continue;
    }
    table->current = current;
    if (end_string(encoder, table, pixels[i], encoder->pixels_done + i)) return i;
    i = begin_string(encoder, table, pixels, end, i);
    if (!table->started) return i;
    current = table->current;
  }
  table->current = current;
  return i;
}

void init_table(LzwEncoder* encoder, CodeTable* table) {
  table->out = &encoder->out;
  table->started = false;
  table->next_code = encoder->clear_code + 2;
  table->code_bits = encoder->min_code_size + 1;
  for (uint32_t byte = 0; byte < 256; ++byte) table->run_code[1][byte] = static_cast<uint16_t>(byte);
}

}  // namespace

// The encoder is a block, not heap memory: it comes zeroed, so neither
// next_of is cleared by hand, and in huge pages, so that touching the tables
// costs a few faults rather than a thousand (the spare's are touched only
// when a table fills).
LzwEncoder* lzw_begin(const Memory* memory, unsigned min_code_size, LzwSink sink, void* context) {
  void* block = sizeof(LzwEncoder) <= BLOCK_ALLOC_LIMIT ? block_alloc(memory, sizeof(LzwEncoder)) : nullptr;
  if (block == nullptr) return nullptr;
  LzwEncoder* encoder = new (block) LzwEncoder;
  encoder->memory = memory;
  encoder->sink = sink;
  encoder->context = context;
  encoder->failed = false;
  encoder->min_code_size = min_code_size;
  encoder->clear_code = 1u << min_code_size;
  encoder->pixels_done = 0;
  encoder->bytes_sent = 0;
  encoder->out = {encoder->data, 0, 0, 0, FLUSH_AT, 0};
  encoder->trial_out = {encoder->trial_data, 0, 0, 0, UINT32_MAX, 0};
  encoder->table = &encoder->tables[0];
  encoder->spare = &encoder->tables[1];
  encoder->trial.table = nullptr;
  encoder->next_trial = 0;
  encoder->watch_limit = 0;
  encoder->trial_length = TRIAL_MIN;
  encoder->gap_seed = 1;
  init_table(encoder, encoder->table);
  init_table(encoder, encoder->spare);
  clear_table(encoder, encoder->table, 0);
  return encoder;
}

bool lzw_add_row(LzwEncoder* encoder, const uint8_t* pixels, size_t count) {
  size_t i = 0;
  while (i < count) {
    CodeTable* trial = encoder->trial.table;
    if (trial == nullptr) {
      i = code_pixels(encoder, encoder->table, pixels, i, count);
      continue;
    }
    // Both tables code up to the trial's next look or the row's end.
    const uint64_t left = encoder->trial.look - (encoder->pixels_done + i);
    const size_t end = left < count - i ? i + static_cast<size_t>(left) : count;
    code_pixels(encoder, encoder->table, pixels, i, end);
    code_pixels(encoder, trial, pixels, i, end);
    i = end;
    if (encoder->pixels_done + i == encoder->trial.look) look_at_trial(encoder, encoder->pixels_done + i);
  }
  encoder->pixels_done += count;
  return !encoder->failed;
}

bool lzw_finish(LzwEncoder* encoder) {
  if (encoder == nullptr) return false;
  // A trial cut short by the end is decided on what each side wrote.
  if (encoder->trial.table != nullptr)
    end_trial(encoder, encoder->pixels_done, new_side_bits(encoder) < full_side_bits(encoder));
  CodeTable* table = encoder->table;
  BitStream* out = &encoder->out;
  if (table->started) {
    put_code(encoder, out, table->current, table->code_bits);
    // The decoder enters one more string on reading the last one.
    if (!table->full && table->next_code == (1u << table->code_bits) && table->code_bits < MAX_CODE_BITS)
      ++table->code_bits;
  }
  put_code(encoder, out, encoder->clear_code + 1, table->code_bits);
  for (; out->bit_count > 0; out->bit_count -= out->bit_count < 8 ? out->bit_count : 8) {
    out->data[out->pending++] = static_cast<uint8_t>(out->bit_buffer);
    out->bit_buffer >>= 8;
  }
  send_full_blocks(encoder);
  if (out->pending > 0) send_block(encoder, out->data, out->pending);
  const bool written = !encoder->failed;
  const Memory* memory = encoder->memory;
  encoder->~LzwEncoder();
  block_free(memory, encoder);
  return written;
}
