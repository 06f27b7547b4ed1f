// WebP files written by cwebp, img2webp and Pillow: still and animated,
// lossy and lossless, with and without alpha; their pixels as Pillow
// decodes them (through the same libraries), put on white; frames, damaged
// files, the pixel limit and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/external.h"
#include "tests/support/reader_support.h"
#include "tests/support/test_support.h"
#include "webp/webp.h"
#include "webp/webp_internal.h"

namespace {

// Three 45 x 31 frames, the last with a transparent hole, and files of Pillow's.
const char sources_script[] = R"(
from PIL import Image
frames = []
for f in range(3):
    im = Image.new('RGBA', (45, 31))
    px = im.load()
    for y in range(31):
        for x in range(45):
            inside = f == 2 and 10 <= x < 30 and 5 <= y < 20
            px[x, y] = (x * 5 + f * 40, y * 8, (x ^ y) * 4 % 256, 0 if inside else (128 if x < 3 else 255))
    im.save('frame%d.png' % f)
    frames.append(im)
frames[0].convert('RGB').save('pil_lossy.webp', quality=80)
frames[0].save('pil_anim.webp', save_all=True, append_images=frames[1:], lossless=True, duration=50)
)";

// Makes the WebP files once for all the tests here, which then read them by bare name. A test
// begins by asserting made_, so a missing tool shows as a failure there and not as a puzzling one
// later.
class WebpFiles : public ::testing::Test {
 protected:
  // The script comes first, as the commands after it read the frame PNGs it saves. The chain stops
  // at the first failure, so made_ is true only when every file was written.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    made_ = run_program({pillow_python, "-c", sources_script}).exit_code == 0 &&
            shell("cwebp -quiet -q 75 frame0.png -o cwebp_lossy.webp") &&
            shell("cwebp -quiet -lossless frame2.png -o cwebp_alpha.webp") &&
            shell("cwebp -quiet -q 60 -alpha_q 50 frame2.png -o cwebp_lossy_alpha.webp") &&
            shell("img2webp -q 70 -lossy frame0.png -lossless frame1.png -lossy frame2.png -o img2webp.webp "
                  "> /dev/null 2>&1");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // Static because GoogleTest builds a new fixture object for each test, while the files are
  // shared by the suite.
  static ScratchDir* scratch_;
  static bool made_;
};
ScratchDir* WebpFiles::scratch_ = nullptr;
bool WebpFiles::made_ = false;

// What read_pixels gives back. The destructor frees the pixels, so a test that leaves early at an
// ASSERT does not leak them.
struct Pixels {
  Result result;
  FullColor full;
  DecodeReport report;
  ~Pixels() { full_color_free(system_memory(), &full); }
};

// Runs the reader's steps up to the pixels on their background, without the fitting of colours
// that from_webp adds. An ASSERT here returns from this function alone, so the caller must look at
// out->result before it uses the pixels.
void read_pixels(const Bytes& bytes, uint32_t frame, Pixels* out) {
  ByteSource source = memory_source(bytes.data(), bytes.size());
  CodecOptions options;
  options.frame = frame;
  WebpBytes file;
  out->result = read_whole(&source, options, &file);
  ASSERT_FALSE(failed(out->result));
  out->result = read_webp_pixels(file, options, &out->full, &out->report);
  // The RGBA pixels are a copy of their own, so the file's bytes can go whether or not the decode
  // succeeded.
  free_whole(options.memory, &file);
  if (!failed(out->result)) put_on_background(&out->full, options.background);
}

TEST_F(WebpFiles, StillAndAnimatedFramesDecodeAsPillowDecodesThem) {
  ASSERT_TRUE(made_);
  struct Case {
    const char* file;
    uint32_t frame;
    uint32_t frames;
  };
  // The file, the frame asked for, and the number of frames the report must give. A later frame
  // tests the drawing over earlier ones: for frame 2 decode_frame fetches 0, 1 and 2 in turn and
  // keeps the last canvas.
  const Case cases[] = {
      {"cwebp_lossy.webp", 0, 1},     {"cwebp_alpha.webp", 0, 1}, {"cwebp_lossy_alpha.webp", 0, 1},
      {"pil_lossy.webp", 0, 1},       {"pil_anim.webp", 0, 3},    {"pil_anim.webp", 2, 3},
      {"img2webp.webp", 1, 3},        {"img2webp.webp", 2, 3},
  };
  for (const Case& c : cases) {
    const Bytes bytes = read_bytes(c.file);
    // is_webp takes a bare pointer and cannot check the length itself, so the 16 bytes it is
    // promised are made sure of first.
    ASSERT_GE(bytes.size(), 16u) << c.file;
    EXPECT_TRUE(is_webp(bytes.data())) << c.file;
    Pixels ours;
    read_pixels(bytes, c.frame, &ours);
    ASSERT_FALSE(failed(ours.result)) << c.file << ": " << ours.result.message;
    EXPECT_EQ(ours.report.frames, c.frames) << c.file;
    const Decoded pillow = decoded_by_pillow_on_white(c.file, c.frame);
    ASSERT_TRUE(pillow.ok) << pillow.complaint;
    ASSERT_EQ(pillow.picture.width, ours.full.width);
    ASSERT_EQ(pillow.picture.height, ours.full.height);
    int worst = 0;
    // Pillow's samples are three bytes a pixel and ours four, with alpha left out: green of pixel
    // 2 is sample 7 there and byte 9 here.
    for (size_t i = 0; i < size_t{ours.full.width} * ours.full.height; ++i)
      for (unsigned k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(static_cast<int>(pillow.picture.samples[3 * i + k]) - ours.full.pixels[4 * i + k]));
    // Pillow puts a half-transparent pixel on white with its own rounding.
    EXPECT_LE(worst, 1) << c.file << " frame " << c.frame;
  }
}

TEST_F(WebpFiles, TheReaderReportsFramesAndTransparencyAndRefusesAFrameNotThere) {
  ASSERT_TRUE(made_);
  ReadPicture first;
  read_picture(from_webp, read_bytes("img2webp.webp"), CodecOptions{}, &first);
  ASSERT_FALSE(failed(first.result)) << first.result.message;
  EXPECT_EQ(first.report.frames, 3u);
  EXPECT_EQ(first.report.frame, 0u);
  EXPECT_TRUE(first.report.transparent);  // the edge columns are half transparent

  // The name is only what messages call the picture; the bytes still come from img2webp.webp.
  CodecOptions options;
  options.name = "anim.webp";
  options.frame = 2;
  options.colors = 4;
  ReadPicture last;
  read_picture(from_webp, read_bytes("img2webp.webp"), options, &last);
  ASSERT_FALSE(failed(last.result)) << last.result.message;
  EXPECT_EQ(last.report.frame, 2u);
  // Four colours need two bits an index. The pixel looked at next, (20, 10), lies in the last
  // frame's hole, which spans x 10 to 29 and y 5 to 19.
  EXPECT_EQ(last.bits(), 2u);
  // The hole is on the white background, which four colours keep near enough.
  for (int shift = 0; shift <= 16; shift += 8) EXPECT_GE(last.color(20, 10) >> shift & 0xFF, 0xE0u);

  // One past the last of three frames, the nearest number that must be refused.
  options.frame = 3;
  ReadPicture past;
  read_picture(from_webp, read_bytes("img2webp.webp"), options, &past);
  EXPECT_EQ(past.result.status, Status::argument);
  EXPECT_EQ(past.result.message, "anim.webp has frames 0 to 2; there is no frame 3.\n");
  // A still picture has frame 0 alone, and decode_still refuses any other before it decodes. The
  // options are used again, so the message still says anim.webp.
  options.frame = 1;
  ReadPicture still;
  read_picture(from_webp, read_bytes("cwebp_lossy.webp"), options, &still);
  EXPECT_EQ(still.result.message, "anim.webp is a still picture; there is no frame 1.\n");
  EXPECT_EQ(still.image, nullptr);
}

TEST_F(WebpFiles, DamagedFilesFailCleanly) {
  ASSERT_TRUE(made_);
  for (const char* name : {"cwebp_lossy.webp", "img2webp.webp"}) {
    const Bytes whole = read_bytes(name);
    // No bytes at all fail in read_whole, which needs 8 for the RIFF header. The longer cuts pass
    // it, since it accepts a file shorter than its count, and must be refused by the decoding. The
    // last cut lacks a single byte.
    for (size_t size : {size_t{0}, size_t{12}, size_t{30}, whole.size() / 2, whole.size() - 1}) {
      ReadPicture cut;
      read_picture(from_webp, Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), CodecOptions{}, &cut);
      EXPECT_EQ(cut.result.status, Status::format) << name << " " << size << ": " << cut.result.message;
      EXPECT_EQ(cut.image, nullptr);
      EXPECT_EQ(cut.map, nullptr);
    }
  }
}

// The largest request made of the system's memory.
struct LargestRequest {
  // The context is this object's own address, so it must stay where it was built; a copy would go
  // on recording into the first one.
  Memory memory{this, take, give};
  size_t largest = 0;
  static void* take(void* context, Pool pool, size_t bytes) {
    auto* self = static_cast<LargestRequest*>(context);
    // Noted before the request is passed on, so one that the system refuses counts too.
    self->largest = std::max(self->largest, bytes);
    return memory_take(system_memory(), pool, bytes);
  }
  static void give(void*, Pool pool, void* block) { memory_give(system_memory(), pool, block); }
};

// The file is read as far as its RIFF header counts, and no further: bytes
// after it are passed over, and a count past the file's end costs no memory
// for bytes that are not there.
TEST_F(WebpFiles, TheFileIsReadAsFarAsItsHeaderCountsAndNoFurther) {
  ASSERT_TRUE(made_);
  const Bytes whole = read_bytes("cwebp_lossy.webp");
  Bytes trailed = whole;
  trailed.resize(whole.size() + 3000, 0xAB);
  // The first 100 bytes of a real file under a header that counts 0xFFFFFFF0 + 8 bytes, nearly 4
  // GiB. read_whole asks for 1 MiB, gets 100 bytes and stops there.
  Bytes claiming(whole.begin(), whole.begin() + 100);
  put_le32(claiming.data() + 4, 0xFFFFFFF0u);
  const struct {
    // A reference, so the three buffers above must outlive the table.
    const Bytes& bytes;
    size_t read;
  } cases[] = {{whole, whole.size()}, {trailed, whole.size()}, {claiming, 100}};
  for (const auto& [bytes, read] : cases) {
    LargestRequest memory;
    CodecOptions options;
    options.memory = &memory.memory;
    ByteSource source = memory_source(bytes.data(), bytes.size());
    WebpBytes file;
    ASSERT_FALSE(failed(read_whole(&source, options, &file)));
    EXPECT_EQ(file.size, read);
    // The bound is the size of read_whole's first request, so a single doubling would break it.
    EXPECT_LE(memory.largest, size_t{1} << 20);
    free_whole(options.memory, &file);
  }
  Pixels plain, after_junk;
  read_pixels(whole, 0, &plain);
  read_pixels(trailed, 0, &after_junk);
  ASSERT_FALSE(failed(after_junk.result)) << after_junk.result.message;
  // The whole canvas, 45 x 31 x 4 = 5580 bytes, must match: the junk may not change a pixel.
  EXPECT_EQ(Bytes(after_junk.full.pixels, after_junk.full.pixels + 4 * size_t{45} * 31),
            Bytes(plain.full.pixels, plain.full.pixels + 4 * size_t{45} * 31));
}

TEST_F(WebpFiles, ThePixelLimitComesBeforeAnyPixelMemoryAndRefusalsFailCleanly) {
  ASSERT_TRUE(made_);
  for (const char* name : {"cwebp_lossy.webp", "pil_anim.webp"}) {
    CountingMemory memory;
    CodecOptions options;
    options.memory = &memory.memory;
    // The pictures have 45 x 31 = 1395 pixels, just over this limit. read_webp_pixels checks the
    // size from the file's features before full_color_new, for a still and an animated file alike,
    // and from_webp then gives the file's bytes back.
    options.max_pixels = 1000;
    ReadPicture p;
    read_picture(from_webp, read_bytes(name), options, &p);
    EXPECT_EQ(p.result.status, Status::limit) << name;
    EXPECT_EQ(memory.blocks_taken, 0) << name;
    EXPECT_EQ(memory.outstanding, 0) << name;

    std::string finding;
    EXPECT_GT(refusals_fail_cleanly(from_webp, read_bytes(name), &finding), 1) << name;
    EXPECT_EQ(finding, "") << name;
  }
}

}  // namespace
