// The long options: this program's own additions to the old command line.
// They are taken out before the old parsing sees the arguments, so they never
// take the place of the first /f or /r option.
#include <cstring>
#include <string>

#include "driver/driver.h"

namespace {

// The names must be lower case, since equal_ignoring_case folds only the text it is compared with.
// Several names may share a kind: both "tif" and "tiff" give KIND_TIFF.
struct FormatName {
  const char* name;
  int kind;
};
const FormatName format_names[] = {
    {"st", KIND_PICTURE}, {"pcx", KIND_PCX}, {"pcc", KIND_PCX}, {"png", KIND_PNG},
    {"gif", KIND_GIF},    {"tif", KIND_TIFF}, {"tiff", KIND_TIFF},
};

// Folds only the letters A to Z of a; b must be lower case already. "PNG" matches "png", but a b
// of "PNG" would match nothing.
bool equal_ignoring_case(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Gives -1 for an unknown name, which apply tests for as a negative kind.
int kind_of_format_name(const std::string& name) {
  for (const FormatName& row : format_names) {
    if (equal_ignoring_case(name, row.name)) return row.kind;
  }
  return -1;
}

// A whole decimal number that fits 64 bits.
bool parse_count(const std::string& text, uint64_t* value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum cannot
  // overflow. Leading zeros count towards the length, so twenty zeros are refused. On failure
  // *value keeps what it had.
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

// "#rrggbb" or a colour of the table.
bool parse_colour(const std::string& text, Rgb* colour) {
  struct Named {
    const char* name;
    Rgb colour;
  };
  static const Named names[] = {{"white", {255, 255, 255}}, {"black", {0, 0, 0}}};
  for (const Named& named : names) {
    if (equal_ignoring_case(text, named.name)) {
      *colour = named.colour;
      return true;
    }
  }
  if (text.size() != 7 || text[0] != '#') return false;
  uint8_t levels[3];
  for (int i = 0; i < 3; ++i) {
    unsigned value = 0;
    for (int k = 1; k <= 2; ++k) {
      // Channel i has its two digits at 2i+1 and 2i+2, after the "#". In "#ff8000" channel 1 reads
      // "80" at positions 3 and 4, which gives 8 * 16 + 0 = 128.
      const char c = text[static_cast<size_t>(2 * i + k)];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    levels[i] = static_cast<uint8_t>(value);
  }
  *colour = {levels[0], levels[1], levels[2]};
  return true;
}

// optional: a value only after "=", so that --info FILE keeps its file.
enum class Takes { nothing, value, optional };
struct LongOption {
  const char* name;
  Takes takes;
};
// take_long_options looks names up here and apply acts on them. A name added here also needs a
// branch in apply, which otherwise returns ok and changes nothing.
const LongOption long_options[] = {
    {"to", Takes::value},     {"into", Takes::value},      {"force", Takes::nothing},
    {"skip", Takes::nothing}, {"max-pixels", Takes::value}, {"help", Takes::nothing},
    {"version", Takes::nothing}, {"quiet", Takes::nothing}, {"colors", Takes::value},
    {"dither", Takes::value},  {"background", Takes::value}, {"frame", Takes::value},
    {"info", Takes::optional},
};

// Stores one option's value, and returns an argument error when the value does not fit. A repeated
// option overwrites the earlier value, so the last one counts.
Result apply(const std::string& name, const std::string& value, LongOptions* options) {
  if (name == "to") {
    options->to_kind = kind_of_format_name(value);
    if (options->to_kind < 0) return fail(Status::argument, "--to takes st, pcx, png, gif or tif, not \"%s\".\n", value.c_str());
  } else if (name == "into") {
    if (value.empty()) return fail(Status::argument, "--into needs a directory.\n");
    options->into = value;
  } else if (name == "max-pixels") {
    // parse_count writes straight into the options, so a zero is stored before it is refused; the
    // caller must not use the options after an error.
    if (!parse_count(value, &options->max_pixels) || options->max_pixels == 0)
      return fail(Status::argument, "--max-pixels takes a whole number of pixels, not \"%s\".\n", value.c_str());
  } else if (name == "force") {
    options->force = true;
  } else if (name == "skip") {
    options->skip = true;
  } else if (name == "quiet") {
    options->quiet = true;
  } else if (name == "colors") {
    uint64_t colors = 0;
    if (!parse_count(value, &colors) || (colors != 2 && colors != 4 && colors != 16 && colors != 256))
      return fail(Status::argument, "--colors takes 2, 4, 16 or 256, not \"%s\".\n", value.c_str());
    options->colors = static_cast<uint16_t>(colors);
  } else if (name == "dither") {
    if (equal_ignoring_case(value, "none")) options->dither = false;
    else if (equal_ignoring_case(value, "fs")) options->dither = true;
    else return fail(Status::argument, "--dither takes none or fs, not \"%s\".\n", value.c_str());
  } else if (name == "background") {
    if (!parse_colour(value, &options->background))
      return fail(Status::argument, "--background takes #rrggbb, white or black, not \"%s\".\n", value.c_str());
  } else if (name == "frame") {
    uint64_t frame = 0;
    // The range is checked before the cast, which would otherwise turn 4294967296 into frame 0.
    if (!parse_count(value, &frame) || frame > UINT32_MAX)
      return fail(Status::argument, "--frame takes a frame's number, 0 for the first, not \"%s\".\n", value.c_str());
    options->frame = static_cast<uint32_t>(frame);
  } else if (name == "help") {
    options->help = true;
  } else if (name == "version") {
    options->version = true;
  } else if (name == "info") {
    // A bare --info arrives with an empty value and means text, as does "--info=".
    if (value.empty() || value == "text") options->info = Info::text;
    else if (value == "json") options->info = Info::json;
    else return fail(Status::argument, "--info takes text or json, not \"%s\".\n", value.c_str());
  }
  return ok();
}

// Names are matched exactly, case included: "--Force" is unknown.
const LongOption* find_long_option(const std::string& name) {
  for (const LongOption& option : long_options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// Takes the long options out of argv in place and moves the other arguments down in their old
// order. {"vmconvrt", "--to", "png", "a.pic"} becomes {"vmconvrt", "a.pic"} with *argc 2. On an
// error *argc keeps its old value, though argv may already be partly moved, so the caller should
// not go on to parse it.
Result take_long_options(int* argc, char** argv, LongOptions* options) {
  int kept = 1;
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    const char* argument = argv[i];
    if (options_ended || std::strncmp(argument, "--", 2) != 0) {
      // kept never passes i, so no argument is overwritten before it has been read.
      argv[kept++] = argv[i];
      continue;
    }
    if (argument[2] == '\0') {  // "--": what follows is never a long option
      options_ended = true;
      continue;
    }
    const char* equals = std::strchr(argument, '=');
    // Only the first "=" splits, so a value may itself contain "=": "--into=a=b" gives the name
    // "into" and the value "a=b".
    const std::string name = equals ? std::string(argument + 2, equals) : std::string(argument + 2);
    const LongOption* option = find_long_option(name);
    if (option == nullptr) return fail(Status::argument, "unknown option %s; vmconvrt --help lists the options.\n", argument);
    std::string value;
    if (option->takes == Takes::optional) {
      if (equals != nullptr) value = equals + 1;
    } else if (option->takes == Takes::value) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (i + 1 < *argc) {
        // The next argument is taken whatever it looks like: "--into --quiet" makes "--quiet" the
        // directory. Advancing i keeps the value from being read again as an argument of its own.
        value = argv[++i];
      } else {
        return fail(Status::argument, "%s needs a value; vmconvrt --help lists the options.\n", argument);
      }
    } else if (equals != nullptr) {
      return fail(Status::argument, "--%s takes no value.\n", name.c_str());
    }
    Result applied = apply(name, value, options);
    if (failed(applied)) return applied;
  }
  // Tested after the loop, so the order of the two options does not matter.
  if (options->force && options->skip) return fail(Status::argument, "--force and --skip exclude each other.\n");
  // The shortened list ends in a null pointer again, as argv must.
  argv[kept] = nullptr;
  *argc = kept;
  return ok();
}

// Gives -1 when the last component has no "." or its extension is no known format. In
// "pics.png/cat" the separator comes after the dot, so the dot belongs to a directory.
int kind_of_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t separator = name.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot)) return -1;
  return kind_of_format_name(name.substr(dot + 1));
}
