/*
 * Runs other programs as child processes and turns what they print into pictures that tests can
 * compare. Each reader builds an argument list, decoded_by runs it and gives its standard output
 * to parse_pnm, and first_difference looks for the first sample that departs from the expected
 * ones. The Pillow scripts write samples up to 255 while ImageMagick is asked for 16 bits, so
 * expected samples have to be on the scale of the reader used.
 */
#include "tests/support/external.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

const char* const pillow_python = VMCONVRT_PILLOW_PYTHON;
const char* const imagemagick_convert = VMCONVRT_CONVERT;
const char* const netpbm_dir = VMCONVRT_NETPBM_DIR;

bool shell(const std::string& command) {
  // The shell splits and expands the whole string, so a path with blanks has to be quoted by the
  // caller.
  const Outcome outcome = run_program({"/bin/sh", "-c", command});
  EXPECT_EQ(outcome.exit_code, 0) << command << ": " << outcome.err;
  return outcome.exit_code == 0;
}

std::string netpbm(const std::string& tool) { return std::string(netpbm_dir) + "/" + tool; }

// Every check comes before the first write to pnm, so refused text leaves it as it was.
bool parse_pnm(const std::string& text, Pnm* pnm) {
  std::istringstream in(text);
  std::string magic;
  unsigned width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // A comment in the header fails here too, since '#' does not read as a number.
  if (!in || (magic != "P6" && magic != "P5") || maxval == 0 || maxval > 65535) return false;
  in.get();  // the single blank before the samples
  const size_t start = static_cast<size_t>(in.tellg());
  const size_t channels = magic == "P6" ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
  // The length must match exactly, so trailing bytes are refused as well as missing ones: 45 x 31
  // in P6 needs 4185 bytes at maxval 255 and 8370 above it.
  if (text.size() - start != size_t{width} * height * channels * bytes) return false;
  pnm->width = width;
  pnm->height = height;
  pnm->maxval = maxval;
  pnm->samples.clear();
  for (size_t at = start; at < text.size(); at += bytes) {
    // Wide samples have their high byte first: 0x12 0x34 is 4660. The casts keep bytes from 0x80
    // up from turning negative where char is signed.
    const unsigned sample = bytes == 2 ? static_cast<uint8_t>(text[at]) << 8 | static_cast<uint8_t>(text[at + 1])
                                       : static_cast<uint8_t>(text[at]);
    pnm->samples.insert(pnm->samples.end(), 4 - channels, sample);  // a grey as its three channels
  }
  return true;
}

Decoded decoded_by(const std::vector<std::string>& argv) {
  Outcome outcome = run_program(argv);
  Decoded decoded;
  decoded.complaint = outcome.err;
  // The output is parsed only after an exit code of 0; otherwise the picture stays empty.
  decoded.ok = outcome.exit_code == 0 && parse_pnm(outcome.out, &decoded.picture);
  return decoded;
}

namespace {
// Image.open reads lazily, so load() forces the full decode and makes damaged pixel data end the
// script with an error.
const char pillow_script[] =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1])\n"
    "image.load()\n"
    "rgb = image.convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % rgb.size + rgb.tobytes())\n";

// Seeking to a frame the file lacks raises an exception, so the exit code is not 0 and the result
// is not ok.
const char on_white_script[] = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.seek(int(sys.argv[2]))
rgba = image.convert('RGBA')
rgb = Image.alpha_composite(Image.new('RGBA', rgba.size, (255, 255, 255, 255)), rgba).convert('RGB')
sys.stdout.buffer.write(b'P6\n%d %d\n255\n' % rgb.size + rgb.tobytes())
)";

// Nine steps of red, eight of green and two of blue make the 144 colours. The hole covers columns
// 10 to 29 of rows 5 to 19, and the half-transparent edge is columns 0 to 2.
const char samples_script[] = R"(
from PIL import Image
W, H = 45, 31
rgb = Image.new('RGB', (W, H))
px = rgb.load()
for y in range(H):
    for x in range(W):
        px[x, y] = (x // 5 * 30, y // 4 * 32, (x + y) % 2 * 200)
rgba = rgb.convert('RGBA')
pa = rgba.load()
for y in range(H):
    for x in range(W):
        r, g, b, a = pa[x, y]
        pa[x, y] = (r, g, b, 0 if (10 <= x < 30 and 5 <= y < 20) else (128 if x < 3 else 255))
)";
}  // namespace

// The script ends with a newline, so `more` starts a line of its own and must begin without
// indentation.
std::string pillow_samples_then(const std::string& more) { return samples_script + more; }

Decoded decoded_by_pillow(const std::string& path) { return decoded_by({pillow_python, "-c", pillow_script, path}); }

Decoded decoded_by_pillow_on_white(const std::string& path, unsigned frame) {
  return decoded_by({pillow_python, "-c", on_white_script, path, std::to_string(frame)});
}

Decoded decoded_by_imagemagick(const std::string& path) {
  // The distribution's policy caps width and height at 16K pixels, below what
  // a picture file holds; a policy of our own, in the current directory, lifts it.
  std::ofstream("policy.xml") << "<policymap>\n"
                                 "  <policy domain=\"resource\" name=\"width\" value=\"1MP\"/>\n"
                                 "  <policy domain=\"resource\" name=\"height\" value=\"1MP\"/>\n"
                                 "</policymap>\n";
  // The temporary stream closes at the end of its statement, so the policy is written out before
  // the child starts.
  const std::string here = std::filesystem::current_path().string();
  // Going through env sets the variable for the child alone and leaves the test process's
  // environment as it was.
  return decoded_by({"/usr/bin/env", "MAGICK_CONFIGURE_PATH=" + here, imagemagick_convert, path, "-depth", "16", "ppm:-"});
}

std::string first_difference(const Pnm& got, const std::vector<unsigned>& want) {
  for (size_t i = 0; i < want.size() && i < got.samples.size(); ++i) {
    if (got.samples[i] != want[i]) {
      // Three samples make a pixel, so sample 7 is channel 1 of pixel 2.
      const size_t pixel = i / 3;
      std::ostringstream text;
      text << "pixel (" << pixel % got.width << ", " << pixel / got.width << ") channel " << i % 3 << ": got "
           << got.samples[i] << ", want " << want[i];
      return text.str();
    }
  }
  // Differing lengths are reported only when the samples both sides have agree.
  return got.samples.size() == want.size() ? "" : "sizes differ";
}
