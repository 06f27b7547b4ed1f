// PNG files as the program reads and writes them: every failure of the DOS
// layer underneath, and what is left on disk after it.
#include <gtest/gtest.h>

#include "dos/dos.h"
#include "png/tests/png_test_helpers.h"

namespace {

class PngProgram : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// A picture large enough to leave the stream buffer several times.
ImagePtr noisy_picture() { return layout_picture(layouts[0], 1500, 200, noise_pixels(1500 * 200, 7, 256)); }

// A failed write leaves what stood under the name before, here the first
// good output, and nothing of its own.
void expect_write_failure(const Result& result, const char* message, const Bytes& before) {
  EXPECT_EQ(result.message, message);
  dos_exit_cleanup();  // as the end of the run would
  EXPECT_EQ(read_bytes("out.png"), before);
}

TEST_F(PngProgram, EveryWriteFailureLeavesTheFileThatWasThere) {
  ImagePtr image = noisy_picture();
  MapStore colourmap(256);
  ASSERT_FALSE(failed(program_write_png(image.get(), &colourmap.map, "out.png")));
  const Bytes good = read_bytes("out.png");
  const uint32_t writes = dos_calls(DosService::write);
  ASSERT_GE(writes, 3u);
  const char failure[] = "could not write PNG file out.png.\n";
  for (uint32_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    dos_reset_seam();
    dos_fail_call(DosService::write, n, DOS_ACCESS_DENIED);
    expect_write_failure(program_write_png(image.get(), &colourmap.map, "out.png"), failure, good);
    dos_reset_seam();
    dos_short_call(DosService::write, n, 10);  // a full disk
    expect_write_failure(program_write_png(image.get(), &colourmap.map, "out.png"), failure, good);
  }
  dos_reset_seam();
  dos_fail_call(DosService::close, 1, DOS_INVALID_HANDLE);
  expect_write_failure(program_write_png(image.get(), &colourmap.map, "out.png"), failure, good);
  dos_reset_seam();
  dos_fail_call(DosService::create, 1, DOS_ACCESS_DENIED);
  expect_write_failure(program_write_png(image.get(), &colourmap.map, "out.png"),
                       "could not open output file out.png.\n", good);
}

TEST_F(PngProgram, APictureRefusedMakesNoFile) {
  ImagePtr image = layout_picture(layouts[0], 5, 1, std::vector<uint8_t>(5, 0));
  Image unknown = *image;
  unknown.planes = 3;
  MapStore colourmap(256);
  EXPECT_EQ(program_write_png(&unknown, &colourmap.map, "out.png").message, "unknown image format\n");
  dos_exit_cleanup();
  EXPECT_FALSE(file_exists("out.png"));
}

void expect_read_failure(const char* path, const std::string& message) {
  Image* image = nullptr;
  ColorMap* map = nullptr;
  Result result = program_read_png(path, &image, &map);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(map, nullptr);
}

TEST_F(PngProgram, ReadFailuresOfTheFileAndTheMemory) {
  ImagePtr image = layout_picture(layouts[0], 40, 30, noise_pixels(40 * 30, 3, 256));
  MapStore colourmap(256);
  ASSERT_FALSE(failed(program_write_png(image.get(), &colourmap.map, "good.png")));
  Image* read = nullptr;
  ColorMap* map = nullptr;
  ASSERT_FALSE(failed(program_read_png("good.png", &read, &map)));
  EXPECT_EQ(pixel_memory(read), pixel_memory(image.get()));
  image_destroy(dos_memory(), read);
  colormap_destroy(dos_memory(), map);

  expect_read_failure("missing.png", "could not open input file missing.png.\n");
  dos_fail_call(DosService::read, 1, DOS_GENERAL_FAILURE);
  expect_read_failure("good.png", "could not read PNG file good.png.\n");
  dos_reset_seam();
  dos_cap_blocks(100);
  expect_read_failure("good.png", "out of memory.\n");
}

}  // namespace
