// The command line and the usage text.
#include "dos/dos.h"
#include "driver/driver.h"

namespace {
const char* const usage_lines[] = {
    "usage: vmconvrt [infile] [outspec] [options]",
    "  infile  - name of file to convert",
    "  outspec - optional specification of output file name; 4 forms:",
    "    full name    - uses the name as is.",
    "    no extension - adds appropriate extension for the output format.",
    "    path only    - uses input file's base name, adds appropriate extension.",
    "    none         - if no outspec is given, uses current directory, input",
    "                      file base name, appropriate extension.",
    "  options:",
    "    /f - 'Full color': convert Vellumark 2.0 image to 256-color Vellumark 3.0",
    "         format.",
    "    /r - 'Reduced color': convert Vellumark 2.0 image to 16-color Vellumark",
    "         3.0 format.",
    " ",
    "Supported conversions:",
    "  Vellumark 2.0 --> Vellumark 3.0",
    "  Vellumark 3.0 --> PaintBrush",
};

// "/" also begins the host's absolute paths; one that holds a further
// separator (/home/me/cat.pic) is a name, since no option does.
bool is_option(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  for (const char* c = argument + 1; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') return false;
  }
  return true;
}

void lower_in_place(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}
}  // namespace

void print_usage() {
  for (const char* line : usage_lines) con_err("%s\n", line);
  // The empty message is what makes the status 255.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  exit_msg("");
#pragma GCC diagnostic pop
}

void parse_args(int argc, char** argv, RunArgs* args) {
  if (argc < 2) print_usage();
  args->input_name.clear();
  args->output_spec.clear();
  args->color_option = 0;
  args->output_kind = KIND_PCX;
  bool option_seen = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    lower_in_place(argument);
    if (is_option(argument)) {
      if (option_seen) continue;
      option_seen = true;
      if (argument[1] == 'f') args->color_option = 0;
      if (argument[1] == 'r') args->color_option = 1;
    } else if (positional == 0) {
      args->input_name = argument;
      ++positional;
    } else if (positional == 1) {
      args->output_spec = argument;
      ++positional;
    }
  }
}
