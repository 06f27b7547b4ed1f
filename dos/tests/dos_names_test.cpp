#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "dos/dos_internal.h"
#include "tests/support/test_support.h"

namespace {

// What a name opens: the first byte of the file it reaches ("" when it is
// empty), or "none".
std::string opened(const std::string& name) {
  uint16_t handle = 0;
  if (dos_open(name.c_str(), 0, &handle) != DOS_OK) return "none";
  char byte = 0;
  uint16_t done = 0;
  dos_read(handle, &byte, 1, &done);
  dos_close(handle);
  return std::string(done, byte);
}

void make(const std::string& name, char mark) { write_bytes(name, {static_cast<uint8_t>(mark)}); }

// The directory looks untouched for an hour, so that its listing is kept.
void age(const std::string& directory) {
  struct stat status;
  ASSERT_EQ(stat(directory.c_str(), &status), 0);
  timespec times[2] = {status.st_atim, status.st_mtim};
  times[0].tv_sec -= 3600;
  times[1].tv_sec -= 3600;
  ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}

// Kept listings follow changes through inotify, or on a host without it
// through the directory's time stamp; every rule holds either way.
class DosNames : public testing::TestWithParam<bool> {
 protected:
  DosNames() { names_watching(GetParam()); }
  ~DosNames() override { names_watching(true); }
};

INSTANTIATE_TEST_SUITE_P(Listings, DosNames, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Watched" : "StampOnly";
                         });

// Short names are tried spelling by spelling, long ones through the
// directory's listing; both keep the same rules.
TEST_P(DosNames, EveryNameFollowsTheSameRules) {
  for (const std::string stem : {"cat", "caterpillar-sketch"}) {
    ScratchDir dir;
    ASSERT_EQ(mkdir("Sub", 0777), 0);
    std::string upper = stem, mixed = stem;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    mixed[0] = static_cast<char>(std::toupper(mixed[0]));
    make(mixed, 'M');
    make(stem, 's');
    make("Sub/" + upper, 'U');
    make("Sub/" + stem + "X", 'x');
    age(".");
    age("Sub");
    struct Case {
      std::string name, reaches;
    };
    const Case cases[] = {
        {stem, "s"},              // the exact name wins
        {upper, "M"},             // else the first match in byte order
        {"sub\\" + stem, "U"},    // matched in every directory on the way
        {"SUB/" + stem + "x", "x"},
        {"Sub//" + stem + "x", "x"},  // only the last part matched
        {"./" + upper, "M"},
        {stem + "y", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(opened(c.name), c.reaches) << c.name;
  }
}

// A kept listing follows what the layer creates and deletes, and what other
// hands change in the directory.
TEST_P(DosNames, KeptListingFollowsChanges) {
  ScratchDir dir;
  const std::string stem = "landscape-in-autumn";
  make("Landscape-In-Autumn", 'L');
  age(".");
  EXPECT_EQ(opened("LANDSCAPE-IN-AUTUMN"), "L");

  uint16_t handle = 0;
  ASSERT_EQ(dos_create("LANDSCAPE-IN-AUTUMN", 0, &handle), DOS_OK);  // truncates the match
  dos_close(handle);
  ASSERT_EQ(dos_create("Landscape-at-noon", 0, &handle), DOS_OK);
  dos_close(handle);
  EXPECT_EQ(opened("landscape-at-noon"), "");
  EXPECT_TRUE(file_exists("Landscape-at-noon"));

  make("LANDSCAPE-AT-NOON", 'N');  // by other hands; sorts first
  EXPECT_EQ(opened("landscape-at-noon"), "N");
  ASSERT_EQ(dos_delete("landscape-AT-noon"), DOS_OK);
  EXPECT_TRUE(file_exists("Landscape-at-noon"));
  EXPECT_FALSE(file_exists("LANDSCAPE-AT-NOON"));
  EXPECT_EQ(opened("landscape-at-noon"), "");
  make("Landscape-at-noon", 'n');
  ASSERT_EQ(dos_delete("landscape-AT-noon"), DOS_OK);
  EXPECT_EQ(opened("landscape-at-noon"), "none");
  EXPECT_EQ(opened(stem), "");
  EXPECT_TRUE(file_exists("Landscape-In-Autumn"));
}

// A directory still being written, as a folder job's output folder is: its
// listing, kept after a few lookups, sees every change by other hands at
// once, however soon after the last (its time stamp may not have moved).
TEST_P(DosNames, FreshDirectoryFollowsEveryChange) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("out", 0777), 0);
  // Enough lookups for the listing to be kept, as a run of many pictures makes.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(opened("out/a-long-name-read-from-a-listing"), "none");
  EXPECT_EQ(opened("out/pic.pcc"), "none");

  make("out/PIC.PCC", 'P');
  EXPECT_EQ(opened("out/pic.pcc"), "P");
  ASSERT_EQ(rename("out/PIC.PCC", "out/Pic.Pcc"), 0);
  EXPECT_EQ(opened("out/PIC.pcc"), "P");
  make("out/PIC.PCC", 'Q');  // sorts before the other
  EXPECT_EQ(opened("out/pic.pcc"), "Q");
  ASSERT_EQ(unlink("out/PIC.PCC"), 0);
  ASSERT_EQ(unlink("out/Pic.Pcc"), 0);
  EXPECT_EQ(opened("out/pic.pcc"), "none");

  // A folder put in place of the one listed is a new listing.
  ASSERT_EQ(rename("out", "old"), 0);
  ASSERT_EQ(mkdir("out", 0777), 0);
  make("out/Pic.pcc", 'N');
  EXPECT_EQ(opened("out/PIC.PCC"), "N");
  EXPECT_EQ(opened("old/a-long-name-read-from-a-listing"), "none");
}

}  // namespace
