// The command line and the usage text.
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/driver.h"

namespace {
// The usage's first lines, which --help gives too.
const char* const name_lines[] = {
    "usage: vmconvrt [infile] [outspec] [options]",
    "  infile  - name of file to convert",
    "  outspec - optional specification of output file name; 4 forms:",
    "    full name    - uses the name as is.",
    "    no extension - adds appropriate extension for the output format.",
    "    path only    - uses input file's base name, adds appropriate extension.",
    "    none         - if no outspec is given, uses current directory, input",
    "                      file base name, appropriate extension.",
    "  options:",
};

// Then the old usage's own.
const char* const usage_lines[] = {
    "    /f - 'Full color': convert Vellumark 2.0 image to 256-color Vellumark 3.0",
    "         format.",
    "    /r - 'Reduced color': convert Vellumark 2.0 image to 16-color Vellumark",
    "         3.0 format.",
    " ",
    "Supported conversions:",
    "  Vellumark 2.0 --> Vellumark 3.0",
    "  Vellumark 3.0 --> PaintBrush",
};

// --help says the same in today's words, then this program's additions.
const char* const help_lines[] = {
    "    /f - 'Full color': convert a Vellumark 2.x picture to a 256-color",
    "         Vellumark 3.0 picture file.",
    "    /r - 'Reduced color': convert a Vellumark 2.x picture to a 16-color",
    "         Vellumark 3.0 picture file.",
    " ",
    "Supported conversions:",
    "  Vellumark 2.x --> Vellumark 3.0",
    "  Vellumark 3.0 --> PaintBrush",
    "  PNG, GIF, PCX, BMP, JPEG, WebP and TIFF files --> Vellumark 3.0, and any",
    "  of these to Vellumark 3.0 (.st), PaintBrush (.pcc, .pcx), PNG (.png),",
    "  GIF (.gif) or TIFF (.tif, .tiff): an outspec with one of these",
    "  extensions chooses it.",
    "Long options:",
    "  --to=FORMAT      write FORMAT: st, pcx, png, gif or tif (wins over the",
    "                   outspec's extension; its own extension is added)",
    "  --into=DIR       convert every infile into the existing directory DIR,",
    "                   each named after its infile: vmconvrt --into=DIR infile...",
    "  --force          overwrite an existing output without asking",
    "  --skip           keep an existing output, skipping that picture (status 0)",
    "  --quiet          nothing on the standard output, and only failures on the",
    "                   error stream",
    "  --colors=N       the layout of a picture of today: 2, 4, 16 or 256 colours",
    "                   (default: a palette picture keeps its own, any other the",
    "                   smallest that holds its colours, else 256, reduced)",
    "  --dither=none    reduce colours without error diffusion (default fs)",
    "  --background=C   what transparent pixels are put on: #rrggbb, white",
    "                   (the default) or black",
    "  --frame=N        the frame of an animated or many-page picture (0 first)",
    "  --max-pixels=N   refuse pictures of more than N pixels (default 268435456)",
    "  --info[=json]    tell what each infile is (kind, size, layout, colours,",
    "                   what its header says), writing nothing; --info=json one",
    "                   JSON object a line: vmconvrt --info infile...",
    "  --help           show this text",
    "  --version        show the version",
};

// "/" also begins the host's absolute paths; one that holds a further
// separator (/home/me/cat.pic) is a name, since no option does.
bool is_option(const char* argument) {
  // A dash decides at once, so a lone "-" counts as an option as well. With a slash the rest of
  // the word is searched: "/f" has no second separator and is an option, "/home/me" has one and is
  // a name, and so is "/tmp\a", since a backslash counts too.
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  for (const char* c = argument + 1; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') return false;
  }
  return true;
}

// Touches just the ASCII letters A to Z, whatever the locale; other bytes, such as those of
// accented letters, stay as they are. The length does not change, so it can work inside argv's own
// strings.
void lower_in_place(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}
}  // namespace

// The lines go to the error stream first; the empty text given to exit_formatted then adds nothing
// and serves to take the hooks off and end with status 255. Control does not come back to the
// caller.
void print_usage() {
  for (const char* line : name_lines) con_err("%s\n", line);
  for (const char* line : usage_lines) con_err("%s\n", line);
  exit_formatted(RunEnd::usage, "");
}

// Unlike print_usage this writes to the standard output and returns; run_vmconvrt then ends the
// run with status 0.
void print_help() {
  for (const char* line : name_lines) con_out("%s\n", line);
  for (const char* line : help_lines) con_out("%s\n", line);
}

// Splits what is left of argv into names and old options, starting at 1 to pass over the program's
// name. The strings in argv are changed for good, so whoever needs the typed spelling must take it
// from NameArg::typed.
void collect_args(int argc, char** argv, std::vector<NameArg>* names, int* color_option) {
  names->clear();
  *color_option = 0;
  bool option_seen = false;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    // The copy has to come before the lowering, or the typed spelling would be lost and
    // name_to_open could not look for a file of exactly that name.
    std::string typed = argument;
    lower_in_place(argument);
    if (!is_option(argument)) {
      names->push_back({argument, typed});
    } else if (!option_seen) {
      // The first option settles the matter even when it is neither f nor r: "/x /r" leaves 0,
      // while "/R /f" gives 1, the R having been lowered above. For a lone "-" the next character
      // is the terminating zero, which matches neither.
      option_seen = true;
      if (argument[1] == 'f') *color_option = 0;
      if (argument[1] == 'r') *color_option = 1;
    }
  }
}

// Expects argc and argv after take_long_options has removed the long ones. The text fields are
// cleared first, so an args used before keeps no old names. With options but no name, as in
// "vmconvrt /r", input_name stays empty and the caller goes on with that.
void parse_args(int argc, char** argv, RunArgs* args) {
  // print_usage does not return, so the code below has at least one argument to look at.
  if (argc < 2) print_usage();
  std::vector<NameArg> names;
  collect_args(argc, argv, &names, &args->color_option);
  args->input_name.clear();
  args->input_typed.clear();
  args->output_spec.clear();
  args->output_kind = KIND_PCX;
  if (names.size() > 0) {
    args->input_name = names[0].name;
    args->input_typed = names[0].typed;
  }
  // A third name is ignored, as it always was.
  if (names.size() > 1) args->output_spec = names[1].name;
}
