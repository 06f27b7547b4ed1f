// Shared by the GIF tests: a GIF maker written from the format alone (its
// codes are never longer than the first width, so no code table is needed),
// and images and maps of known indices and levels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "dos/dos.h"
#include "image/image.h"
#include "tests/support/test_support.h"

struct GifFrame {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  Bytes local_table;      // RGB triples of 8-bit levels; empty: none
  Bytes pixels;           // width * height indices, row by row as shown
  uint8_t code_size = 0;  // 0: the bits of the frame's table, at least 2
  // A graphic control extension before the frame when either is set.
  int transparent = -1;   // the transparent index; -1: none
  uint8_t disposal = 0;   // 1 keep, 2 to the background, 3 to what was before
};

struct GifPicture {
  uint16_t width = 0, height = 0;
  uint8_t background = 0;
  Bytes global_table;     // RGB triples; empty: none
  bool comment = false;   // a comment extension before the first frame
  std::vector<GifFrame> frames;
};

// "GIF89a", the screen, the tables padded with black to a power of two,
// each frame after its control extension, the trailer.
Bytes encode_gif(const GifPicture& gif);

// One frame covering a width x height screen, with a global table.
GifPicture plain_gif(uint16_t width, uint16_t height, const Bytes& table, const Bytes& pixels);

// count distinct RGB triples of 8-bit levels, each a replicated 6-bit level,
// so that they survive the way to a map and back.
Bytes table_8bit(unsigned count, unsigned seed = 0);

struct ImageDeleter {
  const Memory* memory = system_memory();
  void operator()(Image* image) const { image_destroy(memory, image); }
};
struct MapDeleter {
  const Memory* memory = system_memory();
  void operator()(ColorMap* map) const { colormap_destroy(memory, map); }
};
using ImageHandle = std::unique_ptr<Image, ImageDeleter>;
using MapHandle = std::unique_ptr<ColorMap, MapDeleter>;

// An image of the layout for `bits`-bit indices, holding indices row by row,
// in the system's memory, as are the maps.
ImageHandle indexed_image(uint16_t width, uint16_t height, unsigned bits, const Bytes& indices);
// Every pixel's index, row by row.
Bytes image_indices(const Image* image);
// A map of count entries whose 6-bit levels differ from entry to entry.
MapHandle level_map(uint16_t count);
// The map's entries as 8-bit levels, as a GIF table of them holds them.
Bytes map_table(const ColorMap* map);

// Pictures whose compressed pixels take every path of the writer's encoder:
// codes of every width up to 12 bits, tables that fill and begin again or
// are dropped early, the longest strings a table can hold, and strings of
// one index that go on from one row into the next.
struct CodedPicture {
  std::string name;
  unsigned bits;
  uint16_t width, height;
  Bytes indices;
};
std::vector<CodedPicture> coded_pictures();

// ---- The codec over memory, and as the program runs it over files ----

CodecOptions gif_options(const char* name, const Memory* memory = system_memory());

struct GifRead {
  Result result;
  ImageHandle image;
  MapHandle map;
};
// Also checks that a failed read clears the slots it was given.
GifRead read_gif_bytes(const Bytes& file, const CodecOptions& options = gif_options("in.gif"));
Result write_gif_bytes(const ImageRows& rows, const ColorMap* map, Bytes* file,
                       const CodecOptions& options = gif_options("out.gif"));
GifRead program_read_gif(const char* path);
Result program_write_gif(const Image* image, const ColorMap* map, const char* path);
