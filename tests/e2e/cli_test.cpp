// The driver's paths, through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/e2e.h"

namespace {

// Runs the built converter as a child process and checks what a user can observe: exit code, the
// exact bytes of both output streams, and the files left behind. Each test creates a ScratchDir
// before it writes its inputs by relative name, then hands arguments to vmconvrt() and compares
// the Outcome it returns. Most tests are tables, with SCOPED_TRACE naming the row that failed.
// Text is compared byte for byte, so even the lone space on one line of the usage text counts.
const char usage_text[] =
    "usage: vmconvrt [infile] [outspec] [options]\n"
    "  infile  - name of file to convert\n"
    "  outspec - optional specification of output file name; 4 forms:\n"
    "    full name    - uses the name as is.\n"
    "    no extension - adds appropriate extension for the output format.\n"
    "    path only    - uses input file's base name, adds appropriate extension.\n"
    "    none         - if no outspec is given, uses current directory, input\n"
    "                      file base name, appropriate extension.\n"
    "  options:\n"
    "    /f - 'Full color': convert Vellumark 2.0 image to 256-color Vellumark 3.0\n"
    "         format.\n"
    "    /r - 'Reduced color': convert Vellumark 2.0 image to 16-color Vellumark\n"
    "         3.0 format.\n"
    " \n"
    "Supported conversions:\n"
    "  Vellumark 2.0 --> Vellumark 3.0\n"
    "  Vellumark 3.0 --> PaintBrush\n";

TEST(DriverE2eCli, UsageAlone) {
  ScratchDir scratch;
  Outcome outcome = vmconvrt({});
  // This sets a run without arguments apart from the failures below, which exit with 1.
  EXPECT_EQ(outcome.exit_code, 255);
  EXPECT_EQ(outcome.err, usage_text);
  EXPECT_EQ(outcome.out, "");
}

TEST(DriverE2eCli, Identification) {
  ScratchDir scratch;
  // These are sixteen bytes, and dropping the last one makes fifteen.pic. The program is never
  // given short.pic itself; it is only the source of the shorter copy.
  write_bytes("short.pic", hex_bytes("EF BE 00 00 00 00 01 02 00 08 00 08 00 00 00 FF"));
  Bytes fifteen = read_bytes("short.pic");
  fifteen.pop_back();
  write_bytes("fifteen.pic", fifteen);
  // Sixteen bytes again, so this one fails on its contents and not on its length.
  write_bytes("other.pic", Bytes(16, 'x'));
  write_bytes("empty.pic", {});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // OTHER.PIC is reported as other.pic because arguments are lower-cased before use. With "/f"
  // alone there is no input name, so the system's message comes without the "name: " that
  // missing.pic gets.
  const Case cases[] = {
      {{"fifteen.pic"}, "Could not identify file fifteen.pic.\n"},
      {{"OTHER.PIC"}, "Could not identify file other.pic.\n"},
      {{"empty.pic"}, "Could not identify file empty.pic.\n"},
      {{"missing.pic"}, "missing.pic: No such file or directory\nCould not open input file.\n"},
      {{"/f"}, "No such file or directory\nCould not open input file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome outcome = vmconvrt(c.args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(DriverE2eCli, VersionTwoToPictureFile) {
  ScratchDir scratch;
  // The name is written in lower case and passed in upper case below, so the run works only if the
  // argument is lower-cased on this case-sensitive lookup or matched ignoring case.
  write_v2("cat.pic", 40, 7);
  Outcome outcome = vmconvrt({"CAT.PIC"});
  EXPECT_EQ(outcome.exit_code, 0);
  // The last argument has to repeat the 7 given to write_v2, or the expected text no longer fits
  // the picture.
  EXPECT_EQ(outcome.out, v2_run_out("cat.pic", "cat.st", 7));
  EXPECT_EQ(outcome.err, "\nDone.\n");
  Bytes written = read_bytes("cat.st");
  // Stops the test here on a shorter file, as begin() + 2 would otherwise run past the end.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(to_hex(Bytes(written.begin(), written.begin() + 2)), "50 32");
}

TEST(DriverE2eCli, OptionsChooseTheLayout) {
  ScratchDir scratch;
  write_v2("cat.pic", 40, 7);
  struct Case {
    std::vector<std::string> args;
    std::string output;
    uint8_t planes, depth;
  };
  // Only the first option counts, and only by its first letter: "/rest" works as "/r", and "-R"
  // shows that a dash and upper case do too. In the e.st row the unknown "/x" uses up that place,
  // so the later "/r" changes nothing and the default layout results. In the f.st row "/r" wins
  // over "/f".
  const Case cases[] = {
      {{"cat.pic", "a.st"}, "a.st", 1, 8},
      {{"cat.pic", "b.st", "/f"}, "b.st", 1, 8},
      {{"cat.pic", "c.st", "-R"}, "c.st", 4, 1},
      {{"cat.pic", "d.st", "/rest"}, "d.st", 4, 1},
      {{"cat.pic", "/x", "e.st", "/r"}, "e.st", 1, 8},
      {{"/r", "cat.pic", "f.st", "/f", "third"}, "f.st", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Outcome outcome = vmconvrt(c.args);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "\nDone.\n");
    Bytes descriptor = stored_descriptor(read_bytes(c.output));
    // Guards the two indexes below. One plane of 8 bits gives 256 colors, four planes of 1 bit
    // give 16.
    ASSERT_EQ(descriptor.size(), 18u);
    EXPECT_EQ(descriptor[12], c.planes);
    EXPECT_EQ(descriptor[13], c.depth);
  }
  // A third name is ignored, not taken as another output.
  EXPECT_FALSE(file_exists("third"));
}

TEST(DriverE2eCli, PictureFileToPaintBrushWhateverTheOption) {
  ScratchDir scratch;
  write_small_picture("art.pic");
  Outcome outcome = vmconvrt({"art.pic", "/r"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The percentages are cut, not rounded: with three steps, 200 / 3 gives 66. Each ends in a
  // carriage return, so the next one overwrites it on a terminal.
  EXPECT_EQ(outcome.out,
            "art.pic is a Vellumark 3.0 file.\nconverting to art.pcc in PaintBrush format.\n"
            "converting: 33%\rconverting: 66%\rconverting: 100%\r");
  EXPECT_EQ(outcome.err, "\nDone.\n");
  Bytes reduced = read_bytes("art.pcc");
  // The second run differs only in its option and output name, so equal bytes show that neither
  // option affects this conversion.
  ASSERT_EQ(vmconvrt({"art.pic", "full.pcc", "/f"}).exit_code, 0);
  EXPECT_EQ(read_bytes("full.pcc"), reduced);
  // A PCX file has a 128-byte header, and a 256-color one ends in a marker byte followed by 768
  // palette bytes, 769 in all. The check also keeps size() - 769 from wrapping below zero. The
  // header starts with 10 and the palette marker is 12.
  ASSERT_GT(reduced.size(), 128u + 769u);
  EXPECT_EQ(reduced[0], 10);
  EXPECT_EQ(reduced[reduced.size() - 769], 12);
}

TEST(DriverE2eCli, TheFourNamingForms) {
  ScratchDir scratch;
  // Both directories must exist before the runs: "out" is read as a path only because it is a
  // directory, while "new" becomes a file name.
  ASSERT_EQ(mkdir("pics", 0755), 0);
  ASSERT_EQ(mkdir("out", 0755), 0);
  write_v2("pics/cat.pic", 16, 2);
  // A file without an extension. The spec "old" must lead to old.st and leave this one as it is,
  // which the last check confirms.
  write_bytes("old", Bytes{1, 2, 3});
  struct Case {
    std::string spec;
    std::string announced;  // the output name as the program prints it
    std::string file;       // where the file lands
  };
  // The announced name keeps the separator that was typed, and a bare "out" is joined with a
  // backslash, yet all these files land in out/. "x.pic" already has an extension, so it is used
  // as it is.
  const Case cases[] = {
      {"", "cat.st", "cat.st"},
      {"out", "out\\cat.st", "out/cat.st"},
      {"out\\", "out\\cat.st", "out/cat.st"},
      {"OUT/", "out/cat.st", "out/cat.st"},
      {"new", "new.st", "new.st"},
      {"out\\new", "out\\new.st", "out/new.st"},
      {"old", "old.st", "old.st"},
      {"x.pic", "x.pic", "x.pic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::vector<std::string> args = {"pics\\cat.pic"};
    // An empty spec stands for no argument at all, not for an empty one.
    if (!c.spec.empty()) args.push_back(c.spec);
    Outcome outcome = vmconvrt(args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, v2_run_out("pics\\cat.pic", c.announced, 2));
    EXPECT_TRUE(file_exists(c.file));
    // The size test keeps the index off an empty file, which then compares as 0 and fails.
    EXPECT_EQ(read_bytes(c.file).size() > 2 ? read_bytes(c.file)[0] : 0, 'P');
    // Three rows write out/cat.st, so a file left behind would bring up the overwrite question in
    // the next one.
    std::remove(c.file.c_str());
  }
  EXPECT_EQ(read_bytes("old"), (Bytes{1, 2, 3}));
}

TEST(DriverE2eCli, BadPathNamesCreateNothing) {
  ScratchDir scratch;
  write_v2("cat.pic", 16, 2);
  // The first two specs name a directory that does not exist, with either separator; the other two
  // contain wildcard characters.
  for (const char* spec : {"missing\\new", "missing/new", "ne?w", "n*"}) {
    SCOPED_TRACE(spec);
    Outcome outcome = vmconvrt({"cat.pic", spec});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, std::string("Bad path name: ") + spec + "\n.");
    // The input is identified before the output name is examined, so this line appears even though
    // nothing is converted.
    EXPECT_EQ(outcome.out, "cat.pic is a Vellumark 2.x file.\n");
  }
  EXPECT_FALSE(file_exists("missing"));
  EXPECT_FALSE(file_exists("ne?w.st"));
  EXPECT_FALSE(file_exists("n*.st"));
}

TEST(DriverE2eCli, TheOverwriteQuestion) {
  ScratchDir scratch;
  write_v2("cat.pic", 16, 2);
  const std::string question = "Output file cat.st already exists.\nOK to overwrite? (Y/N): ";
  const std::string refusal = "cat.st: access denied.\nPlease choose another output file name.";
  struct Case {
    std::string answer;
    bool goes_on;
  };
  // The first character decides, in either case. A bare newline and an input that ends at once
  // both count as no, and "N" needs no newline after it.
  const Case cases[] = {{"y\n", true}, {"Y\n", true}, {"yes\n", true}, {"n\n", false},
                        {"\n", false}, {"", false},   {"N", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Written anew for each row, because a yes replaces it. The single byte also shows whether a
    // refusal left the old file alone.
    write_bytes("cat.st", Bytes{7});
    Outcome outcome = vmconvrt({"cat.pic"}, c.answer);
    if (c.goes_on) {
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.err, question + "\nDone.\n");
      EXPECT_EQ(outcome.out, v2_run_out("cat.pic", "cat.st", 2));
      EXPECT_EQ(read_bytes("cat.st")[0], 'P');
    } else {
      EXPECT_EQ(outcome.exit_code, 1);
      // The answer comes through a pipe and is not echoed, so the refusal follows the question on
      // the same line.
      EXPECT_EQ(outcome.err, question + refusal);
      EXPECT_EQ(outcome.out, "cat.pic is a Vellumark 2.x file.\n");
      EXPECT_EQ(read_bytes("cat.st"), Bytes{7});
    }
  }
}

// Damaged inputs end with the conversions' own messages.
TEST(DriverE2eCli, DamagedInputs) {
  ScratchDir scratch;
  V2Picture v2;
  v2.width = 16;
  v2.height = 2;
  v2.pixels.assign(32, 1);
  Bytes good_v2 = encode_v2(v2);
  Bytes bad_scheme = good_v2;
  // Byte 6 selects the compression scheme and byte 7, changed below, the packing. Each copy has
  // one wrong byte, so each message has a single cause.
  bad_scheme[6] = 2;
  write_bytes("scheme.pic", bad_scheme);
  Bytes bad_packing = good_v2;
  bad_packing[7] = 3;
  write_bytes("packing.pic", bad_packing);
  // Eighteen bytes are enough to be identified, so this fails later, when the pixels are read.
  write_bytes("cut.pic", Bytes(good_v2.begin(), good_v2.begin() + 18));

  // The comma operator writes the file first and then yields its name for reading. The file p.pic
  // stays for the last row of the table.
  Bytes picture = read_bytes((write_small_picture("p.pic"), "p.pic"));
  Bytes no_map = picture;
  no_map[2] = 1;  // the directory lists the image chunk only
  write_bytes("nomap.pic", no_map);
  // The one directory entry points to offset 0x1000, or 4096, in a file of ten bytes. At that
  // length it is not even identified; padded to sixteen below, it gets as far as loading and fails
  // there.
  Bytes past_end = hex_bytes("50 32 01 00 50 4D 00 10 00 00");
  write_bytes("pastend.pic", past_end);
  past_end.resize(16, 0);
  write_bytes("pastend16.pic", past_end);

  write_bytes("good.pic", good_v2);

  // Small files that declare the largest images end at once, as soon as their
  // data runs out (the suite's time-out catches one that does not).
  V2Picture huge;
  huge.width = huge.height = 65535;
  Bytes huge_v2 = encode_v2_header(huge);
  Bytes run = hex_bytes("FF FF FF FF 00 00");
  huge_v2.insert(huge_v2.end(), run.begin(), run.end());
  write_bytes("huge.pic", huge_v2);
  // The entry's offset is 10, just behind the directory itself. The descriptor lacks its last
  // byte, the scheme, which each of the two files below appends before its own data.
  const Bytes huge_descriptor = hex_bytes("50 32 01 00 50 4D 0A 00 00 00 | 00 00 00 00 FF FF FF FF FF FF 00 00 01 08 00 00 00");
  Bytes huge_raw = huge_descriptor;
  huge_raw.push_back(0);  // scheme 0
  huge_raw.resize(huge_raw.size() + 100, 7);
  write_bytes("hugeraw.st", huge_raw);
  Bytes huge_packed = huge_descriptor;
  huge_packed.push_back(2);
  Bytes packed = hex_bytes("00 FF FF FF | 00 00 | 07 FF | 00 00 | 07 FF");
  huge_packed.insert(huge_packed.end(), packed.begin(), packed.end());
  write_bytes("hugepacked.st", huge_packed);

  // The limit is 2^28, or 16384 x 16384. The declared size is 65535 x 65535 = 4294836225 pixels,
  // and the rows that raise the limit pass exactly this number, so a picture equal to the limit is
  // allowed.
  const auto over_limit = [](const std::string& name) {
    return name + ": a picture of 65535 x 65535 pixels is over the limit of 268435456 pixels.\n"
                  "Use --max-pixels=N to allow a larger one.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string first;  // what the error stream begins with ("" when it is only the last)
    std::string last;   // and what it ends with
    bool reports_first = false;  // the file routines' reports come before the last
  };
  const Case cases[] = {
      {{"scheme.pic"}, "", "unknown compression scheme in file scheme.pic.\n"},
      {{"packing.pic"}, "", "unknown format: packing.pic.\n"},
      {{"cut.pic"}, "", "could not read input file cut.pic.\n"},
      {{"nomap.pic"}, "", "could not load input file nomap.pic.\n"},
      {{"pastend.pic"}, "", "Could not identify file pastend.pic.\n"},
      {{"pastend16.pic"}, "Cannot Read File\nBad Disk or Bad File",
       "could not load input file pastend16.pic.\n"},
      // Over the pixel limit they are refused before any memory is taken;
      // with the limit raised they are read until their data runs out.
      {{"huge.pic", "/f"}, "", over_limit("huge.pic")},
      {{"hugeraw.st"}, "", over_limit("hugeraw.st")},
      {{"hugepacked.st"}, "", over_limit("hugepacked.st")},
      {{"huge.pic", "/f", "--max-pixels=4294836225"}, "", "could not read input file huge.pic.\n"},
      {{"huge.pic", "/r", "--max-pixels=4294836225"}, "", "could not read input file huge.pic.\n"},
      {{"hugeraw.st", "--max-pixels=4294836225"}, "Cannot Read File\nBad Disk or Bad File",
       "could not load input file hugeraw.st.\n"},
      {{"hugepacked.st", "--max-pixels=4294836225"}, "File Format Not Recognized",
       "could not load input file hugepacked.st.\n"},
      {{"good.pic", "nodir\\x.st"}, "", "could not save output file nodir\\x.st.\n", true},
      {{"p.pic", "nodir\\x.pcc"}, "", "could not open output file nodir\\x.pcc.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome outcome = vmconvrt(c.args);
    EXPECT_EQ(outcome.exit_code, 1);
    const std::string& err = outcome.err;
    // With neither field set the whole stream must equal the last message. Otherwise only its
    // beginning and end are checked, and the text between them is left open.
    if (c.first.empty() && !c.reports_first) {
      EXPECT_EQ(err, c.last);
    } else {
      EXPECT_EQ(err.rfind(c.first, 0), 0u) << err;
      // The length is tested first, since the subtraction would wrap if the stream were shorter
      // than the message.
      EXPECT_TRUE(err.size() >= c.last.size() &&
                  err.compare(err.size() - c.last.size(), c.last.size(), c.last) == 0)
          << err;
    }
  }
}

}  // namespace
