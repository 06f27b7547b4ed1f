// What a file is: every kind's header facts and what decoding finds, told
// over memory; damaged files, the pixel limit, memory running out at every
// allocation; and the two renderings of one list.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "image/image.h"
#include "info/info.h"
#include "pcx/pcx.h"
#include "png/png.h"
#include "tests/support/codec_test_support.h"
#include "tools/fixtures.h"

namespace {

using Writer = Result (*)(const ImageRows&, const ColorMap*, ByteSink*, const CodecOptions&);

// Appends one level three times for each entry, so each colour is a grey within the 6-bit range.
// The levels start again after 64 entries: entry 64 would be the same black as entry 0.
PictureMap grey_map(uint32_t count) {
  PictureMap map;
  for (uint32_t i = 0; i < count; ++i) map.entries.insert(map.entries.end(), 3, static_cast<uint8_t>(i % 64));
  return map;
}

// Indices below `used`, runs among noise, so that packing has something to find.
std::vector<uint8_t> values(uint32_t count, uint32_t used) {
  std::vector<uint8_t> v = noise_pixels(count, 11, used);
  // Index 0 and each fifth one after it take the highest value allowed, so that value is sure to
  // appear in a picture that isn't empty: with `used` 9, pixels 0, 5 and 10 are 8. `used` has to
  // be at least 1.
  for (size_t i = 0; i < v.size(); i += 5) v[i] = static_cast<uint8_t>(used - 1);
  return v;
}

// Our own writer's file of an indexed picture, for the kinds the fixtures do not write.
Bytes written(Writer write, uint16_t width, uint16_t height, unsigned bits, uint32_t used) {
  // Builds picture and map from system memory, lets the given writer fill a memory sink, and
  // returns a copy of the bytes. `used` may be smaller than the 1 << bits entries of the map,
  // which is how the cases tell colors_used from colors_in_map.
  Image* image = image_new_indexed(system_memory(), width, height, bits);
  const std::vector<uint8_t> indices = values(uint32_t{width} * height, used);
  for (uint16_t y = 0; y < height; ++y) image_set_index_row(image, y, indices.data() + size_t{y} * width);
  ColorMap* map = colormap_new(system_memory(), 0, static_cast<uint16_t>(1u << bits));
  // The level climbs by the byte, not by the entry: entry 0 is 0, 1, 2 and entry 1 is 3, 4, 5.
  // Entry 64 starts at byte 192, a multiple of 64, so it repeats entry 0; larger maps therefore
  // hold equal colours under different indices.
  for (uint32_t i = 0; i < 3u * map->count; ++i) map->entries[i] = static_cast<uint8_t>(i % 64);
  MemorySink sink;
  memory_sink_open(&sink, system_memory());
  CodecOptions options;
  // A fatal assertion needs a function that returns void, so a failed write is recorded here and
  // the cleanup below still runs.
  EXPECT_FALSE(failed(write(image_rows(image), map, &sink.sink, options)));
  // Copied while the sink is still open, since the bytes belong to it until memory_sink_close.
  Bytes bytes(sink.data, sink.data + sink.size);
  memory_sink_close(&sink);
  image_destroy(system_memory(), image);
  colormap_destroy(system_memory(), map);
  return bytes;
}

size_t distinct(const std::vector<uint8_t>& v) { return std::set<uint8_t>(v.begin(), v.end()).size(); }

struct Told {
  Result result;
  Facts facts;
  std::string json;
};

// Renders the facts whether or not describe succeeded, so callers check the result before they
// compare the JSON. The name "f" here goes into the JSON alone; the name in a failure message
// comes from options.name.
Told tell(const Bytes& bytes, CodecOptions options = CodecOptions{}) {
  Told told;
  ByteSource source = memory_source(bytes.data(), bytes.size());
  told.result = describe(&source, options, &told.facts);
  char json[4096];
  facts_json("f", told.facts, json, sizeof json);
  told.json = json;
  return told;
}

// The header part and the decoded part are kept apart because the pixel limit test expects the
// first unchanged and the second replaced.
struct Case {
  const char* what;
  Bytes bytes;
  std::string json;  // after {"file": "f", and before the decoded facts
  std::string decoded;
};

// Low byte first, as BMP stores its numbers. `count` may be at most 4, since a shift by 32 bits or
// more is undefined for this type; higher bytes that don't fit are dropped.
void le(Bytes* bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes->push_back(static_cast<uint8_t>(value >> 8 * i));
}

// A picture of today: 8 x 4 pixels of 24 bits in three colours, bottom-up.
Bytes colour_bmp() {
  Bytes b = {'B', 'M'};
  // The pixels start at 54, after 14 bytes of file header and 40 of picture header. They take 96
  // bytes: 4 rows of 8 x 3 = 24, already a multiple of four, so no row needs padding.
  le(&b, 54 + 96, 4), le(&b, 0, 4), le(&b, 54, 4);
  le(&b, 40, 4), le(&b, 8, 4), le(&b, 4, 4), le(&b, 1, 2), le(&b, 24, 2), le(&b, 0, 4), le(&b, 96, 4);
  le(&b, 2835, 4), le(&b, 2835, 4), le(&b, 0, 4), le(&b, 0, 4);
  // Written low byte first, 0x0000FF becomes FF 00 00, which is blue in BMP's blue, green, red
  // order. The 32 pixels come out as 11 blue, 11 green and 10 red.
  for (uint32_t i = 0; i < 32; ++i) le(&b, i % 3 == 0 ? 0x0000FF : i % 3 == 1 ? 0x00FF00 : 0xFF0000, 3);
  return b;
}

// One file of each kind with the JSON it has to give, shared by the three tests below. Sizes that
// depend on packing or noise are worked out from the same inputs rather than written as numbers.
std::vector<Case> every_kind() {
  std::vector<Case> cases;
  // The colour byte 0x2A is 42; its upper half gives the expected color_set 2 and its lower half
  // the background 10.
  V2Picture v2 = v2_drawing(33, 7, 1, 0x2A);
  cases.push_back({"v2", encode_v2(v2),
                   "\"kind\": \"v2\", \"format\": \"Vellumark 2.x picture\", \"width\": 33, \"height\": 7, "
                   "\"compression\": 1, \"packing\": 1, \"escape\": 65535, \"color_byte\": 42, \"color_set\": 2, "
                   "\"background\": 10",
                   // the drawing's four pixel values through set 2, background 10
                   "\"layout\": \"8bit\", \"colors_in_map\": 256, \"colors_used\": 4"});

  const PictureImage image = layout_image(40, 30, 4, 1, 2, values(40 * 30, 9));
  // Packed once more on its own, because both the expected packed_bytes and the place of the CM
  // chunk depend on the length.
  const Bytes packed = pack_scheme2(image.pixel_memory);
  // The first chunk is at 16, after 4 bytes of file header and two directory entries of 6. Its own
  // header takes 18 bytes, then come the packed pixels, then CM.
  const size_t cm_at = 16 + 18 + packed.size();
  cases.push_back({"picture", encode_picture(image, grey_map(16)),
                   "\"kind\": \"picture\", \"format\": \"Vellumark 3.0 picture file\", \"width\": 40, \"height\": 30, "
                   "\"planes\": 4, \"depth\": 1, \"stride\": 6, \"x_offset\": 0, \"scheme\": 2, \"raw_bytes\": " +
                       std::to_string(image.pixel_memory.size()) +
                       ", \"packed_bytes\": " + std::to_string(packed.size()) +
                       ", \"entries\": 2, \"chunks\": [{\"tag\": \"PM\", \"offset\": 16}, {\"tag\": \"CM\", "
                       "\"offset\": " + std::to_string(cm_at) + "}]",
                   "\"layout\": \"4plane\", \"colors_in_map\": 16, \"colors_used\": 9"});

  // A row of 21 pixels at 2 bits is 42 bits, which needs 6 bytes. Three of the four map entries
  // appear in the pixels.
  cases.push_back({"pcx", written(to_pcx, 21, 5, 2, 3),
                   "\"kind\": \"pcx\", \"format\": \"PCX\", \"width\": 21, \"height\": 5, \"version\": 5, "
                   "\"planes\": 1, \"bits\": 2, \"bytes_per_line\": 6, \"palette\": \"header\"",
                   "\"layout\": \"2bit\", \"colors_in_map\": 4, \"colors_used\": 3"});
  cases.push_back({"png", written(to_png, 9, 17, 1, 2),
                   "\"kind\": \"png\", \"format\": \"PNG\", \"width\": 9, \"height\": 17, \"bit_depth\": 1, "
                   "\"color_type\": 3, \"interlace\": 0",
                   "\"layout\": \"1bit\", \"colors_in_map\": 2, \"colors_used\": 2"});
  // Sixty pixels can't show 200 indices, so the expected colors_used is counted from the same
  // values() call that filled the picture.
  cases.push_back({"gif", written(to_gif, 30, 2, 8, 200),
                   "\"kind\": \"gif\", \"format\": \"GIF\", \"width\": 30, \"height\": 2, \"version\": \"87a\", "
                   "\"global_table\": 256, \"background\": 0",
                   "\"layout\": \"8bit\", \"colors_in_map\": 256, \"colors_used\": " + std::to_string(distinct(values(60, 200)))});
  cases.push_back({"bmp", colour_bmp(),
                   "\"kind\": \"bmp\", \"format\": \"BMP\", \"width\": 8, \"height\": 4, \"bits\": 24, "
                   "\"compression\": 0, \"top_down\": 0, \"palette_entries\": 0",
                   // three colours: the smallest layout that holds them exactly
                   "\"layout\": \"2bit\", \"colors_in_map\": 3, \"colors_used\": 3, \"colors_found\": 3"});
  return cases;
}

TEST(Describe, EveryKindTellsItsHeaderThenWhatDecodingFinds) {
  for (const Case& c : every_kind()) {
    SCOPED_TRACE(c.what);
    const Told told = tell(c.bytes);
    ASSERT_FALSE(failed(told.result)) << told.result.message;
    EXPECT_EQ(told.json, "{\"file\": \"f\", " + c.json + ", " + c.decoded + "}");
  }
}

TEST(Describe, OverThePixelLimitTheHeaderIsStillTold) {
  for (const Case& c : every_kind()) {
    SCOPED_TRACE(c.what);
    CodecOptions options;
    // Below the smallest picture in the list, the BMP of 8 x 4 = 32 pixels, so each case goes over
    // the limit. That is still a success: one fact naming the limit stands where the decoded facts
    // would be.
    options.max_pixels = 20;
    const Told told = tell(c.bytes, options);
    ASSERT_FALSE(failed(told.result)) << told.result.message;
    EXPECT_EQ(told.json, "{\"file\": \"f\", " + c.json + ", \"over_pixel_limit\": 20}");
  }
}

TEST(Describe, EveryAllocationFailingInTurnIsAMemoryFailureThatLeavesNothing) {
  for (const Case& c : every_kind()) {
    SCOPED_TRACE(c.what);
    // Refuses the first request, then the second, and so on, until a run succeeds. If describe
    // makes 5 requests, runs 1 to 5 fail and run 6 ends the loop with 5 < 6.
    for (uint64_t refuse = 1;; ++refuse) {
      TestMemory memory;
      memory.refuse_at = refuse;
      CodecOptions options;
      options.memory = &memory.memory;
      const Told told = tell(c.bytes, options);
      // Checked before the outcome is looked at, so a successful run too has to give back the
      // picture it decoded.
      EXPECT_EQ(memory.held, 0u) << "request " << refuse;
      if (!failed(told.result)) {
        EXPECT_LT(memory.requests, refuse);  // every request was served: the walk is over
        break;
      }
      // Fatal on purpose: the loop has no upper bound, and a failure of another kind might come
      // back for each later value of `refuse`.
      ASSERT_EQ(told.result.status, Status::memory) << told.result.message;
      EXPECT_EQ(told.facts.count, 0u);
    }
  }
}

TEST(Describe, AFileThatCannotBeReadGivesTheReadersFailureAndNoFacts) {
  Bytes cut = encode_v2(v2_drawing(40, 24));
  cut.resize(40);
  Bytes scheme_3 = encode_picture(layout_image(21, 5, 1, 8, 0, values(105, 7)), grey_map(8));
  // The last of the 18 bytes ahead of the pixel data, in the chunk that starts at 16; it turns
  // scheme 0 into 3.
  scheme_3[16 + 17] = 3;
  Bytes tiff = {'I', 'I', 42, 0};
  tiff.resize(64);
  Bytes pcx = written(to_pcx, 21, 5, 8, 30);
  // The palette after an 8-bit body is 256 x 3 = 768 bytes, so a cut of 700 leaves the body whole
  // and the palette short.
  pcx.resize(pcx.size() - 700);  // into the palette
  struct Bad {
    Bytes bytes;
    Status status;
    const char* message;
  };
  const Bad cases[] = {
      {Bytes(40, 'x'), Status::format, "Could not identify file f.\n"},
      {Bytes{0xEF, 0xBE, 0, 0}, Status::format, "Could not identify file f.\n"},
      {tiff, Status::format, "could not read TIFF file f.\n"},
      {cut, Status::format, "could not read input file f.\n"},
      {scheme_3, Status::format, "could not load input file f.\n"},
      {pcx, Status::format, "PCX file f ends before its 256-colour palette.\n"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.message);
    CodecOptions options;
    options.name = "f";
    const Told told = tell(c.bytes, options);
    EXPECT_EQ(told.result.status, c.status);
    EXPECT_EQ(told.result.message, c.message);
    EXPECT_EQ(told.facts.count, 0u);
  }
}

// A directory of four entries, one empty and one of a tag no program
// writes, and an image of a layout no display has (3 planes of 2 bits).
TEST(Describe, ADirectoryIsToldAsItIsAndAnOddLayoutHasNoColoursUsed) {
  const Bytes plain = encode_picture(layout_image(8, 6, 1, 8, 0, values(48, 4)), grey_map(4));
  Bytes file = {'P', '2', 4, 0};
  // Two more directory entries of 6 bytes push both chunks back by 12, so PM moves from 16 to 28
  // and CM from 82 to 94.
  const uint32_t shift = 12;
  for (uint32_t k = 0; k < 2; ++k) {
    const uint8_t* entry = &plain[4 + 6 * k];
    const uint32_t offset = get_le32(entry + 2) + shift;
    // The two upper offset bytes are written as zero, which holds while the shifted offsets stay
    // below 65536.
    file.insert(file.end(), {entry[0], entry[1], uint8_t(offset), uint8_t(offset >> 8), 0, 0});
  }
  // The empty entry counts in "entries" but is left out of the chunk list, which is why four
  // entries give three chunks.
  file.insert(file.end(), 6, 0);
  // Offset 7 lies inside the directory itself; the list repeats it as it stands.
  file.insert(file.end(), {0x01, 'Z', 7, 0, 0, 0});
  file.insert(file.end(), plain.begin() + 16, plain.end());
  file[16 + shift + 12] = 3;  // planes
  file[16 + shift + 13] = 2;  // depth
  file[16 + shift + 8] = 1;   // one row: three planes of 16 bytes are the 48 of the raw data
  const Told told = tell(file);
  ASSERT_FALSE(failed(told.result)) << told.result.message;
  // The unprintable tag byte is told as the text \x01, whose backslash JSON doubles. The closing
  // brace right after colors_in_map shows that no further fact follows.
  EXPECT_NE(told.json.find("\"entries\": 4, \"chunks\": [{\"tag\": \"PM\", \"offset\": 28}, {\"tag\": \"CM\", "
                           "\"offset\": 94}, {\"tag\": \"\\\\x01Z\", \"offset\": 7}], \"colors_in_map\": 4}"),
            std::string::npos)
      << told.json;
  EXPECT_EQ(find_fact(told.facts, "layout"), nullptr);
}

std::string json_of(const char* name, const Facts& facts) {
  // The first call has no buffer and only measures. The second is given one byte more than the
  // length, for the terminator, which lands on the string's own final zero.
  std::string out(facts_json(name, facts, nullptr, 0), '\0');
  facts_json(name, facts, out.data(), out.size() + 1);
  return out;
}

TEST(Render, TextAndJsonTellTheSameList) {
  Facts facts;
  add_text(&facts, "format", "Vellumark 3.0 picture file");
  add_number(&facts, "raw_bytes", 64000);
  // Two entries in a row under one key become one list in both renderings.
  add_entry(&facts, "chunks", "PM", 16);
  add_entry(&facts, "chunks", "CM", 3697);
  add_text(&facts, "layout", "8bit");
  char text[256];
  const size_t length = facts_text("house.st", facts, text, sizeof text);
  EXPECT_EQ(length, std::strlen(text));
  // The text form puts the format on the first line without its key and turns underscores into
  // spaces; the JSON below keeps the keys as they are.
  EXPECT_STREQ(text,
               "house.st: Vellumark 3.0 picture file\n  raw bytes: 64000\n  chunks: PM at 16, CM at 3697\n"
               "  layout: 8bit\n");
  EXPECT_EQ(json_of("house.st", facts),
            "{\"file\": \"house.st\", \"format\": \"Vellumark 3.0 picture file\", \"raw_bytes\": 64000, "
            "\"chunks\": [{\"tag\": \"PM\", \"offset\": 16}, {\"tag\": \"CM\", \"offset\": 3697}], "
            "\"layout\": \"8bit\"}");
}

TEST(Render, NamesOfAnyBytesBecomeValidJsonAndACutRenderingCountsItAll) {
  const Facts none{};
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"a \"b\"\\c", "{\"file\": \"a \\\"b\\\"\\\\c\"}"},
      {"line\nbreak\ttab\x7f", "{\"file\": \"line\\nbreak\\u0009tab\x7f\"}"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xa8", "{\"file\": \"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xa8\"}"},
      // Latin-1, an overlong slash, a surrogate, a sequence cut by the end
      {"\xfc-\xc0\xaf-\xed\xa0\x80-\xe2\x82", "{\"file\": \"\\ufffd-\\ufffd\\ufffd-\\ufffd\\ufffd\\ufffd-\\ufffd\\ufffd\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_of(c.name, none), c.json) << c.name;

  char small[8] = "-------";
  // Returns the full length, 20, though the buffer takes 7 characters and the terminator.
  EXPECT_EQ(facts_json("house.st", none, small, sizeof small), std::strlen("{\"file\": \"house.st\"}"));
  EXPECT_STREQ(small, "{\"file\"");
  // The newline that ends the message is dropped; the one inside it is escaped.
  EXPECT_EQ(error_json("x", "two\nlines.\n", small, 0), std::strlen("{\"file\": \"x\", \"error\": \"two\\nlines.\"}"));
  EXPECT_STREQ(small, "{\"file\"");  // size 0: nothing written
  char error[64];
  error_json("x", "two\nlines.\n", error, sizeof error);
  EXPECT_STREQ(error, "{\"file\": \"x\", \"error\": \"two\\nlines.\"}");
}

}  // namespace
