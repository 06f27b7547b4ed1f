// Whole PCX files from images of every layout, and every failure the
// writer reports; then the writer as the program runs it, into a file.
#include <gtest/gtest.h>

#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "pcx/tests/pcx_test_helpers.h"

namespace {

// Expected decoded line of row y, by the PCX line rules for the layout.
Bytes expected_line(uint8_t planes, uint8_t depth, uint16_t width, uint32_t y, const std::vector<uint8_t>& values) {
  // Bits are rounded up to whole bytes: 321 pixels of 1 bit give 328 / 8 = 41 bytes.
  const uint32_t per_plane = (uint32_t{width} * depth + 7) / 8;
  // Starting from zeros leaves the padding bits past the width clear, which the comparison with
  // the written line then demands too.
  Bytes line(per_plane * planes, 0);
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t v = values[y * width + x];
    // The leftmost pixel sits in the top bits. At 2 bits, pixel 5 of value 3 goes to byte 1
    // shifted by 4, giving 0x30. At 1 bit, bit p of the value goes to plane p: value 9 on four
    // planes sets a bit in planes 0 and 3, and the planes follow one another in the line.
    if (depth == 8) line[x] = v;
    else if (depth == 2) line[x / 4] |= static_cast<uint8_t>((v & 3) << (6 - 2 * (x % 4)));
    else
      for (uint32_t p = 0; p < planes; ++p)
        if (v >> p & 1) line[p * per_plane + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return line;
}

// A limit of 0 makes the round trip test use sample_drawing in place of noise.
struct Layout { const char* name; uint8_t planes, depth; uint16_t width, height; uint32_t limit; };

// Writes the values as a PCX file in memory and decodes it again with the tests' own reader, so
// the writer is not checked against its own code. Callers must assert ok before they index the
// header or the lines: a missing image or a file cut short comes back with ok false and parts left
// empty.
PcxFile convert(uint8_t planes, uint8_t depth, uint16_t width, uint16_t height, const std::vector<uint8_t>& values,
                const ColorMap* map, const CodecOptions& options = {}) {
  ImagePtr image = make_image(planes, depth, width, height, values);
  // EXPECT with an explicit return, since ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return {};
  const Written written = write_to_memory(image_rows(image.get()), map, options);
  EXPECT_FALSE(failed(written.result)) << written.result.message;
  return read_pcx(written.bytes, height);
}

TEST(ToPcx, EveryLayoutRoundTrips) {
  // The odd widths leave the last byte of a line partly used: 37 pixels of 2 bits are 74 bits in
  // 10 bytes, and 13 pixels of 1 bit fill 2 bytes per plane.
  const Layout layouts[] = {
      {"VGA13 drawing", 1, 8, 320, 200, 0},  {"VGA13 noise", 1, 8, 97, 13, 256}, {"EGA10", 4, 1, 640, 350, 16},
      {"EGA10 odd", 4, 1, 13, 5, 16},        {"BITMAP", 1, 1, 321, 4, 2},       {"CGA4", 1, 2, 37, 6, 4},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<uint8_t> values = noise_pixels(uint32_t{l.width} * l.height, l.width, l.limit);
    if (l.limit == 0) values = sample_drawing(l.width, l.height);
    MapStore colours(256);
    PcxFile pcx = convert(l.planes, l.depth, l.width, l.height, values, &colours.map);
    ASSERT_TRUE(pcx.ok);
    EXPECT_EQ(pcx.header[3], l.depth);
    EXPECT_EQ(pcx.header[65], l.planes);
    EXPECT_EQ(get16(pcx.header, 66), (l.width * l.depth + 7) / 8);
    // The window holds the last column and row, one less than the size, while bytes 12 and 14 hold
    // the size itself.
    EXPECT_EQ(get16(pcx.header, 8), l.width - 1);
    EXPECT_EQ(get16(pcx.header, 10), l.height - 1);
    EXPECT_EQ(get16(pcx.header, 12), l.width);
    EXPECT_EQ(get16(pcx.header, 14), l.height);
    for (uint32_t y = 0; y < l.height; ++y)
      ASSERT_EQ(pcx.lines[y], expected_line(l.planes, l.depth, l.width, y, values)) << "row " << y;
    // An 8-bit file ends in one marker byte and 256 triples, 1 + 768 bytes. The other layouts must
    // end with their last line, although the map passed here has 256 entries for them as well.
    EXPECT_EQ(pcx.rest.size(), l.depth == 8 ? 769u : 0u);
  }
}

TEST(ToPcx, EgaHeaderOfAFullScreen) {
  MapStore colours(16);
  PcxFile pcx = convert(4, 1, 640, 350, std::vector<uint8_t>(640 * 350, 9), &colours.map);
  ASSERT_TRUE(pcx.ok);
  // 16-bit fields are stored low byte first: 7F 02 is 639 and 5D 01 is 349, the last column and
  // row, then 80 02 is 640 and 5E 01 is 350.
  EXPECT_EQ(to_hex(Bytes(pcx.header.begin(), pcx.header.begin() + 16)),
            "0A 05 01 01 00 00 00 00 7F 02 5D 01 80 02 5E 01");
  // Byte 65 is the four planes, and 50 00 is 80 bytes per line of one plane, 640 / 8.
  EXPECT_EQ(to_hex(Bytes(pcx.header.begin() + 64, pcx.header.begin() + 70)), "00 04 50 00 01 00");
  EXPECT_EQ(Bytes(pcx.header.begin() + 70, pcx.header.end()), Bytes(58, 0));
  EXPECT_EQ(pcx.lines.size(), 350u);
  EXPECT_TRUE(pcx.rest.empty());
}

// The line buffer comes from memory that may hold anything.
TEST(ToPcx, BitsPastTheWidthAreClear) {
  SeamGuard seam;
  // Fresh heap blocks are filled with ones, so a line buffer that is not cleared would show stray
  // bits after the last pixel.
  dos_poison_heap(0xFF);
  MapStore colours(2);
  CodecOptions options;
  options.memory = dos_memory();
  PcxFile pcx = convert(1, 1, 321, 3, std::vector<uint8_t>(321 * 3, 1), &colours.map, options);
  // Ends the poisoning ahead of the ASSERT, which can leave the test early.
  dos_poison_heap(-1);
  ASSERT_TRUE(pcx.ok);
  EXPECT_EQ(get16(pcx.header, 66), 41);
  for (const Bytes& line : pcx.lines) {
    ASSERT_EQ(line.size(), 41u);
    // Pixels 0 to 319 fill 40 bytes; pixel 320 is the top bit of the 41st, and the seven bits
    // below it are padding.
    EXPECT_EQ(line[40], 0x80);
    EXPECT_EQ(line[39], 0xFF);
  }
}

TEST(ToPcx, PaletteIsScaledAndShortMapsEndInBlack) {
  MapStore colours(20, 16);  // first index 16: its first triple is still entry 0
  colours.entries[0] = 63;
  std::vector<uint8_t> scaled = colours.entries;
  // The map's components run from 0 to 63 and the file's take the full byte: 63 becomes 252.
  for (uint8_t& c : scaled) c = static_cast<uint8_t>(c << 2);
  PcxFile pcx = convert(1, 8, 4, 1, {1, 2, 3, 4}, &colours.map);
  ASSERT_TRUE(pcx.ok);
  EXPECT_EQ(pcx.header[16], 252);
  // The header has room for 16 triples, 48 bytes, so it drops the last 4 of the map's 20 entries.
  // The trailer below carries the full 20.
  EXPECT_EQ(Bytes(pcx.header.begin() + 16, pcx.header.begin() + 64), Bytes(scaled.begin(), scaled.begin() + 48));
  ASSERT_EQ(pcx.rest.size(), 769u);
  EXPECT_EQ(pcx.rest[0], 12);
  EXPECT_EQ(Bytes(pcx.rest.begin() + 1, pcx.rest.begin() + 61), scaled);
  // The 20 entries take 60 bytes after the marker; the 236 that remain must be zeros and not
  // whatever lies beyond the caller's array.
  EXPECT_EQ(Bytes(pcx.rest.begin() + 61, pcx.rest.end()), Bytes(768 - 60, 0));
  // The writer has to scale a copy: a map shifted in place would come out brighter again at its
  // next use.
  EXPECT_NE(colours.entries, scaled);  // the caller's map is left as it was
  EXPECT_EQ(colours.entries[0], 63);

  MapStore pair(2);  // a 2-entry map: header entries 2 to 15 are black
  PcxFile bitmap = convert(1, 1, 8, 1, {1, 0, 1, 0, 1, 0, 1, 0}, &pair.map);
  ASSERT_TRUE(bitmap.ok);
  // Two entries end at byte 16 + 6 = 22, and the 14 black ones take 42 bytes, up to byte 64.
  EXPECT_EQ(Bytes(bitmap.header.begin() + 22, bitmap.header.begin() + 64), Bytes(42, 0));
}

TEST(ToPcx, HeaderPaletteOfA256ColourMapHoldsItsFirstSixteen) {
  MapStore colours(256);
  std::vector<uint8_t> scaled = colours.entries;
  for (uint8_t& c : scaled) c = static_cast<uint8_t>(c << 2);
  PcxFile pcx = convert(1, 8, 2, 2, {0, 1, 2, 3}, &colours.map);
  ASSERT_TRUE(pcx.ok);
  EXPECT_EQ(Bytes(pcx.header.begin() + 16, pcx.header.begin() + 64), Bytes(scaled.begin(), scaled.begin() + 48));
  EXPECT_EQ(Bytes(pcx.rest.begin() + 1, pcx.rest.end()), scaled);
}

TEST(ToPcx, WideRowsKeepTheirTrueLength) {
  // Sizes near the limits of 16-bit fields: 65,535 is the largest bytes-per-line value the header
  // can hold, and four planes of 8,192 make a decoded line of 32,768 bytes, past a signed 16-bit
  // count.
  const Layout layouts[] = {{"8,192 bytes", 1, 8, 8192, 2, 256},
                            {"65,535 bytes", 1, 8, 65535, 1, 256},
                            {"four planes of 8,192", 4, 1, 65535, 2, 16},
                            {"2 bits", 1, 2, 65535, 1, 4}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<uint8_t> values = noise_pixels(uint32_t{l.width} * l.height, 5, l.limit);
    MapStore colours(256);
    PcxFile pcx = convert(l.planes, l.depth, l.width, l.height, values, &colours.map);
    ASSERT_TRUE(pcx.ok);
    EXPECT_EQ(get16(pcx.header, 66), (uint32_t{l.width} * l.depth + 7) / 8);
    // EXPECT_TRUE on a plain comparison keeps a failure from printing both lines, which may be
    // 65,535 bytes long.
    for (uint32_t y = 0; y < l.height; ++y)
      EXPECT_TRUE(pcx.lines[y] == expected_line(l.planes, l.depth, l.width, y, values)) << "row " << y;
  }
}

TEST(ToPcx, ProgressBeforeEachRowAndCancelled) {
  MapStore colours(4);
  ImagePtr image = make_image(1, 2, 8, 3, std::vector<uint8_t>(24, 2));
  using Calls = decltype(Progress::calls);
  Progress progress;
  EXPECT_FALSE(failed(write_to_memory(image_rows(image.get()), &colours.map, progress.options()).result));
  // The callback gets the number of rows already finished, so it starts at 0 and there is no call
  // with 3 after the last row.
  EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}, {2, 3}}));

  SystemCountingMemory counting;
  // Clears the recorded calls and asks for a stop at the third call, when two rows are done. The
  // options keep a pointer to progress, so it must outlive the write.
  progress = Progress{{}, 2};
  const Written written = write_to_memory(image_rows(image.get()), &colours.map, progress.options(&counting.memory));
  EXPECT_EQ(written.result.status, Status::cancelled);
  EXPECT_EQ(written.result.message, "conversion cancelled.\n");
  EXPECT_EQ(progress.calls, (Calls{{0, 3}, {1, 3}, {2, 3}}));
  EXPECT_EQ(read_pcx(written.bytes, 2).lines.size(), 2u) << "the rows before the stop are written";
  // The line buffer and the sink's memory both come from this counter, so the cancelled path must
  // give back its buffer just as the successful one does.
  EXPECT_EQ(counting.outstanding, 0);
}

// ---- Failures ----

// A window of no columns or rows would end at 65535: no reader takes such a file.
TEST(ToPcx, NoPictureOfWidthOrHeightZero) {
  MapStore colours(256);
  struct Case {
    uint8_t planes, depth;
    uint16_t width, height;
    const char* message;
  };
  const Case cases[] = {
      {1, 8, 0, 1, "cannot write a picture of 0 x 1 pixels as PCX.\n"},
      {1, 8, 320, 0, "cannot write a picture of 320 x 0 pixels as PCX.\n"},
      {4, 1, 640, 0, "cannot write a picture of 640 x 0 pixels as PCX.\n"},
  };
  for (const Case& c : cases) {
    ImagePtr image = make_image(c.planes, c.depth, c.width, c.height, {});
    const Written written = write_to_memory(image_rows(image.get()), &colours.map);
    EXPECT_EQ(written.result.status, Status::unsupported);
    EXPECT_EQ(written.result.message, c.message);
    // The size is refused before the header goes out, unlike an unknown layout, which is found
    // after it.
    EXPECT_TRUE(written.bytes.empty());
  }
}

TEST(ToPcx, UnknownLayoutAfterTheHeader) {
  MapStore colours(4);
  Image image = {};
  image.width = 8;
  image.height = 2;
  image.planes = 2;
  image.depth = 1;
  // No row callback is given: the layout must be refused before the writer asks for a first row,
  // as a call through the null pointer would crash.
  const Written written = write_to_memory(ImageRows{&image, nullptr, nullptr, nullptr}, &colours.map);
  EXPECT_EQ(written.result.status, Status::unsupported);
  EXPECT_EQ(written.result.message, "unknown image format\n");
  EXPECT_EQ(written.bytes.size(), PCX_HEADER_BYTES);
}

// A memory sink whose nth write (1 = the first) fails for a reason.
struct FailingSink {
  // Receives the writes that are let through, so a test can inspect what came before the failure.
  MemorySink memory;
  // This is the sink handed to the writer. Its context points back at the enclosing object, so a
  // FailingSink must not be copied or moved.
  ByteSink sink;
  uint32_t fail_at;
  Status reason;
  uint32_t writes = 0;

  FailingSink(uint32_t nth, Status why) : fail_at(nth), reason(why) {
    // Static because the sink keeps the address of this table after the constructor has returned.
    static constexpr SinkCalls calls = {write, seek, tell};
    memory_sink_open(&memory, system_memory());
    sink.calls = &calls;
    sink.context = this;
  }
  ~FailingSink() { memory_sink_close(&memory); }
  static bool write(ByteSink* sink, const uint8_t* bytes, size_t count) {
    auto* failing = static_cast<FailingSink*>(sink->context);
    // Just the one write fails; later ones would pass again. A writer that carried on after the
    // failure would therefore leave extra bytes behind, and the test would see them.
    if (++failing->writes != failing->fail_at) return sink_write(&failing->memory.sink, bytes, count);
    // The reason is left on the sink the writer holds, from which the status of its result
    // follows.
    sink->failure = failing->reason;
    return false;
  }
  static bool seek(ByteSink* sink, uint64_t offset) {
    return sink_seek(&static_cast<FailingSink*>(sink->context)->memory.sink, offset);
  }
  static bool tell(ByteSink* sink, uint64_t* offset) {
    return sink_tell(&static_cast<FailingSink*>(sink->context)->memory.sink, offset);
  }
};

// The header, each line and the palette are one write each: the failing
// write names its part, and what came before it is whole.
TEST(ToPcx, AFailedWriteNamesItsPart) {
  MapStore colours(256);
  ImagePtr image = make_image(1, 8, 70, 3, noise_pixels(210, 3, 256));
  struct Case { uint32_t nth; Status reason; const char* message; uint32_t lines_before; };
  const Case cases[] = {
      {1, Status::io, "could not write PCX file header.\n", 0},
      {2, Status::io, "could not write line 0.\n", 0},
      {4, Status::io, "could not write line 2.\n", 2},
      {5, Status::io, "could not write PCX 256 color palette.\n", 3},
      {3, Status::memory, "could not write line 1.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FailingSink sink(c.nth, c.reason);
    const Result result = to_pcx(image_rows(image.get()), &colours.map, &sink.sink, CodecOptions{});
    EXPECT_EQ(result.status, c.reason);
    EXPECT_EQ(result.message, c.message);
    const Bytes bytes(sink.memory.data, sink.memory.data + sink.memory.size);
    // Without a header read_pcx would report a file that is not ok, so this case is settled by the
    // empty output.
    if (c.nth == 1) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    // Decoding just the lines before the failure and finding nothing after them shows that no
    // partial line was kept and that nothing followed the failed write.
    const PcxFile pcx = read_pcx(bytes, c.lines_before);
    EXPECT_TRUE(pcx.ok && pcx.rest.empty()) << "not the header and whole lines";
  }
}

// Rows from a source that gives out after a few: the line named.
TEST(ToPcx, ARowTheSourceCannotGiveFailsTheWrite) {
  MapStore colours(256);
  ImagePtr image = make_image(1, 8, 4, 6, {});
  struct Source {
    ImageRows memory;
    uint32_t rows_given;
  } source{image_rows(image.get()), 3};
  // The lambda captures nothing, so it converts to the plain function pointer ImageRows holds; the
  // limit reaches it through the source pointer. Rows 0 to 2 are passed on to the real image, and
  // row 3 is refused.
  const auto row = [](void* from, uint32_t y, const uint8_t** planes) {
    auto* limited = static_cast<Source*>(from);
    return y < limited->rows_given && limited->memory.row(limited->memory.source, y, planes);
  };
  const Written written = write_to_memory(ImageRows{image.get(), nullptr, &source, row}, &colours.map);
  EXPECT_EQ(written.result.message, "could not read line 3.\n");
  // Three whole lines and no palette after them: the writer stops at the row it could not read.
  const PcxFile pcx = read_pcx(written.bytes, 3);
  EXPECT_TRUE(pcx.ok && pcx.rest.empty());
}

// Each allocation refused in turn, the sink's too: a memory failure with
// nothing held, until the write needs no more.
TEST(ToPcx, EveryAllocationRefusedInTurn) {
  MapStore colours(256);
  for (const Layout& l : {Layout{"8 bits", 1, 8, 40, 3, 256}, Layout{"4 planes", 4, 1, 40, 3, 16}}) {
    ImagePtr image = make_image(l.planes, l.depth, l.width, l.height, noise_pixels(120, 1, l.limit));
    bool done = false;
    // The cap of 20 ends the loop should the writer keep failing; done is then still false and the
    // last check reports it.
    for (uint32_t nth = 1; !done && nth < 20; ++nth) {
      SCOPED_TRACE(testing::Message() << l.name << ", allocation " << nth);
      SystemCountingMemory counting;
      counting.refuse_at = nth;
      CodecOptions options;
      options.memory = &counting.memory;
      const Written written = write_to_memory(image_rows(image.get()), &colours.map, options);
      // Fewer requests than nth means none was refused, so this run must succeed, and it ends the
      // loop. In the runs before it the nth request was refused and must come back as a memory
      // failure.
      done = counting.takes < nth;
      EXPECT_EQ(written.result.status, done ? Status::ok : Status::memory) << written.result.message;
      EXPECT_EQ(counting.outstanding, 0);
    }
    EXPECT_TRUE(done);
  }
}

// Bit layouts with a column offset, odd widths and every other bit of the
// memory set at random: each line's bits are get_pixel's, and bits past the
// width are 0.
TEST(ToPcxBitLines, EveryPixelIsGetPixelsAtAnyOffset) {
  struct Layout {
    uint8_t planes, depth;
  };
  uint32_t seed = 12345;
  // A fixed seed makes the bytes the same on each run. The comma first advances the generator,
  // then returns bits 16 to 23 of the new state, as the low bits of such a generator repeat
  // quickly.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
  for (const Layout layout : {Layout{1, 1}, Layout{4, 1}, Layout{1, 2}}) {
    for (uint8_t x_offset : {0, 1, 3, 7, 8, 13}) {
      for (uint16_t width : {1, 5, 8, 9, 31, 33}) {
        SCOPED_TRACE(testing::Message() << int{layout.planes} << "x" << int{layout.depth} << " offset "
                                        << int{x_offset} << " width " << width);
        const DisplayFormat* format = find_display_format(layout.planes, layout.depth);
        Image descriptor = format->template_;
        descriptor.width = width;
        descriptor.height = 3;
        // The stride has to cover the skipped columns too, or the last pixels of a row would run
        // into the next.
        image_set_stride(&descriptor, static_cast<uint16_t>(width + x_offset));
        descriptor.x_offset = x_offset;
        ImagePtr image(image_new_like(system_memory(), &descriptor));
        ASSERT_NE(image, nullptr);
        // Random bits also land left of the offset and past the width, so a writer that copies
        // bytes without shifting or masking them is caught.
        for (uint64_t i = 0; i < image_bytes(image.get()); ++i) image->pixels[i] = next();
        MapStore colours(16);
        const Written written = write_to_memory(image_rows(image.get()), &colours.map);
        ASSERT_FALSE(failed(written.result));
        const PcxFile pcx = read_pcx(written.bytes, 3);
        ASSERT_TRUE(pcx.ok);
        const uint32_t per_plane = get16(pcx.header, 66);
        for (uint16_t y = 0; y < 3; ++y) {
          const Bytes& line = pcx.lines[y];
          // Runs over the whole bytes of a plane, padding included: at width 33 and 1 bit, bits 33
          // to 39 are expected to be 0.
          for (uint32_t bit = 0; bit < per_plane * 8; ++bit) {
            const uint32_t x = bit / layout.depth;
            for (uint32_t p = 0; p < layout.planes; ++p) {
              const uint8_t got = line[p * per_plane + bit / 8] >> (7 - bit % 8) & 1;
              uint32_t want = 0;
              if (x < width) {
                const uint16_t pixel = format->get_pixel(image.get(), static_cast<uint16_t>(x), y);
                // At 2 bits a pixel's high bit comes first: bit 3 of the line is pixel 1's low
                // bit. With planes, bit p of the pixel is looked for in plane p.
                want = layout.depth == 2 ? pixel >> (1 - bit % 2) & 1 : pixel >> p & 1;
              }
              ASSERT_EQ(got, want) << "row " << y << " plane " << p << " bit " << bit;
            }
          }
        }
      }
    }
  }
}

// ---- As the program writes it ----

class ToPcxFile : public testing::Test {
 protected:
  // Declared first, so it is destroyed last, after seam.
  ScratchDir scratch;
  SeamGuard seam;
};

// The failure's message, with no file left under the name.
void expect_failure(const Image* image, const ColorMap* map, const char* path, const char* message) {
  testing::internal::CaptureStdout();
  const Result result = write_as_program(image_rows(image), map, path);
  // The progress text is thrown away, but the capture has to be closed: googletest allows one
  // capture of stdout at a time.
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failed(result));
  EXPECT_EQ(result.message, message);
  EXPECT_FALSE(file_exists(path)) << "a partial file is left";
}

TEST_F(ToPcxFile, ProgressLineBeforeEachRow) {
  MapStore colours(4);
  ImagePtr image = make_image(1, 2, 8, 3, std::vector<uint8_t>(24, 2));
  testing::internal::CaptureStdout();
  const Result result = write_as_program(image_rows(image.get()), &colours.map, "out.pcc");
  // The line counts the row about to be written: the calls with 0, 1 and 2 of 3 rows done print
  // 33, 66 and 100, rounded down. The carriage returns let each figure overwrite the last.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converting: 33%\rconverting: 66%\rconverting: 100%\r");
  EXPECT_FALSE(failed(result)) << result.message;
  const PcxFile pcx = read_pcx(read_bytes("out.pcc"), 3);
  EXPECT_TRUE(pcx.ok && pcx.rest.empty());
}

TEST_F(ToPcxFile, OutputCannotBeOpened) {
  MapStore colours(256);
  ImagePtr image = make_image(1, 8, 4, 4, {});
  expect_failure(image.get(), &colours.map, "no-dir/out.pcc", "could not open output file no-dir/out.pcc.\n");
}

TEST_F(ToPcxFile, RefusedPicturesMakeNoFile) {
  MapStore colours(256);
  ImagePtr empty = make_image(1, 8, 320, 0, {});
  expect_failure(empty.get(), &colours.map, "out.pcc", "cannot write a picture of 320 x 0 pixels as PCX.\n");
  // An empty picture is refused before the output is even created. For the unknown layout below
  // the check is that no file remains, since that refusal comes after the header.
  EXPECT_EQ(dos_calls(DosService::create), 0u);
  Image two_planes = {};
  two_planes.width = 8;
  two_planes.height = 2;
  two_planes.planes = 2;
  two_planes.depth = 1;
  expect_failure(&two_planes, &colours.map, "out.pcc", "unknown image format\n");
}

TEST_F(ToPcxFile, NoMemoryForTheLineBuffer) {
  MapStore colours(256);
  ImagePtr image = make_image(1, 8, 320, 2, {});
  dos_cap_heap(32766 + 100);  // the stream's largest buffer, not a 320-byte line
  expect_failure(image.get(), &colours.map, "out.pcc", "not enough memory for PCX line buffer.\n");
}

// A row of 1,000 bytes that no run shortens: the stream's 32,766-byte buffer
// fills inside row 32 (the header's 128 bytes and rows 0 to 31 come first).
TEST_F(ToPcxFile, WriteFailuresOfLinesAndPalette) {
  MapStore colours(256);
  std::vector<uint8_t> steps(1000 * 40);
  // Neighbouring bytes differ and stay below 0xC0, so the encoder writes each as itself and a row
  // takes exactly 1,000 bytes.
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<uint8_t>(i % 150);
  ImagePtr tall = make_image(1, 8, 1000, 40, steps);
  // The buffer has 32,766 - 32,128 = 638 bytes free when row 32 arrives, so the first write to
  // disk happens there and its failure is blamed on that line.
  dos_fail_call(DosService::write, 1, DOS_ACCESS_DENIED);
  expect_failure(tall.get(), &colours.map, "out.pcc", "could not write line 32.\n");
  // Clears the fault and the call count, so that write 1 below is again the first of its own run.
  dos_reset_seam();
  dos_short_call(DosService::write, 1, 1000);  // the disk fills up
  expect_failure(tall.get(), &colours.map, "out.pcc", "could not write line 32.\n");
  dos_reset_seam();
  // 32 rows: 32,128 bytes before the trailer, which fills the buffer.
  ImagePtr short_one = make_image(1, 8, 1000, 32, steps);
  // The 769 bytes of the trailer do not fit in the 638 left, so the first disk write now falls in
  // the palette.
  dos_fail_call(DosService::write, 1, DOS_ACCESS_DENIED);
  expect_failure(short_one.get(), &colours.map, "out.pcc", "could not write PCX 256 color palette.\n");
}

TEST_F(ToPcxFile, AFailedLastFlushIsAFailure) {
  MapStore colours(256);
  ImagePtr image = make_image(1, 8, 4, 4, {});
  // The file is at most 128 + 32 + 769 = 929 bytes, so it stays in the stream's buffer until
  // closing. By then to_pcx has reported success, and the message is the one publish_output was
  // given for the file as a whole.
  dos_short_call(DosService::write, 1, 100);  // the disk fills on closing
  expect_failure(image.get(), &colours.map, "out.pcc", "could not write PCX file out.pcc.\n");
}

}  // namespace
