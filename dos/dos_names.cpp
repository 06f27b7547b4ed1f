// DOS names on a case-sensitive host: "\" is a separator, and a component
// with no exact match takes the entry matching it ignoring ASCII case.
//
// A missing component costs what its spellings or its directory cost,
// whichever is less, never more with every file in the folder: a name with
// few letters is looked up spelling by spelling; once the spellings tried in
// a directory have cost what reading and watching it costs, its listing is
// read and kept, indexed by the folded name. A kept listing follows every
// change through an inotify watch, whoever makes it; without one, only until
// the directory's time stamp moves by other hands than this layer's.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// What this layer knows of one directory: what its lookups there have cost,
// and once read, its entries by folded name, each list in byte order, so
// that the first entry is the match.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t spent = 0;    // lookups spent here without a kept listing, in failed lookups
  bool read = false;     // the entries hold the directory's names
  int watch = -1;        // while set, every change made on this host reaches the entries
  bool heard = false;    // the watch brought changes since the stamp was taken
  int64_t stamp = 0;     // the directory's modification time the entries reflect
  bool settled = false;  // the stamp was old when read, so any later change moves it
  std::unordered_map<std::string, std::vector<std::string>> entries;
};

std::vector<Listing> listings;

// The inotify instance all watches share: -1 until the first is wanted,
// -2 when the host gives none (the time stamps are then all there is).
int notify_fd = -1;
bool watching_allowed = true;

Listing* find_listing(const struct stat& directory) {
  for (Listing& listing : listings) {
    if (listing.device == directory.st_dev && listing.inode == directory.st_ino) return &listing;
  }
  return nullptr;
}

Listing* listing_of(const struct stat& directory) {
  if (Listing* known = find_listing(directory)) return known;
  Listing& added = listings.emplace_back();
  added.device = directory.st_dev;
  added.inode = directory.st_ino;
  return &added;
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

// The listing is read again at its next use.
void forget(Listing* listing) {
  if (listing->watch >= 0 && notify_fd >= 0) inotify_rm_watch(notify_fd, listing->watch);
  listing->watch = -1;
  listing->heard = false;
  listing->read = false;
  listing->entries.clear();
}

void apply_event(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {  // changes were lost: no watched listing is whole
    for (Listing& listing : listings) {
      if (listing.watch >= 0) forget(&listing);
    }
    return;
  }
  for (Listing& listing : listings) {
    if (listing.watch != event.wd) continue;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
      listing.watch = -1;  // the kernel has dropped the watch already
      forget(&listing);
    } else if (event.len > 0) {
      const std::string name(event.name, strnlen(event.name, event.len));
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) add_entry(&listing, name);
      if (event.mask & (IN_DELETE | IN_MOVED_FROM)) drop_entry(&listing, name);
      listing.heard = true;
    }
    return;
  }
}

// Every change the watches have queued since the last look, in order.
void follow_watches() {
  if (notify_fd < 0) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = read(notify_fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      // The kernel pads each name so that the next event stays aligned.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      apply_event(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Without creating the instance: a run that never keeps a listing should
// not pay for setting one up and tearing it down.
bool may_watch() { return watching_allowed && notify_fd != -2; }

bool can_watch() {
  if (!may_watch()) return false;
  if (notify_fd == -1) {
    notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd < 0) notify_fd = -2;
  }
  return notify_fd >= 0;
}

// The watch is set before the directory is read, so that no change falls
// between the two; one the reading already saw is applied again harmlessly.
// A host out of watches gets none from then on.
void watch(Listing* listing, const std::string& path) {
  if (!can_watch()) return;
  constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
  listing->watch = inotify_add_watch(notify_fd, path.c_str(), kChanges);
  if (listing->watch < 0) {
    // No listing stays trusted on a watch that no longer reports.
    for (Listing& watched : listings) {
      if (watched.watch >= 0) forget(&watched);
    }
    close(notify_fd);
    notify_fd = -2;
  }
}

int64_t now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

// A watch does not hear what other machines do to a network file system,
// so a watched listing too must keep the directory's time stamp, moved only
// by the changes it heard of.
bool current(const Listing& listing, const struct stat& directory) {
  if (!listing.read || listing.stamp != nanoseconds(directory.st_mtim)) return false;
  return listing.watch >= 0 || listing.settled;
}

bool read_listing(const std::string& path, const struct stat& directory, bool watched, Listing* listing) {
  forget(listing);
  if (watched) watch(listing, path);
  DIR* handle = opendir(path.c_str());
  struct stat opened;
  if (handle == nullptr || fstat(dirfd(handle), &opened) != 0 || opened.st_dev != directory.st_dev ||
      opened.st_ino != directory.st_ino) {
    if (handle != nullptr) closedir(handle);
    forget(listing);
    return false;
  }
  listing->stamp = nanoseconds(directory.st_mtim);
  listing->settled = now() - listing->stamp >= kSettled;
  while (const dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") add_entry(listing, name);
  }
  closedir(handle);
  listing->read = true;
  return true;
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
// Setting up a watch and tearing it down at the end of the run (the kernel
// waits for its readers) costs about as much as this many failed lookups.
constexpr uint64_t kWatchLookups = 512;

// The entry of directory that matches component ignoring case; the first
// in byte order when several do. False when none does.
bool match_in(const std::string& directory, std::string* component) {
  const std::string path = directory.empty() ? "." : directory;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  follow_watches();
  Listing* listing = listing_of(status);
  if (listing->watch >= 0 && listing->heard) {
    listing->stamp = nanoseconds(status.st_mtim);
    listing->heard = false;
  }
  if (!current(*listing, status)) {
    const uint64_t entries = static_cast<uint64_t>(status.st_size) / kBytesPerEntry;
    const uint64_t reading_cost = std::max(kAlwaysTry, entries / kEntriesPerLookup);
    const std::vector<std::string> spellings = spellings_of(*component, reading_cost);
    const uint64_t cost = spellings.empty() ? reading_cost : spellings.size();
    // A listing that will be kept pays for itself once the lookups here
    // would cost more than getting it: reading it, where the time stamp can
    // keep it (the directory has not changed lately; the second lookup of a
    // run's new output name), else reading and watching it (never in a run
    // of one picture, after a few in a run of many).
    const bool settled = now() - nanoseconds(status.st_mtim) >= kSettled;
    const bool watch_pays = may_watch() && listing->spent + cost > reading_cost + kWatchLookups;
    const bool keep = watch_pays || (settled && listing->spent + cost > reading_cost);
    listing->spent += cost;
    if (!spellings.empty() && !keep) {
      for (const std::string& spelling : spellings) {
        if (exists(directory + spelling)) {
          *component = spelling;
          return true;
        }
      }
      return false;
    }
    if (!read_listing(path, status, watch_pays, listing)) return false;
  }
  auto found = listing->entries.find(folded(*component));
  if (found == listing->entries.end()) return false;
  *component = found->second.front();
  return true;
}

// The path as the component walk leaves one whose every part exists: runs
// of "/" made one.
std::string single_slashes(const std::string& text) {
  std::string path;
  for (char c : text) {
    if (c != '/' || path.empty() || path.back() != '/') path.push_back(c);
  }
  return path;
}

}  // namespace

void names_watching(bool allowed) {
  watching_allowed = allowed;
  for (Listing& listing : listings) forget(&listing);
  listings.clear();
}

std::string resolve_name(const char* name) {
  if (const std::string* spooled = spooled_path(name)) return *spooled;
  std::string text = name;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Most names reach a file as typed, and most others (a new output) miss
  // only their last part: a lookup or two, not one a component.
  if (exists(text)) return single_slashes(text);
  const size_t last_slash = text.find_last_of('/');
  std::string last = last_slash == std::string::npos ? text : text.substr(last_slash + 1);
  const std::string parent = last_slash == std::string::npos ? "" : single_slashes(text.substr(0, last_slash + 1));
  if (!last.empty() && last != "." && last != ".." && (parent.empty() || exists(parent))) {
    match_in(parent, &last);
    return parent + last;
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
        matching = match_in(resolved, &component);
        candidate = resolved + component;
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
  if (stat(directory.c_str(), &status) != 0) return;
  Listing* listing = find_listing(status);
  // A watched listing hears of the change from the kernel.
  if (listing == nullptr || !listing->read || listing->watch >= 0 || !listing->settled) return;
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
