// Operating-system services: the DOS file handles, memory blocks, interrupt
// vectors and run-time streams the program relies on, provided over POSIX.
//
// Every name passed in is a DOS name: "\" and "/" both separate components,
// and each component is matched ignoring ASCII case when no exact match exists.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// DOS error numbers. Callers tell 2, 3, 5 and 6 apart; the rest are alike.
inline constexpr uint16_t DOS_OK = 0;
inline constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
inline constexpr uint16_t DOS_PATH_NOT_FOUND = 3;
inline constexpr uint16_t DOS_TOO_MANY_FILES = 4;
inline constexpr uint16_t DOS_ACCESS_DENIED = 5;
inline constexpr uint16_t DOS_INVALID_HANDLE = 6;
inline constexpr uint16_t DOS_NO_MEMORY = 8;
inline constexpr uint16_t DOS_INVALID_ACCESS = 12;
inline constexpr uint16_t DOS_GENERAL_FAILURE = 31;
inline constexpr uint16_t DOS_FILE_EXISTS = 80;

// ---- File handles (INT 21h). Each returns DOS_OK or a DOS error number. ----

// 3Ch: create or truncate; the new handle is open for reading and writing.
uint16_t dos_create(const char* name, uint16_t attributes, uint16_t* handle);
// 3Dh: open; access 0 reads, 1 writes, 2 does both.
uint16_t dos_open(const char* name, uint8_t access, uint16_t* handle);
// 3Eh
uint16_t dos_close(uint16_t handle);
// 3Fh: *done is the count read, fewer at the end of the file and 0 there.
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
// 40h: a full disk gives success with a short *done, as DOS reports it.
uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
// 42h, from the start of the file.
uint16_t dos_seek(uint16_t handle, uint32_t offset);
// 42h, AL = 1, offset 0: the current position (a seek to the seam).
uint16_t dos_tell(uint16_t handle, uint32_t* offset);
// 41h
uint16_t dos_delete(const char* name);
// 43h, AL = 0: succeeds exactly when the name exists; error 3 when a
// directory on its path is missing, 2 when only the last component is.
uint16_t dos_get_attributes(const char* name, uint16_t* attributes);
// 44h, AL = 0 (get device information): error 6 tells a handle that is not open.
uint16_t dos_handle_info(uint16_t handle, uint16_t* info);

// ---- Memory blocks (48h, 49h). ----

// A block of at least paragraphs * 16 bytes, cleared to 0, or null.
void* dos_alloc_paragraphs(uint32_t paragraphs);
uint16_t dos_free_block(void* block);

// ---- The data-segment heap. ----

void* heap_alloc(uint32_t bytes);  // null when the heap cannot supply it
void heap_free(void* block);       // null is ignored

// ---- Paths and console. ----

// The status query of a path: 0 when the name exists (is_directory tells
// what it is), -1 when it does not.
int dos_path_status(const char* name, bool* is_directory);

void con_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_verr(const char* format, va_list arguments);
// While into is set, what goes to the error stream is kept there instead;
// the capture in force before is given back.
std::string* con_capture_errors(std::string* into);
// What is buffered for the standard output goes out now.
void con_flush_out();
// True when the standard output is a terminal.
bool con_out_is_terminal();
// One character from the standard input, or -1 at its end.
int con_getchar();
// The system's report of the last failed open: "name: description\n",
// without "name: " when the name is empty.
void con_report_open_error(const char* name);

// The run time's start-up, first thing in the program: a console stream that
// is closed gets /dev/null, so that no file opened later takes its number and
// receives console text; SIGPIPE is ignored, so that a console nobody reads
// any more (a closed pipe) does not end the run.
void dos_start();
// The run time's exit: dos_exit_cleanup, then the end of the process.
// SIGTERM and SIGHUP end a run at its next break check the same way, and then
// end the process by that signal. SIGPIPE is ignored: console output that
// cannot be written is dropped.
[[noreturn]] void dos_exit(int status);
// What the exit does before the process ends: open streams flushed and
// closed, outputs not yet kept removed.
void dos_exit_cleanup();
// Outputs appear whole or not at all. A create (dos_create, a "w" stream)
// writes a new file beside the final name; a plain create is renamed into
// place at its close. A writer that registers its output here keeps it out of
// place until dos_commit_output, and a process that ends before that (a
// failure, a break, SIGTERM, SIGHUP) removes only that unfinished file. A
// dos_delete of the name meanwhile removes the unfinished file, not the old.
// A name that is a symbolic link is written through to its target.
void dos_register_output(const char* name);
// The file is finished and closed: it is renamed into place, replacing in one
// step the file of that name, if any. DOS_OK, or an error when it cannot be
// put there, the unfinished file gone: DOS_FILE_EXISTS when a file took a
// name given to dos_refuse_replace.
uint16_t dos_commit_output(const char* name);
// A registered output that failed: its unfinished file goes and it is no
// longer registered, so that a run that carries on cannot lose a later
// file of that name.
void dos_discard_output(const char* name);
// No file had the name when the user could have been asked: the keep of that
// output must not replace a file that appeared meanwhile.
void dos_refuse_replace(const char* name);
// True when a file of exactly this name exists: "\\" is a separator, but no
// component is matched ignoring case.
bool dos_exists_exactly(const char* name);
// The host path the layer opens for name: case matched, spooled input shown.
std::string dos_resolved_name(const char* name);
// An input that is a pipe (a FIFO, a process substitution) is read once into
// a file of the run's own, which later opens of the name then read, so that
// it can be opened twice. DOS_OK for a pipe so spooled and for any name that
// is no pipe (regular files, missing names); DOS_INVALID_ACCESS for a device
// or socket, which holds no picture; DOS_NO_MEMORY when the pipe gives more
// than a file of the layer can hold (4 GiB), or no spool file can be made.
uint16_t dos_spool_input(const char* name);
// Why the last spool or open failed, as the system says it.
const char* dos_failure_reason();
// True when both names reach one file (the same device and inode), by
// whatever spelling, hard link or symbolic link.
bool dos_same_file(const char* first, const char* second);

// ---- Interrupt vectors (35h, 25h) for 08h, 1Bh and 23h. ----

// A handler runs at the layer's break checks, never inside a signal handler.
using DosVector = void (*)();
inline constexpr uint8_t DOS_INT_TIMER = 0x08;
inline constexpr uint8_t DOS_INT_BREAK = 0x1B;
inline constexpr uint8_t DOS_INT_CTRL_C = 0x23;

DosVector dos_get_vector(uint8_t number);
void dos_set_vector(uint8_t number, DosVector handler);
void dos_disable_interrupts();
void dos_enable_interrupts();
// Passes an interrupt on to the handler that was there before.
void dos_chain(DosVector previous);
// A point at which pending timer ticks, Ctrl-Break (SIGQUIT) and Ctrl-C
// (SIGINT) are delivered to their vectors. Every service call makes one.
void dos_break_check();

// ---- Run-time streams. ----

inline constexpr int STREAM_FULL = 0;
inline constexpr int STREAM_UNBUFFERED = 2;
inline constexpr int STREAM_EOF = -1;

struct Stream {
  uint16_t handle;
  bool can_read;
  bool can_write;
  bool error;
  bool at_end;
  uint8_t buffer_source;  // who gave the buffer, so that close gives it back
  uint8_t* buffer;
  uint32_t size;      // bytes in buffer; 0 when unbuffered
  uint8_t* next;      // next byte to read or write
  uint8_t* read_end;  // end of the bytes read ahead (reading)
  uint8_t* write_end; // end of room for writing (writing)
  uint8_t single;     // the one-byte buffer of an unbuffered stream
  Stream* older;      // open streams, for the exit
};

// Opens by name; mode "rb", "wb", "r+b" and the like. Null on failure; the
// reason is kept for con_report_open_error.
Stream* stream_open(const char* name, const char* mode);
// Gives the stream a new buffer (the old one, if its own, goes back first).
// A null buffer with STREAM_FULL asks the run time to allocate size bytes
// from the heap. 0 on success, non-zero when refused.
int stream_set_buffer(Stream* stream, void* buffer, int mode, uint32_t size);
size_t stream_read(void* destination, size_t size, size_t items, Stream* stream);
size_t stream_write(const void* source, size_t size, size_t items, Stream* stream);
int stream_error(const Stream* stream);
// Flushes, closes the handle and gives back the stream; 0 on success.
int stream_close(Stream* stream);
// When nothing is read ahead, reads ahead; the bytes then at hand (next to
// read_end), 0 at the end of the file or on a failure.
size_t stream_fill(Stream* stream);
// From the start of the file, after flushing what is written and dropping
// what is read ahead; 0 on success.
int stream_seek(Stream* stream, uint32_t offset);
// The position of the stream's next byte, or -1.
int64_t stream_tell(Stream* stream);
// The length of the file behind the stream, or -1.
int32_t stream_length(Stream* stream);

int stream_putc_slow(int byte, Stream* stream);
int stream_getc_slow(Stream* stream);

// The byte written, or STREAM_EOF on failure.
inline int stream_putc(int byte, Stream* stream) {
  if (stream->next < stream->write_end) {
    *stream->next++ = static_cast<uint8_t>(byte);
    return static_cast<uint8_t>(byte);
  }
  return stream_putc_slow(byte, stream);
}

// The next byte, or STREAM_EOF at the end or on failure.
inline int stream_getc(Stream* stream) {
  if (stream->next < stream->read_end) return *stream->next++;
  return stream_getc_slow(stream);
}
