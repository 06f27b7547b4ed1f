// Other programs' readers and writers, run as children, and the PNM
// pictures they give: the independent view the format tests compare with.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/process.h"

// An RGB picture with samples up to maxval (255 or 65535), 3 a pixel, row-major.
struct Pnm {
  unsigned width = 0, height = 0, maxval = 0;
  std::vector<unsigned> samples;
};
// A binary PPM ("P6") or PGM ("P5", greys given as RGB).
bool parse_pnm(const std::string& text, Pnm* pnm);

struct Decoded {
  bool ok = false;
  std::string complaint;  // what the reader said when it refused
  Pnm picture;
};
// The reader's standard output read as PNM; ok when it ended with 0 and gave one.
Decoded decoded_by(const std::vector<std::string>& argv);

// Pillow: the file opened, loaded and given as 8-bit RGB.
Decoded decoded_by_pillow(const std::string& path);
// Pillow: frame `frame` of the file put on white where it has alpha, as 8-bit RGB.
Decoded decoded_by_pillow_on_white(const std::string& path, unsigned frame = 0);
// ImageMagick's convert, at 16 bits a sample (writes policy.xml in the current directory).
Decoded decoded_by_imagemagick(const std::string& path);

// A Pillow script making the sample pictures first: `rgb`, 45 x 31 of 144
// colours, and `rgba`, the same with a transparent hole and a
// half-transparent edge; then `more`.
std::string pillow_samples_then(const std::string& more);

// A shell command that makes a fixture; false, and a test failure with what
// it said, when it ends otherwise than with 0.
bool shell(const std::string& command);

// Paths of the programs, found when the tests were configured.
extern const char* const pillow_python;
extern const char* const imagemagick_convert;
extern const char* const netpbm_dir;  // the folder of tifftopnm, ppmtopcx, pcxtoppm
std::string netpbm(const std::string& tool);

// The first sample where got and want differ, "" when none.
std::string first_difference(const Pnm& got, const std::vector<unsigned>& want);
