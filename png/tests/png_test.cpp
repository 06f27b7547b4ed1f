// The PNG codec over memory: files written from every layout's rows and read
// back, the palette rules, interlaced and chunk-laden files, and every way
// writing and reading fail.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>

#include "png/png.h"
#include "png/tests/png_maker.h"
#include "png/tests/png_test_helpers.h"
#include "colors/colors.h"
#include "tests/support/codec_test_support.h"
#include "tests/support/reader_support.h"

namespace {

// Checks the PNG writer and reader against independent expectations instead of only against each
// other. Write tests lay out pixels with fixtures, encode them into memory, then walk the chunks
// by hand and decode the file again. Read tests build files from raw samples and work out the
// indices and map a reader should give from those samples alone. Failure tests first run once to
// count writes or memory requests, then repeat the run with each one failing in turn. The Decoded
// and ImagePtr helpers own what the codec returns, so most tests free nothing themselves.
TEST(PngWrite, EveryLayoutRoundTripsFromRowsInOrder) {
  // 321 is one more than a multiple of 8, so packed 1-bit and 2-bit rows end in a partly used
  // byte; 65535 is the largest width a uint16_t holds.
  const struct { uint16_t width, height; } sizes[] = {{321, 5}, {1, 1}, {65535, 1}};
  for (const Layout& layout : layouts) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      const uint32_t colours = 1u << layout.bits;
      std::vector<uint8_t> values = noise_pixels(uint32_t{size.width} * size.height, size.width, colours);
      ImagePtr image = layout_picture(layout, size.width, size.height, values);
      MapStore colourmap(static_cast<uint16_t>(colours));
      // OrderedRows notes the rows the writer asks for, so the checks below can tell that each was
      // fetched once, from the top down, as a streaming source needs.
      OrderedRows streamed(image.get());
      Bytes file;
      Result written = encode_png(streamed.rows(), &colourmap.map, &file);
      ASSERT_FALSE(failed(written)) << written.message;
      EXPECT_FALSE(streamed.out_of_order);
      EXPECT_EQ(streamed.next, size.height);
      // The same picture served straight from memory must give the same bytes, so the output
      // cannot depend on where the rows come from.
      Bytes from_memory;
      ASSERT_FALSE(failed(encode_png(image_rows(image.get()), &colourmap.map, &from_memory)));
      EXPECT_EQ(from_memory, file);

      std::vector<Chunk> chunks = png_chunks(file);
      // IHDR, PLTE, at least one IDAT and IEND make four. This has to be an ASSERT because the
      // lines below index into the list.
      ASSERT_GE(chunks.size(), 4u);
      EXPECT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(chunks.back().type, "IEND");
      const Bytes& ihdr = chunks.front().data;
      // IHDR holds the width in bytes 0 to 3, the height in 4 to 7, the bit depth in 8, the colour
      // type in 9 and the interlace method in 12, all big-endian.
      EXPECT_EQ(get_be32(&ihdr[0]), size.width);
      EXPECT_EQ(get_be32(&ihdr[4]), size.height);
      EXPECT_EQ(ihdr[8], layout.bits);
      EXPECT_EQ(ihdr[9], 3);   // palette
      EXPECT_EQ(ihdr[12], 0);  // not interlaced
      ASSERT_EQ(chunks[1].type, "PLTE");
      Bytes want_palette;
      // Widens a 6-bit level to 8 bits by repeating its top two bits at the bottom, so the ends of
      // the range stay exact: 0 gives 0, 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
      for (uint8_t level : colourmap.entries) want_palette.push_back(static_cast<uint8_t>(level << 2 | level >> 4));
      EXPECT_EQ(chunks[1].data, want_palette);

      Decoded back;
      decode_png(file, &back);
      ASSERT_FALSE(failed(back.result)) << back.result.message;
      EXPECT_EQ(back.image->planes, layout.planes);
      EXPECT_EQ(back.image->depth, layout.depth);
      EXPECT_EQ(back.image->width, size.width);
      EXPECT_EQ(back.image->height, size.height);
      // Compares the whole pixel memory, so plane order and row padding have to match the
      // fixtures' layout as well as the indices.
      EXPECT_EQ(pixel_memory(back.image), pixel_memory(image.get()));
      ASSERT_EQ(back.map->count, colours);
      // Widening keeps the 6-bit level in the top six bits of each palette byte, so the map has to
      // come back without any loss.
      EXPECT_EQ(Bytes(back.map->entries, back.map->entries + 3 * colours), colourmap.entries);
    }
  }
}

TEST(PngWrite, PaletteHasTheEntriesTheLayoutNeeds) {
  // The layout decides the palette size, not the map. Layout 0 needs 256 entries and gets 20,
  // layout 2 needs 2 and gets 256, and layout 3 needs 4 and gets none.
  const struct { const char* name; unsigned layout; uint16_t map_entries; } cases[] = {
      {"short map: the rest black", 0, 20}, {"long map cut to two", 2, 256}, {"no entries", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout& layout = layouts[c.layout];
    // The pixel values do not matter here, but index 1 is valid even in the 1-bit layout, so one
    // list serves the three cases.
    ImagePtr image = layout_picture(layout, 9, 2, std::vector<uint8_t>(18, 1));
    MapStore colourmap(c.map_entries);
    Bytes file;
    ASSERT_FALSE(failed(encode_png(image_rows(image.get()), &colourmap.map, &file)));
    std::vector<Chunk> chunks = png_chunks(file);
    ASSERT_GE(chunks.size(), 2u);
    const uint32_t entries = 1u << layout.bits;
    Bytes want(3 * entries, 0);
    // Stops at the shorter of palette and map. With 20 map entries the first 60 bytes are widened
    // levels and the other 708 stay 0.
    for (uint32_t i = 0; i < 3 * entries && i < colourmap.entries.size(); ++i)
      want[i] = static_cast<uint8_t>(colourmap.entries[i] << 2 | colourmap.entries[i] >> 4);
    EXPECT_EQ(chunks[1].data, want);
  }
}

TEST(PngWrite, RefusesWhatItCannotHoldBeforeAnyByte) {
  MapStore colourmap(256);
  ImagePtr empty_row = layout_picture(layouts[0], 0, 3, {});
  ImagePtr no_rows = layout_picture(layouts[0], 5, 0, {});
  ImagePtr owner = layout_picture(layouts[0], 5, 1, std::vector<uint8_t>(5, 0));
  // A copy of a valid picture's descriptor with only the plane count changed, so nothing else can
  // cause the refusal. Three planes match none of the layouts.
  Image unknown = *owner;
  unknown.planes = 3;
  const struct { const char* name; const Image* image; const char* message; } cases[] = {
      {"no layout", &unknown, "unknown image format\n"},
      {"width 0", empty_row.get(), "cannot write a picture of 0 x 3 pixels as PNG.\n"},
      {"height 0", no_rows.get(), "cannot write a picture of 5 x 0 pixels as PNG.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    Result result = encode_png(image_rows(c.image), &colourmap.map, &file);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.status, Status::unsupported);
    // encode_png copies the sink's bytes out even when the write fails, so an empty file here
    // proves that the refusal came before the first byte.
    EXPECT_TRUE(file.empty());
  }
}

// A progress callback's state: it logs each call and asks for a stop when the count of finished
// rows equals stop_at. The default is beyond any row number used here, so it never stops the
// write.
struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  uint32_t stop_at = UINT32_MAX;
  // Static so that it can be given as a plain function pointer; the object it works on arrives
  // through user.
  static int record(void* user, uint32_t done, uint32_t rows) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(done, rows);
    // The call has already been logged when this is decided, so the call that stops the write is
    // in the list too. Nonzero means stop.
    return done == p->stop_at;
  }
};

TEST(PngWrite, ProgressComesBeforeEveryRowAndCanStopTheWrite) {
  ImagePtr image = layout_picture(layouts[1], 30, 7, noise_pixels(30 * 7, 2, 16));
  MapStore colourmap(16);
  Progress progress;
  CodecOptions options = named("out.png");
  options.progress = Progress::record;
  options.user = &progress;
  Bytes file;
  ASSERT_FALSE(failed(encode_png(image_rows(image.get()), &colourmap.map, &file, options)));
  ASSERT_EQ(progress.calls.size(), 7u);
  // The count is of rows finished before the call, so it runs from 0 to 6 of 7 and there is no
  // closing call with 7 of 7.
  for (uint32_t y = 0; y < 7; ++y) EXPECT_EQ(progress.calls[y], std::make_pair(y, 7u));

  // Assigning over the object clears the log but keeps its address, which options.user still
  // points to.
  progress = Progress{};
  progress.stop_at = 3;
  OrderedRows rows(image.get());
  Result stopped = encode_png(rows.rows(), &colourmap.map, &file, options);
  EXPECT_EQ(stopped.status, Status::cancelled);
  EXPECT_EQ(stopped.message, "conversion cancelled.\n");
  EXPECT_EQ(rows.next, 3u);  // row 3 was never asked for
}

// A sink whose write number fail_at fails (0: none), counting the writes.
struct FailingSink {
  ByteSink sink;
  uint32_t writes = 0;
  uint32_t fail_at = 0;
  FailingSink() {
    // The table is static, so it outlives every sink that points to it. Its other two calls always
    // return false, leaving write as the only one that can succeed.
    static constexpr SinkCalls calls = {write, [](ByteSink*, uint64_t) { return false; },
                                        [](ByteSink*, uint64_t*) { return false; }};
    sink.calls = &calls;
    // The context is this object's own address, so a FailingSink must not be copied or moved once
    // it is built.
    sink.context = this;
  }
  static bool write(ByteSink* sink, const uint8_t*, size_t) {
    auto* f = static_cast<FailingSink*>(sink->context);
    // Counting before comparing makes the numbers start at 1, which is why 0 can mean no failure.
    // With fail_at 2, write 1 succeeds, write 2 fails and write 3 would succeed again, so the
    // codec has to remember a failure by itself.
    if (++f->writes != f->fail_at) return true;
    // The reason is left in the sink, and the tests expect it back as the status of the result.
    sink->failure = Status::io;
    return false;
  }
};

TEST(PngWrite, EveryFailureOfTheSinkTheRowsAndTheMemoryFailsTheWrite) {
  // 300,000 noisy pixels of 4 bits compress badly, so the file is large enough to need several
  // writes and the loop below has failures to place between the first and the last.
  ImagePtr image = layout_picture(layouts[1], 1500, 200, noise_pixels(1500 * 200, 7, 16));
  MapStore colourmap(16);
  const ImageRows rows = image_rows(image.get());
  const CodecOptions options = named("out.png");
  // With fail_at left at 0 this run only counts the writes, which sets the range for the loop.
  FailingSink counting;
  ASSERT_FALSE(failed(to_png(rows, &colourmap.map, &counting.sink, options)));
  ASSERT_GE(counting.writes, 3u);
  for (uint32_t n = 1; n <= counting.writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    FailingSink failing;
    failing.fail_at = n;
    Result result = to_png(rows, &colourmap.map, &failing.sink, options);
    EXPECT_EQ(result.message, "could not write PNG file out.png.\n");
    EXPECT_EQ(result.status, Status::io);
  }

  TestMemory short_of_room;  // the sink's own buffer cannot grow
  // Lets the first request through and refuses the second. The codec itself takes its memory from
  // options, which is the system's, so only the sink's requests are counted here.
  short_of_room.refuse_at = 2;
  MemorySink sink;
  memory_sink_open(&sink, &short_of_room.memory);
  Result result = to_png(rows, &colourmap.map, &sink.sink, options);
  memory_sink_close(&sink);
  // The message is the same as for a failing device, so the status alone tells lack of memory from
  // an I/O error.
  EXPECT_EQ(result.status, Status::memory);
  EXPECT_EQ(result.message, "could not write PNG file out.png.\n");

  TestMemory counted;
  Bytes file;
  // encode_png opens its sink on system memory whatever the options say, so this counts the
  // codec's own requests and none of the sink's.
  ASSERT_FALSE(failed(encode_png(rows, &colourmap.map, &file, named("out.png", &counted.memory))));
  ASSERT_GE(counted.requests, 2u);  // the row buffers of a planar picture
  for (uint64_t n = 1; n <= counted.requests; ++n) {
    SCOPED_TRACE("request " + std::to_string(n));
    TestMemory memory;
    memory.refuse_at = n;
    Result refused = encode_png(rows, &colourmap.map, &file, named("out.png", &memory.memory));
    EXPECT_EQ(refused.status, Status::memory);
    EXPECT_EQ(refused.message, "could not write PNG file out.png.\n");
    // Whatever was granted before the refused request has to be given back as well.
    EXPECT_EQ(memory.held, 0u);
  }

  OrderedRows cut(image.get());
  cut.fail_at = 2;
  Result unread = encode_png(cut.rows(), &colourmap.map, &file, options);
  // The message of a failing row source comes through as it is and is not replaced by the general
  // one about writing the file.
  EXPECT_EQ(unread.message, "could not read line 2.\n");
}

// ---- Reading ----

// A small 8-bit file of ours, to be damaged.
Bytes small_png() {
  // The damage tests rely on this shape. The signature takes 8 bytes and IHDR 25, so PLTE starts
  // at byte 33; its 256 entries make it 12 + 768 bytes long, so the next chunk starts at 813.
  ImagePtr image = layout_picture(layouts[0], 40, 30, noise_pixels(40 * 30, 3, 256));
  MapStore colourmap(256);
  Bytes file;
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_FALSE(failed(encode_png(image_rows(image.get()), &colourmap.map, &file)));
  return file;
}

// Rewrites a chunk's CRC after its data was changed on purpose.
void seal_chunk(Bytes* file, const Chunk& chunk) {
  // Only the offset and length are taken from chunk, whose data is the old copy. The length must
  // therefore be unchanged; the bytes summed are the ones now in the file.
  const size_t length = chunk.data.size();
  // A PNG chunk's CRC covers its type and data but not its length field, hence the start 4 bytes
  // in and the 4 extra bytes.
  uLong crc = crc32(0, &(*file)[chunk.offset + 4], static_cast<uInt>(length + 4));
  // The CRC follows the data with its highest byte first: k = 0 stores bits 24 to 31.
  for (int k = 0; k < 4; ++k) (*file)[chunk.offset + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
}

// Besides the message and status, this checks that neither an image nor a map is handed out, so a
// caller never gets half a result.
void expect_refused(const Bytes& file, Status status, const std::string& message,
                    const CodecOptions& options = named("bad.png")) {
  Decoded read;
  decode_png(file, &read, options);
  EXPECT_EQ(read.result.message, message);
  EXPECT_EQ(read.result.status, status);
  EXPECT_EQ(read.image, nullptr);
  EXPECT_EQ(read.map, nullptr);
}

TEST(PngRead, DamagedFilesAreRefused) {
  const Bytes good = small_png();
  const std::vector<Chunk> chunks = png_chunks(good);
  // The offsets below assume IDAT is the third chunk, straight after the palette.
  ASSERT_EQ(chunks[2].type, "IDAT");
  const size_t idat = chunks[2].offset;
  const std::string refused = "could not read PNG file bad.png.\n";

  struct Damage { std::string name; Bytes file; Status status; std::string message; };
  std::vector<Damage> cases;
  cases.push_back({"empty", {}, Status::format, refused});
  cases.push_back({"not a PNG", Bytes(good.begin() + 1, good.end()), Status::format, refused});
  // In turn: the signature alone, inside IHDR, inside the palette data, after an IDAT header with
  // none of its data, further into the file, and without the 12 bytes of IEND and the 8 before
  // them.
  for (size_t cut : {size_t{8}, size_t{20}, chunks[1].offset + 30, idat + 8, idat + 200, good.size() - 20}) {
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut), Status::format, refused});
  }
  const size_t plte_crc = chunks[1].offset + 8 + chunks[1].data.size();
  // Byte 29 is the first byte of IHDR's CRC: 8 of signature, 8 of chunk header and 13 of data come
  // before it. The second place is the first byte of PLTE's CRC, and the third lies past the IDAT
  // header.
  for (size_t at : {size_t{29}, plte_crc, idat + 100}) {
    Bytes flipped = good;
    flipped[at] ^= 0x10;
    cases.push_back({"bad CRC, byte " + std::to_string(at) + " changed", flipped, Status::format, refused});
  }
  Bytes wide = good;
  // The width is at bytes 16 to 19, after the signature and IHDR's length and type. 00 01 00 28 is
  // 65536 + 40, which would look like the valid width 40 if it were cut to 16 bits.
  wide[16] = 1;  // 65576 pixels wide
  wide[17] = 0;
  wide[18] = 0;
  wide[19] = 40;
  // With the CRC made right again, the width is the only thing left to refuse, and the status is
  // unsupported instead of format.
  seal_chunk(&wide, chunks[0]);
  cases.push_back({"too wide", wide, Status::unsupported,
                   "bad.png is larger than 65535 x 65535 pixels, the largest picture a picture file holds.\n"});
  Bytes ancillary = good;  // a text chunk that claims 32 MiB, and has them
  // The first four bytes are the length, 0x02000000, which is 32 MiB; the other four are the chunk
  // type.
  const Bytes big_text = hex_bytes("02 00 00 00 74 45 58 74");
  ancillary.insert(ancillary.begin() + static_cast<long>(idat), big_text.begin(), big_text.end());
  // The file really grows by the claimed length, so the refusal is about the size of the chunk and
  // not about a file that ends early.
  ancillary.resize(ancillary.size() + (size_t{32} << 20));
  cases.push_back({"oversized chunk", ancillary, Status::format, refused});

  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.file, c.status, c.message);
  }
}

TEST(PngRead, OverThePixelLimitNothingIsTaken) {
  TestMemory memory;
  CodecOptions options = named("good.png", &memory.memory);
  // One pixel fewer than the picture's 1200, so the test sits right on the edge of the limit.
  options.max_pixels = 40 * 30 - 1;
  expect_refused(small_png(), Status::limit,
                 "good.png: a picture of 40 x 30 pixels is over the limit of 1199 pixels.\n"
                 "Use --max-pixels=N to allow a larger one.\n",
                 options);
  // The limit has to be checked from the header before any memory is asked for.
  EXPECT_EQ(memory.requests, 0u);
}

// ---- Pictures of every kind, plain and interlaced ----

// Samples of a picture of the colour type and depth, of at most 64 colours
// and opaque, with 16-bit low bytes that must not count.
PngPicture picture_of(uint8_t color_type, uint8_t depth, uint32_t width, uint32_t height, bool interlaced) {
  PngPicture p;
  p.width = width;
  p.height = height;
  p.bit_depth = depth;
  p.color_type = color_type;
  p.interlaced = interlaced;
  const unsigned channels = png_channels(color_type);
  const uint32_t pixels = width * height;
  // One number per pixel picks its colour: 2, 4 or 16 of them at depths 1, 2 and 4, and 64 at
  // depths 8 and 16.
  const std::vector<uint8_t> which = noise_pixels(pixels, width * 7 + height + depth, 1u << std::min<unsigned>(depth, 6));
  const std::vector<uint8_t> low = noise_pixels(pixels * channels, 5, 256);
  const bool alpha = color_type == 4 || color_type == 6;
  for (uint32_t i = 0; i < pixels; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      // All channels come from the same number, so there are never more colours than numbers.
      // Number 10 gives 30 in channel 0, 320 % 256 = 64 in channel 1 and 610 % 256 = 98 in channel
      // 2.
      uint32_t sample = (which[i] * (c * 29 + 3)) % (1u << std::min<unsigned>(depth, 8));
      if (alpha && c == channels - 1) sample = 255;
      // Noise fills the low byte, so a reader that let it count would find far more than 64
      // colours. Alpha becomes 0xFF00 plus noise and is opaque by its high byte only.
      if (depth == 16) sample = sample << 8 | low[i * channels + c];
      p.samples.push_back(static_cast<uint16_t>(sample));
    }
  }
  if (color_type == 3) {
    // Green falls by one for each entry, so no two entries are equal even where red and blue wrap
    // around past 255.
    for (uint32_t i = 0; i < (1u << depth); ++i) p.palette.insert(p.palette.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
  }
  return p;
}

// The indices and map a picture reads as, from its samples alone: palette
// and low-bit grey samples are indices, other colours numbered as they
// first appear row by row, in the smallest layout that holds them.
struct Expected {
  unsigned bits;
  Bytes indices;
  Bytes map;
};

Expected expected_of(const PngPicture& p) {
  Expected want;
  const unsigned channels = png_channels(p.color_type);
  // Grey of 8 or 16 bits is not among these: it is numbered as colours, like RGB.
  const bool samples_are_indices = p.color_type == 3 || (p.color_type == 0 && p.bit_depth < 8);
  want.bits = samples_are_indices ? p.bit_depth : 8;
  auto high = [&](uint32_t pixel, unsigned c) {
    const uint16_t sample = p.samples[pixel * channels + c];
    return static_cast<uint8_t>(p.bit_depth == 16 ? sample >> 8 : sample);
  };
  std::map<uint32_t, uint8_t> numbered;
  for (uint32_t i = 0; i < p.width * p.height; ++i) {
    if (samples_are_indices) {
      want.indices.push_back(high(i, 0));
      continue;
    }
    // One or two channels mean grey, whose single sample stands for red, green and blue. Alpha is
    // ignored, which is right only because picture_of makes opaque pictures.
    const bool grey = channels < 3;
    const uint32_t colour = uint32_t{high(i, 0)} << 16 | uint32_t{high(i, grey ? 0 : 1)} << 8 | high(i, grey ? 0 : 2);
    // The size before insertion is the next free number, and emplace leaves a known colour's
    // number alone: colours A, B, A give 0, 1, 0. The uint8_t holds as long as there are at most
    // 256 colours.
    auto [at, added] = numbered.emplace(colour, static_cast<uint8_t>(numbered.size()));
    if (added) {
      // Colours are told apart at 8 bits before being narrowed, so two that end up with equal
      // 6-bit levels still have separate entries.
      for (int shift : {16, 8, 0}) want.map.push_back(level_from_8bit(static_cast<uint8_t>(colour >> shift)));
    }
    want.indices.push_back(at->second);
  }
  // The layout can be chosen only now that the colours are counted; the 8 set at the top just
  // holds the place.
  if (!samples_are_indices) want.bits = layout_bits(0, static_cast<uint32_t>(numbered.size()));
  if (p.color_type == 3) {
    // The whole palette goes in, entries that no pixel uses included.
    for (uint8_t level : p.palette) want.map.push_back(level_from_8bit(level));
  } else if (samples_are_indices) {
    const uint32_t levels = 1u << p.bit_depth;
    // Spreads the grey levels evenly from 0 to 255, the same in all three channels: 2-bit samples
    // give 0, 85, 170 and 255.
    for (uint32_t v = 0; v < levels; ++v) want.map.insert(want.map.end(), 3, level_from_8bit(static_cast<uint8_t>(v * 255 / (levels - 1))));
  }
  return want;
}

// Reads a byte per pixel through the image's own row function, so pictures of different layouts
// can be compared.
Bytes indices_of(const Image* image) {
  Bytes indices(size_t{image->width} * image->height);
  for (uint32_t y = 0; y < image->height; ++y)
    image_get_index_row(image, static_cast<uint16_t>(y), indices.data() + size_t{y} * image->width);
  return indices;
}

TEST(PngRead, EveryKindPlainOrInterlacedReadsToItsOwnIndicesOrColours) {
  const struct { uint8_t color_type; std::vector<uint8_t> depths; } kinds[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  // Small sizes leave some of the seven interlace passes without pixels: at 1x1 only the first
  // pass has one. The odd widths end packed rows partway through a byte.
  const struct { uint32_t width, height; } sizes[] = {{1, 1}, {5, 3}, {13, 11}, {33, 9}};
  for (const auto& kind : kinds) {
    for (uint8_t depth : kind.depths) {
      for (const auto& size : sizes) {
        for (bool interlaced : {false, true}) {
          SCOPED_TRACE(testing::Message() << "colour type " << int(kind.color_type) << ", " << int(depth) << " bits, "
                                          << size.width << "x" << size.height << (interlaced ? ", interlaced" : ""));
          const PngPicture picture = picture_of(kind.color_type, depth, size.width, size.height, interlaced);
          const Expected want = expected_of(picture);
          Decoded read;
          decode_png(make_png(picture), &read);
          ASSERT_FALSE(failed(read.result)) << read.result.message;
          EXPECT_EQ(image_index_bits(read.image), want.bits);
          EXPECT_EQ(indices_of(read.image), want.indices);
          EXPECT_EQ(Bytes(read.map->entries, read.map->entries + 3 * read.map->count), want.map);
        }
      }
    }
  }
}

// An interlaced 16-bit RGBA picture takes 8 bytes a pixel as it is stored;
// it is read as 8-bit RGBA, 4 bytes a pixel, then its image of a byte a
// pixel, and the colours' count.
TEST(PngRead, AnInterlacedPictureTakesItsColoursAndItsImage) {
  const uint32_t width = 300, height = 200;
  TestMemory memory;
  Decoded read;
  decode_png(make_png(picture_of(6, 16, width, height, true)), &read, named("in.png", &memory.memory));
  ASSERT_FALSE(failed(read.result)) << read.result.message;
  // This allows 300,000 bytes and 16 KiB of extras. Holding the picture as stored would take
  // 480,000 bytes for the samples alone and fail.
  EXPECT_LE(memory.peak, size_t{width} * height * (4 + 1) + 16384);
}

TEST(PngRead, AncillaryChunksArePassedOverHoweverManyAndLong) {
  const PngPicture bare = picture_of(2, 8, 13, 11, false);
  Decoded plain;
  decode_png(make_png(bare), &plain);
  ASSERT_FALSE(failed(plain.result)) << plain.result.message;

  PngPicture laden = bare;
  laden.idat_bytes = 40;
  // A keyword, a null separator and the text. The null is added as a char because a string literal
  // would be taken to end there.
  const std::string text = std::string("Comment") + '\0' + "x";
  for (int i = 0; i < 1500; ++i) laden.before_data.push_back({"tEXt", Bytes(text.begin(), text.end())});
  laden.before_data.push_back({"vpAg", Bytes(9, 1), true});  // unknown, and damaged
  // 16 MiB, half the length that DamagedFilesAreRefused expects to be refused. Zeros are not valid
  // content for this chunk type, and that must not matter.
  laden.before_data.push_back({"zTXt", Bytes(size_t{1} << 24, 0)});  // the longest taken
  for (int i = 0; i < 1200; ++i) laden.after_data.push_back({"tEXt", Bytes(text.begin(), text.end())});
  Decoded read;
  decode_png(make_png(laden), &read);
  ASSERT_FALSE(failed(read.result)) << read.result.message;
  EXPECT_EQ(indices_of(read.image), indices_of(plain.image));
  EXPECT_EQ(Bytes(read.map->entries, read.map->entries + 3 * read.map->count),
            Bytes(plain.map->entries, plain.map->entries + 3 * plain.map->count));
}

// A picture of more colours than the layout holds is reduced to them; one
// of fewer takes the smallest layout, or the one asked for.
TEST(PngRead, ColoursChooseTheLayoutAndTooManyAreReduced) {
  PngPicture many = picture_of(2, 8, 31, 11, false);
  // Red and green together spell out i, so each of the 341 pixels has its own colour: pixel 300
  // gets red 44 and green 1.
  for (uint32_t i = 0; i < 31 * 11; ++i) {
    many.samples[3 * i] = static_cast<uint16_t>(i % 256);
    many.samples[3 * i + 1] = static_cast<uint16_t>(i / 256);
  }
  PngPicture sixteen = picture_of(2, 8, 31, 11, false);
  for (uint32_t i = 0; i < 31 * 11; ++i) {
    // Red takes the 16 values 0, 16, and so on to 240 while green and blue stay fixed, which makes
    // exactly 16 colours.
    sixteen.samples[3 * i] = static_cast<uint16_t>(i % 16 * 16);
    sixteen.samples[3 * i + 1] = sixteen.samples[3 * i + 2] = 7;
  }
  const struct {
    const char* name;
    Bytes file;
    uint16_t colors;
    unsigned bits;
    uint32_t found;
    bool reduced;
  } cases[] = {
      {"341 colours", make_png(many), 0, 8, 341, true},
      {"341 colours to 16", make_png(many), 16, 4, 341, true},
      {"16 colours", make_png(sixteen), 0, 4, 16, false},
      {"16 colours as 256", make_png(sixteen), 256, 8, 16, false},
      {"16 colours to 2", make_png(sixteen), 2, 1, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodecOptions options = named("in.png");
    options.colors = c.colors;
    ReadPicture read;
    read_picture(from_png, c.file, options, &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), c.bits);
    EXPECT_EQ(read.report.colors_found, c.found);
    // The report gives the size of the final map when colours were merged and 0 when all of them
    // were kept.
    EXPECT_EQ(read.report.colors_reduced, c.reduced ? read.map->count : 0u);
  }
}

// tRNS and alpha: a palette's or a low-bit grey's transparent entries take
// the background in the map and keep their indices; colours go on it.
TEST(PngRead, TransparentPixelsGoOnTheBackground) {
  const Rgb background = {40, 200, 120};  // 6-bit levels 10, 50, 30
  PngPicture palette = picture_of(3, 2, 4, 1, false);
  palette.samples = {0, 1, 2, 3};
  palette.palette = {252, 0, 0, 0, 252, 0, 0, 0, 252, 100, 100, 100};
  palette.before_data.push_back({"tRNS", Bytes{0, 128}});  // entries 2 and 3 opaque
  // Copied after tRNS was added, so the file still has transparent entries, but its pixels use
  // only the opaque ones. The report must go by the pixels and say false.
  PngPicture unused = palette;
  unused.samples = {2, 3, 2, 3};
  PngPicture grey = picture_of(0, 2, 4, 1, true);
  grey.samples = {0, 1, 2, 3};
  // For grey, tRNS holds one 16-bit sample value, here 1. Entry 1 would be 85 and has to become
  // the background instead, while its neighbours keep their greys.
  grey.before_data.push_back({"tRNS", Bytes{0, 1}});
  PngPicture key = picture_of(2, 8, 3, 1, false);
  key.samples = {10, 20, 30, 40, 50, 60, 10, 20, 30};
  // For RGB, tRNS is a single colour of three 16-bit samples. It matches the first and third
  // pixels, which leaves two colours and so the 1-bit layout.
  key.before_data.push_back({"tRNS", Bytes{0, 10, 0, 20, 0, 30}});
  PngPicture alpha = picture_of(6, 16, 3, 1, false);
  // The clear pixel has full green stored beneath its zero alpha; none of that green may show.
  alpha.samples = {0xFFFF, 0, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 0, 0xFFFF, 0xFFFF};  // red, clear, blue
  const struct {
    const char* name;
    Bytes file;
    unsigned bits;
    bool transparent;
    std::vector<uint32_t> shown;  // each pixel as its map entry widened to 8 bits
  } cases[] = {
      // Entry 1: 0 over 40, 252 over 200, 0 over 120, by 128 of 255.
      {"palette", make_png(palette), 2, true, {0x28C878, 0x14E23C, 0x0000FF, 0x646464}},
      {"palette, no pixel of a clear entry", make_png(unused), 2, false, {0x0000FF, 0x646464, 0x0000FF, 0x646464}},
      {"2-bit grey", make_png(grey), 2, true, {0x000000, 0x28C878, 0xAAAAAA, 0xFFFFFF}},
      {"colour key", make_png(key), 1, true, {0x28C878, 0x28323C, 0x28C878}},
      {"alpha", make_png(alpha), 2, true, {0xFF0000, 0x28C878, 0x0000FF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodecOptions options = named("in.png");
    options.background = background;
    ReadPicture read;
    read_picture(from_png, c.file, options, &read);
    ASSERT_FALSE(failed(read.result)) << read.result.message;
    EXPECT_EQ(read.bits(), c.bits);
    EXPECT_EQ(read.report.transparent, c.transparent);
    for (uint32_t x = 0; x < c.shown.size(); ++x) EXPECT_EQ(read.color(x, 0), as_stored(c.shown[x])) << "pixel " << x;
  }
}

// Every request for memory refused in turn: "out of memory.", nothing held.
TEST(PngRead, EveryRefusedRequestIsAMemoryFailure) {
  PngPicture many = picture_of(2, 8, 31, 11, true);
  for (uint32_t i = 0; i < 31 * 11; ++i) many.samples[3 * i] = static_cast<uint16_t>(i % 300);
  // The cases take different ways through the reader: a palette used as it is, colours counted row
  // by row, an interlaced picture, and more colours than a map holds.
  const struct { const char* name; Bytes file; } cases[] = {
      {"palette", make_png(picture_of(3, 4, 40, 30, false))},
      {"colours", make_png(picture_of(2, 16, 40, 30, false))},
      {"interlaced colours", make_png(picture_of(6, 8, 40, 30, true))},
      {"300 colours", make_png(many)},
  };
  for (const auto& c : cases) {
    // Declared before the Decoded that uses it, so it is destroyed after it and is still there
    // when the image and map are given back.
    TestMemory counted;
    Decoded whole;
    decode_png(c.file, &whole, named("in.png", &counted.memory));
    ASSERT_FALSE(failed(whole.result)) << whole.result.message;
    ASSERT_GE(counted.requests, 3u);
    for (uint64_t n = 1; n <= counted.requests; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", request " + std::to_string(n));
      TestMemory memory;
      memory.refuse_at = n;
      {
        // The inner block makes this destructor run before the count of held memory is checked.
        Decoded read;
        decode_png(c.file, &read, named("in.png", &memory.memory));
        EXPECT_EQ(read.image, nullptr);
        EXPECT_EQ(read.map, nullptr);
        EXPECT_EQ(read.result.status, Status::memory);
        EXPECT_EQ(read.result.message, "out of memory.\n");
      }
      EXPECT_EQ(memory.held, 0u);
    }
  }
}

TEST(PngDetect, TheSignatureAlone) {
  EXPECT_TRUE(is_png(hex_bytes("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52").data()));
  // Differs from the line above only in the eighth byte, so the whole signature has to be
  // compared, down to its end.
  EXPECT_FALSE(is_png(hex_bytes("89 50 4E 47 0D 0A 1A 00 00 00 00 0D 49 48 44 52").data()));
  EXPECT_FALSE(is_png(hex_bytes("47 49 46 38 39 61 00 00 00 00 00 00 00 00 00 00").data()));
}

}  // namespace
