// File routines over DOS handles. Every failure is shown on the console and
// returned as a negative code; none of them ends the program. The loops retry
// only on a "yes" from ask_user.
#include "dos/dos.h"
#include "fileio/fileio_internal.h"

namespace {

constexpr int ERROR_CANNOT_CREATE = 1;
constexpr int ERROR_BAD_PATH = 2;
constexpr int ERROR_CANNOT_WRITE = 5;
constexpr int ERROR_DISK_FULL = 6;
constexpr int ERROR_FILE_LIMIT = 9;

constexpr int PROMPT_ACCESS = 1;
constexpr int PROMPT_CREATE = 2;
constexpr int PROMPT_FIND = 4;

constexpr int ANSWER_NO = 0;

// The one retry ladder of reads and writes: a bad handle is reported, a
// refusal asked about, any other failure reported with the handle closed.
template <class Transfer>
int16_t transfer(uint16_t handle, int failure_row, Transfer move) {
  for (;;) {
    const uint16_t error = move();
    if (error == DOS_OK) return 0;
    if (error == DOS_INVALID_HANDLE) {
      show_file_error(failure_row);
      return dos_error_code(error);
    }
    if (error != DOS_ACCESS_DENIED) {
      dos_close(handle);
      show_file_error(failure_row);
      return dos_error_code(error);
    }
    if (ask_user(PROMPT_ACCESS, nullptr) == ANSWER_NO) return dos_error_code(error);
  }
}

}  // namespace

int16_t file_create(const char* name, uint16_t attributes) {
  for (;;) {
    uint16_t handle = 0;
    uint16_t error = dos_create(name, attributes, &handle);
    if (error == DOS_OK) return static_cast<int16_t>(handle);
    if (error != DOS_PATH_NOT_FOUND && error != DOS_ACCESS_DENIED) {
      show_file_error(ERROR_CANNOT_CREATE);
      return dos_error_code(error);
    }
    if (ask_user(PROMPT_CREATE, name) == ANSWER_NO) return dos_error_code(error);
  }
}

int16_t file_open(const char* name, uint16_t mode) {
  for (;;) {
    uint16_t handle = 0;
    uint16_t error = dos_open(name, static_cast<uint8_t>(mode & 0xFF), &handle);
    if (error == DOS_OK) return static_cast<int16_t>(handle);
    if (error == DOS_PATH_NOT_FOUND) {
      show_file_error(ERROR_BAD_PATH);
      return dos_error_code(error);
    }
    // The file is there; this process may open no more files.
    if (error == DOS_TOO_MANY_FILES) {
      show_file_error(ERROR_FILE_LIMIT);
      return dos_error_code(error);
    }
    if (error != DOS_FILE_NOT_FOUND && error != DOS_ACCESS_DENIED) {
      show_file_error(ERROR_CANNOT_READ);
      return dos_error_code(error);
    }
    if (ask_user(PROMPT_FIND, name) == ANSWER_NO) return dos_error_code(error);
  }
}

int16_t file_read_far(uint16_t handle, void* buffer, uint16_t count, uint16_t* bytes_read) {
  return transfer(handle, ERROR_CANNOT_READ, [&] { return dos_read(handle, buffer, count, bytes_read); });
}

int16_t file_write_far(uint16_t handle, const void* buffer, uint16_t count) {
  uint16_t done = 0;
  const int16_t result = transfer(handle, ERROR_CANNOT_WRITE, [&] { return dos_write(handle, buffer, count, &done); });
  if (result != 0 || done >= count) return result;
  show_file_error(ERROR_DISK_FULL);  // the handle stays open for the caller
  return FILE_DISK_FULL;
}

void close_if_open(uint16_t handle) {
  uint16_t info;
  if (dos_handle_info(handle, &info) == DOS_INVALID_HANDLE) return;
  dos_close(handle);
}
