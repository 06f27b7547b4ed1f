/*
 * Runs parse_args over whole command lines and compares the names, the color option and the output
 * kind it fills in. Argv gives each case its own writable argument vector, because the parsing
 * changes the words in place. A command line with no arguments prints the usage and ends the
 * process, so that path runs as a death test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// Arguments as the system hands them over: writable, and lower-cased in place.
struct Argv {
  // The pointers lead into the strings of texts, so they are taken only after the words have been
  // moved in. A copied Argv would still point into the first one's strings. The closing null
  // stands where argv[argc] does, and count() leaves it out.
  explicit Argv(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts.size()); }
  char** values() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// One command line and what parse_args should make of it; color_option is 1 where the first option
// starts with r, and 0 otherwise.
struct ArgsCase {
  std::vector<std::string> words;
  std::string input_name;
  std::string output_spec;
  int color_option;
};

// The first option decides even when it is unknown: "/x" before "/r" gives 0. A leading "/" does
// not make an option by itself: "/tmp/Cat.Pic" and "/r/x" are names, while "-r/x" still counts as
// r. A third name is dropped, and the byte C4 passes through unchanged while the "Z" after it is
// lowered.
TEST(DriverArgs, ParsesPositionalsAndTheFirstOptionOnly) {
  const ArgsCase cases[] = {
      {{"vmconvrt", "CAT.PIC", "/R"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "-r"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "-R"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "/rest"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "/r", "/f"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "/full"}, "cat.pic", "", 0},
      {{"vmconvrt", "/r", "cat.pic", "/F"}, "cat.pic", "", 1},
      {{"vmconvrt", "cat.pic", "/x", "/r"}, "cat.pic", "", 0},
      {{"vmconvrt", "cat.pic", "/", "/r"}, "cat.pic", "", 0},
      {{"vmconvrt", "Pics\\Cat.Pic", "OUT\\New", "third", "/r"}, "pics\\cat.pic", "out\\new", 1},
      {{"vmconvrt", "/f"}, "", "", 0},
      {{"vmconvrt", "/tmp/Cat.Pic", "/tmp/out/", "/r"}, "/tmp/cat.pic", "/tmp/out/", 1},
      {{"vmconvrt", "/r/x", "-r/x"}, "/r/x", "", 1},
      {{"vmconvrt", "\xC4Z@[.pic"}, "\xC4z@[.pic", "", 0},
  };
  for (const ArgsCase& c : cases) {
    Argv argv(c.words);
    RunArgs args;
    // No case expects 7, so a color option that parse_args failed to set would show.
    args.color_option = 7;
    args.output_kind = 9;
    parse_args(argv.count(), argv.values(), &args);
    SCOPED_TRACE(c.words[1]);
    EXPECT_EQ(args.input_name, c.input_name);
    EXPECT_EQ(args.output_spec, c.output_spec);
    EXPECT_EQ(args.color_option, c.color_option);
    EXPECT_EQ(args.output_kind, KIND_PCX);
  }
}

TEST(DriverArgs, LowerCasesTheArgumentsInPlace) {
  Argv argv({"vmconvrt", "A.PIC", "OUT", "/R"});
  RunArgs args;
  parse_args(argv.count(), argv.values(), &args);
  EXPECT_STREQ(argv.values()[1], "a.pic");
  EXPECT_STREQ(argv.values()[2], "out");
  EXPECT_STREQ(argv.values()[3], "/r");
}

// Names of 304 and 300 characters must come back uncut.
TEST(DriverArgs, LongNamesAreKeptWhole) {
  std::string long_name(300, 'a');
  Argv argv({"vmconvrt", long_name + ".pic", long_name});
  RunArgs args;
  parse_args(argv.count(), argv.values(), &args);
  EXPECT_EQ(args.input_name, long_name + ".pic");
  EXPECT_EQ(args.output_spec, long_name);
}

// This is a regular expression, so the square brackets are escaped, and the "$" at the end lets
// nothing follow the text.
const char usage_text[] =
    "usage: vmconvrt \\[infile\\] \\[outspec\\] \\[options\\]\n"
    "  infile  - name of file to convert\n"
    "  outspec - optional specification of output file name; 4 forms:\n"
    "    full name    - uses the name as is.\n"
    "    no extension - adds appropriate extension for the output format.\n"
    "    path only    - uses input file's base name, adds appropriate extension.\n"
    "    none         - if no outspec is given, uses current directory, input\n"
    "                      file base name, appropriate extension.\n"
    "  options:\n"
    "    /f - 'Full color': convert Vellumark 2.0 image to 256-color Vellumark 3.0\n"
    "         format.\n"
    "    /r - 'Reduced color': convert Vellumark 2.0 image to 16-color Vellumark\n"
    "         3.0 format.\n"
    " \n"
    "Supported conversions:\n"
    "  Vellumark 2.0 --> Vellumark 3.0\n"
    "  Vellumark 3.0 --> PaintBrush\n$";

// The added "^" also lets nothing come before the usage. The second check calls print_usage
// directly and expects the same text and status 255.
TEST(DriverArgsDeathTest, NothingAfterTheProgramNamePrintsTheUsage) {
  Argv argv({"vmconvrt"});
  RunArgs args;
  EXPECT_EXIT(parse_args(argv.count(), argv.values(), &args), testing::ExitedWithCode(255),
              std::string("^") + usage_text);
  EXPECT_EXIT(print_usage(), testing::ExitedWithCode(255), usage_text);
}

}  // namespace
