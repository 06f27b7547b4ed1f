/*
 * Takes small pictures from a scratch directory through read_input and dispatch_conversion. The
 * tests look at the loaded image and map, the returned messages, the text on standard output and
 * the first bytes of each output file. Broken inputs are made by changing single bytes of a good
 * picture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Gives both objects back to dos_memory(), and clears the caller's pointers so that they cannot be
// used or released again.
void release(Image** image, ColorMap** map) {
  image_destroy(dos_memory(), *image);
  colormap_destroy(dos_memory(), *map);
  *image = nullptr;
  *map = nullptr;
}

// The lookup's result is dereferenced unchecked, so KIND_PICTURE must keep its row among the input
// kinds.
const InputKind& picture_kind() { return *find_input_kind(KIND_PICTURE); }

// A 4 x 2 picture of one 8-bit plane and a two-entry map.
Bytes small_picture() {
  // The stride equals the width, so the second row starts at index 4 of pixel_memory. The map has
  // three values per entry: 0, 0, 0 and then 63, 63, 63.
  PictureImage image;
  image.width = 4;
  image.height = 2;
  image.stride = 4;
  image.pixel_memory = {0, 1, 1, 0, 1, 0, 0, 1};
  PictureMap map;
  map.entries = {0, 0, 0, 63, 63, 63};
  return encode_picture(image, map);
}

TEST(DriverFromPicture, LoadsTheImageAndTheMap) {
  ScratchDir scratch;
  write_bytes("a.pic", small_picture());
  Image* image = nullptr;
  ColorMap* map = nullptr;
  // These three are assertions that stop the test, because the lines below dereference both
  // pointers.
  ASSERT_FALSE(failed(read_input(picture_kind(), "a.pic", {}, &image, &map)));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 2);
  // Indexes 4 and 5 are the first two pixels of the second row, 1 and 0; a wrong row offset would
  // show here.
  EXPECT_EQ(image->pixels[5], 0);
  EXPECT_EQ(image->pixels[4], 1);
  EXPECT_EQ(map->count, 2);
  EXPECT_EQ(map->entries[3], 63);
  release(&image, &map);
}

TEST(DriverFromPicture, IncompleteFilesLeaveBothSlotsEmpty) {
  ScratchDir scratch;
  Bytes whole = small_picture();
  // One directory entry: the image is there, the map is not.
  Bytes image_only = whole;
  // The count is stored low byte first, so 1 and 0 make one entry.
  image_only[2] = 1;
  image_only[3] = 0;
  write_bytes("b.pic", image_only);
  // A map of 514 entries: the image is read, then the load fails.
  Bytes bad_map = whole;
  // The two map entries fill the last 6 bytes, and the byte before them is the high half of the
  // count. Setting it to 2 beside a low byte of 2 gives 2 * 256 + 2 = 514.
  bad_map[bad_map.size() - 7] = 0x02;
  write_bytes("c.pic", bad_map);
  for (const char* name : {"b.pic", "c.pic", "missing.pic"}) {
    SCOPED_TRACE(name);
    Image* image = nullptr;
    ColorMap* map = nullptr;
    // The error stream is captured only to keep it out of the test's output; what is checked is
    // the returned message, the same for all three files.
    testing::internal::CaptureStderr();
    const Result result = read_input(picture_kind(), name, {}, &image, &map);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.message, "could not load input file " + std::string(name) + ".\n");
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(map, nullptr);
  }
}

// Each output row writes its format; what each writer writes is tested in its
// own folder, so here only the file's first bytes are looked at.
TEST(DriverDispatch, EveryOutputKindWritesItsFormat) {
  ScratchDir scratch;
  write_bytes("a.pic", small_picture());
  struct Case {
    int kind;
    const char* name;
    const char* line;
    Bytes start;
  };
  const Case cases[] = {
      {KIND_PICTURE, "b.st", "converting to b.st in Vellumark 3.0 format.\n", hex_bytes("50 32")},
      {KIND_PCX, "b.pcc", "converting to b.pcc in PaintBrush format.\n", hex_bytes("0A 05 01 08")},
      {KIND_PNG, "b.png", "converting to b.png in PNG format.\n", hex_bytes("89 50 4E 47")},
      {KIND_GIF, "b.gif", "converting to b.gif in GIF format.\n", hex_bytes("47 49 46 38")},
      {KIND_TIFF, "b.tif", "converting to b.tif in TIFF format.\n", hex_bytes("49 49 2A 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    EXPECT_FALSE(failed(dispatch_conversion(KIND_PICTURE, c.kind, "a.pic", c.name, {})));
    // rfind from position 0 tests for a prefix, so progress text may follow the line.
    EXPECT_EQ(GetCapturedStdout().rfind(c.line, 0), 0u);
    Bytes written = read_bytes(c.name);
    // Cuts the file's bytes down to as many as the case lists.
    written.resize(c.start.size());
    EXPECT_EQ(written, c.start);
  }
}

// The "converting to" line precedes a reader's progress, or follows a
// successful read that shows none; a failed read of that kind prints none.
TEST(DriverDispatch, TheConvertingLineHasItsPlace) {
  // Each progress text ends in a carriage return instead of a line break, so the expected output
  // runs on as one string. The last part reads a file that does not exist, and nothing may reach
  // standard output.
  ScratchDir scratch;
  write_bytes("a.pic", small_picture());
  write_bytes("cat.pic", encode_v2(v2_drawing(8, 2, 2, 0x10)));
  CaptureStdout();
  EXPECT_FALSE(failed(dispatch_conversion(KIND_V2, KIND_PICTURE, "cat.pic", "cat.st", {})));
  EXPECT_EQ(GetCapturedStdout(),
            "converting to cat.st in Vellumark 3.0 format.\nconverting: 50%\rconverting: 100%\r");
  CaptureStdout();
  EXPECT_FALSE(failed(dispatch_conversion(KIND_PICTURE, KIND_PCX, "a.pic", "a.pcc", {})));
  EXPECT_EQ(GetCapturedStdout(),
            "converting to a.pcc in PaintBrush format.\nconverting: 50%\rconverting: 100%\r");
  CaptureStdout();
  testing::internal::CaptureStderr();
  const Result missing = dispatch_conversion(KIND_PICTURE, KIND_PCX, "b.pic", "b.pcc", {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(missing.message, "could not load input file b.pic.\n");
}

// KIND_V2 can be read but has no output row. The test writes no a.pic, and the message is about
// the conversion, not about a file that could not be loaded.
TEST(DriverDispatch, KindsWithoutARowAreNoConversion) {
  const Result result = dispatch_conversion(KIND_PICTURE, KIND_V2, "a.pic", "a.out", {});
  EXPECT_EQ(result.message, "unknown conversion.\n");
  EXPECT_EQ(result.status, Status::argument);
}

}  // namespace
