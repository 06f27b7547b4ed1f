// Every input kind to every output kind, the long options, and inputs that
// are not plain files, through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/e2e/e2e.h"

namespace {

// Taking the smaller size matters, since resize would pad a short file with zeros. A file shorter
// than the expected start then compares unequal instead of being filled up.
Bytes leading(const std::string& path, size_t count) {
  Bytes bytes = read_bytes(path);
  bytes.resize(std::min(bytes.size(), count));
  return bytes;
}

// The picture file of a version-2 drawing, then the same picture in each of
// today's formats and as PCX, all made by the program itself.
class DriverE2eFormats : public testing::Test {
 protected:
  void SetUp() override {
    write_v2("draw.pic", 41, 9);
    // This run comes first because the three below read draw.st. A failed ASSERT here ends SetUp,
    // and the test body is then not run.
    ASSERT_EQ(vmconvrt({"draw.pic", "draw.st"}).exit_code, 0);
    for (const char* name : {"draw.png", "draw.gif", "draw.pcx"})
      ASSERT_EQ(vmconvrt({"draw.st", name}).exit_code, 0) << name;
  }
  // Built with the fixture, before SetUp writes its relative names, and destroyed after the test
  // body is done.
  ScratchDir scratch;
};

TEST_F(DriverE2eFormats, EveryInputReachesEveryOutput) {
  struct Input {
    const char* name;
    const char* identified;
  };
  const Input inputs[] = {
      {"draw.pic", "draw.pic is a Vellumark 2.x file.\n"}, {"draw.st", "draw.st is a Vellumark 3.0 file.\n"},
      {"draw.png", "draw.png is a PNG file.\n"},           {"draw.gif", "draw.gif is a GIF file.\n"},
      {"draw.pcx", "draw.pcx is a PCX file.\n"},
  };
  struct Output {
    const char* extension;
    const char* format;
    Bytes start;
  };
  // The start bytes prove that the contents have the format, not just the name. The .TIFF entry
  // covers an extension typed in capitals.
  const Output outputs[] = {
      {".st", "Vellumark 3.0", hex_bytes("50 32")},   {".pcc", "PaintBrush", hex_bytes("0A 05 01")},
      {".pcx", "PaintBrush", hex_bytes("0A 05 01")},  {".png", "PNG", hex_bytes("89 50 4E 47")},
      {".gif", "GIF", hex_bytes("47 49 46 38")},      {".tif", "TIFF", hex_bytes("49 49 2A 00")},
      {".TIFF", "TIFF", hex_bytes("49 49 2A 00")},
  };
  for (const Input& input : inputs) {
    for (const Output& output : outputs) {
      const std::string name = std::string("out") + output.extension;
      SCOPED_TRACE(std::string(input.name) + " -> " + name);
      Outcome outcome = vmconvrt({input.name, name});
      ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
      // A search backwards from position 0 can match nowhere but at the start, so the
      // identification has to be the first thing printed.
      EXPECT_EQ(outcome.out.rfind(input.identified, 0), 0u) << outcome.out;
      // The name is used as it stands: the program lower-cases it.
      std::string written = name;
      // Of these names only out.TIFF changes: the file is looked for, and expected in the message,
      // as out.tiff.
      for (char& c : written) c = static_cast<char>(std::tolower(c));
      EXPECT_NE(outcome.out.find("converting to " + written + " in " + output.format + " format.\n"),
                std::string::npos)
          << outcome.out;
      EXPECT_EQ(outcome.err, "\nDone.\n");
      EXPECT_EQ(leading(written, output.start.size()), output.start);
      // The next input writes the same names again. With the old file gone there is no overwrite
      // question, for which this call supplies no answer.
      std::remove(written.c_str());
    }
  }
}

TEST_F(DriverE2eFormats, DefaultsAndTheToOption) {
  struct Case {
    std::vector<std::string> args;
    const char* written;
    Bytes start;
  };
  // The cases cover an output left out, an extension no format owns, a name without extension that
  // gets one from --to, and the option's value both after an equals sign and as its own argument.
  // In the last case the name stays named.png while the bytes are TIFF.
  const Case cases[] = {
      {{"x.png"}, "x.st", hex_bytes("50 32")},
      {{"x.gif"}, "x.st", hex_bytes("50 32")},
      {{"x.pcx"}, "x.st", hex_bytes("50 32")},
      {{"draw.st"}, "draw.pcc", hex_bytes("0A 05")},
      {{"draw.st", "other.st2"}, "other.st2", hex_bytes("0A 05")},  // no format's extension: PCX as ever
      {{"draw.st", "y", "--to=png"}, "y.png", hex_bytes("89 50")},
      {{"--to", "gif", "x.pic", "y", "/r"}, "y.gif", hex_bytes("47 49")},
      {{"draw.st", "named.png", "--to=tif"}, "named.png", hex_bytes("49 49")},  // --to wins
  };
  ASSERT_EQ(mkdir("dir", 0755), 0);
  // The x copies serve as inputs whose default output, x.st, cannot collide with the fixture's own
  // draw.st.
  for (const char* kind : {"pic", "png", "gif", "pcx"})
    write_bytes(std::string("x.") + kind, read_bytes(std::string("draw.") + kind));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Outcome outcome = vmconvrt(c.args);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(leading(c.written, c.start.size()), c.start);
    // Three cases in a row write x.st, so a leftover would make the next one meet an existing
    // file.
    std::remove(c.written);
    for (const char* kind : {"png", "gif", "pcx"})  // inputs the cases wrote over
      write_bytes(std::string("x.") + kind, read_bytes(std::string("draw.") + kind));
  }
  // With a directory as the output, the file takes the input's base name and the extension of the
  // --to format: draw.st becomes dir/draw.tif.
  Outcome into_directory = vmconvrt({"draw.st", "dir", "--to=tif"});
  EXPECT_EQ(into_directory.exit_code, 0) << into_directory.err;
  EXPECT_TRUE(file_exists("dir/draw.tif"));
}

// A version-2 picture goes straight to today's formats; back into a picture
// file it is the very file a direct conversion writes.
TEST_F(DriverE2eFormats, VersionTwoThroughPngAndGifComesBackTheSame) {
  for (const char* option : {"/f", "/r"}) {
    SCOPED_TRACE(option);
    // The colour option is given where the version-2 picture is read, here and on the way to PNG
    // or GIF. The way back gets none, so the intermediate file has to carry everything the option
    // decided.
    ASSERT_EQ(vmconvrt({"draw.pic", "direct.st", option}).exit_code, 0);
    for (const char* via : {"via.png", "via.gif"}) {
      SCOPED_TRACE(via);
      ASSERT_EQ(vmconvrt({"draw.pic", via, option}).exit_code, 0);
      ASSERT_EQ(vmconvrt({via, "back.st"}).exit_code, 0);
      // Whole files are compared, so a difference in the map, the descriptor or the packing of the
      // pixels would show as well as one in the picture.
      EXPECT_EQ(read_bytes("back.st"), read_bytes("direct.st"));
      std::remove(via);
      std::remove("back.st");
    }
    std::remove("direct.st");
  }
}

TEST(DriverE2eOptions, HelpVersionAndWrongOptions) {
  ScratchDir scratch;
  Outcome help = vmconvrt({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: vmconvrt [infile] [outspec] [options]\n", 0), 0u);
  EXPECT_NE(help.out.find("  Vellumark 3.0 --> PaintBrush\n"), std::string::npos);
  EXPECT_NE(help.out.find("  Vellumark 2.x --> Vellumark 3.0\n"), std::string::npos);
  EXPECT_EQ(help.out.find("2.0"), std::string::npos) << "one name for the version-2 pictures";
  for (const char* option : {"--to=FORMAT", "--into=DIR", "--force", "--skip", "--quiet", "--max-pixels=N", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  Outcome version = vmconvrt({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("vmconvrt ", 0), 0u);
  EXPECT_EQ(version.err, "");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"cat.pic", "--colour"}, "unknown option --colour; vmconvrt --help lists the options.\n"},
      {{"cat.pic", "--to=bmp"}, "--to takes st, pcx, png, gif or tif, not \"bmp\".\n"},
      {{"cat.pic", "--force", "--skip"}, "--force and --skip exclude each other.\n"},
  };
  // cat.pic is written only after this loop. The exact messages therefore show that a wrong option
  // is reported before the absent input is.
  for (const Case& c : cases) {
    Outcome outcome = vmconvrt(c.args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  // A long option never stands in for the first colour option.
  write_v2("cat.pic", 8, 2);
  // The picture has 8 x 2 = 16 pixels, far below 99, so the limit has no effect on the result and
  // a difference could come only from how /r is taken.
  ASSERT_EQ(vmconvrt({"cat.pic", "a.st", "--max-pixels=99", "/r"}).exit_code, 0);
  ASSERT_EQ(vmconvrt({"cat.pic", "b.st", "/r"}).exit_code, 0);
  EXPECT_EQ(read_bytes("a.st"), read_bytes("b.st"));
}

TEST(DriverE2eOptions, MaxPixelsMovesTheLimit) {
  ScratchDir scratch;
  write_v2("wide.pic", 300, 200);
  // 300 x 200 is exactly 60000 pixels: a limit of 59999 refuses the picture and 60000 accepts it,
  // so the limit itself is still allowed.
  Outcome refused = vmconvrt({"wide.pic", "--max-pixels=59999"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "wide.pic: a picture of 300 x 200 pixels is over the limit of 59999 pixels.\n"
            "Use --max-pixels=N to allow a larger one.\n");
  EXPECT_FALSE(file_exists("wide.st"));
  EXPECT_EQ(vmconvrt({"wide.pic", "--max-pixels=60000"}).exit_code, 0);
}

// The file the user named is the one converted, even beside one whose name
// differs only in case; a name that exists only in another case still works.
TEST(DriverE2eNames, TheFileTypedIsTheFileConverted) {
  ScratchDir scratch;
  write_v2("Pictures.pic", 16, 4, 2, 0x10);
  write_v2("pictures.pic", 24, 6, 2, 0x20);
  write_v2("Only.pic", 8, 2, 2, 0x30);
  ASSERT_EQ(vmconvrt({"Pictures.pic", "upper.st"}).exit_code, 0);
  ASSERT_EQ(vmconvrt({"pictures.pic", "lower.st"}).exit_code, 0);
  // The drawings differ in width, so byte 6 of the descriptor, 16 or 24, tells which of the two
  // files was read.
  EXPECT_EQ(stored_descriptor(read_bytes("upper.st"))[6], 16);
  EXPECT_EQ(stored_descriptor(read_bytes("lower.st"))[6], 24);
  Outcome other_case = vmconvrt({"ONLY.PIC"});
  EXPECT_EQ(other_case.exit_code, 0) << other_case.err;
  EXPECT_TRUE(file_exists("only.st"));  // the output name keeps its rules
}

// Pipes are read once; a directory or a device is no picture; none hangs.
TEST(DriverE2eNames, InputsThatAreNoPlainFiles) {
  ScratchDir scratch;
  write_small_picture("p.st");
  ASSERT_EQ(mkfifo("fifo.st", 0600), 0);
  // Opening a pipe blocks until its other end is opened too, so the writer needs a thread of its
  // own beside the run that reads. Written in line before the conversion, it would wait forever.
  std::thread writer([] { write_bytes("fifo.st", read_bytes("p.st")); });
  Outcome from_fifo = vmconvrt({"fifo.st", "fifo.pcc"});
  writer.join();
  EXPECT_EQ(from_fifo.exit_code, 0) << from_fifo.err;
  ASSERT_EQ(vmconvrt({"p.st", "plain.pcc"}).exit_code, 0);
  EXPECT_EQ(read_bytes("fifo.pcc"), read_bytes("plain.pcc"));

  // Process substitution is a bash feature: the program is handed a path that stands for a pipe,
  // with no extension to go by.
  Outcome substituted = run_program({"/bin/bash", "-c", std::string(VMCONVRT_BIN) + " <(cat p.st) sub.pcc"});
  EXPECT_EQ(substituted.exit_code, 0) << substituted.err;
  EXPECT_EQ(read_bytes("sub.pcc"), read_bytes("plain.pcc"));

  // The folder bears a picture's extension, so a refusal cannot come from the name alone.
  ASSERT_EQ(mkdir("folder.st", 0755), 0);
  Outcome directory = vmconvrt({"folder.st"});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "Could not identify file folder.st.\n");
  // Reading /dev/zero never reaches an end, so a program that tried to load the whole input would
  // not return from this call.
  Outcome device = vmconvrt({"/dev/zero", "z.pcc"});
  EXPECT_EQ(device.exit_code, 1);
  EXPECT_EQ(device.err, "/dev/zero is not a file.\n");
}

}  // namespace
