/*
 * Checks how the driver recognises an input format, picks the output format and builds the output
 * name. Detection and the choice of kind are plain calls on tables of cases. The naming cases need
 * real directories and files, because the same word gives a different name when it is a directory,
 * so their fixture builds a small tree first. They go through output_name, which turns success and
 * failure alike into one string to compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/driver.h"
#include "gif/gif.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "png/png.h"
#include "tests/support/test_support.h"
#include "tiff/tiff.h"
#include "v2import/v2import.h"

namespace {

TEST(DriverDetect, LooksOnlyAtTheLeadingBytes) {
  struct Case {
    // The detectors get a bare pointer with no length, so each row supplies a full 16 bytes.
    Bytes start;
    int v2, picture, pcx, tif, gif, png;
  };
  // The first row carries TIFF and GIF marks further in, yet only is_v2 may answer. The rows
  // starting 0A vary one field at a time: a second byte of 5, 0 or 3 passes and 1 doesn't, the
  // third must not be 0, and a fourth of 8, 1 or 2 passes where 3 fails.
  const Case cases[] = {
      {hex_bytes("EF BE 50 32 0A 00 01 49 49 2A 47 49 46 38 37 61"), 1, 0, 0, 0, 0, 0},
      {hex_bytes("50 32 EF BE 0A 00 01 00 00 00 00 00 00 00 00 00"), 0, 1, 0, 0, 0, 0},
      {hex_bytes("0A 05 01 08 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 1, 0, 0, 0},
      {hex_bytes("0A 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 1, 0, 0, 0},
      {hex_bytes("0A 03 01 02 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 1, 0, 0, 0},
      {hex_bytes("0A 01 01 08 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("0A 05 00 08 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("0A 05 01 03 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("49 49 2A 00 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 1, 0, 0},
      {hex_bytes("4D 4D 00 2A 00 00 00 08 00 00 00 00 00 00 00 00"), 0, 0, 0, 1, 0, 0},
      {hex_bytes("4D 4D 2A 00 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},  // no byte order says that
      {hex_bytes("49 4D 2A 00 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("47 49 46 38 37 61 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 1, 0},
      {hex_bytes("47 49 46 38 39 61 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 1, 0},
      {hex_bytes("47 49 46 38 38 61 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52"), 0, 0, 0, 0, 0, 1},
      {hex_bytes("89 50 4E 47 0D 0A 1A 00 00 00 00 0D 49 48 44 52"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("BE EF 32 50 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
      {hex_bytes("70 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_hex(c.start));
    EXPECT_EQ(is_v2(c.start.data()), c.v2);
    EXPECT_EQ(is_picture(c.start.data()), c.picture);
    EXPECT_EQ(is_pcx(c.start.data()), c.pcx);
    EXPECT_EQ(is_tif(c.start.data()), c.tif);
    EXPECT_EQ(is_gif(c.start.data()), c.gif);
    EXPECT_EQ(is_png(c.start.data()), c.png);
  }
}

// The spec is taken by value because make_output_name rewrites it in place. A failure returns its
// message instead, so an unexpected one shows up in the comparison.
std::string output_name(std::string spec, const std::string& input, int output_kind = KIND_PICTURE) {
  const Result result = make_output_name(&spec, input, output_kind);
  return failed(result) ? result.message : spec;
}

// Scratch tree: out/ and pics/ directories, old and sub/old files.
class DriverNaming : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(mkdir("pics", 0755), 0);
    ASSERT_EQ(mkdir("work", 0755), 0);
    write_bytes("old", Bytes{1});
  }
  // As a member it is built before SetUp runs and destroyed after the test body, so it outlives
  // every path a case makes.
  ScratchDir scratch;
};

// A spec with an extension passes unchanged, even if its directory doesn't exist. A directory
// takes the input's base name, joined with a backslash unless the spec already ends in a separator
// of either sort.
TEST_F(DriverNaming, TheFourForms) {
  struct Case {
    const char* spec;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // full name: used as it stands, whatever the conversion
      {"x.pic", "cat.pic", "x.pic"},
      {"nowhere\\x.pic", "cat.pic", "nowhere\\x.pic"},
      // an existing file without extension
      {"old", "cat.pic", "old.st"},
      // a directory, with and without its separator
      {"out", "pics\\cat.pic", "out\\cat.st"},
      {"out\\", "pics\\cat.pic", "out\\cat.st"},
      {"out/", "pics/cat.pic", "out/cat.st"},
      // none
      {"", "pics\\cat.pic", "cat.st"},
      {"", "pics/cat.pic", "cat.st"},
      {"", "cat", "cat.st"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(output_name(c.spec, c.input), c.expected);
  }
}

TEST_F(DriverNaming, BaseNameOfTheInput) {
  const char* cases[][2] = {
      {"pics\\cat.pic", "cat.st"},     {"c:\\pics.old\\cat", "cat.st"},
      {"c:/pics.old/cat", "cat.st"},   {"a:cat.pic", "a:cat.st"},
      {"cat.tar.pic", "cat.tar.st"},   {".pic", ".st"},
      {"pics\\", ".st"},               {"..\\pics\\cat.v2", "cat.st"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(output_name("", c[0]), c[1]);
  }
}

// The extension follows the output kind whether the name comes from the input, an existing file or
// a directory. PCX output gets .pcc, although .pcx is recognised too.
TEST_F(DriverNaming, ExtensionByKinds) {
  EXPECT_EQ(output_name("", "cat.pic", KIND_PCX), "cat.pcc");
  EXPECT_EQ(output_name("", "cat.pic", KIND_TIFF), "cat.tif");
  EXPECT_EQ(output_name("", "cat.pic", KIND_GIF), "cat.gif");
  EXPECT_EQ(output_name("", "cat.pic", KIND_PNG), "cat.png");
  EXPECT_EQ(output_name("old", "cat.pic", KIND_PCX), "old.pcc");
  EXPECT_EQ(output_name("out", "cat.st", KIND_PICTURE), "out\\cat.st");
}

TEST(DriverOutputKind, ToThenExtensionThenTheInputsOwn) {
  struct Case {
    // A value of -1 in "to" means that no format was asked for.
    int input, to;
    const char* spec;
    int chosen;
  };
  // An explicit kind wins over the name: GIF with cat.png stays GIF. Next comes a known extension
  // in either case. Failing both, a picture becomes PCX and the other inputs tried here become a
  // picture; cat.st2 falls through this way because its extension isn't known.
  const Case cases[] = {
      {KIND_V2, -1, "", KIND_PICTURE},        {KIND_PICTURE, -1, "", KIND_PCX},
      {KIND_PNG, -1, "", KIND_PICTURE},       {KIND_GIF, -1, "", KIND_PICTURE},
      {KIND_PCX, -1, "", KIND_PICTURE},       {KIND_V2, -1, "cat.PNG", KIND_PNG},
      {KIND_PICTURE, -1, "cat.st", KIND_PICTURE}, {KIND_PICTURE, -1, "cat.st2", KIND_PCX},
      {KIND_PICTURE, -1, "out/cat.tiff", KIND_TIFF}, {KIND_PCX, -1, "x.pcx", KIND_PCX},
      {KIND_PICTURE, KIND_GIF, "cat.png", KIND_GIF}, {KIND_V2, KIND_TIFF, "out", KIND_TIFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(choose_output_kind(c.input, c.to, c.spec), c.chosen);
  }
}

TEST_F(DriverNaming, DotsInTheDirectoryPartAreNoExtension) {
  // Seen from work, the parent holds pics, so the ..\pics specs name a directory that exists.
  ASSERT_EQ(chdir("work"), 0);
  EXPECT_EQ(output_name("..\\pics", "cat.pic"), "..\\pics\\cat.st");
  EXPECT_EQ(output_name("../pics", "cat.pic"), "../pics\\cat.st");
  // "." and ".." are the directories they name, as "./" and "../" are.
  EXPECT_EQ(output_name("..", "cat.pic"), "..\\cat.st");
  // Read as a name with an extension, a lone dot would come back unchanged; as a directory it gets
  // a separator and the base name.
  EXPECT_EQ(output_name(".", "cat.pic"), ".\\cat.st");
  EXPECT_EQ(output_name("../work/.", "cat.pic"), "../work/.\\cat.st");
  EXPECT_EQ(output_name("./", "cat.pic"), "./cat.st");
}

TEST_F(DriverNaming, ANewNameWithoutExtensionGetsOne) {
  EXPECT_EQ(output_name("new", "cat.pic"), "new.st");
  EXPECT_EQ(output_name("out\\new", "cat.pic"), "out\\new.st");
  EXPECT_EQ(output_name("out/new", "cat.pic", KIND_PCX), "out/new.pcc");
  // The root is a directory that already ends in its separator, so no second one is added.
  EXPECT_EQ(output_name("\\", "cat.pic"), "\\cat.st");
  // Building a name must not create the file.
  EXPECT_FALSE(file_exists("new.st"));
  EXPECT_FALSE(file_exists("out/new.st"));
}

// The first result has 358 characters: 154 for the directory, 1 separator, 200 for the base and 3
// for the extension. A fixed-size path buffer on the way would cut it.
TEST_F(DriverNaming, NamesOfAnyLength) {
  std::string long_base(200, 'b');
  std::string long_dir = "out/" + std::string(150, 'd');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  EXPECT_EQ(output_name(long_dir, long_base + ".pic"), long_dir + "\\" + long_base + ".st");
  EXPECT_EQ(output_name(long_base, "cat.pic"), long_base + ".st");
}

// Three causes share one message: a directory that doesn't exist, a plain file used as a
// directory, and the wildcards ? and *. The message repeats the spec as it was given.
TEST_F(DriverNaming, BadPathNames) {
  const char* cases[] = {"missing\\new", "missing/new", "old\\new", "ne?w", "o*", "out\\*"};
  for (const char* spec : cases) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(output_name(spec, "cat.pic"), "Bad path name: " + std::string(spec) + "\n.");
  }
}

}  // namespace
