// Whole TIFF files from every layout's rows, read back by other programs'
// readers and by libtiff, and every way a write can fail, in memory and as
// the program writes files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "tests/support/codec_test_support.h"
#include "tests/support/external.h"
#include "tests/support/test_support.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_library.h"
#include "tiff/tests/tiff_test_helpers.h"
#include "tools/fixtures.h"

namespace {

// What a reader shows of each index's colour: at 8 bits a 6-bit level's
// bits repeated, which is the high byte at 16 bits, where no level and full
// level are exact.
std::vector<unsigned> expected(const std::vector<uint8_t>& values, const Colours& colours) {
  std::vector<unsigned> samples;
  for (uint8_t v : values)
    for (int c = 0; c < 3; ++c) {
      // Each index owns three consecutive levels in entries: red, green, blue.
      const unsigned level = colours.entries[3 * v + c];
      // The top two bits fill the low end: level 63 gives 252 | 3 = 255, level 29 gives 116 | 1 =
      // 117.
      samples.push_back(level << 2 | level >> 4);
    }
  return samples;
}

// Returns an empty string when the pictures agree, else the first mismatch in words, so that
// comparing with "" prints it.
std::string sixteen_bit_difference(const Pnm& got, const std::vector<unsigned>& want) {
  if (got.samples.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < want.size(); ++i) {
    const unsigned sample = got.samples[i];
    // The high byte alone would let 255 pass for black and 65280 for full level, so the two ends
    // must match in all 16 bits.
    const bool pinned = (want[i] == 0 && sample != 0) || (want[i] == 255 && sample != 65535);
    if (sample >> 8 != want[i] || pinned)
      return "sample " + std::to_string(i) + ": got " + std::to_string(sample) + ", want " + std::to_string(want[i]);
  }
  return "";
}

// For the tests that write named files or arm failures in the DOS layer; those that stay in memory
// are plain tests of ToTifCodec.
class ToTif : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
};

// Each picture is written twice, to a file as the program does it and to memory from rows handed
// out in order. The two must be equal byte for byte before three separate readers decode the file.
// 65535 is the largest width a uint16_t holds.
TEST_F(ToTif, EveryLayoutReadsBackInEveryReader) {
  const struct {
    const char* name;
    unsigned bits;
    uint16_t width, height;
  } cases[] = {
      {"8-bit", 8, 321, 7},       {"8-bit 1x1", 8, 1, 1},       {"8-bit wide", 8, 65535, 1},
      {"4 planes", 4, 321, 7},    {"4 planes 1x1", 4, 1, 1},    {"4 planes wide", 4, 65535, 1},
      {"1-bit", 1, 321, 7},       {"1-bit 1x1", 1, 1, 1},       {"1-bit wide", 1, 65535, 1},
      {"2-bit", 2, 321, 7},       {"2-bit 1x1", 2, 1, 1},       {"2-bit wide", 2, 65535, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t colors = 1u << c.bits;
    std::vector<uint8_t> values = noise_pixels(uint32_t{c.width} * c.height, c.width + c.bits, colors);
    // A stretch of one colour, so that both kinds of packet appear.
    for (size_t i = 0; i < values.size() / 3; ++i) values[i] = static_cast<uint8_t>(colors - 1);
    // Index 0 has red level 63 and green and blue level 0, so both exact ends of the scale are
    // checked in every case. At 1x1 the stretch above is empty (1 / 3 is 0) and this is the only
    // pixel.
    values.back() = 0;
    ImagePtr image = indexed_image(c.width, c.height, c.bits, values);
    ASSERT_NE(image, nullptr);
    Colours colours(static_cast<uint16_t>(colors));
    const std::string path = std::string("out-") + std::to_string(c.bits) + ".tif";
    Result result = program_write_tif(image.get(), &colours.map, path.c_str());
    ASSERT_FALSE(failed(result)) << result.message;
    // The same bytes from rows a decoder hands out, into memory.
    OrderedRows streamed(image.get());
    Bytes from_rows;
    ASSERT_FALSE(failed(write_tif_bytes(streamed.rows(), &colours.map, &from_rows)));
    EXPECT_FALSE(streamed.out_of_order);
    // Together with the order check this shows that the writer went through the rows to the last
    // one.
    EXPECT_EQ(streamed.next, c.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(from_rows == read_bytes(path));

    const struct {
      const char* reader;
      Decoded decoded;
    } readers[] = {
        {"Pillow", decoded_by_pillow(path)},
        {"ImageMagick", decoded_by_imagemagick(path)},
        {"tifftopnm", decoded_by({netpbm("tifftopnm"), "-quiet", path})},
    };
    const std::vector<unsigned> want = expected(values, colours);
    for (const auto& r : readers) {
      SCOPED_TRACE(r.reader);
      ASSERT_TRUE(r.decoded.ok) << r.decoded.complaint;
      EXPECT_EQ(r.decoded.picture.width, c.width);
      EXPECT_EQ(r.decoded.picture.height, c.height);
      // Readers differ in the depth they hand back, so the picture's own maxval picks the
      // comparison; want holds 8-bit levels for both.
      if (r.decoded.picture.maxval == 65535) EXPECT_EQ(sixteen_bit_difference(r.decoded.picture, want), "");
      else EXPECT_EQ(first_difference(r.decoded.picture, want), "");
    }
  }
}

TEST_F(ToTif, TagsStripsAndAShortMap) {
  const uint16_t width = 1000, height = 300;
  ImagePtr image = indexed_image(width, height, 8, noise_pixels(width * height, 1, 256));
  Colours colours(3);  // the other 253 entries are black
  ASSERT_FALSE(failed(program_write_tif(image.get(), &colours.map, "out.tif")));

  // Opened with libtiff directly, because the tags as stored are what is checked here, not the
  // picture from_tif would make of them.
  TIFF* tiff = TIFFOpen("out.tif", "r");
  ASSERT_NE(tiff, nullptr);
  uint16_t compression = 0, photometric = 0, bits = 0, *red = nullptr, *green = nullptr, *blue = nullptr;
  uint32_t rows_per_strip = 0;
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  // The three arrays belong to libtiff and last until TIFFClose: they are not freed here, and
  // every look at them comes before the close.
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
  EXPECT_EQ(compression, COMPRESSION_PACKBITS);
  EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(rows_per_strip, 65u);  // 64 KiB of rows
  // 65536 / 1000 gives 65 rows a strip, so 300 rows make four full strips and a last one of 40.
  EXPECT_EQ(TIFFNumberOfStrips(tiff), 5u);
  EXPECT_EQ(red[0], 65535);    // level 63: full scale
  EXPECT_EQ(green[0], 0);      // level 0
  // Colours gives entry 1 the green level 1 * 29 % 64 = 29, and 29 << 10 | 29 << 4 | 29 >> 2 is
  // 29696 + 464 + 7.
  EXPECT_EQ(green[1], 30167);  // level 29
  // The OR is 0 only when all three levels are; entries 0 to 2 are the ones Colours(3) filled.
  for (int i = 3; i < 256; ++i) ASSERT_EQ(red[i] | green[i] | blue[i], 0) << "entry " << i;
  TIFFClose(tiff);
}

TEST(TiffLevels, SixBitLevelsSpanTheSixteenBitScale) {
  // The six bits are repeated down the sixteen: level 21 is 010101 and becomes 0x5555 = 21845,
  // level 42 is 101010 and becomes 0xAAAA = 43690.
  const struct { uint8_t level; uint16_t sixteen; } pinned[] = {
      {0, 0}, {1, 1040}, {3, 3120}, {21, 21845}, {29, 30167}, {42, 43690}, {62, 64495}, {63, 65535}};
  for (const auto& p : pinned) EXPECT_EQ(level_to_16bit(p.level), p.sixteen) << int(p.level);
}

TEST(ToTifCodec, RefusedBeforeAnyByte) {
  Colours colours(256);
  // With no values indexed_image stores no rows, which a picture without width could not take.
  ImagePtr empty = indexed_image(0, 5, 8, {});
  Bytes file;
  Result result = write_tif_bytes(image_rows(empty.get()), &colours.map, &file);
  EXPECT_EQ(result.message, "cannot write a picture of 0 x 5 pixels as TIFF.\n");
  EXPECT_EQ(result.status, Status::unsupported);
  ImagePtr odd = indexed_image(4, 1, 8, {1, 2, 3, 4});
  odd->planes = 3;  // no layout has three planes
  result = write_tif_bytes(image_rows(odd.get()), &colours.map, &file);
  EXPECT_EQ(result.message, "unknown image format\n");
  EXPECT_EQ(result.status, Status::unsupported);
  EXPECT_TRUE(file.empty());
}

// A machine without the library: a message naming it, nothing written; once
// it is there again the next picture is written.
TEST(ToTifCodec, WithoutTheLibraryNothingIsWritten) {
#ifdef VMCONVRT_LINK_FORMATS
  GTEST_SKIP() << "the library is linked in";
#endif
  Colours colours(2);
  ImagePtr image = indexed_image(3, 2, 1, {0, 1, 0, 1, 0, 1});
  // The failure is made by name alone, so the ordinary loading path runs up to the point where the
  // library is not found.
  library_use_name(&tiff_library, "libvmconvrt-absent.so.0");
  Bytes file;
  Result result = write_tif_bytes(image_rows(image.get()), &colours.map, &file);
  // tiff_library is one object for the whole process, so the real name has to be back before the
  // second write below and before any later test.
  library_use_name(&tiff_library, TIFF_LIBRARY_SONAME);
  EXPECT_EQ(result.status, Status::library);
  // rfind from position 0 can match only at the start, which makes this a prefix test. What
  // follows the colon is the loader's own wording and is left open.
  EXPECT_EQ(result.message.rfind("could not load the TIFF library: libvmconvrt-absent.so.0: ", 0), 0u)
      << result.message;
  EXPECT_TRUE(file.empty());
  EXPECT_FALSE(failed(write_tif_bytes(image_rows(image.get()), &colours.map, &file)));
  EXPECT_FALSE(file.empty());
}

// A non-zero return asks the writer to stop, here once nine rows are done.
int stop_at_row_9(void*, uint32_t done, uint32_t) { return done == 9; }

TEST(ToTifCodec, MemoryTheRowsAndTheProgressCanStopIt) {
  const uint16_t width = 2000, height = 100;  // several strips
  ImagePtr image = indexed_image(width, height, 4, noise_pixels(width * height, 2, 16));
  Colours colours(16);
  const ImageRows rows = image_rows(image.get());
  TestMemory counted;
  Bytes file;
  // write_tif_bytes opens its sink on system_memory, so the sink's growth is not among the
  // requests counted here.
  ASSERT_FALSE(failed(write_tif_bytes(rows, &colours.map, &file, named("out.tif", &counted.memory))));
  ASSERT_EQ(counted.requests, 3u);  // the row as indices, packed, and the strip
  // The run above gives the number of requests; each is now refused in turn, so that every
  // allocation fails once with the earlier ones already held.
  for (uint64_t n = 1; n <= counted.requests; ++n) {
    TestMemory memory;
    memory.refuse_at = n;
    Result result = write_tif_bytes(rows, &colours.map, &file, named("out.tif", &memory.memory));
    EXPECT_EQ(result.status, Status::memory);
    EXPECT_EQ(result.message, "not enough memory for TIFF strip buffer.\n");
    // file still held the whole picture from the counting run; write_tif_bytes replaces it even on
    // failure, so empty means that the refused run sent nothing to its sink.
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(memory.held, 0u);
  }

  OrderedRows cut(image.get());
  cut.fail_at = 70;
  EXPECT_EQ(write_tif_bytes(cut.rows(), &colours.map, &file).message, "could not read line 70.\n");

  CodecOptions options = named("out.tif");
  options.progress = stop_at_row_9;
  OrderedRows stopped(image.get());
  Result cancelled = write_tif_bytes(stopped.rows(), &colours.map, &file, options);
  EXPECT_EQ(cancelled.status, Status::cancelled);
  // The tenth row was never asked for: the stop takes effect before the next read.
  EXPECT_EQ(stopped.next, 9u);
  EXPECT_EQ(file.size(), 8u);  // the header only: no strip, no directory
}

// A sink that cannot seek cannot take the directory's offset back to the header.
TEST(ToTifCodec, ASinkThatCannotSeekFails) {
  struct Forward {
    ByteSink sink;
    // Serves as both size and position, since this sink only moves forward.
    uint64_t written = 0;
  } forward;
  // In order: write, seek and tell. A seek succeeds only to where the sink already stands, so
  // going back to the header is refused. The lambdas capture nothing, as the table holds plain
  // function pointers, and reach the count through the context.
  static constexpr SinkCalls calls = {
      [](ByteSink* sink, const uint8_t*, size_t count) {
        static_cast<Forward*>(sink->context)->written += count;
        return true;
      },
      [](ByteSink* sink, uint64_t offset) { return offset == static_cast<Forward*>(sink->context)->written; },
      [](ByteSink* sink, uint64_t* offset) {
        *offset = static_cast<Forward*>(sink->context)->written;
        return true;
      }};
  forward.sink.calls = &calls;
  forward.sink.context = &forward;
  ImagePtr image = indexed_image(40, 3, 8, noise_pixels(120, 2, 256));
  Colours colours(256);
  Result result = to_tif(image_rows(image.get()), &colours.map, &forward.sink, named("out.tif"));
  EXPECT_EQ(result.message, "could not write TIFF file out.tif.\n");
  EXPECT_EQ(result.status, Status::io);
}

TEST_F(ToTif, EveryFailureLeavesNoFile) {
  const uint16_t width = 2000, height = 100;  // several strips
  ImagePtr image = indexed_image(width, height, 8, noise_pixels(width * height, 2, 256));
  Colours colours(256);
  // Cleared first, so that dos_calls counts the writes of this one picture only.
  dos_reset_seam();
  ASSERT_FALSE(failed(program_write_tif(image.get(), &colours.map, "count.tif")));
  const uint32_t writes = dos_calls(DosService::write);
  // The cases below rely on this: write 1 is the header, write 3 a strip, and n - 1 and n must
  // both come after it.
  ASSERT_GT(writes, 4u);

  const char write_failure[] = "could not write TIFF file out.tif.\n";
  const struct {
    const char* name;
    // Takes the number of writes counted above, so that a case can aim at the last one, n, or the
    // one before it, whatever the picture packs to.
    void (*arm)(uint32_t writes);
    const char* message;
  } cases[] = {
      {"open", [](uint32_t) { dos_fail_call(DosService::stream_open, 1, DOS_ACCESS_DENIED); },
       "could not open output file out.tif.\n"},
      {"header write", [](uint32_t) { dos_fail_call(DosService::write, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"a strip", [](uint32_t) { dos_fail_call(DosService::write, 3, DOS_GENERAL_FAILURE); }, write_failure},
      {"the directory", [](uint32_t n) { dos_fail_call(DosService::write, n, DOS_GENERAL_FAILURE); }, write_failure},
      {"disk full", [](uint32_t n) { dos_short_call(DosService::write, n - 1, 1); }, write_failure},
      {"a seek", [](uint32_t) { dos_fail_call(DosService::seek, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"the close", [](uint32_t) { dos_fail_call(DosService::close, 1, DOS_GENERAL_FAILURE); }, write_failure},
      {"no memory", [](uint32_t) { dos_cap_heap(1024); }, "not enough memory for TIFF strip buffer.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls are numbered from the reset, so each case starts counting at 1 with no failure left
    // over from the case before.
    dos_reset_seam();
    c.arm(writes);
    Result result = program_write_tif(image.get(), &colours.map, "out.tif");
    // Disarmed before the cleanup, which must run without the failure still in force.
    dos_reset_seam();
    EXPECT_EQ(result.message, c.message);
    dos_exit_cleanup();  // what the end of the run does
    EXPECT_FALSE(file_exists("out.tif"));
  }
}

TEST(TifDetect, EitherByteOrderClassicOrBig) {
  // 2A is 42 for classic files and 2B is 43 for BigTIFF, stored in the order the first two letters
  // announce. Refused are the number in the other order, two letters that differ, and 49 49 2A 01,
  // whose number is 0x012A.
  const struct { const char* start; bool tiff; } cases[] = {
      {"49 49 2A 00", true},  {"4D 4D 00 2A", true},  {"49 49 2B 00", true},  {"4D 4D 00 2B", true},
      {"4D 4D 2A 00", false}, {"49 49 00 2A", false}, {"49 4D 2A 00", false}, {"49 49 2A 01", false},
  };
  for (const auto& c : cases) {
    Bytes start = hex_bytes(c.start);
    // is_tif takes a start of 16 bytes, so the four that matter are padded with zeros.
    start.resize(16, 0);
    EXPECT_EQ(is_tif(start.data()) != 0, c.tiff) << c.start;
  }
}

}  // namespace
