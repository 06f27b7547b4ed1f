// Results, resizing a block, the pixel limit and the format libraries.
#include "codec/codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#define VMCONVRT_HAS_DLOPEN 1
#endif

// Builds the results codecs return and holds the shared steps behind them: resizing a block,
// checking a picture's size, and loading a format library on first use. Failures here go through
// one formatter, so a caller gets a status and a finished message together. The loader keeps its
// state in the library record: a flag read without the lock on the fast path, and a mutex that
// lets one thread at a time fill the routine slots.
Result fail(Status status, const char* format, ...) {
  Result result;
  result.status = status;
  va_list arguments;
  va_start(arguments, format);
  // Formatting takes two passes and the first uses up its argument list, so the second needs a
  // copy made beforehand.
  va_list again;
  va_copy(again, arguments);
  // With a null buffer this only measures: the length without the terminator, or a negative number
  // on an error, which leaves the message empty.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    result.message.resize(static_cast<size_t>(length));
    // The extra byte is the string's own terminator; without it the last character would be cut.
    std::vsnprintf(result.message.data(), result.message.size() + 1, format, again);
  }
  va_end(again);
  return result;
}

Result cancelled() { return fail(Status::cancelled, "conversion cancelled.\n"); }

void* memory_resize(const Memory* memory, Pool pool, void* block, size_t kept, size_t bytes) {
  // The allocator's resize is not told kept; it must know the old size itself.
  if (memory->resize != nullptr) return memory->resize(memory->context, pool, block, bytes);
  void* moved = memory_take(memory, pool, bytes);
  if (moved == nullptr) return nullptr;
  // Shrinking copies only what fits: kept 1000 and bytes 100 copies 100. The old block is given
  // back only after this.
  if (block != nullptr && kept > 0) std::memcpy(moved, block, kept < bytes ? kept : bytes);
  memory_give(memory, pool, block);
  return moved;
}

Result check_pixel_limit(const CodecOptions& options, uint32_t width, uint32_t height) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels <= options.max_pixels) return ok();
  return fail(Status::limit,
              "%s: a picture of %u x %u pixels is over the limit of %llu pixels.\n"
              "Use --max-pixels=N to allow a larger one.\n",
              options.name, static_cast<unsigned>(width), static_cast<unsigned>(height),
              static_cast<unsigned long long>(options.max_pixels));
}

Result no_such_frame(const CodecOptions& options, uint32_t frames) {
  if (frames == 1)
    return fail(Status::argument, "%s is a still picture; there is no frame %u.\n", options.name,
                static_cast<unsigned>(options.frame));
  // Frames count from 0, so a picture of 3 frames is told as 0 to 2.
  return fail(Status::argument, "%s has frames 0 to %u; there is no frame %u.\n", options.name,
              static_cast<unsigned>(frames - 1), static_cast<unsigned>(options.frame));
}

void library_use_name(LazyLibrary* library, const char* soname) {
  std::lock_guard<std::mutex> hold(library->lock);
  library->soname = soname;
  // Forgetting the handle makes the next load open the new name instead of reusing the old
  // mapping.
  library->handle = nullptr;
  library->ready.store(false, std::memory_order_release);
}

Result load_library(LazyLibrary* library, const char* what) {
  if (library->ready.load(std::memory_order_acquire)) return ok();
  std::lock_guard<std::mutex> hold(library->lock);
  // Another thread may have finished loading while this one waited for the lock.
  if (library->ready.load(std::memory_order_relaxed)) return ok();
  // One symbol without a linked routine, or an empty list, sends the whole library to the loader.
  bool linked = library->count > 0;
  for (uint32_t i = 0; i < library->count; ++i) linked = linked && library->symbols[i].linked != nullptr;
  if (linked) {
    for (uint32_t i = 0; i < library->count; ++i) *library->symbols[i].slot = library->symbols[i].linked;
    library->ready.store(true, std::memory_order_release);
    return ok();
  }
#ifdef VMCONVRT_HAS_DLOPEN
  // Bound at once: a routine an older library lacks fails here as a
  // message, not later as a crash in the middle of a file.
  if (library->handle == nullptr) library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
  // A handle kept from an earlier try is used again; the search stops at the first routine not
  // found.
  bool found = library->handle != nullptr;
  for (uint32_t i = 0; found && i < library->count; ++i) {
    *library->symbols[i].slot = dlsym(library->handle, library->symbols[i].name);
    found = *library->symbols[i].slot != nullptr;
  }
  if (found) {
    // Stored after the slots are filled, so a thread that sees ready set also sees the routines.
    library->ready.store(true, std::memory_order_release);
    return ok();
  }
  // Reading the loader's error also clears it, so it is read once and kept.
  const char* why = dlerror();
  return fail(Status::library, "could not load the %s library: %s.\n", what, why != nullptr ? why : library->soname);
#else
  return fail(Status::library, "could not load the %s library: %s.\n", what, "not built in");
#endif
}
