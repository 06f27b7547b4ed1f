// The program's whole visible behaviour on a fixed corpus: for each run the
// exit status with every file made, changed or removed (size and hash), and
// the standard output and error apart, against the records in expected/.
// VMCONVRT_GOLDEN_RECORD=1 writes the records instead of comparing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/e2e/process.h"
#include "tests/golden/sha256.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

namespace {

// ---- Inputs ----

void v2_file(const char* path, uint16_t width, uint16_t height, uint8_t packing, uint8_t color,
             uint32_t noise_seed = 0) {
  // Seed 0 keeps the drawing; any other seed replaces its pixels by noise of values 0 to 3, the
  // range of a 2-bit pixel.
  V2Picture picture = v2_drawing(width, height, packing, color);
  if (noise_seed != 0) picture.pixels = noise_pixels(uint32_t{width} * height, noise_seed, 4);
  write_bytes(path, encode_v2(picture));
}

// A version-2 drawing with one header byte changed.
void v2_patched(const char* path, size_t at, uint8_t value) {
  // Starts from a valid picture, so the byte at the given offset is the only thing wrong with it.
  // The offset must lie within the encoded bytes, as the index is not checked.
  Bytes bytes = encode_v2(v2_drawing(24, 6, 2, 0x10));
  bytes[at] = value;
  write_bytes(path, bytes);
}

Bytes picture_bytes(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, uint8_t scheme,
                    uint32_t seed, uint8_t x_offset = 0) {
  // Values are stored in bytes, so planes * depth may be 8 at most. Four planes of 1 bit give 16
  // colours, and colors - 1 = 15 is then the value of the runs.
  const uint32_t colors = 1u << (planes * depth);
  std::vector<uint8_t> values = noise_pixels(uint32_t{width} * height, seed, colors);
  // Runs as well as noise, so that packing has something to find.
  for (size_t i = 0; i < values.size(); ++i) {
    // In every seven pixels the first four take the highest value and the other three stay noise.
    if (i % 7 < 4) values[i] = static_cast<uint8_t>(colors - 1);
  }
  PictureImage image = layout_image(width, height, planes, depth, scheme, values);
  if (x_offset != 0) {
    image.x_offset = x_offset;
    // The line grows by the bytes that the skipped pixels need, rounded up: 3 pixels of 1 bit add
    // (3 + 7) / 8 = 1 byte, 5 pixels of 2 bits add (10 + 7) / 8 = 2.
    image.stride = static_cast<uint16_t>(image.stride + (x_offset * depth + 7) / 8);
    // The old pixel memory was laid out for the shorter line, so it is replaced as a whole by a
    // fixed pattern; the noise and runs made above play no part in these pictures.
    image.pixel_memory.assign(size_t{image.stride} * height * planes + 16 * planes, 0x5A);
  }
  return encode_picture(image, ramp_map(colors));
}

void picture_file(const char* path, uint16_t width, uint16_t height, uint8_t planes, uint8_t depth,
                  uint8_t scheme, uint32_t seed = 3) {
  write_bytes(path, picture_bytes(width, height, planes, depth, scheme, seed));
}

// The stored descriptor opens at 16 in the fixtures' files: "P2", a count
// and two entries of six bytes.
constexpr size_t PM_AT = 16;
// After the four opening bytes the entries stand at 4 and 10, each a two-byte tag and a four-byte
// offset. The second offset is thus at 12 to 15, low byte first: 0x34, 0x12, 0, 0 means 0x1234. A
// patch that uses this must leave those bytes alone until it has called it.
size_t cm_at(const Bytes& bytes) {
  return bytes[12] | bytes[13] << 8 | bytes[14] << 16 | size_t{bytes[15]} << 24;
}

void picture_patched(const char* path, void (*patch)(Bytes&)) {
  // The base is 21 by 5 pixels, one plane of 8 bits, unpacked: 105 bytes of pixels and a map of
  // 256 colours. The patches count on these sizes. A line length of 20 is one short, 0x2C and 1
  // make a map count of 300, and a cut 30 bytes into the entries leaves ten colours.
  Bytes bytes = picture_bytes(21, 5, 1, 8, 0, 5);
  patch(bytes);
  write_bytes(path, bytes);
}

// On Linux /dev/full can be opened, but writing to it fails as on a full disk. Through the link
// the program meets such a device under an ordinary output name. Since that name already exists,
// the cases using it also supply a "y".
void dev_full_link(const char* name) {
  if (symlink("/dev/full", name) != 0) ADD_FAILURE() << "symlink " << name;
}

// ---- Cases ----

struct Case {
  // Serves as the stem of the record files and, with its dashes changed, as the test's name, so it
  // must be unique in the table and must contain no dot.
  const char* name;
  // Puts the input files into the current directory before the run. A plain function pointer, so
  // the lambdas in the table cannot capture anything.
  void (*make)();
  // What follows the program's path on the command line.
  std::vector<std::string> args;
  std::string input = "";  // the standard input
  // Set where make links to /dev/full; the test is skipped on systems that have no writable one.
  bool needs_dev_full = false;
};

// Renaming a case means renaming its three record files. Adding one means recording it first,
// since a case without a record fails. Small and large pictures are both sent to the full device:
// a short output can sit in a buffer until the file is closed, while a long one fails as its lines
// are written.
const Case cases[] = {
    // The command line and identification.
    {"usage", [] {}, {}},
    {"missing-input", [] {}, {"missing.pic"}},
    {"unknown-kind", [] { write_bytes("other.pic", Bytes(16, 'x')); }, {"other.pic"}},
    {"fifteen-bytes", [] { write_bytes("short.pic", Bytes{0xEF, 0xBE, 0, 0, 0, 0, 1, 2, 0, 8, 0, 8, 0, 0, 0}); },
     {"short.pic"}},

    // Version 2 to picture file: both colour options, both packings, every
    // colour set, odd and extreme widths.
    {"v2-p2-40x24-f", [] { v2_file("house.pic", 40, 24, 2, 0x10); }, {"HOUSE.PIC"}},
    {"v2-p2-40x24-r", [] { v2_file("house.pic", 40, 24, 2, 0x10); }, {"house.pic", "/r"}},
    {"v2-p1-13x7-set0-f", [] { v2_file("a.pic", 13, 7, 1, 0x05); }, {"a.pic", "/f"}},
    {"v2-p1-13x7-set2-r", [] { v2_file("a.pic", 13, 7, 1, 0x2C); }, {"/r", "a.pic"}},
    {"v2-p2-33x6-set3-noise-f", [] { v2_file("n.pic", 33, 6, 2, 0x3F, 9); }, {"n.pic"}},
    {"v2-p2-33x6-set1-noise-r", [] { v2_file("n.pic", 33, 6, 2, 0x11, 9); }, {"n.pic", "/r"}},
    {"v2-p2-1x1-f", [] { v2_file("dot.pic", 1, 1, 2, 0x10); }, {"dot.pic"}},
    {"v2-p1-7x3-r", [] { v2_file("seven.pic", 7, 3, 1, 0x10); }, {"seven.pic", "/r"}},
    {"v2-0x0-f", [] { v2_file("empty.pic", 0, 0, 2, 0x10); }, {"empty.pic"}},
    {"v2-320x200-f", [] { v2_file("big.pic", 320, 200, 2, 0x10); }, {"big.pic"}},
    {"v2-320x200-r", [] { v2_file("big.pic", 320, 200, 2, 0x10); }, {"big.pic", "/r"}},
    {"v2-65535x2-f", [] { v2_file("wide.pic", 65535, 2, 2, 0x10, 4); }, {"wide.pic"}},
    {"v2-65535x2-r", [] { v2_file("wide.pic", 65535, 2, 1, 0x10, 4); }, {"wide.pic", "/r"}},

    // Output names.
    {"v2-name-without-extension", [] { v2_file("cat.pic", 16, 4, 2, 0x10); }, {"cat.pic", "small"}},
    {"v2-name-with-extension", [] { v2_file("cat.pic", 16, 4, 2, 0x10); }, {"cat.pic", "pic.out"}},
    {"v2-into-directory", [] { v2_file("cat.pic", 16, 4, 2, 0x10); mkdir("out", 0755); }, {"cat.pic", "out"}},
    {"v2-bad-path", [] { v2_file("cat.pic", 16, 4, 2, 0x10); }, {"cat.pic", "missing/cat"}},
    {"v2-overwrite-declined", [] { v2_file("cat.pic", 16, 4, 2, 0x10); write_bytes("cat.st", {1, 2, 3}); },
     {"cat.pic"}, "n"},
    {"v2-overwrite-accepted", [] { v2_file("cat.pic", 16, 4, 2, 0x10); write_bytes("cat.st", {1, 2, 3}); },
     {"cat.pic"}, "y"},

    // Damaged version-2 pictures.
    {"v2-compression-0", [] { v2_patched("bad.pic", 6, 0); }, {"bad.pic"}},
    {"v2-packing-3", [] { v2_patched("bad.pic", 7, 3); }, {"bad.pic"}},
    {"v2-colour-set-4", [] { v2_patched("bad.pic", 17, 0x40); }, {"bad.pic"}},
    {"v2-cut-in-data",
     [] {
       // Noise packs badly, so the pixel data stays long compared with the header and the half-way
       // cut falls inside the data.
       v2_file("cut.pic", 40, 24, 2, 0x10, 3);
       Bytes bytes = read_bytes("cut.pic");
       bytes.resize(bytes.size() / 2);
       write_bytes("cut.pic", bytes);
     },
     {"cut.pic"}},
    {"v2-header-alone", [] { write_bytes("cut.pic", encode_v2_header(v2_drawing(24, 6, 2, 0x10))); },
     {"cut.pic", "/r"}},

    // Picture writer failures.
    {"v2-output-in-missing-directory", [] { v2_file("cat.pic", 16, 4, 2, 0x10); }, {"cat.pic", "missing/cat.st"}},
    {"v2-disk-full", [] { v2_file("cat.pic", 16, 4, 2, 0x10); dev_full_link("full.st"); }, {"cat.pic", "full.st"}, "y", true},

    // Picture file to PCX: every layout, raw and packed.
    {"pic-vga13-raw", [] { picture_file("p.st", 37, 9, 1, 8, 0); }, {"p.st"}},
    {"pic-vga13-packed", [] { picture_file("p.st", 37, 9, 1, 8, 2); }, {"p.st"}},
    {"pic-ega10-raw", [] { picture_file("p.st", 37, 9, 4, 1, 0); }, {"p.st"}},
    {"pic-ega10-packed", [] { picture_file("p.st", 37, 9, 4, 1, 2); }, {"p.st"}},
    {"pic-bitmap-raw", [] { picture_file("p.st", 37, 9, 1, 1, 0); }, {"p.st"}},
    {"pic-bitmap-packed", [] { picture_file("p.st", 37, 9, 1, 1, 2); }, {"p.st"}},
    {"pic-cga4-raw", [] { picture_file("p.st", 37, 9, 1, 2, 0); }, {"p.st"}},
    {"pic-cga4-packed", [] { picture_file("p.st", 37, 9, 1, 2, 2); }, {"p.st"}},
    {"pic-vga13-1x1", [] { picture_file("p.st", 1, 1, 1, 8, 0); }, {"p.st", "/r"}},
    {"pic-ega10-640x200-packed", [] { picture_file("p.st", 640, 200, 4, 1, 2); }, {"p.st", "wide"}},
    {"pic-bitmap-x-offset", [] { write_bytes("p.st", picture_bytes(19, 4, 1, 1, 0, 2, 3)); }, {"p.st"}},
    {"pic-cga4-x-offset", [] { write_bytes("p.st", picture_bytes(19, 4, 1, 2, 0, 2, 5)); }, {"p.st"}},

    // Damaged picture files and a layout without display format.
    {"pic-stride-too-small", [] { picture_patched("bad.st", [](Bytes& b) { b[PM_AT + 4] = 20; }); }, {"bad.st"}},
    {"pic-map-count-300",
     [] { picture_patched("bad.st", [](Bytes& b) { b[cm_at(b) + 2] = 0x2C; b[cm_at(b) + 3] = 1; }); }, {"bad.st"}},
    {"pic-map-short",
     [] { picture_patched("bad.st", [](Bytes& b) { b.resize(cm_at(b) + 4 + 30); }); }, {"bad.st"}},
    {"pic-map-cut", [] { picture_patched("bad.st", [](Bytes& b) { b.resize(cm_at(b) + 3); }); }, {"bad.st"}},
    {"pic-no-map-entry", [] { picture_patched("bad.st", [](Bytes& b) { b[2] = 1; }); }, {"bad.st"}},
    {"pic-no-image-entry", [] { picture_patched("bad.st", [](Bytes& b) { b[4] = 'X'; }); }, {"bad.st"}},
    {"pic-cut-in-pixels", [] { picture_patched("bad.st", [](Bytes& b) { b.resize(PM_AT + 18 + 40); }); }, {"bad.st"}},
    {"pic-packed-size-too-large",
     [] {
       Bytes bytes = picture_bytes(37, 9, 1, 8, 2, 5);
       // The packed data's size follows the 18-byte descriptor, low byte first. With 0x7F as its
       // top byte it claims at least 0x7F000000 bytes, about two thousand million, far more than
       // the file has.
       bytes[PM_AT + 18 + 3] = 0x7F;
       write_bytes("bad.st", bytes);
     },
     {"bad.st"}},
    {"pic-cut-in-packed-data",
     [] {
       Bytes bytes = picture_bytes(37, 9, 1, 8, 2, 5);
       // Keeps 16 + 18 + 40 = 74 bytes: the entries and the descriptor stay whole, and the file
       // ends early in the packed pixels.
       bytes.resize(PM_AT + 18 + 40);
       write_bytes("bad.st", bytes);
     },
     {"bad.st"}},
    {"pic-scheme-3", [] { picture_patched("bad.st", [](Bytes& b) { b[PM_AT + 17] = 3; }); }, {"bad.st"}},
    {"pic-no-display-format", [] { write_bytes("odd.st", picture_bytes(8, 3, 2, 2, 0, 7)); }, {"odd.st"}},

    // PCX writer failures.
    {"pic-output-in-missing-directory", [] { picture_file("p.st", 12, 3, 1, 8, 0); }, {"p.st", "missing/p.pcx"}},
    {"pic-disk-full-at-close", [] { picture_file("p.st", 12, 3, 1, 8, 0); dev_full_link("full.pcx"); },
     {"p.st", "full.pcx"}, "y", true},
    {"pic-disk-full-in-lines", [] { picture_file("p.st", 640, 400, 1, 8, 0, 11); dev_full_link("full.pcx"); },
     {"p.st", "full.pcx"}, "Y", true},
};

// ---- Transcripts ----

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty text,
  // which is why the test asks for the record's existence separately.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One line for each entry under the current directory, in name order:
// links as links (they may stand for a device), files with size and hash.
std::set<std::string> entries_now() {
  // A set sorts the lines, so the transcript does not depend on the order in which the file system
  // lists its entries.
  std::set<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    const std::string name = entry.path().lexically_relative(".").string();
    struct stat info {};
    // lstat looks at the link itself. Following a link to /dev/full would lead to reading it, and
    // that never ends.
    lstat(name.c_str(), &info);
    if (S_ISLNK(info.st_mode)) lines.insert("link " + name + "\n");
    else if (S_ISDIR(info.st_mode)) lines.insert("directory " + name + "\n");
    else {
      const Bytes bytes = read_bytes(name);
      lines.insert("file " + name + " " + std::to_string(bytes.size()) + " " + sha256_hex(bytes) + "\n");
    }
  }
  return lines;
}

// What the run made or changed, and what it took away.
std::string changes(const std::set<std::string>& before, const std::set<std::string>& after) {
  // A file whose content changed has a different line in each set, so it appears twice: with its
  // new size and hash, and under "gone" with the old ones. One rewritten with the same bytes does
  // not appear at all. The lines bring their own line ends.
  std::string text;
  for (const std::string& line : after) {
    if (before.count(line) == 0) text += line;
  }
  for (const std::string& line : before) {
    if (after.count(line) == 0) text += "gone " + line;
  }
  return text;
}

// GoogleTest finds this by the argument's type and uses it to show the parameter. Its fallback
// would dump the bytes of the struct, pointers included, which differ from run to run.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Golden : public testing::TestWithParam<Case> {};

TEST_P(Golden, RunMatchesRecord) {
  const Case& c = GetParam();
  if (c.needs_dev_full && access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::filesystem::path expected = std::filesystem::path(GOLDEN_DIR) / "expected";
  // Declared outside the block so that the texts outlive the scratch directory, which is gone
  // before any record is read or written.
  std::string result, out, err;
  {
    ScratchDir scratch;
    c.make();
    // Taken after make and before the run, so that the inputs count as already there and only the
    // program's own doing is reported.
    const std::set<std::string> before = entries_now();
    std::vector<std::string> argv = {VMCONVRT_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome outcome = run_program(argv, c.input);
    // A run ended by a signal gives "status -1", as exit_code then keeps its initial value. The
    // second listing is taken here, once run_program has reaped the child.
    result = "status " + std::to_string(outcome.exit_code) + "\n" + changes(before, entries_now());
    out = outcome.out;
    err = outcome.err;
  }
  const std::string stem = (expected / c.name).string();
  const char* record = std::getenv("VMCONVRT_GOLDEN_RECORD");
  // Only the exact value "1" records. The return keeps a recording run from comparing the files
  // with what it has just written.
  if (record != nullptr && std::string(record) == "1") {
    std::filesystem::create_directories(expected);
    write_text(stem + ".result", result);
    write_text(stem + ".stdout", out);
    write_text(stem + ".stderr", err);
    return;
  }
  // Stops here when there is no record, so that a new case is reported as unrecorded and not as a
  // long list of differences.
  ASSERT_TRUE(std::filesystem::exists(stem + ".result")) << "no record for " << c.name;
  EXPECT_EQ(result, read_text(stem + ".result"));
  EXPECT_EQ(out, read_text(stem + ".stdout"));
  EXPECT_EQ(err, read_text(stem + ".stderr"));
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  // GoogleTest allows only letters, digits and underscores in such names: "v2-0x0-f" becomes
  // "v2_0x0_f". Two names that differ only in a dash and an underscore would clash.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, testing::ValuesIn(cases), case_name);

// Every record belongs to a case, so that a renamed case cannot leave a
// stale record behind unnoticed.
TEST(GoldenRecords, EachBelongsToACase) {
  std::set<std::string> names;
  for (const Case& c : cases) names.insert(c.name);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(GOLDEN_DIR) / "expected")) {
    // stem drops the last extension, so usage.result, usage.stdout and usage.stderr all lead back
    // to the case "usage". The opposite fault, a case without a record, is caught by the
    // comparison test.
    EXPECT_EQ(names.count(entry.path().stem().string()), 1u) << entry.path();
  }
}

}  // namespace
