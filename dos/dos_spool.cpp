// Inputs that can be read only once (pipes) are copied into a file of the
// run's own, so that identification and the reader each open the same bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos_internal.h"

namespace {

struct Spool {
  std::string name;  // as the caller gave it
  std::string path;  // the copy, opened anew by every later open
  int fd;
};
std::vector<Spool> spools;

// Offsets of the layer's files are 32-bit.
constexpr uint64_t kLargestSpool = 0xFFFFFFFFu;

int spool_file() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::memfd_create("vmconvrt-input", MFD_CLOEXEC);
  return fd;
}

enum class Copied { all, too_large, failed };

// Copies all of from into to; a failed read or write leaves errno saying why.
Copied copy_all(int from, int to) {
  static char buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      dos_break_check();
      continue;
    }
    if (got < 0) return Copied::failed;
    if (got == 0) return Copied::all;
    total += static_cast<uint64_t>(got);
    if (total > kLargestSpool) return Copied::too_large;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put == 0) errno = ENOSPC;
      if (put <= 0) return Copied::failed;
      done += put;
    }
  }
}

}  // namespace

const std::string* spooled_path(const char* name) {
  for (const Spool& spool : spools) {
    if (spool.name == name) return &spool.path;
  }
  return nullptr;
}

uint16_t dos_spool_input(const char* name) {
  dos_break_check();
  if (spooled_path(name) != nullptr) return DOS_OK;
  const std::string path = resolve_name(name);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return DOS_OK;  // the open says why
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return DOS_OK;
  if (!S_ISFIFO(status.st_mode)) return DOS_INVALID_ACCESS;
  int from = -1;
  do {
    // Waits for a writer, as every reader of a named pipe does; a signal ends the wait.
    from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0 && errno == EINTR) dos_break_check();
  } while (from < 0 && errno == EINTR);
  if (from < 0) return DOS_OK;  // the open says why
  const int to = spool_file();
  const Copied copied = to >= 0 ? copy_all(from, to) : Copied::failed;
  remember_open_failure(errno);
  ::close(from);
  if (copied != Copied::all) {
    if (to >= 0) ::close(to);
    return copied == Copied::too_large ? DOS_NO_MEMORY : DOS_GENERAL_FAILURE;
  }
  // The descriptor stays open until the exit or the picture's cleanup: the path names it.
  spools.push_back({name, "/proc/self/fd/" + std::to_string(to), to});
  return DOS_OK;
}

void spools_at_exit() {
  for (const Spool& spool : spools) ::close(spool.fd);
  spools.clear();
}

bool dos_same_file(const char* first, const char* second) {
  struct stat a, b;
  return ::stat(resolve_name(first).c_str(), &a) == 0 && ::stat(resolve_name(second).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool dos_exists_exactly(const char* name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  struct stat status;
  return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

std::string dos_resolved_name(const char* name) { return resolve_name(name); }
