// The program as the codecs' host: DOS memory, the paint program's
// messages for the codecs' notices, and the progress line.
#include "fileio/fileio_internal.h"

namespace {

// Gives null where the size does not fit the 32-bit count of the DOS layer, so a cast never turns
// a huge request into a small block.
void* dos_take(void*, Pool pool, size_t bytes) {
  if (pool == Pool::heap) return bytes <= UINT32_MAX ? heap_alloc(static_cast<uint32_t>(bytes)) : nullptr;
  // Rounded up to whole 16-byte paragraphs: 17 bytes take 2, and 16 take 1.
  const uint64_t paragraphs = (uint64_t{bytes} + 15) / 16;
  return paragraphs <= UINT32_MAX ? dos_alloc_paragraphs(static_cast<uint32_t>(paragraphs)) : nullptr;
}

// The pool must be the one the block was taken from, as the two kinds go back through different
// calls.
void dos_give(void*, Pool pool, void* block) {
  if (pool == Pool::heap) heap_free(block);
  else dos_free_block(block);
}

constexpr Memory dos_memory_calls = {nullptr, dos_take, dos_give};

// print_progress adds 1 to the row it gets, so 0 of 3 prints 33%.
int show_progress(void*, uint32_t rows_done, uint32_t rows) {
  print_progress(rows_done, rows);
  return 0;
}

void show_notice(void*, Notice notice) {
  switch (notice) {
    case Notice::format_not_recognized: show_message(MSG_FORMAT_NOT_RECOGNIZED); break;
    case Notice::no_memory: report_no_memory(); break;
    case Notice::cannot_read: show_file_error(ERROR_CANNOT_READ); break;
  }
}

}  // namespace

const Memory* dos_memory() { return &dos_memory_calls; }

CodecOptions program_options(const char* name) {
  CodecOptions options;
  options.name = name;
  options.memory = dos_memory();
  options.progress = show_progress;
  options.notice = show_notice;
  return options;
}
