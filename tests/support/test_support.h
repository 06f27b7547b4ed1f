// Helpers shared by the unit tests: scratch directories, file bytes, and a
// guard that leaves the platform seam disarmed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_seam.h"

using Bytes = std::vector<uint8_t>;

// A fresh directory that is the current directory for the guard's life.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Resets the platform seam when made and when gone.
class SeamGuard {
 public:
  SeamGuard();
  ~SeamGuard();
  SeamGuard(const SeamGuard&) = delete;
  SeamGuard& operator=(const SeamGuard&) = delete;
};

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// Descriptors this process holds, less the platform layer's one inotify
// instance, which it keeps for the run once a listing is watched.
int open_descriptors();
Bytes hex_bytes(const std::string& hex);  // "04 00 | 00 0B": spaces and bars ignored
std::string to_hex(const Bytes& bytes);
