/*
 * Builds pictures in two formats as byte buffers, along with pixel data to fill them; equal
 * arguments give equal bytes. For version-2 pictures, 2-bit pixels are packed into rows of 16-bit
 * words, which are then run-length coded behind the header. For picture files, values are laid out
 * as pixel memory, packed if the scheme is 2, and placed between the directory and the colour map.
 * Wider numbers go out low byte first through two small helpers.
 */
#include "tools/fixtures.h"

#include <algorithm>
#include <cmath>

namespace {

void put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put32(Bytes& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Pixels past the end of the vector read as 0, so a picture with only its size set encodes as
// blank.
uint8_t pixel_at(const V2Picture& picture, uint32_t x, uint32_t y) {
  uint32_t index = y * picture.width + x;
  return index < picture.pixels.size() ? picture.pixels[index] & 3 : 0;
}

// One row of words as bytes: packing 1 puts the leftmost pixel in the top
// two bits of each byte, the word form in the top two bits of each word.
void append_v2_row(const V2Picture& picture, uint32_t y, Bytes& out) {
  uint32_t words = (picture.width + 7u) / 8u;
  size_t start = out.size();
  // The new bytes must start at 0: pixels are ORed in, and padding is never written.
  out.resize(start + 2 * words, 0);
  for (uint32_t x = 0; x < picture.width; ++x) {
    uint8_t p = pixel_at(picture, x, y);
    if (picture.packing == 1) {
      out[start + x / 4] |= static_cast<uint8_t>(p << (2 * (3 - x % 4)));
    } else {
      // Pixel 0 gets shift 14 and lands at the top of the high byte, which is stored second; pixel
      // 4 gets shift 6 and tops the low byte.
      uint32_t shift = 2 * (7 - x % 8);  // within the 16-bit word
      size_t word = start + 2 * (x / 8);
      if (shift >= 8) out[word + 1] |= static_cast<uint8_t>(p << (shift - 8));
      else out[word] |= static_cast<uint8_t>(p << shift);
    }
  }
}

}  // namespace

Bytes encode_v2_header(const V2Picture& picture) {
  Bytes out = {0xEF, 0xBE, 0, 0, 0, 0, picture.compression, picture.packing, 0};
  put16(out, picture.width);
  put16(out, picture.height);
  put16(out, 0);
  put16(out, picture.escape);
  out.push_back(picture.color);
  return out;
}

Bytes v2_rows(const V2Picture& picture) {
  Bytes out;
  for (uint32_t y = 0; y < picture.height; ++y) append_v2_row(picture, y, out);
  return out;
}

// The rows are coded as one stream of words, so a run can carry on from one row into the next.
Bytes encode_v2(const V2Picture& picture) {
  Bytes out = encode_v2_header(picture);
  Bytes rows = v2_rows(picture);
  size_t words = rows.size() / 2;
  auto word_at = [&](size_t i) { return static_cast<uint16_t>(rows[2 * i] | rows[2 * i + 1] << 8); };
  for (size_t i = 0; i < words;) {
    uint16_t word = word_at(i);
    size_t run = 1;
    while (i + run < words && run < 0xFFFF && word_at(i + run) == word) ++run;
    // A record takes three words, so shorter runs would grow. The escape word needs one even when
    // alone, or it would read as the start of a record.
    if (run >= 3 || word == picture.escape) {
      put16(out, picture.escape);
      put16(out, static_cast<uint32_t>(run));
      put16(out, word);
    } else {
      // Of a pair, one word goes out now and the next pass looks at the second.
      run = 1;
      put16(out, word);
    }
    i += run;
  }
  return out;
}

Bytes pack_scheme2(const Bytes& data) {
  if (data.size() < 11) return data;
  const size_t n = data.size();
  // The literal length is a 16-bit field in which 0xFFFF marks the end, so 65534 is the longest
  // possible.
  const size_t literal_cap = 65534;
  Bytes body;  // everything after the size field
  size_t literal_start = 0;
  size_t p = 0;
  auto stretch = [&](size_t from) {
    size_t s = 1;
    while (from + s < n && s < 255 && data[from + s] == data[from]) ++s;
    return s;
  };
  // Writes the pending literal, literal_start up to p, then the run. p must be on the run's first
  // byte; afterwards both positions are just past the run.
  auto emit_run = [&](size_t length) {
    put16(body, static_cast<uint32_t>(p - literal_start));
    body.insert(body.end(), data.begin() + static_cast<long>(literal_start),
                data.begin() + static_cast<long>(p));
    body.push_back(data[p]);
    body.push_back(static_cast<uint8_t>(length));
    p += length;
    literal_start = p;
  };
  while (p < n) {
    size_t s = stretch(p);
    size_t literal = p - literal_start;
    if (s >= 5 || literal == literal_cap) {
      emit_run(s);
    } else if (literal + s > literal_cap) {
      // With 65533 literal bytes pending and a stretch of 3, p moves one byte in and a run of 2
      // follows.
      p = literal_start + literal_cap;  // cut inside a short stretch
      emit_run(stretch(p));
    } else {
      p += s;
    }
  }
  put16(body, 0xFFFF);
  body.insert(body.end(), data.begin() + static_cast<long>(literal_start), data.end());
  Bytes out;
  // The stored size is two less than the body: eleven zeros make a body of 6 bytes and a size of
  // 4.
  put32(out, static_cast<uint32_t>(body.size() - 2));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

PictureMap ramp_map(uint32_t count) {
  PictureMap map;
  for (uint32_t i = 0; i < count; ++i) {
    // Dividing by count - 1 brings the last red to exactly 63; a single entry divides by 1, not 0.
    map.entries.push_back(static_cast<uint8_t>(i * 63 / (count > 1 ? count - 1 : 1)));
    map.entries.push_back(static_cast<uint8_t>(i % 64));
    map.entries.push_back(static_cast<uint8_t>(63 - i % 64));
  }
  return map;
}


Bytes encode_picture(const PictureImage& image, const PictureMap& map) {
  Bytes data = image.scheme == 2 ? pack_scheme2(image.pixel_memory) : image.pixel_memory;
  // Signature, count and two 6-byte directory entries make 16 bytes. The image header adds 18, so
  // 3 data bytes put the colour map at 37.
  uint32_t pm_offset = 16;
  uint32_t cm_offset = pm_offset + 18 + static_cast<uint32_t>(data.size());
  Bytes out = {'P', '2'};
  put16(out, 2);
  out.push_back('P');
  out.push_back('M');
  put32(out, pm_offset);
  out.push_back('C');
  out.push_back('M');
  put32(out, cm_offset);
  put32(out, 0);  // the pixel pointer is never stored
  put16(out, image.stride);
  put16(out, image.width);
  put16(out, image.height);
  out.push_back(image.x_offset);
  out.push_back(0);
  out.push_back(image.planes);
  out.push_back(image.depth);
  out.insert(out.end(), {0, 0, 0});
  out.push_back(image.scheme);
  out.insert(out.end(), data.begin(), data.end());
  put16(out, map.first);
  put16(out, static_cast<uint32_t>(map.entries.size() / 3));
  out.insert(out.end(), map.entries.begin(), map.entries.end());
  return out;
}

uint16_t layout_stride(uint16_t width, uint8_t depth) {
  if (depth < 8) return static_cast<uint16_t>((uint32_t{width} * depth + 7) / 8 + 1);
  return width;
}

Bytes lay_out_pixels(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth,
                     const std::vector<uint8_t>& values) {
  uint32_t stride = layout_stride(width, depth);
  uint32_t plane_bytes = stride * height;
  // The plane as a whole is rounded up to 16 bytes, not each row: 81 * 350 = 28350 becomes 28352.
  if (!(planes == 1 && depth == 8)) plane_bytes = (plane_bytes + 15) & ~15u;
  Bytes memory(static_cast<size_t>(plane_bytes) * planes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t index = y * width + x;
      uint8_t v = index < values.size() ? values[index] : 0;
      uint32_t row = y * stride;
      if (depth == 8) {
        memory[row + x] = v;
      } else if (depth == 2) {
        memory[row + x / 4] |= static_cast<uint8_t>((v & 3) << (2 * (x % 4)));
      } else {
        // Bit k of the value goes to plane k; bits from planes upwards are dropped.
        for (uint32_t k = 0; k < planes; ++k)
          if (v >> k & 1) memory[k * plane_bytes + row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return memory;
}

PictureImage layout_image(uint16_t width, uint16_t height, uint8_t planes, uint8_t depth, uint8_t scheme,
                          const std::vector<uint8_t>& values) {
  PictureImage image;
  image.width = width;
  image.height = height;
  image.planes = planes;
  image.depth = depth;
  image.scheme = scheme;
  image.stride = layout_stride(width, depth);
  image.pixel_memory = lay_out_pixels(width, height, planes, depth, values);
  return image;
}

namespace {

// Shapes in screen units: x runs 0..4 and y 0..3 over the whole picture,
// so circles stay round on a 4:3 screen whatever the pixel grid.
struct Point { double x, y; };

bool in_box(Point p, double left, double top, double right, double bottom) {
  return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
}

bool in_circle(Point p, double cx, double cy, double radius) {
  double dx = p.x - cx, dy = p.y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

bool in_roof(Point p) {  // a triangle from the eaves up to the ridge
  const double apex_x = 1.4, apex_y = 0.75, eaves_y = 1.35, half_base = 0.8;
  if (p.y < apex_y || p.y >= eaves_y) return false;
  double half = half_base * (p.y - apex_y) / (eaves_y - apex_y);
  return std::fabs(p.x - apex_x) <= half;
}

bool in_sun_ray(Point p) {
  const double cx = 3.35, cy = 0.55;
  double dx = p.x - cx, dy = p.y - cy;
  double distance = std::sqrt(dx * dx + dy * dy);
  if (distance < 0.36 || distance > 0.52) return false;
  const double pi = 3.14159265358979;
  // Adding pi keeps fmod from returning a negative remainder, which would always pass the sector
  // test below.
  double angle = std::atan2(dy, dx) + pi;           // 0..2 pi
  double sector = std::fmod(angle, pi / 4) / (pi / 4);  // eight rays
  return sector < 0.22;
}

// The first match wins, so the order matters: door and windows before the wall, crown before
// trunk, house and trunk before the grass they reach into.
uint8_t drawing_at(Point p) {
  if (in_circle(p, 3.35, 0.55, 0.28) || in_sun_ray(p)) return 3;
  if (in_roof(p)) return 3;
  if (in_box(p, 0.72, 1.35, 2.08, 2.35)) {        // the house
    if (in_box(p, 1.25, 1.75, 1.55, 2.35)) return 3;   // door
    if (in_box(p, 0.87, 1.55, 1.12, 1.85) || in_box(p, 1.68, 1.55, 1.93, 1.85)) return 0;
    return 2;
  }
  if (in_box(p, 2.06, 0.88, 2.22, 1.18)) return 2;  // chimney
  if (in_circle(p, 2.85, 1.5, 0.42)) return 1;      // crown of the tree
  if (in_box(p, 2.78, 1.8, 2.92, 2.45)) return 2;   // trunk
  if (p.y >= 2.3) return 1;                          // grass
  return 0;
}

}  // namespace

std::vector<uint8_t> sample_drawing(uint16_t width, uint16_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Sampling is at pixel centres: pixel 268, 37 of a 320 x 200 picture is the point 3.356,
      // 0.5625.
      Point p{(x + 0.5) * 4.0 / width, (y + 0.5) * 3.0 / height};
      pixels[static_cast<size_t>(y) * width + x] = drawing_at(p);
    }
  return pixels;
}

std::vector<uint8_t> noise_pixels(uint32_t count, uint32_t seed, uint32_t limit) {
  std::vector<uint8_t> values(count);
  // The + 1 starts seed 0 from state 1, since xorshift never leaves state 0.
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < count; ++i) {
    state ^= state << 13;  // xorshift32: the same values on every host
    state ^= state >> 17;
    state ^= state << 5;
    values[i] = static_cast<uint8_t>(limit ? state % limit : 0);
  }
  return values;
}

// Escape keeps its default 0xFFFF, which is also eight pixels of 3, so encode_v2 turns even a
// single such word into a record.
V2Picture v2_drawing(uint16_t width, uint16_t height, uint8_t packing, uint8_t color) {
  V2Picture picture;
  picture.width = width;
  picture.height = height;
  picture.packing = packing;
  picture.color = color;
  picture.pixels = sample_drawing(width, height);
  return picture;
}
