// Turning the output specification into the name of the output file.
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"

namespace {
// Both separators are taken, so that names typed for either system work.
constexpr const char* SEPARATORS = "\\/";

bool ends_with_separator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The last component: "." and ".." name directories, not extensions.
bool names_a_directory_entry(const std::string& path) {
  const size_t separator = path.find_last_of(SEPARATORS);
  const std::string last = separator == std::string::npos ? path : path.substr(separator + 1);
  return last == "." || last == "..";
}

// A "." after the last separator starts an extension.
bool has_extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || names_a_directory_entry(path)) return false;
  size_t separator = path.find_last_of(SEPARATORS);
  return separator == std::string::npos || dot > separator;
}

// The input's last component, without the extension that the last "." of
// the whole name starts when that "." lies in this component.
std::string base_name(const std::string& input_name) {
  size_t separator = input_name.find_last_of(SEPARATORS);
  size_t start = separator == std::string::npos ? 0 : separator + 1;
  size_t dot = input_name.rfind('.');
  size_t end = dot != std::string::npos && dot >= start ? dot : input_name.size();
  return input_name.substr(start, end - start);
}

const char* extension_for(int output_kind) {
  const OutputKind* output = find_output_kind(output_kind);
  return output != nullptr ? output->extension : "";
}

// A name that does not exist yet is a file to be made, as long as the
// directory it would go into exists.
bool is_new_file_name(const std::string& spec) {
  if (spec.find_first_of("?*") != std::string::npos) return false;
  size_t separator = spec.find_last_of(SEPARATORS);
  if (separator == std::string::npos || separator == 0) return true;
  bool is_directory = false;
  std::string directory = spec.substr(0, separator);
  return dos_path_status(directory.c_str(), &is_directory) == 0 && is_directory;
}
}  // namespace

Result make_output_name(std::string* output_spec, const std::string& input_name, int output_kind) {
  std::string& spec = *output_spec;
  if (has_extension(spec)) return ok();
  bool is_directory = false;
  if (!spec.empty()) {
    bool exists = spec.find_first_of("?*") == std::string::npos &&
                  dos_path_status(spec.c_str(), &is_directory) == 0;
    if (!exists && !is_new_file_name(spec)) return fail(Status::argument, "Bad path name: %s\n.", spec.c_str());
  }
  if (spec.empty() || is_directory) {
    if (is_directory && !ends_with_separator(spec)) spec += '\\';
    spec += base_name(input_name);
  }
  spec += extension_for(output_kind);
  return ok();
}
