// The harness side of every fuzz target. The product ends the process on a
// fatal condition and leaves its memory to the process end; here the end of
// the process becomes a longjmp back into the harness, and the memory and
// handles it would have returned are returned after each run. The four
// allocation routines and con_verr are wrapped at link time (--wrap), so
// the product runs unchanged.
#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dos/dos.h"

extern "C" {
void* __real__Z10heap_allocj(uint32_t bytes);
void __real__Z9heap_freePv(void* block);
void* __real__Z20dos_alloc_paragraphsj(uint32_t paragraphs);
uint16_t __real__Z14dos_free_blockPv(void* block);
void __real__Z8con_verrPKcP13__va_list_tag(const char* format, va_list arguments);
}

namespace fuzz {
namespace {

std::string scratch;

// ---- The end of the process ----

std::jmp_buf landing;
bool landing_armed = false;
int landed_status = 0;
const char* last_format = nullptr;

void land(int status) {
  if (!landing_armed) fail("the program ended outside a step (status %d)", status);
  landing_armed = false;
  landed_status = status;
  std::longjmp(landing, 1);
}

// ---- Memory and handles ----

enum class Kind : uint8_t { heap, block };
struct Held {
  void* block;
  Kind kind;
};
constexpr size_t MAX_HELD = 4096;
Held held[MAX_HELD];
size_t held_count = 0;
bool tracking = false;
uint8_t poison_byte = 0;
char fault_armed[96] = "";  // the last fault of the run, for the report

constexpr int MAX_FD = 256;

std::string fd_target(int fd) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
  return std::string(target, got > 0 ? static_cast<size_t>(got) : 0);
}

// A handle the program opened: one on a file in the scratch directory. The
// sanitizers' symbolizer may open pipes of its own meanwhile.
bool program_file(int fd) {
  if (fcntl(fd, F_GETFD) == -1) return false;
  return fd_target(fd).rfind(scratch + "/", 0) == 0;
}

void remember(void* block, Kind kind) {
  if (!tracking || block == nullptr) return;
  if (held_count == MAX_HELD) fail("more than %zu blocks held in one run", MAX_HELD);
  held[held_count++] = {block, kind};
}

void forget(void* block) {
  for (size_t i = held_count; i-- > 0;) {
    if (held[i].block == block) {
      held[i] = held[--held_count];
      return;
    }
  }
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
  dos_set_exit_hook(land);
}

const char* scratch_file(const char* name) {
  if (scratch.empty()) fail("no scratch directory yet");
  return strdup((scratch + "/" + name).c_str());
}

StepEnd run_step(void (*step)(void* context), void* context) {
  last_format = nullptr;
  landing_armed = true;
  if (setjmp(landing) != 0) return {true, landed_status, last_format};
  step(context);
  landing_armed = false;
  return {false, 0, nullptr};
}

bool format_is_one_of(const char* format, const char* const* formats) {
  if (format == nullptr) return false;
  for (; *formats != nullptr; ++formats) {
    if (std::strcmp(format, *formats) == 0) return true;
  }
  return false;
}

void arena_begin(uint8_t poison) {
  if (held_count != 0) fail("%zu blocks held from an earlier run", held_count);
  poison_byte = poison;
  tracking = true;
  fault_armed[0] = '\0';
}

void arena_end_of_process(const char* output) {
  dos_exit_cleanup();
  unlink(output);
  while (held_count > 0) {
    Held last = held[--held_count];
    if (last.kind == Kind::heap) __real__Z9heap_freePv(last.block);
    else __real__Z14dos_free_blockPv(last.block);
  }
  close_stray_handles();
  tracking = false;
}

int close_stray_handles() {
  int closed = 0;
  for (int fd = 0; fd < MAX_FD; ++fd) {
    if (program_file(fd)) {
      close(fd);
      ++closed;
    }
  }
  return closed;
}

void arena_expect_released() {
  for (int fd = 0; fd < MAX_FD; ++fd) {
    if (program_file(fd)) fail("file handle %d (%s) left open by a routine that returned", fd, fd_target(fd).c_str());
  }
  held_count = 0;  // what is still held is a leak; the leak check names its origin
  tracking = false;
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

// ---- Link-time wrappers of the product's allocation routines ----

extern "C" void* __wrap__Z10heap_allocj(uint32_t bytes) {
  void* block = __real__Z10heap_allocj(bytes);
  if (block != nullptr && fuzz::tracking) {
    std::memset(block, fuzz::poison_byte, bytes);
    fuzz::remember(block, fuzz::Kind::heap);
  }
  return block;
}

extern "C" void __wrap__Z9heap_freePv(void* block) {
  fuzz::forget(block);
  __real__Z9heap_freePv(block);
}

extern "C" void* __wrap__Z20dos_alloc_paragraphsj(uint32_t paragraphs) {
  void* block = __real__Z20dos_alloc_paragraphsj(paragraphs);
  fuzz::remember(block, fuzz::Kind::block);
  return block;
}

extern "C" uint16_t __wrap__Z14dos_free_blockPv(void* block) {
  fuzz::forget(block);
  return __real__Z14dos_free_blockPv(block);
}

extern "C" void __wrap__Z8con_verrPKcP13__va_list_tag(const char* format, va_list arguments) {
  fuzz::last_format = format;
  __real__Z8con_verrPKcP13__va_list_tag(format, arguments);
}
