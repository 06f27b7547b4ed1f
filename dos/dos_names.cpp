// DOS names on a case-sensitive host: "\" is a separator, and a component
// with no exact match takes the entry matching it ignoring ASCII case.
//
// A missing component costs what its spellings or its directory cost,
// whichever is less, never more with every file in the folder: a name with
// few letters is looked up spelling by spelling; otherwise the directory's
// listing is read once and kept, indexed by the folded name, until the
// directory changes by other hands than this layer's.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/dos_internal.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return ascii_lower(c) != ascii_upper(c); }

std::string folded(const std::string& name) {
  std::string text = name;
  for (char& c : text) c = ascii_lower(c);
  return text;
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// File times advance by the kernel's coarse tick: a change this close to a
// reading of the directory may not show in its time stamp.
constexpr int64_t kSettled = 50'000'000;

// The entries of one directory by folded name, each list in byte order, so
// that the first entry is the match.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t stamp = 0;    // the directory's modification time the entries reflect
  bool settled = false; // the stamp was old when read, so any later change moves it
  std::unordered_map<std::string, std::vector<std::string>> entries;
};

std::vector<Listing> listings;

Listing* listing_of(const struct stat& directory) {
  for (Listing& listing : listings) {
    if (listing.device == directory.st_dev && listing.inode == directory.st_ino) return &listing;
  }
  return nullptr;
}

void add_entry(Listing* listing, const std::string& name) {
  std::vector<std::string>& spellings = listing->entries[folded(name)];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at == spellings.end() || *at != name) spellings.insert(at, name);
}

void drop_entry(Listing* listing, const std::string& name) {
  auto found = listing->entries.find(folded(name));
  if (found == listing->entries.end()) return;
  std::vector<std::string>& spellings = found->second;
  spellings.erase(std::remove(spellings.begin(), spellings.end(), name), spellings.end());
  if (spellings.empty()) listing->entries.erase(found);
}

int64_t now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

bool current(const Listing& listing, const struct stat& directory) {
  return listing.settled && listing.stamp == nanoseconds(directory.st_mtim);
}

Listing* read_listing(const std::string& path, const struct stat& directory) {
  DIR* handle = opendir(path.c_str());
  if (handle == nullptr) return nullptr;
  Listing* listing = listing_of(directory);
  if (listing == nullptr) listing = &listings.emplace_back();
  listing->device = directory.st_dev;
  listing->inode = directory.st_ino;
  listing->stamp = nanoseconds(directory.st_mtim);
  listing->settled = now() - listing->stamp >= kSettled;
  listing->entries.clear();
  while (const dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") add_entry(listing, name);
  }
  closedir(handle);
  return listing;
}

// Spellings of component that differ from it only in the case of letters,
// in byte order (a capital sorts before its small letter): the first one
// that exists is the match. Empty when there are too many to try.
std::vector<std::string> spellings_of(const std::string& component, uint64_t at_most) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < component.size(); ++i) {
    if (is_letter(component[i])) letters.push_back(i);
  }
  if (letters.size() >= 63 || (uint64_t{1} << letters.size()) > at_most) return {};
  const uint64_t count = uint64_t{1} << letters.size();
  std::vector<std::string> spellings;
  spellings.reserve(count);
  for (uint64_t choice = 0; choice < count; ++choice) {
    std::string spelling = component;
    for (size_t k = 0; k < letters.size(); ++k) {
      const bool small = (choice >> (letters.size() - 1 - k)) & 1;
      char& c = spelling[letters[k]];
      c = small ? ascii_lower(c) : ascii_upper(c);
    }
    spellings.push_back(spelling);
  }
  return spellings;
}

// A directory entry takes about this many bytes of its size, and reading one
// costs about an eighth of a failed lookup.
constexpr uint64_t kBytesPerEntry = 24;
constexpr uint64_t kEntriesPerLookup = 8;
constexpr uint64_t kAlwaysTry = 16;

// The entry of directory that matches component ignoring case; the first
// in byte order when several do, the component itself when none does.
std::string match_in(const std::string& directory, const std::string& component) {
  const std::string path = directory.empty() ? "." : directory;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return component;
  Listing* listing = listing_of(status);
  if (listing == nullptr || !current(*listing, status)) {
    const uint64_t entries = static_cast<uint64_t>(status.st_size) / kBytesPerEntry;
    const uint64_t worth_trying = std::max(kAlwaysTry, entries / kEntriesPerLookup);
    const std::vector<std::string> spellings = spellings_of(component, worth_trying);
    if (!spellings.empty()) {
      for (const std::string& spelling : spellings) {
        if (exists(directory + spelling)) return spelling;
      }
      return component;
    }
    listing = read_listing(path, status);
    if (listing == nullptr) return component;
  }
  auto found = listing->entries.find(folded(component));
  return found == listing->entries.end() ? component : found->second.front();
}

}  // namespace

std::string resolve_name(const char* name) {
  if (const std::string* spooled = spooled_path(name)) return *spooled;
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
        component = match_in(resolved, component);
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

// A change by other hands between this layer's last look at the directory
// and its own change goes unseen, as it would between any reading and a
// create; every later one shows in the time stamp.
void names_note_change(const std::string& path, bool present) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat status;
  Listing* listing = stat(directory.c_str(), &status) == 0 ? listing_of(status) : nullptr;
  if (listing == nullptr || !listing->settled) return;
  if (present) add_entry(listing, name);
  else drop_entry(listing, name);
  listing->stamp = nanoseconds(status.st_mtim);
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
