// Reading whole version-2 pictures: layouts, colours, sizes, progress, and
// every failure the reader reports; then the same reader as the program
// runs it, over its files, console and DOS memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "v2import/tests/v2_test_helpers.h"
#include "v2import/v2_internal.h"
#include "v2import/v2import.h"

namespace {

// What the reader gave back; both go when the record does.
struct Read {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  const Memory* memory = nullptr;
  // Both objects must go back to the memory they came from, so memory has to be set before the
  // record dies, and a counting memory has to outlive it. After a failed read the slots are null.
  ~Read() {
    image_destroy(memory, image);
    colormap_destroy(memory, map);
  }
};

// Slots the reader must fill or clear.
Image* const kUnsetImage = reinterpret_cast<Image*>(uintptr_t{0x10});
ColorMap* const kUnsetMap = reinterpret_cast<ColorMap*>(uintptr_t{0x10});

CodecOptions options_for(int option, const Memory* memory = system_memory()) {
  CodecOptions options;
  options.color_option = option;
  options.name = "in.pic";
  options.memory = memory;
  return options;
}

// The record is handed over by pointer so that it has one owner; a copied Read would destroy the
// same image and map twice.
std::unique_ptr<Read> read_v2(const Bytes& file, const CodecOptions& options) {
  auto r = std::make_unique<Read>();
  r->memory = options.memory;
  // The slots start out non-null, so a reader that returns a failure without clearing them is
  // caught by the null checks in expect_failure.
  r->image = kUnsetImage;
  r->map = kUnsetMap;
  ByteSource source = memory_source(file.data(), file.size());
  r->result = from_v2(&source, options, &r->image, &r->map);
  return r;
}
std::unique_ptr<Read> read_v2(const Bytes& file, int option) { return read_v2(file, options_for(option)); }

// The colours the paint program gives the 2-bit values under each colour set.
constexpr uint8_t colour_sets[4][4] = {{0, 2, 4, 6}, {0, 10, 12, 14}, {0, 3, 5, 7}, {0, 11, 13, 15}};

// The colour index of every pixel, as the header's colour byte maps them.
std::vector<uint8_t> colour_indexes(const V2Picture& picture) {
  uint8_t set[4];
  // The high half of the colour byte picks the set and must be 0 to 3 here; the low half replaces
  // entry 0. For 0x19, set 1 is {0, 10, 12, 14} and becomes {9, 10, 12, 14}. The copy keeps the
  // shared table unchanged.
  std::memcpy(set, colour_sets[picture.color >> 4], 4);
  set[0] = picture.color & 0x0F;
  std::vector<uint8_t> indexes;
  for (uint8_t p : picture.pixels) indexes.push_back(set[p]);
  return indexes;
}

Bytes pixel_memory(const Image* image) { return Bytes(image->pixels, image->pixels + image_bytes(image)); }
Bytes entries(const ColorMap* map) { return Bytes(map->entries, map->entries + 3 * map->count); }

// The bytes are copied out before the map is destroyed, so the result can be kept after it.
Bytes built_in_entries(int option) {
  ColorMap* map = v2_colormap(system_memory(), option);
  Bytes bytes = entries(map);
  colormap_destroy(system_memory(), map);
  return bytes;
}

// The image as pixel memory must be what the layout rules give for the
// picture, under the option's built-in map.
void expect_picture(const Read& r, const V2Picture& picture, int option) {
  // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the lines
  // below from using a null image.
  ASSERT_FALSE(failed(r.result)) << r.result.message;
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->width, picture.width);
  EXPECT_EQ(r.image->height, picture.height);
  // Option 0 is one plane of 8-bit pixels with 256 colours; option 1 is four planes of 1-bit
  // pixels with 16.
  const uint8_t planes = option == 0 ? 1 : 4, depth = option == 0 ? 8 : 1;
  EXPECT_EQ(r.image->planes, planes);
  EXPECT_EQ(r.image->depth, depth);
  EXPECT_EQ(r.image->stride, layout_stride(picture.width, depth));
  ASSERT_NE(r.map, nullptr);
  EXPECT_EQ(r.map->count, option == 0 ? 256 : 16);
  EXPECT_EQ(entries(r.map), built_in_entries(option));
  Bytes expected = lay_out_pixels(picture.width, picture.height, planes, depth, colour_indexes(picture));
  // Comparing inside EXPECT_TRUE keeps a failure to one short message instead of printing bytes
  // from both buffers.
  EXPECT_TRUE(pixel_memory(r.image) == expected) << "pixel memory differs";
}

TEST(FromV2, BothColourOptionsOfADrawing) {
  V2Picture picture = drawing_picture(640, 200, 0x19);
  Bytes file = encode_v2(picture);
  // The record that read_v2 returns is a temporary; it lives until the end of the full expression,
  // long enough for expect_picture to use the reference.
  for (int option : {0, 1}) expect_picture(*read_v2(file, option), picture, option);
  EXPECT_EQ(image_bytes(read_v2(file, 0)->image), 128000u);  // one plane past 64 KiB
}

TEST(FromV2, ColourBytesChooseASetAndItsBackground) {
  struct Case { uint8_t color; uint8_t indexes[4]; };
  // Each row is the chosen set with its first entry replaced by the low half of the byte. For 0x3F
  // that is set 3 with background 15, so 15 stands there twice.
  const Case cases[] = {{0x19, {9, 10, 12, 14}}, {0x20, {0, 3, 5, 7}}, {0x00, {0, 2, 4, 6}},
                        {0x3F, {15, 11, 13, 15}}};
  for (const Case& c : cases) {
    V2Picture picture;
    picture.width = 4;
    picture.height = 1;
    picture.color = c.color;
    picture.pixels = {0, 1, 2, 3};
    auto r = read_v2(encode_v2(picture), 0);
    ASSERT_NE(r->image, nullptr);
    // Option 0 stores one byte a pixel, so pixels[x] is the colour index itself.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r->image->pixels[x], c.indexes[x]) << int{c.color} << " x " << x;
  }
  // The background of one picture is not the next one's.
  V2Picture picture;
  picture.width = 1;
  picture.height = 1;
  // The last case above had background 15. Had the reader written it into a shared set, it could
  // show up here instead of 0.
  picture.color = 0x10;
  picture.pixels = {0};
  EXPECT_EQ(read_v2(encode_v2(picture), 0)->image->pixels[0], 0);
}

TEST(FromV2, PackingsAndOddWidths) {
  for (uint8_t packing : {1, 2}) {
    // A word holds eight 2-bit pixels, so of these widths only 320 ends on a word boundary; the
    // others leave part of the last word unused.
    for (uint16_t width : {1, 7, 9, 320, 321}) {
      V2Picture picture;
      picture.width = width;
      picture.height = 3;
      picture.packing = packing;
      // The width doubles as the seed, so each width gets its own noise, and the same noise on
      // every run.
      picture.pixels = noise_pixels(uint32_t{width} * 3, width, 4);
      for (int option : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "packing " << int{packing} << " width " << width << " option " << option);
        expect_picture(*read_v2(encode_v2(picture), option), picture, option);
      }
    }
  }
}

TEST(FromV2, RunsSpanRowsAndSurplusCopiesAreIgnored) {
  V2Picture picture;
  picture.width = 8;  // one word a row
  picture.height = 3;
  picture.pixels.assign(24, 1);
  // Five copies for three rows: the last two are owed when the picture ends.
  Bytes file = encode_v2_header(picture);
  // The escape word, a count of 5 with its low byte first, then the value. 0x55 is 01 01 01 01 in
  // bits, so each copy is eight pixels of value 1, a full row.
  Bytes data = hex_bytes("FF FF 05 00 55 55");
  file.insert(file.end(), data.begin(), data.end());
  expect_picture(*read_v2(file, 0), picture, 0);
}

TEST(FromV2, WidestRowsInBothConfigurations) {
  V2Picture picture;
  // The largest width a 16-bit field can hold. Its packed row is 131070 bits, which rounds up to
  // 8192 words or 16384 bytes.
  picture.width = 65535;
  picture.height = 2;
  picture.color = 0x1F;
  picture.pixels = noise_pixels(65535u * 2, 3, 4);
  Bytes file = encode_v2(picture);
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    expect_picture(*read_v2(file, option), picture, option);
  }
}

TEST(FromV2, EmptySidesReadNoPixels) {
  struct Case { uint16_t width, height; };
  for (const Case c : {Case{320, 0}, Case{0, 2}}) {
    V2Picture picture;
    picture.width = c.width;
    picture.height = c.height;
    for (int option : {0, 1}) {
      // Only the header is given. A read of even one word would find no data and fail, so success
      // shows that no pixels were asked for.
      auto r = read_v2(encode_v2_header(picture), option);
      ASSERT_FALSE(failed(r->result)) << r->result.message;
      EXPECT_EQ(r->image->width, c.width);
      EXPECT_EQ(r->image->height, c.height);
      EXPECT_EQ(r->map->count, option == 0 ? 256 : 16);
    }
  }
}

TEST(FromV2, FileCutShortInsideAWordKeepsItsLowByte) {
  V2Picture picture;
  picture.width = 16;  // two words a row
  picture.height = 1;
  picture.pixels = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 2, 3, 1};
  Bytes file = encode_v2(picture);
  file.pop_back();  // the second word loses its high byte: pixels 8 to 11
  auto r = read_v2(file, 0);
  ASSERT_NE(r->image, nullptr);
  // The missing byte counts as 0, so pixels 8 to 11 take the background, 0. Pixels 12 to 15 come
  // from the low byte, which is still there: values 1, 2, 3, 1 give 10, 12, 14, 10.
  const uint8_t expected[16] = {10, 10, 10, 10, 12, 12, 12, 12, 0, 0, 0, 0, 10, 12, 14, 10};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(r->image->pixels[x], expected[x]) << x;
}

TEST(FromV2, HeaderCutShortIsReadAsZeros) {
  // Eleven bytes: compression 1, packing 2, width 8; the height and all
  // after it are missing and count as 0, so no row is read.
  auto r = read_v2(hex_bytes("EF BE 00 00 00 00 01 02 00 08 00"), 1);
  // The data ends right after the width's high byte. One more byte with a height of 4 would make
  // the reader want rows and fail, as the last case of MessagesOfTheReader shows.
  ASSERT_NE(r->image, nullptr);
  EXPECT_EQ(r->image->width, 8);
  EXPECT_EQ(r->image->height, 0);
}

// ---- Progress ----

struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  uint32_t stop_at = UINT32_MAX;  // the row whose call says stop
  // Static, so that it can serve as a plain callback; user carries the Progress object. A nonzero
  // return asks the reader to stop.
  static int record(void* user, uint32_t done, uint32_t rows) {
    auto* progress = static_cast<Progress*>(user);
    progress->calls.emplace_back(done, rows);
    return done == progress->stop_at;
  }
};

TEST(FromV2, ProgressBeforeEachRowAndCancelled) {
  const Bytes file = encode_v2(drawing_picture(16, 3));
  for (int option : {0, 1}) {
    SystemCountingMemory counting;
    Progress progress;
    CodecOptions options = options_for(option, &counting.memory);
    options.progress = Progress::record;
    options.user = &progress;
    EXPECT_FALSE(failed(read_v2(file, options)->result));
    using Calls = decltype(progress.calls);
    // The first number is the count of rows already done, so it runs 0, 1, 2. No closing call with
    // 3 follows.
    EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}, {2, 3}}));

    // Clears the recorded calls and stops at the second one. Assigning in place matters, since
    // options.user still points at this object.
    progress = Progress{{}, 1};
    auto r = read_v2(file, options);
    EXPECT_EQ(r->result.status, Status::cancelled);
    EXPECT_EQ(r->result.message, "conversion cancelled.\n");
    EXPECT_EQ(r->image, nullptr);
    EXPECT_EQ(r->map, nullptr);
    EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}}));
    // Nothing may be held at this point: the first read's record died with its statement, and the
    // cancelled read has to give back what it took by itself, because its slots are null.
    EXPECT_EQ(counting.outstanding, 0);
  }
  Progress progress;
  CodecOptions options = options_for(0);
  options.progress = Progress::record;
  options.user = &progress;
  read_v2(encode_v2_header(drawing_picture(320, 0)), options);
  EXPECT_TRUE(progress.calls.empty()) << "a picture of no rows shows no progress";
}

// ---- Ways out ----

Bytes header_only(uint8_t compression = 1, uint8_t packing = 2, uint8_t color = 0x10, uint16_t width = 640,
                  uint16_t height = 4, bool with_rows = true) {
  // The pixels are left unset. with_rows chooses between encode_v2 and the bare header, which has
  // no data behind it.
  V2Picture picture;
  picture.width = width;
  picture.height = height;
  picture.compression = compression;
  picture.packing = packing;
  picture.color = color;
  return with_rows ? encode_v2(picture) : encode_v2_header(picture);
}

// A failed read: its status and message, and both slots null.
void expect_failure(const Read& r, Status status, const char* message) {
  EXPECT_EQ(r.result.status, status);
  EXPECT_EQ(r.result.message, message);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.map, nullptr);
}

TEST(FromV2, MessagesOfTheReader) {
  struct Case { const char* name; Bytes file; int option; Status status; const char* message; };
  // Either option may go with a bad file, and the cases use both. The colour set is the high half
  // of the byte, so 0x40 is set 4 and 0xF9 is set 15, one step past and far past the last valid
  // set, 3.
  const Case cases[] = {
      {"option 2", header_only(), 2, Status::argument, "unrecognized color option.\n"},
      {"option -1", header_only(), -1, Status::argument, "unrecognized color option.\n"},
      {"empty file", {}, 0, Status::format, "could not read input file in.pic.\n"},
      {"compression 0", header_only(0), 0, Status::format, "unknown compression scheme in file in.pic.\n"},
      {"compression 2", header_only(2), 1, Status::format, "unknown compression scheme in file in.pic.\n"},
      {"packing 0", header_only(1, 0), 0, Status::format, "unknown format: in.pic.\n"},
      {"packing 3", header_only(1, 3), 1, Status::format, "unknown format: in.pic.\n"},
      {"colour set 4", header_only(1, 2, 0x40), 0, Status::format, "unknown format: in.pic.\n"},
      {"colour set 15", header_only(1, 2, 0xF9), 1, Status::format, "unknown format: in.pic.\n"},
      {"rows missing", header_only(1, 2, 0x10, 640, 4, false), 0, Status::format,
       "could not read input file in.pic.\n"},
      {"a height and no pixel data", hex_bytes("EF BE 00 00 00 00 01 02 00 08 00 04"), 0, Status::format,
       "could not read input file in.pic.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(*read_v2(c.file, c.option), c.status, c.message);
  }
}

TEST(FromV2, AFailingSourceIsNoShortFile) {
  const Bytes file = header_only();
  // The header takes 18 bytes, so 19 leaves one byte of pixel data before the source fails. The
  // message is the same as for a file that simply ends, but the status is io instead of format.
  for (size_t keep : {size_t{0}, size_t{19}}) {  // in the header, in the first word
    SCOPED_TRACE(keep);
    const Bytes bytes(file.begin(), file.begin() + static_cast<long>(keep));
    ByteSource source = failing_source(bytes);
    Read r;
    r.memory = system_memory();
    r.result = from_v2(&source, options_for(0), &r.image, &r.map);
    expect_failure(r, Status::io, "could not read input file in.pic.\n");
  }
}

// A picture over the limit is refused before any memory is taken for it.
TEST(FromV2, PixelLimitComesFirst) {
  SystemCountingMemory counting;
  CodecOptions options = options_for(1, &counting.memory);
  // One pixel below the 2560 that the picture has, so it is over the limit by the smallest amount.
  options.max_pixels = 640 * 4 - 1;
  expect_failure(*read_v2(header_only(), options), Status::limit,
                 "in.pic: a picture of 640 x 4 pixels is over the limit of 2559 pixels.\n"
                 "Use --max-pixels=N to allow a larger one.\n");
  EXPECT_EQ(counting.takes, 0u);
}

// Each allocation refused in turn: a memory failure with nothing held,
// until the read needs no more; then the read succeeds.
TEST(FromV2, EveryAllocationRefusedInTurn) {
  for (int option : {0, 1}) {
    // The second file has an invalid packing. It too must report memory for each refused
    // allocation, so its format error may come only after the reader has taken what it needs.
    for (const Bytes& file : {encode_v2(drawing_picture(40, 6)), header_only(1, 3)}) {
      bool done = false;
      // The bound of 20 only stops a reader that never finishes; the check of done after the loop
      // makes running into it a failure.
      for (uint32_t nth = 1; !done && nth < 20; ++nth) {
        SCOPED_TRACE(testing::Message() << "option " << option << ", allocation " << nth);
        SystemCountingMemory counting;
        counting.refuse_at = nth;
        {
          auto r = read_v2(file, options_for(option, &counting.memory));
          // Fewer requests than nth means the refusal was never reached, so this read had all the
          // memory it asked for.
          done = counting.takes < nth;
          if (!done) expect_failure(*r, Status::memory, "out of memory.\n");
          else EXPECT_NE(r->result.status, Status::memory);
        }
        // Checked after the inner block, because a successful read holds its image and map until
        // the record is destroyed there.
        EXPECT_EQ(counting.outstanding, 0);
      }
      EXPECT_TRUE(done);
    }
  }
}

// ---- As the program reads it ----

class FromV2File : public testing::Test {
 protected:
  // Each TEST_F builds its own pair. Members are destroyed in reverse order, so seam goes before
  // scratch.
  ScratchDir scratch;
  SeamGuard seam;
};

// The file read as a run reads a version-2 picture: a quiet stream, the
// program's options; counts the descriptors left open.
struct FileRead {
  Result result;
  Image* image = nullptr;
  ColorMap* map = nullptr;
  int descriptors_left = 0;
  // These slots are released through dos_memory(), unlike those of Read, which go back to whatever
  // memory its options named.
  ~FileRead() {
    image_destroy(dos_memory(), image);
    colormap_destroy(dos_memory(), map);
  }
};

std::unique_ptr<FileRead> read_as_program(const char* path, int option = 0) {
  auto r = std::make_unique<FileRead>();
  CodecOptions options = program_options(path);
  options.color_option = option;
  // Taking the difference leaves out descriptors that the test process already had open.
  const int before = open_descriptors();
  r->result = read_file(path, FileAccess::stream, "could not open input file %s.\n", from_v2, options, &r->image,
                        &r->map);
  r->descriptors_left = open_descriptors() - before;
  return r;
}

void expect_file_failure(const FileRead& r, Status status, const char* message) {
  EXPECT_EQ(r.result.status, status);
  EXPECT_EQ(r.result.message, message);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.map, nullptr);
  EXPECT_EQ(r.descriptors_left, 0) << "a stream was left open";
}

TEST_F(FromV2File, ProgressLineBeforeEachRow) {
  write_bytes("in.pic", encode_v2(drawing_picture(16, 3)));
  testing::internal::CaptureStdout();
  auto r = read_as_program("in.pic", 1);
  // The callback is told the rows done, 0 to 2, while the line counts the row about to be read:
  // 1/3, 2/3 and 3/3 give 33, 66 and 100, rounded down. Each ends in a carriage return, so the
  // next overwrites it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converting: 33%\rconverting: 66%\rconverting: 100%\r");
  EXPECT_FALSE(failed(r->result)) << r->result.message;
  EXPECT_EQ(r->descriptors_left, 0);
}

TEST_F(FromV2File, MissingInput) {
  expect_file_failure(*read_as_program("no-such.pic"), Status::io, "could not open input file no-such.pic.\n");
}

TEST_F(FromV2File, ReadFailureOfTheHeader) {
  write_bytes("in.pic", header_only());
  // The file exists and opens, so the failure must carry the reader's own message and not the open
  // message passed to read_file.
  dos_fail_call(DosService::read, 1, DOS_ACCESS_DENIED);
  expect_file_failure(*read_as_program("in.pic"), Status::io, "could not read input file in.pic.\n");
}

TEST_F(FromV2File, NoMemoryForTheImageOrTheRowBuffer) {
  write_bytes("in.pic", header_only());
  dos_cap_blocks(0);
  expect_file_failure(*read_as_program("in.pic"), Status::memory, "out of memory.\n");
  // The first cap has to be lifted here, before the loop writes its files and sets a cap of its
  // own.
  dos_reset_seam();
  // Room for the stream buffer and the descriptor, not for a 160-byte row.
  for (const Bytes& bad : {header_only(), header_only(1, 3), header_only(1, 2, 0x50)}) {
    write_bytes("in.pic", bad);
    // A row of 640 pixels at 2 bits is 160 bytes, more than the 100 spare. The files with a bad
    // packing or colour set must also end in a memory failure, so the row buffer is asked for
    // before those fields are refused.
    dos_cap_heap(static_cast<uint32_t>(bad.size()) + 100);
    expect_file_failure(*read_as_program("in.pic", 1), Status::memory, "out of memory.\n");
    dos_reset_seam();
  }
}

}  // namespace
