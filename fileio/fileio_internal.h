// The file routines of the paint program: DOS file operations that show
// every failure on the console and give a negative code, its message tables,
// and buffered streams with the largest buffer that fits. For fileio's own
// sources and sinks and their tests.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "fileio/fileio.h"

// Result codes. DOS error e becomes -(e + 16).
inline constexpr int16_t dos_error_code(uint16_t error) {
  return static_cast<int16_t>(-(static_cast<int>(error) + 16));
}
inline constexpr int16_t FILE_DISK_FULL = -46;

// The attribute word of a create and the mode word of an open.
inline constexpr uint16_t FILE_DEFAULT_MODE = 0x8000;

extern const char* const file_error_messages[11];
extern const char* const prompt_messages[6];   // numbered 1 to 5; [0] is unused
extern const char* const app_messages[19];     // only the program's own rows are carried
inline constexpr int MSG_FORMAT_NOT_RECOGNIZED = 11;
inline constexpr int ERROR_NO_MEMORY = 0;
inline constexpr int ERROR_CANNOT_READ = 4;

int ask_user(int prompt, const char* name);
int show_file_error(int row);
int report_no_memory();
int show_message(int row);

int16_t file_create(const char* name, uint16_t attributes);
int16_t file_open(const char* name, uint16_t mode);
int16_t file_read_far(uint16_t handle, void* buffer, uint16_t count, uint16_t* bytes_read);
int16_t file_write_far(uint16_t handle, const void* buffer, uint16_t count);
// The file routines close the handle on some failures and not on others;
// this closes it only when it is still open.
void close_if_open(uint16_t handle);

inline constexpr uint16_t STREAM_BUFFER_CAP = 32766;
Stream* open_stream(const char* name, const char* mode);

// "converting: %d%%\r" on the standard output before row `row` of `height`.
void print_progress(uint32_t row, uint32_t height);

// Puts a finished, closed output in place (dos_commit_output). A file that
// appeared under the name meanwhile gives "Output file %s already exists.";
// any other failure gives write_failure (a format with one %s, the path).
Result commit_output(const char* path, const char* write_failure);
