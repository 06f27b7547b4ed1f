#include <dlfcn.h>

#include "fileio/fileio.h"

Result load_library(LazyLibrary* library, const char* what) {
  if (library->ready) return ok();
  // Bound at once: a routine an older library lacks fails here as a
  // message, not later as a crash in the middle of a file.
  if (library->handle == nullptr) library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
  bool found = library->handle != nullptr;
  for (uint32_t i = 0; found && i < library->count; ++i) {
    *library->symbols[i].slot = dlsym(library->handle, library->symbols[i].name);
    found = *library->symbols[i].slot != nullptr;
  }
  library->ready = found;
  if (found) return ok();
  const char* why = dlerror();
  return fail("could not load the %s library: %s.\n", what, why != nullptr ? why : library->soname);
}
