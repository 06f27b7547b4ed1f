// DOS names on a case-sensitive host: "\" is a separator, and a component
// with no exact match takes the entry matching it ignoring ASCII case.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos_internal.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return b[i] == '\0';
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The entry of directory that matches component ignoring case; the first
// in byte order when several do, the component itself when none does.
std::string match_in(const std::string& directory, const std::string& component) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return component;
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (!same_ignoring_case(component, entry->d_name)) continue;
    if (!found || best.compare(entry->d_name) > 0) best = entry->d_name;
    found = true;
  }
  closedir(listing);
  return found ? best : component;
}

}  // namespace

std::string resolve_name(const char* name) {
  std::string text = name;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string resolved;
  size_t start = 0;
  if (!text.empty() && text[0] == '/') {
    resolved.push_back('/');
    start = 1;
  }
  bool matching = true;  // once a component is missing, the rest stay as given
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string component = text.substr(start, end - start);
    if (!component.empty()) {
      std::string candidate = resolved + component;
      if (matching && component != "." && component != ".." && !exists(candidate)) {
        std::string directory = resolved.empty() ? "." : resolved;
        component = match_in(directory, component);
        candidate = resolved + component;
        matching = exists(candidate);
      }
      resolved = candidate;
      if (end < text.size()) resolved += '/';
    } else if (end < text.size() && !resolved.empty() && resolved.back() != '/') {
      resolved += '/';
    }
    start = end + 1;
  }
  return resolved;
}

uint16_t dos_error_for(int host_errno, const std::string& path) {
  switch (host_errno) {
    case ENOENT: {
      size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) return DOS_FILE_NOT_FOUND;
      std::string directory = slash == 0 ? "/" : path.substr(0, slash);
      struct stat status;
      bool directory_there = stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      return directory_there ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
      return DOS_ACCESS_DENIED;
    case EBADF:
      return DOS_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return DOS_TOO_MANY_FILES;
    case ENOMEM:
      return DOS_NO_MEMORY;
    case EINVAL:
      return DOS_INVALID_ACCESS;
    default:
      return DOS_GENERAL_FAILURE;
  }
}

int host_errno_for(uint16_t dos_error) {
  switch (dos_error) {
    case DOS_FILE_NOT_FOUND:
    case DOS_PATH_NOT_FOUND:
      return ENOENT;
    case DOS_TOO_MANY_FILES:
      return EMFILE;
    case DOS_ACCESS_DENIED:
      return EACCES;
    case DOS_INVALID_HANDLE:
      return EBADF;
    case DOS_NO_MEMORY:
      return ENOMEM;
    case DOS_INVALID_ACCESS:
      return EINVAL;
    default:
      return EIO;
  }
}

int dos_path_status(const char* name, bool* is_directory) {
  dos_break_check();
  struct stat status;
  if (stat(resolve_name(name).c_str(), &status) != 0) return -1;
  if (is_directory != nullptr) *is_directory = S_ISDIR(status.st_mode);
  return 0;
}
