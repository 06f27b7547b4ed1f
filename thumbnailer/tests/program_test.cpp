// vmconvrt-thumbnailer as the desktop runs it: the output put in place
// whole or not at all, a failure one line on the error stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/e2e/process.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

namespace {

// The program's own path goes first, so args[0] reaches main as argv[1].
Outcome thumbnailer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {THUMBNAILER_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::set<std::string> names() {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) found.insert(entry.path().string());
  return found;
}

const Bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

TEST(ThumbnailerProgram, PutsThePngInPlaceWholeWithTheUmasksMode) {
  ScratchDir scratch;
  write_bytes("house.pic", encode_v2(v2_drawing(320, 200)));
  std::filesystem::create_directory("cache");
  // The output exists beforehand, so the run has to replace a file, not just create one.
  write_bytes("cache/old.png", Bytes(10, 'x'));
  const Outcome made = thumbnailer({"-s", "256", "house.pic", "cache/old.png"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");
  const Bytes png = read_bytes("cache/old.png");
  // An ASSERT, since the next check copies eight bytes and must not run past a shorter file.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), png_signature);
  EXPECT_EQ(names(), (std::set<std::string>{"./house.pic", "./cache", "./cache/old.png"}));  // no temporary left
  struct stat status;
  ASSERT_EQ(stat("cache/old.png", &status), 0);
  // The umask can be read only by setting one, so it is put back at once. With 022 the mode must
  // be 0666 & ~022 = 0644, not the 0600 that mkstemp gives.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(ThumbnailerProgram, AFailureIsOneLineStatusOneAndNoOutput) {
  ScratchDir scratch;
  Bytes cut = encode_v2(v2_drawing(320, 200));
  cut.resize(100);
  write_bytes("cut.pic", cut);
  write_bytes("house.pic", encode_v2(v2_drawing(32, 20)));
  write_bytes("kept.png", Bytes(10, 'k'));
  std::filesystem::create_directory("folder.st");
  // The first four stop at make_thumbnail, open, the directory check and mkstemp. Size 0 is all
  // digits, so parse_size takes it and make_thumbnail refuses it: status 1, not the 2 of a usage
  // error.
  const struct { std::vector<std::string> args; const char* err; } cases[] = {
      {{"-s", "256", "cut.pic", "kept.png"}, "vmconvrt-thumbnailer: could not read input file cut.pic.\n"},
      {{"-s", "256", "none.pic", "out.png"},
       "vmconvrt-thumbnailer: could not open input file none.pic: No such file or directory.\n"},
      {{"-s", "256", "folder.st", "out.png"}, "vmconvrt-thumbnailer: folder.st is a directory.\n"},
      {{"-s", "256", "house.pic", "missing/out.png"},
       "vmconvrt-thumbnailer: could not write missing/out.png: No such file or directory.\n"},
      {{"-s", "0", "house.pic", "out.png"}, "vmconvrt-thumbnailer: a thumbnail is 1 to 4096 pixels square, not 0.\n"},
  };
  const std::set<std::string> before = names();
  for (const auto& c : cases) {
    const Outcome failed = thumbnailer(c.args);
    EXPECT_EQ(failed.exit_code, 1) << c.err;
    EXPECT_EQ(failed.err, c.err);
    EXPECT_EQ(failed.out, "");
  }
  // Equal names would not reveal an overwritten kept.png, so its bytes are compared too.
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read_bytes("kept.png"), Bytes(10, 'k'));

  // Two argument counts that are wrong, then two that are right, where parse_size refuses "big"
  // and the comparison with -s refuses "-x".
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {}, {"house.pic", "out.png"}, {"-s", "big", "house.pic", "out.png"}, {"-x", "256", "house.pic", "o.png"}}) {
    const Outcome usage = thumbnailer(wrong);
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "usage: vmconvrt-thumbnailer -s SIZE INPUT OUTPUT\n");
  }
}

}  // namespace
