// Telling file formats apart by their first bytes, and turning the output
// specification into the name of the output file.
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "pcx/pcx.h"

int is_v2(const uint8_t* buffer) { return buffer[0] == 0xEF && buffer[1] == 0xBE; }

int is_picture(const uint8_t* buffer) { return buffer[0] == 'P' && buffer[1] == '2'; }

int is_pcx(const uint8_t* buffer) { return pcx_signature(buffer, IDENT_BYTES); }

int is_tif(const uint8_t* buffer) {
  return buffer[1] == buffer[0] && (buffer[0] == 'I' || buffer[0] == 'M') && buffer[2] == '*';
}

int is_gif(const uint8_t* buffer) {
  return std::memcmp(buffer, "GIF87a", 6) == 0 || std::memcmp(buffer, "GIF89a", 6) == 0;
}

int is_png(const uint8_t* buffer) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return std::memcmp(buffer, signature, sizeof signature) == 0;
}

namespace {
// Both separators are taken, so that names typed for either system work.
constexpr const char* SEPARATORS = "\\/";

bool ends_with_separator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// A "." after the last separator starts an extension.
bool has_extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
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
    if (!exists && !is_new_file_name(spec)) return fail("Bad path name: %s\n.", spec.c_str());
  }
  if (spec.empty() || is_directory) {
    if (is_directory && !ends_with_separator(spec)) spec += '\\';
    spec += base_name(input_name);
  }
  spec += extension_for(output_kind);
  return ok();
}
