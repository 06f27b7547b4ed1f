// vmconvrt --info as a user runs it: every kind it reads, told as text and
// as JSON Lines that Python's json reads back into the same text, the C
// interface's objects the same, files that cannot be read, and nothing
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "capi/vmconvrt.h"
#include "tests/e2e/e2e.h"

namespace {

// Each entry is a path with its length, and 0 for what is no regular file. Comparing two listings
// shows files added, removed or changed in length, in subfolders too.
std::set<std::string> listing() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
    names.insert(entry.path().string() + " " + std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
  return names;
}

// The JSON Lines read by Python's json and told in the text form's words.
constexpr char AS_TEXT[] = R"(
import json, sys
for line in sys.stdin:
    told = json.loads(line)
    if "error" in told:
        print("error of", told["file"] + ":", told["error"])
        continue
    print(told.pop("file") + ":", told.pop("format"))
    for key, value in told.items():
        if isinstance(value, list):
            value = ", ".join("%s at %d" % (entry["tag"], entry["offset"]) for entry in value)
        print("  %s: %s" % (key.replace("_", " "), value))
)";

// The script prints the members in the order they stand in the object, because a Python dict keeps
// insertion order; comparing with the text form thus checks the order of the facts too. An
// underscore in a key becomes a space, and a list entry with tag PM and offset 16 is told as "PM
// at 16".
Outcome python_reads(const std::string& json_lines) {
  return run_program({PILLOW_PYTHON, "-c", AS_TEXT}, json_lines);
}

// The newline that ends the last object yields no empty extra line, so the number of lines can be
// compared with the number of files.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string library_object(const std::string& path) {
  const Bytes bytes = read_bytes(path);
  vmc_options options;
  vmc_options_init(&options);
  // The library sees bytes and no path, so the name is passed for the object to match the
  // program's. The pointer refers to the caller's string, which outlives the call.
  options.name = path.c_str();
  char json[4096] = "", message[256] = "";
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns a string.
  EXPECT_EQ(vmc_info(bytes.data(), bytes.size(), &options, json, sizeof json, message, sizeof message), VMC_OK)
      << message;
  return json;
}

// The drawing in every kind the program reads, each made by the program.
std::vector<std::string> every_kind() {
  write_v2("house.pic", 64, 40, 1, 0x19);
  // The order counts: the first run makes house.st, which the third turns into house.pcc, and the
  // second makes house-r.st, which the last turns into house.gif.
  for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
           {"house.pic"}, {"house.pic", "/r", "house-r.st"}, {"house.st"}, {"house.pic", "house.png"},
           {"house-r.st", "house.gif"}}) {
    std::vector<std::string> quiet = run;
    quiet.push_back("--quiet");
    EXPECT_EQ(vmconvrt(quiet).exit_code, 0);
  }
  return {"house.pic", "house.st", "house-r.st", "house.pcc", "house.png", "house.gif"};
}

TEST(DriverE2eInfo, TextAndJsonTellTheSameFactsAndTheLibraryTheSameObjects) {
  if (std::string(PILLOW_PYTHON).empty()) GTEST_SKIP() << "no python3";
  ScratchDir scratch;
  std::vector<std::string> files = every_kind();
  // Taken after the inputs are made and before --info runs, so that whatever differs later was
  // written by --info.
  const std::set<std::string> before = listing();

  std::vector<std::string> text_args = {"--info"}, json_args = {"--info=json"};
  text_args.insert(text_args.end(), files.begin(), files.end());
  json_args.insert(json_args.end(), files.begin(), files.end());
  const Outcome text = vmconvrt(text_args), json = vmconvrt(json_args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(text.err + json.err, "");
  EXPECT_EQ(listing(), before);

  const Outcome read_back = python_reads(json.out);
  ASSERT_EQ(read_back.exit_code, 0) << read_back.err;
  EXPECT_EQ(read_back.out, text.out);
  const std::vector<std::string> objects = lines_of(json.out);
  ASSERT_EQ(objects.size(), files.size());
  // Objects come in the order of the arguments, one to a line, so line i has to be the very text
  // the library gives for file i.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(objects[i], library_object(files[i]));

  // What each kind's block says first and last, on the drawing of four colours.
  const std::string expected[] = {
      "house.pic: Vellumark 2.x picture\n  kind: v2\n  width: 64\n  height: 40\n  compression: 1\n"
      "  packing: 1\n  escape: 65535\n  color byte: 25\n  color set: 1\n  background: 9\n"
      "  layout: 8bit\n  colors in map: 256\n  colors used: 4\n",
      "  chunks: PM at 16, CM at ",
      "house-r.st: Vellumark 3.0 picture file\n  kind: picture\n  width: 64\n  height: 40\n  planes: 4\n"
      "  depth: 1\n  stride: 9\n  x offset: 0\n  scheme: 2\n  raw bytes: 1472\n",
      "house.pcc: PCX\n  kind: pcx\n  width: 64\n  height: 40\n  version: 5\n  planes: 1\n  bits: 8\n"
      "  bytes per line: 64\n  palette: trailer\n  layout: 8bit\n  colors in map: 256\n  colors used: 4\n",
      "house.png: PNG\n  kind: png\n  width: 64\n  height: 40\n  bit depth: 8\n  color type: 3\n"
      "  interlace: 0\n  layout: 8bit\n",
      "house.gif: GIF\n  kind: gif\n  width: 64\n  height: 40\n  version: 87a\n  global table: 16\n"
      "  background: 0\n  layout: 4plane\n  colors in map: 16\n  colors used: 4\n",
  };
  for (const std::string& part : expected) EXPECT_NE(text.out.find(part), std::string::npos) << part << text.out;
}

TEST(DriverE2eInfo, FilesThatCannotBeReadAreToldInTurnAndTheStatusIsOne) {
  if (std::string(PILLOW_PYTHON).empty()) GTEST_SKIP() << "no python3";
  ScratchDir scratch;
  write_small_picture("good.st");
  Bytes cut = read_bytes("good.st");
  // With 30 bytes left the picture is refused as one that could not be loaded, unlike junk.dat,
  // which is not identified at all.
  cut.resize(30);
  write_bytes("cut.st", cut);
  write_bytes("junk.dat", Bytes(64, 'x'));
  ASSERT_EQ(vmconvrt({"good.st", "good.tif"}).exit_code, 0);
  std::filesystem::create_directory("folder.st");
  // GOOD.ST exists only as good.st, and the report uses the name found on disk. Good files stand
  // first and last, so the failures between them must not end the run.
  const std::vector<std::string> names = {"GOOD.ST", "cut.st", "folder.st", "none.st", "junk.dat", "good.tif"};
  const std::set<std::string> before = listing();

  std::vector<std::string> text_args = {"--info"};
  text_args.insert(text_args.end(), names.begin(), names.end());
  const Outcome text = vmconvrt(text_args);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out.rfind("good.st: Vellumark 3.0 picture file\n", 0), 0u) << text.out;
  EXPECT_EQ(text.out.find("cut.st"), std::string::npos);
  EXPECT_EQ(text.err,
            "could not load input file cut.st.\nfolder.st is a directory.\ncould not open input file none.st.\n"
            "Could not identify file junk.dat.\n");
  EXPECT_NE(text.out.find("good.tif: TIFF\n"), std::string::npos) << text.out;

  std::vector<std::string> json_args = {"--info=json"};
  json_args.insert(json_args.end(), names.begin(), names.end());
  const Outcome json = vmconvrt(json_args);
  EXPECT_EQ(json.exit_code, 1);
  // In the JSON form a failure is an object on standard output, so the error stream stays empty
  // while the status is still 1.
  EXPECT_EQ(json.err, "");
  const Outcome read_back = python_reads(json.out);
  ASSERT_EQ(read_back.exit_code, 0) << read_back.err;
  // The text starts with the last fact of good.st, whose pixels use six values, so the match also
  // proves that the errors follow it in the order of the arguments.
  EXPECT_NE(read_back.out.find("  colors used: 6\nerror of cut.st: could not load input file cut.st.\n"
                               "error of folder.st: folder.st is a directory.\n"
                               "error of none.st: could not open input file none.st.\n"
                               "error of junk.dat: Could not identify file junk.dat.\n"),
            std::string::npos)
      << read_back.out;
  EXPECT_EQ(listing(), before);

  const Outcome none = vmconvrt({"--info"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "--info needs the files to tell of: vmconvrt --info FILE...\n");
  EXPECT_EQ(vmconvrt({"--info=xml", "good.st"}).err, "--info takes text or json, not \"xml\".\n");
}

TEST(DriverE2eInfo, APictureOverThePixelLimitIsToldByItsHeader) {
  ScratchDir scratch;
  write_v2("wide.pic", 300, 2);
  // 300 x 2 is 600 pixels: 599 puts the picture over the limit and 600 lets it through. Being over
  // is no failure here, and the status stays 0.
  const Outcome over = vmconvrt({"--info", "--max-pixels=599", "wide.pic"});
  EXPECT_EQ(over.exit_code, 0) << over.err;
  EXPECT_NE(over.out.find("  width: 300\n  height: 2\n"), std::string::npos) << over.out;
  EXPECT_NE(over.out.find("  background: 0\n  over pixel limit: 599\n"), std::string::npos) << over.out;
  // Neither line about colors may appear for a picture over the limit; the run below, within it,
  // does count the colors used.
  EXPECT_EQ(over.out.find("colors"), std::string::npos) << over.out;
  const Outcome within = vmconvrt({"--info", "--max-pixels=600", "wide.pic"});
  EXPECT_NE(within.out.find("  colors used: "), std::string::npos) << within.out;
}

}  // namespace
