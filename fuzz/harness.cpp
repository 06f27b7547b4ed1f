// The harness side of every fuzz target: a scratch directory, findings
// reported through the sanitizers, the handle check after each run, and the
// platform faults of a second run.
#include "fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <cstdarg>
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

char fault_armed[96] = "";  // the last fault of the run, for the report


std::string fd_target(int fd) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
  return std::string(target, got > 0 ? static_cast<size_t>(got) : 0);
}

// The handles the program holds on files in the scratch directory. The
// sanitizers' symbolizer may open pipes of its own meanwhile. One listing
// of the open handles, as this runs after every conversion.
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

void fail(const char* format, ...) {
  // Through the sanitizers' report channel, which stays open when the
  // fuzzer closes the error stream (-close_fd_mask).
  char message[512] = "vmconvrt fuzz finding: ";
  const size_t lead = std::strlen(message);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message + lead, sizeof message - lead, format, arguments);
  va_end(arguments);
  if (fault_armed[0] != '\0') {
    const size_t used = std::strlen(message);
    std::snprintf(message + used, sizeof message - used, " (after %s)", fault_armed);
  }
  __sanitizer_report_error_summary(message);
  std::abort();
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // Progress lines are of no use here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot quiet the standard output");
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                        "/vmconvrt-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("cannot make a scratch directory from %s", pattern.c_str());
  }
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

bool format_is_one_of(const char* format, const char* const* formats) {
  if (format == nullptr) return false;
  for (; *formats != nullptr; ++formats) {
    if (std::strcmp(format, *formats) == 0) return true;
  }
  return false;
}

void run_begin() { fault_armed[0] = '\0'; }

int close_stray_handles() {
  const std::vector<int> stray = program_files();
  for (int fd : stray) close(fd);
  return static_cast<int>(stray.size());
}

void expect_released() {
  for (int fd : program_files()) {
    fail("file handle %d (%s) left open by a routine that returned", fd, fd_target(fd).c_str());
  }
}

void start_counting() { dos_reset_seam(); }

Fault pick_fault(uint32_t hash) {
  static const DosService services[] = {
      DosService::create, DosService::open,        DosService::read,          DosService::write,
      DosService::seek,   DosService::duplicate,   DosService::alloc_block,   DosService::stream_open,
      DosService::stream_buffer,
  };
  constexpr uint32_t count = sizeof services / sizeof services[0];
  for (uint32_t tried = 0; tried < count; ++tried) {
    const DosService service = services[(hash + tried) % count];
    const uint32_t calls = dos_calls(service);
    if (calls == 0) continue;
    // A short read is what the end of a file looks like; only a short write
    // (a full disk) is a fault that the program can tell.
    const bool short_write = service == DosService::write && (hash >> 4 & 1) != 0;
    Fault fault{true, service, 1 + (hash >> 8) % calls, short_write, 0};
    if (fault.short_transfer) fault.value = static_cast<uint16_t>(hash >> 24);
    else fault.value = (hash >> 5 & 1) != 0 ? DOS_ACCESS_DENIED : DOS_GENERAL_FAILURE;
    return fault;
  }
  return Fault{false, DosService::read, 0, false, 0};
}

void arm_fault(const Fault& fault) {
  dos_reset_seam();
  if (!fault.valid) return;
  if (fault.short_transfer) dos_short_call(fault.service, fault.nth, fault.value);
  else dos_fail_call(fault.service, fault.nth, fault.value);
  std::snprintf(fault_armed, sizeof fault_armed, "%s of call %u of service %d: %u",
                fault.short_transfer ? "a short transfer" : "a failure", fault.nth,
                static_cast<int>(fault.service), fault.value);
}

void disarm_faults() { dos_reset_seam(); }

void write_file(const char* name, const uint8_t* data, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create %s", name);
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) fail("cannot write %s", name);
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

bool read_file(const char* name, Bytes* out) {
  out->clear();
  int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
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

bool file_present(const char* name) {
  struct stat status;
  return stat(name, &status) == 0;
}

void remove_file(const char* name) { unlink(name); }

uint32_t hash_bytes(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

}  // namespace fuzz
