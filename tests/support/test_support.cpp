/*
 * Gives tests a temporary working directory, whole-file reads and writes, a descriptor count and
 * conversions between bytes and hex text. ScratchDir moves the whole process, so relative paths
 * passed to the file helpers land in it while it lives, and nested ones must end in reverse order.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dos/dos.h"

ScratchDir::ScratchDir() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "vmconvrt-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern holds the real path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
  if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir failed";
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before deleting it, so the process does not stay in a removed one.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SeamGuard::SeamGuard() { dos_reset_seam(); }
SeamGuard::~SeamGuard() { dos_reset_seam(); }

// A file that cannot be opened reads as empty bytes, the same as an empty file.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

int open_descriptors() {
  // The total also counts ".", ".." and the descriptor opendir itself holds, so only the
  // difference between two calls means something.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the length it returns bounds the text.
    const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
    if (got < 0 || std::string(target, static_cast<size_t>(got)) != "anon_inode:inotify") ++count;
  }
  closedir(dir);
  return count;
}

Bytes hex_bytes(const std::string& hex) {
  Bytes bytes;
  // Holds the first digit of a pair, or -1 between pairs. Ignored characters may split a pair, and
  // an odd last digit is dropped.
  int high = -1;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

std::string to_hex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", b);
    text += piece;
  }
  if (!text.empty()) text.pop_back();
  return text;
}
