// File handles: a DOS handle is the host's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos_internal.h"

namespace {

int descriptor(uint16_t handle) { return static_cast<int>(handle); }


}  // namespace

uint16_t open_path(const std::string& path, int flags, uint16_t* handle) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A handle has 16 bits: descriptor 65536 would be cut to 0 and name the standard input.
      if (fd > 0xFFFF) {
        ::close(fd);
        return DOS_TOO_MANY_FILES;
      }
      *handle = static_cast<uint16_t>(fd);
      // The flag says a create was allowed, not that the file is new. Noting a name that is
      // already listed changes nothing, as entries are kept without duplicates.
      if (flags & O_CREAT) names_note_change(path, true);
      return DOS_OK;
    }
    // An interrupted open is tried again after the pending break has been served; any other
    // failure goes back as a DOS number.
    if (errno != EINTR) return dos_error_for(errno, path);
    dos_break_check();
  }
}

uint16_t dos_create(const char* name, uint16_t /*attributes*/, uint16_t* handle) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::create, nullptr)) return error;
  return output_create(name, handle);
}

uint16_t dos_open(const char* name, uint8_t access, uint16_t* handle) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::open, nullptr)) return error;
  static const int flags_of_access[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  // This bounds the table index, so any bits above the access mode, as in 0x42, are refused with
  // error 12.
  if (access > 2) return DOS_INVALID_ACCESS;
  return open_path(resolve_name(name), flags_of_access[access], handle);
}

uint16_t dos_close(uint16_t handle) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::close, nullptr)) return error;
  uint16_t output_error = DOS_OK;
  // For an output's descriptor this call does the whole close and supplies the result, so the
  // plain close below must not run as well.
  if (output_close(descriptor(handle), &output_error)) return output_error;
  // The descriptor is released even when close reports a late failure.
  if (::close(descriptor(handle)) != 0 && errno == EBADF) return DOS_INVALID_HANDLE;
  return DOS_OK;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  dos_break_check();
  // The cap starts at the full count, so a seam that leaves it alone limits nothing, and a larger
  // cap cannot raise the count past the caller's buffer.
  uint16_t cap = count;
  if (uint16_t error = seam_enter(DosService::read, &cap)) return error;
  if (cap < count) count = cap;
  for (;;) {
    ssize_t got = ::read(descriptor(handle), buffer, count);
    if (got >= 0) {
      *done = static_cast<uint16_t>(got);
      return DOS_OK;
    }
    // A handle carries no name, hence the empty path; only ENOENT looks at the path.
    if (errno != EINTR) return dos_error_for(errno, "");
    dos_break_check();
  }
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  dos_break_check();
  uint16_t cap = count;
  if (uint16_t error = seam_enter(DosService::write, &cap)) return error;
  uint16_t wanted = cap < count ? cap : count;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint16_t written = 0;
  // The host may take only part of the bytes. With 1000 wanted and 600 taken, the next turn offers
  // the 400 from byte 600 on; if the disk is then full, the caller gets DOS_OK and a count of 600.
  while (written < wanted) {
    ssize_t put = ::write(descriptor(handle), bytes + written, wanted - written);
    if (put > 0) {
      written = static_cast<uint16_t>(written + put);
    } else if (put < 0 && errno == EINTR) {
      dos_break_check();
    } else if (put < 0 && errno == ENOSPC) {
      break;  // a full disk is a short count, as DOS reports it
    } else if (put < 0) {
      // Bytes already written are reported as a short success, since an error return would hide
      // how many went out.
      if (written > 0) break;
      return dos_error_for(errno, "");
    } else {
      // A write that takes nothing and reports no error would otherwise loop forever.
      break;
    }
  }
  *done = written;
  return DOS_OK;
}


uint16_t dos_seek(uint16_t handle, uint32_t offset) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::seek, nullptr)) return error;
  if (::lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return dos_error_for(errno, "");
  }
  return DOS_OK;
}

uint16_t dos_tell(uint16_t handle, uint32_t* offset) {
  dos_break_check();
  // The seam counts a position query as a seek, so a failure set for seeks reaches both.
  if (uint16_t error = seam_enter(DosService::seek, nullptr)) return error;
  const off_t position = ::lseek(descriptor(handle), 0, SEEK_CUR);
  if (position < 0) return dos_error_for(errno, "");
  // A position from 4 GiB up does not fit the 32-bit result; *offset is then left untouched.
  if (position > off_t{0xFFFFFFFF}) return DOS_GENERAL_FAILURE;
  *offset = static_cast<uint32_t>(position);
  return DOS_OK;
}

uint16_t dos_delete(const char* name) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::remove, nullptr)) return error;
  // An output still being written has its own unfinished file, so it is asked first; only when the
  // name is no such output is the file of that name unlinked.
  if (output_delete(name)) return DOS_OK;
  std::string path = resolve_name(name);
  if (::unlink(path.c_str()) != 0) return dos_error_for(errno, path);
  // Done only after the unlink succeeded, so that a kept listing does not lose a name still on
  // disk.
  names_note_change(path, false);
  return DOS_OK;
}

uint16_t dos_get_attributes(const char* name, uint16_t* attributes) {
  dos_break_check();
  if (uint16_t error = seam_enter(DosService::attributes, nullptr)) return error;
  std::string path = resolve_name(name);
  struct stat status;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  if (::stat(path.c_str(), &status) != 0) return dos_error_for(errno, path);
  constexpr uint16_t kDirectory = 0x10, kArchive = 0x20;
  if (attributes != nullptr) *attributes = S_ISDIR(status.st_mode) ? kDirectory : kArchive;
  return DOS_OK;
}

uint16_t dos_handle_info(uint16_t handle, uint16_t* info) {
  struct stat status;
  if (::fstat(descriptor(handle), &status) != 0) return dos_error_for(errno, "");
  constexpr uint16_t kCharacterDevice = 0x80;
  // A terminal or /dev/null gives 0x80, a regular file or a pipe 0. A caller that only wants to
  // know whether the handle is open may pass null.
  if (info != nullptr) *info = S_ISCHR(status.st_mode) ? kCharacterDevice : 0;
  return DOS_OK;
}

