/*
 * Checks the parsing of the double-dash options and the mapping from file extensions to output
 * kinds. Words builds an argument list like main's, take_long_options removes its options from
 * that list and fills a LongOptions, and the cases then look at the words left, the fields or the
 * failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// The pointers lead into the strings of texts, so a copied Words would still point into the
// original.
struct Words {
  explicit Words(std::vector<std::string> words) : texts(std::move(words)) {
    // Runs once texts is complete; adding a string later could move the others and leave these
    // pointers dangling.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  // Reads the pointers, not texts, because the parser rearranges only the pointer list.
  std::vector<std::string> left(int argc) const {
    std::vector<std::string> rest;
    for (int i = 0; i < argc; ++i) rest.emplace_back(pointers[i]);
    return rest;
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

TEST(LongOptions, AreTakenOutAndTheRestKeepOrder) {
  // Mixes values joined by = with one given as the next word. The bare -- is removed and ends the
  // options, so --odd-name.pic stays as a file name. Ten words shrink to four, and the null must
  // move down behind them.
  Words words({"vmconvrt", "--to=PNG", "Cat.PIC", "--into", "Out Dir", "/r", "--force",
               "--max-pixels=1000", "--", "--odd-name.pic"});
  int argc = static_cast<int>(words.texts.size());
  LongOptions options;
  Result result = take_long_options(&argc, words.pointers.data(), &options);
  ASSERT_FALSE(failed(result)) << result.message;
  EXPECT_EQ(words.left(argc), (std::vector<std::string>{"vmconvrt", "Cat.PIC", "/r", "--odd-name.pic"}));
  EXPECT_EQ(words.pointers[argc], nullptr);
  EXPECT_EQ(options.to_kind, KIND_PNG);
  EXPECT_EQ(options.into, "Out Dir");
  EXPECT_TRUE(options.force);
  EXPECT_FALSE(options.skip);
  EXPECT_EQ(options.max_pixels, 1000u);
}

TEST(LongOptions, EachFormatNameAndItsKind) {
  const std::pair<const char*, int> cases[] = {
      {"st", KIND_PICTURE}, {"pcx", KIND_PCX}, {"PCC", KIND_PCX}, {"png", KIND_PNG},
      {"gif", KIND_GIF},    {"tif", KIND_TIFF}, {"Tiff", KIND_TIFF},
  };
  for (const auto& [name, kind] : cases) {
    Words words({"vmconvrt", std::string("--to=") + name});
    int argc = 2;
    LongOptions options;
    ASSERT_FALSE(failed(take_long_options(&argc, words.pointers.data(), &options))) << name;
    EXPECT_EQ(options.to_kind, kind) << name;
    EXPECT_EQ(argc, 1);
  }
}

TEST(LongOptions, WrongOnesFailWithTheirMessage) {
  // The twenty nines exceed 64 bits, so overflow has to be refused, not wrapped.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate; vmconvrt --help lists the options.\n"},
      {{"--to=bmp"}, "--to takes st, pcx, png, gif or tif, not \"bmp\".\n"},
      {{"--to"}, "--to needs a value; vmconvrt --help lists the options.\n"},
      {{"--into="}, "--into needs a directory.\n"},
      {{"--max-pixels=12x"}, "--max-pixels takes a whole number of pixels, not \"12x\".\n"},
      {{"--max-pixels=0"}, "--max-pixels takes a whole number of pixels, not \"0\".\n"},
      {{"--max-pixels=99999999999999999999"},
       "--max-pixels takes a whole number of pixels, not \"99999999999999999999\".\n"},
      {{"--help=yes"}, "--help takes no value.\n"},
      {{"--force", "--skip"}, "--force and --skip exclude each other.\n"},
  };
  for (const auto& [arguments, message] : cases) {
    // A valid program name and file come first, so the failure can only come from the options
    // under test.
    std::vector<std::string> all{"vmconvrt", "cat.pic"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Words words(all);
    int argc = static_cast<int>(all.size());
    LongOptions options;
    Result result = take_long_options(&argc, words.pointers.data(), &options);
    EXPECT_TRUE(failed(result)) << arguments[0];
    EXPECT_EQ(result.message, message);
  }
}

TEST(LongOptions, ExtensionsNameOutputKinds) {
  // An unknown, empty or absent extension gives -1. In dir.png/cat the dot belongs to the
  // directory, with either separator.
  const std::pair<const char*, int> cases[] = {
      {"cat.st", KIND_PICTURE}, {"CAT.PCC", KIND_PCX}, {"cat.pcx", KIND_PCX}, {"a/b.Png", KIND_PNG},
      {"cat.gif", KIND_GIF},    {"cat.tif", KIND_TIFF}, {"cat.TIFF", KIND_TIFF}, {"cat.st2", -1},
      {"cat", -1},              {"dir.png/cat", -1},    {"dir.png\\cat", -1},    {"cat.", -1},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kind_of_extension(name), kind) << name;
}

}  // namespace
