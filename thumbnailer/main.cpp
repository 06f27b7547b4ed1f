// vmconvrt-thumbnailer -s SIZE INPUT OUTPUT: the desktop's thumbnailer.
// Not the old program: no DOS layer; the file is read here whole and the
// PNG put in place whole. A failure is one line on the error stream,
// status 1, and no output.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "thumbnailer/thumbnailer.h"

namespace {

constexpr char PROGRAM[] = "vmconvrt-thumbnailer";
constexpr int FAILED = 1, USAGE = 2;
constexpr size_t FIRST_READ = 1 << 16;  // a pipe's first buffer; a file's is its size

int report(const Result& result) {
  // The first line alone: the rest is the program's advice, no thumbnail's.
  const char* message = result.message.c_str();
  const char* end = std::strchr(message, '\n');
  const int length = static_cast<int>(end != nullptr ? end - message : std::strlen(message));
  std::fprintf(stderr, "%s: %.*s\n", PROGRAM, length, message);
  return FAILED;
}

bool parse_size(const char* text, uint32_t* size) {
  uint32_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000) return false;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  *size = value;
  return *text != '\0';
}

struct Input {
  uint8_t* data = nullptr;
  size_t size = 0;
};

Result read_input(const char* path, Input* input) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Status::io, "could not open input file %s: %s.\n", path, std::strerror(errno));
  struct stat status = {};
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    return fail(Status::argument, "%s is a directory.\n", path);
  }
  // A file's size and one byte more, so that its end is seen by the first read.
  size_t capacity = S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : FIRST_READ;
  Result result;
  for (;;) {
    if (input->data == nullptr || input->size == capacity) {
      if (input->data != nullptr) capacity *= 2;
      auto* grown = static_cast<uint8_t*>(std::realloc(input->data, capacity));
      if (grown == nullptr) {
        result = fail(Status::memory, "%s is too large to be read: out of memory.\n", path);
        break;
      }
      input->data = grown;
    }
    const ssize_t got = read(fd, input->data + input->size, capacity - input->size);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = fail(Status::io, "could not read input file %s: %s.\n", path, std::strerror(errno));
      break;
    }
    input->size += static_cast<size_t>(got);
  }
  close(fd);
  return result;
}

bool write_all(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Beside the output and renamed over it: the factory, or anyone, never
// reads half a PNG, and a failure leaves nothing.
Result write_to_temporary(const char* path, char* temporary, const uint8_t* bytes, size_t size) {
  const int fd = mkstemp(temporary);
  if (fd < 0) {
    const int why = errno;
    return fail(Status::io, "could not write %s: %s.\n", path, std::strerror(why));
  }
  // mkstemp's 0600 is for secrets; a thumbnail gets what the umask gives.
  const mode_t mask = umask(0);
  umask(mask);
  bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes, size);
  int why = errno;
  if (close(fd) != 0 && done) done = false, why = errno;
  if (done && rename(temporary, path) != 0) done = false, why = errno;
  if (!done) unlink(temporary);
  if (!done) return fail(Status::io, "could not write %s: %s.\n", path, std::strerror(why));
  return ok();
}

// A signal that would end the run waits until the temporary file is
// renamed or gone, so that none is left beside the output.
Result write_output(const char* path, const uint8_t* bytes, size_t size) {
  const size_t length = std::strlen(path);
  char* temporary = static_cast<char*>(std::malloc(length + 8));
  if (temporary == nullptr) return fail(Status::memory, "out of memory.\n");
  std::memcpy(temporary, path, length);
  std::memcpy(temporary + length, ".XXXXXX", 8);
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, &before);
  const Result result = write_to_temporary(path, temporary, bytes, size);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  std::free(temporary);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks from the heap, not each from a mapping of its own, and
  // kept there: the PNG's memory is then what the picture gave back, whose
  // pages are already in place (a fresh page costs a fault, which is most
  // of a thumbnail's system time).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  uint32_t size = 0;
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0 || !parse_size(argv[2], &size)) {
    std::fprintf(stderr, "usage: %s -s SIZE INPUT OUTPUT\n", PROGRAM);
    return USAGE;
  }
  const char* input_path = argv[3];
  const char* output_path = argv[4];
  Input input;
  Result result = read_input(input_path, &input);
  MemorySink png;
  memory_sink_open(&png, system_memory());
  if (!failed(result)) {
    CodecOptions options;
    options.name = input_path;
    result = make_thumbnail(input.data, input.size, size, options, &png);
  }
  std::free(input.data);
  if (!failed(result)) result = write_output(output_path, png.data, png.size);
  memory_sink_close(&png);
  return failed(result) ? report(result) : 0;
}
