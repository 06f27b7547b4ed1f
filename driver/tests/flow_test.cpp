#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The program leaves these to the process end; the tests give them back.
void release(Image** image, ColorMap** map) {
  if (*image != nullptr) image_destroy(*image);
  heap_free(*map);
  *image = nullptr;
  *map = nullptr;
}

// A 4 x 2 picture of one 8-bit plane and a two-entry map.
Bytes small_picture() {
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
  ASSERT_EQ(from_picture("a.pic", &image, &map), 1);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels[5], 0);
  EXPECT_EQ(image->pixels[4], 1);
  EXPECT_EQ(map->count, 2);
  EXPECT_EQ(map->entries[3], 63);
  release(&image, &map);
}

TEST(DriverFromPicture, RefusesMissingArgumentsAndIncompleteFiles) {
  ScratchDir scratch;
  Bytes whole = small_picture();
  write_bytes("a.pic", whole);
  Image* image = nullptr;
  ColorMap* map = nullptr;
  EXPECT_EQ(from_picture(nullptr, &image, &map), 0);
  EXPECT_EQ(from_picture("a.pic", nullptr, &map), 0);
  EXPECT_EQ(from_picture("a.pic", &image, nullptr), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(map, nullptr);

  // One directory entry: the image is there, the map is not.
  Bytes image_only = whole;
  image_only[2] = 1;
  image_only[3] = 0;
  write_bytes("b.pic", image_only);
  testing::internal::CaptureStderr();
  EXPECT_EQ(from_picture("b.pic", &image, &map), 0);
  release(&image, &map);
  EXPECT_EQ(from_picture("missing.pic", &image, &map), 0);
  testing::internal::GetCapturedStderr();
}

TEST(DriverPlaceholders, PrintOneLineAndWriteNothing) {
  ScratchDir scratch;
  CaptureStdout();
  int printed = to_gif(nullptr, nullptr, "a.gif", 1);
  EXPECT_EQ(GetCapturedStdout().size(), static_cast<size_t>(printed));
  CaptureStdout();
  printed = to_tif(nullptr, nullptr, "a.tif", 0);
  std::string line = GetCapturedStdout();
  EXPECT_EQ(line.size(), static_cast<size_t>(printed));
  EXPECT_EQ(line.rfind("to_tif(", 0), 0u);
  EXPECT_TRUE(line.ends_with(", a.tif, 0) stub.\n")) << line;

  Image* image = nullptr;
  ColorMap* map = nullptr;
  CaptureStdout();
  from_gif("a.gif", &image, &map, 0);
  from_pcx("a.pcx", &image, &map, 1);
  line = GetCapturedStdout();
  EXPECT_EQ(line.rfind("from_gif(a.gif, ", 0), 0u);
  EXPECT_NE(line.find(", 0) stub.\nfrom_pcx(a.pcx, "), std::string::npos);
  EXPECT_TRUE(line.ends_with(", 1) stub.\n")) << line;
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(map, nullptr);
  EXPECT_FALSE(file_exists("a.gif"));
  EXPECT_FALSE(file_exists("a.tif"));
}

TEST(DriverDispatch, KindsNoCommandLineReaches) {
  ScratchDir scratch;
  write_bytes("a.pic", small_picture());
  Image* image = nullptr;
  ColorMap* map = nullptr;
  CaptureStdout();
  dispatch_conversion(KIND_TIFF, "a.pic", "a.tif", 0, &image, &map);
  EXPECT_EQ(GetCapturedStdout(),
            "converting to a.tif in TIFF format.\n\nThis conversion is not implemented.\n");
  EXPECT_NE(image, nullptr);
  release(&image, &map);
  CaptureStdout();
  dispatch_conversion(KIND_GIF, "a.pic", "a.gif", 0, &image, &map);
  std::string printed = GetCapturedStdout();
  release(&image, &map);
  EXPECT_EQ(printed.rfind("converting to a.gif in CompuServe GIF format.\nto_gif(", 0), 0u);
  EXPECT_FALSE(file_exists("a.tif"));
  EXPECT_FALSE(file_exists("a.gif"));
}

TEST(DriverDispatchDeathTest, UnknownKindAndFailedLoad) {
  ScratchDir scratch;
  write_bytes("a.pic", small_picture());
  write_bytes("b.pic", Bytes{'P', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  static Image* image = nullptr;  // static: still reachable when the child exits
  static ColorMap* map = nullptr;
  EXPECT_EXIT(dispatch_conversion(KIND_V2, "a.pic", "a.out", 0, &image, &map),
              testing::ExitedWithCode(1), "^unknown conversion\\.\n$");
  EXPECT_EXIT(dispatch_conversion(KIND_PCX, "b.pic", "b.pcc", 0, &image, &map),
              testing::ExitedWithCode(1), "^could not load input file b\\.pic\\.\n$");
}

}  // namespace
