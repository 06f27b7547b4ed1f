// Shared by the platform layer's own files; not part of its interface.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"

// Counts a call of the service and says what the seam makes of it: a DOS
// error to report (0: none), and for reads and writes a cap on the count.
uint16_t seam_enter(DosService service, uint16_t* count_cap);

// The host path of a DOS name, each component matched ignoring ASCII case.
std::string resolve_name(const char* name);
// The copy of a spooled input (dos_spool_input), or null.
const std::string* spooled_path(const char* name);
// This layer made (present) or removed the file at host path: the kept
// listing of its directory follows. A rename is both.
void names_note_change(const std::string& path, bool present);
// Whether kept listings may follow changes through inotify (the default);
// either way every listing is forgotten. Tests use it for the host without.
void names_watching(bool allowed);
// The DOS error for a failed host call on path (ENOENT tells 2 from 3).
uint16_t dos_error_for(int host_errno, const std::string& path);
int host_errno_for(uint16_t dos_error);

// Opens a host path as a DOS handle.
uint16_t open_path(const std::string& path, int flags, uint16_t* handle);

// Outputs (dos_outputs.cpp): a create writes a file beside the final name.
uint16_t output_create(const char* name, uint16_t* handle);
// True when fd was an output's; *error is the close's result.
bool output_close(int fd, uint16_t* error);
// True when name is an output being written: its own file went, not the final one.
bool output_delete(const char* name);
// Unfinished outputs removed, plain creates still open put in place.
void outputs_at_exit();

// SIGTERM and SIGHUP end a run at the next break check; set up once.
void catch_ending_signals();
[[noreturn]] void end_by_signal(int number);

void remember_open_failure(int host_errno);
// Spooled inputs closed and forgotten.
void spools_at_exit();
void streams_close_all();
bool dos_exiting();

// Caps count from what was outstanding when they were set (the bases).
extern uint64_t seam_block_cap;
extern uint32_t seam_heap_cap;
extern int64_t seam_block_base;
extern int64_t seam_heap_base;
int64_t blocks_in_use();
int64_t heap_in_use();
