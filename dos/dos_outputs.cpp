// Files written beside their final name. Every create writes a new file of its
// own in the final name's directory; only a finished file is renamed into
// place, so that no reader ever sees half an output, a failure keeps the old
// file, and a run removes nothing but its own unfinished file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <algorithm>
#include <vector>

#include "dos/dos_internal.h"

namespace {

enum class Stage : uint8_t {
  writing,  // the temporary file exists
  placed,   // renamed into place
  failed,   // the temporary went with a failure; a delete of the name removes nothing more
  gone,     // removed
};

struct Output {
  std::string name;        // as the writer gave it
  std::string final_path;  // where it goes: case matched, links followed
  std::string temp_path;
  int fd;                  // -1 once closed
  bool registered;         // put in place only by dos_commit_output
  bool replaces;           // a file stood under the final name at the create
  Stage stage;
  uint16_t failure;        // why a failed output went
};

std::vector<Output> outputs;
std::vector<std::string> plain_names;  // registered without a create of ours
// Outputs whose keep must not replace a file, by the names they were given.
std::vector<std::string> new_only;
unsigned temp_serial = 0;

// A symbolic link is written through: its target is the file replaced.
uint16_t follow_links(std::string* path) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(path->c_str(), target, sizeof target);
    if (length < 0) return errno == EINVAL || errno == ENOENT ? DOS_OK : dos_error_for(errno, *path);
    if (length == 0 || static_cast<size_t>(length) >= sizeof target) return DOS_PATH_NOT_FOUND;
    std::string link(target, static_cast<size_t>(length));
    size_t slash = path->find_last_of('/');
    *path = link[0] == '/' || slash == std::string::npos ? link : path->substr(0, slash + 1) + link;
  }
  return DOS_PATH_NOT_FOUND;  // a loop of links
}

std::string output_path(const char* name) {
  std::string path = resolve_name(name);
  follow_links(&path);
  return path;
}

size_t base_start(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Hidden, and unique to this process, so that parallel runs never share one.
std::string temp_path_for(const std::string& final_path) {
  size_t base = base_start(final_path);
  std::string name = final_path.substr(base, 200);  // room for the suffix in a name
  return final_path.substr(0, base) + "." + name + "." + std::to_string(::getpid()) + "-" +
         std::to_string(temp_serial++) + ".tmp";
}

bool matches(const Output& output, const char* name, const std::string& path) {
  return output.name == name || output.final_path == path;
}

Output* find_output(const char* name, Stage stage, Stage or_stage) {
  std::string path;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) path = output_path(name);  // only when the name as given matches none
    for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) {
      if (it->stage != stage && it->stage != or_stage) continue;
      if (pass == 0 ? it->name == name : matches(*it, name, path)) return &*it;
    }
  }
  return nullptr;
}

Output* output_of(int fd) {
  for (Output& output : outputs) {
    if (output.stage == Stage::writing && output.fd == fd) return &output;
  }
  return nullptr;
}

void remove_temp(Output* output, Stage stage, uint16_t failure) {
  if (::unlink(output->temp_path.c_str()) == 0) names_note_change(output->temp_path, false);
  output->stage = stage;
  output->failure = failure;
}

// The same name, or another that reaches the same file now. The driver
// refuses and creates by one name, so its outputs cost no second lookup.
bool may_replace(const Output& output) {
  for (const std::string& refused : new_only) {
    if (refused == output.name || output_path(refused.c_str()) == output.final_path) return false;
  }
  return true;
}

int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // Where the filesystem lacks it, a hard link claims the name as exclusively.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

uint16_t place(Output* output, bool replace) {
  const char* from = output->temp_path.c_str();
  const char* to = output->final_path.c_str();
  if ((replace ? ::rename(from, to) : rename_no_replace(from, to)) == 0) {
    // No break check lies between the rename and this: a signal now cannot
    // have the finished file removed.
    output->stage = Stage::placed;
    names_note_change(output->temp_path, false);
    names_note_change(output->final_path, true);
    return DOS_OK;
  }
  int cause = errno;
  uint16_t error = cause == EEXIST ? DOS_FILE_EXISTS : dos_error_for(cause, output->final_path);
  remove_temp(output, Stage::failed, error);
  return error;
}

// The data of a file that replaces another is on the disk before the rename
// can show it, so that not even a crash loses the old one. A new name risks
// nothing the user had, and a folder of new outputs is not slowed by a sync each.
int sync_if_replacing(const Output& output) { return output.replaces ? ::fsync(output.fd) : 0; }

// Closes an output's handle.
uint16_t close_output(Output* output) {
  int synced = sync_if_replacing(*output);
  int cause = errno;
  ::close(output->fd);
  output->fd = -1;
  if (synced == 0) return DOS_OK;
  uint16_t error = dos_error_for(cause, output->final_path);
  remove_temp(output, Stage::failed, error);
  return error;
}

}  // namespace

uint16_t output_create(const char* name, uint16_t* handle) {
  std::string final_path = resolve_name(name);
  if (uint16_t error = follow_links(&final_path)) return error;
  struct stat old;
  const bool exists = ::stat(final_path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return DOS_ACCESS_DENIED;
  // Devices and pipes are written where they are; so is a name with no file part.
  if ((exists && !S_ISREG(old.st_mode)) || base_start(final_path) == final_path.size()) {
    return open_path(final_path, O_RDWR | O_CREAT | O_TRUNC, handle);
  }
  if (exists) {
    // Refused as a truncating open would refuse it.
    int probe = ::open(final_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return dos_error_for(errno, final_path);
    ::close(probe);
  }
  catch_ending_signals();
  for (;;) {
    std::string temp_path = temp_path_for(final_path);
    int fd = ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;  // left by an earlier run of the same number
    if (fd < 0 && errno == EINTR) {
      dos_break_check();
      continue;
    }
    if (fd < 0) return dos_error_for(errno, final_path);
    if (fd > 0xFFFF) {
      ::close(fd);
      ::unlink(temp_path.c_str());
      return DOS_TOO_MANY_FILES;
    }
    outputs.push_back({name, final_path, temp_path, fd, false, exists, Stage::writing, 0});
    names_note_change(temp_path, true);
    if (exists) ::fchmod(fd, old.st_mode & 0777);
    *handle = static_cast<uint16_t>(fd);
    return DOS_OK;
  }
}

bool output_close(int fd, uint16_t* error) {
  Output* output = output_of(fd);
  if (output == nullptr) return false;
  *error = close_output(output);
  // A file nobody registered is a plain create: its close puts it in place.
  if (*error == DOS_OK && !output->registered) *error = place(output, true);
  return true;
}

bool output_delete(const char* name) {
  Output* output = find_output(name, Stage::writing, Stage::failed);
  if (output == nullptr) return false;
  // The writer's own file goes, never the one under the final name.
  if (output->stage == Stage::writing) remove_temp(output, Stage::gone, 0);
  output->stage = Stage::gone;
  return true;
}

void outputs_at_exit() {
  for (Output& output : outputs) {
    if (output.stage != Stage::writing) continue;
    if (output.registered) {
      remove_temp(&output, Stage::gone, 0);
    } else if (output.fd >= 0 && close_output(&output) == DOS_OK) {
      place(&output, true);  // the end of the process closes it, as a close would
    }
  }
  for (const std::string& name : plain_names) ::unlink(resolve_name(name.c_str()).c_str());
  plain_names.clear();
  // A run of many pictures cleans up after each: what is settled is forgotten,
  // so the next picture's lookups do not grow with the pictures before it.
  std::erase_if(outputs, [](const Output& output) { return output.stage != Stage::writing; });
  new_only.clear();
}

void dos_register_output(const char* name) {
  Output* output = find_output(name, Stage::writing, Stage::writing);
  if (output != nullptr) output->registered = true;
  else plain_names.emplace_back(name);
}

uint16_t dos_commit_output(const char* name) {
  Output* output = find_output(name, Stage::writing, Stage::failed);
  if (output == nullptr || !output->registered) {
    for (auto it = plain_names.begin(); it != plain_names.end(); ++it) {
      if (*it == name) {
        plain_names.erase(it);
        break;
      }
    }
    return DOS_OK;
  }
  if (output->stage == Stage::failed) return output->failure;
  uint16_t error = seam_enter(DosService::commit, nullptr);
  // A writer may keep its file before closing it; the handle stays usable.
  if (error == DOS_OK && output->fd >= 0 && sync_if_replacing(*output) != 0) {
    error = dos_error_for(errno, output->final_path);
  }
  if (error != DOS_OK) {
    remove_temp(output, Stage::failed, error);
    return error;
  }
  return place(output, may_replace(*output));
}

void dos_refuse_replace(const char* name) { new_only.push_back(name); }

void dos_discard_output(const char* name) {
  dos_delete(name);
  // Settled now: the commit of an output gone only forgets it.
  dos_commit_output(name);
}
