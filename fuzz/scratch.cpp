// A scratch directory, the handles the program holds on it, and faults of
// the DOS layer's test seam.
#include "fuzz/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace fuzz {
namespace {

std::string scratch;

std::string fd_target(int fd) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
  return std::string(target, got > 0 ? static_cast<size_t>(got) : 0);
}

// The handles on files in the scratch directory. The sanitizers' symbolizer
// may open pipes of its own meanwhile. One listing, as this runs after
// every conversion.
std::vector<int> program_files() {
  std::vector<int> found;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) fail("cannot list the open handles");
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own && fd_target(fd).rfind(scratch + "/", 0) == 0) found.push_back(fd);
  }
  closedir(listing);
  return found;
}

void remove_scratch() {
  if (scratch.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

void scratch_setup() {
  if (!scratch.empty()) return;
  // Progress lines and the file routines' dialogue are of no use here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot quiet the standard output");
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vmconvrt-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch directory from %s", pattern.c_str());
  // As the handles' links name it.
  char* real = realpath(pattern.c_str(), nullptr);
  scratch = real != nullptr ? real : pattern;
  std::free(real);
  std::atexit(remove_scratch);
}

const char* scratch_file(const char* name) {
  if (scratch.empty()) fail("no scratch directory yet");
  return strdup((scratch + "/" + name).c_str());
}

void expect_released() {
  for (int fd : program_files()) {
    fail("file handle %d (%s) left open by a routine that returned", fd, fd_target(fd).c_str());
  }
}

void start_counting() { dos_reset_seam(); }

// A failed close is left out: the seam's leaves the handle open, which no
// system does, and the handle check would report it.
Fault pick_fault(uint32_t hash) {
  static const DosService services[] = {
      DosService::create,    DosService::open,        DosService::read,          DosService::write,
      DosService::seek,      DosService::alloc_block,   DosService::stream_open,
      DosService::stream_buffer, DosService::commit,
  };
  constexpr uint32_t count = sizeof services / sizeof services[0];
  for (uint32_t tried = 0; tried < count; ++tried) {
    const DosService service = services[(hash + tried) % count];
    const uint32_t calls = dos_calls(service);
    if (calls == 0) continue;
    Fault fault;
    fault.valid = true;
    fault.service = service;
    fault.nth = 1 + (hash >> 8) % calls;
    // A short read is what the end of a file looks like; only a short write
    // (a full disk) is a fault the program can tell.
    fault.short_transfer = service == DosService::write && (hash >> 4 & 1) != 0;
    if (fault.short_transfer) fault.value = static_cast<uint16_t>(hash >> 24);
    else fault.value = (hash >> 5 & 1) != 0 ? DOS_ACCESS_DENIED : DOS_GENERAL_FAILURE;
    return fault;
  }
  return Fault{};
}

void arm_fault(const Fault& fault) {
  dos_reset_seam();
  if (!fault.valid) return;
  if (fault.short_transfer) dos_short_call(fault.service, fault.nth, fault.value);
  else dos_fail_call(fault.service, fault.nth, fault.value);
  char step[128];
  std::snprintf(step, sizeof step, "%s of call %u of DOS service %d: %u",
                fault.short_transfer ? "a short transfer" : "a failure", fault.nth, static_cast<int>(fault.service),
                fault.value);
  note_step(step);
}

void disarm_faults() {
  dos_reset_seam();
  note_step(nullptr);
}

void write_file(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create %s", path);
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) fail("cannot write %s", path);
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

bool read_file_bytes(const char* path, Bytes* out) {
  out->clear();
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), buffer, buffer + got);
  }
  close(fd);
  return true;
}

bool file_present(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

void remove_file(const char* path) { unlink(path); }

}  // namespace fuzz
