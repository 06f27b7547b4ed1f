// The few functions of real numbers the colour code needs, in plain
// arithmetic: the same bits wherever the library is built (C libraries'
// routines part in the last bit, and a pixel's nearest colour with them),
// and the program loads no maths library at start for them.
#include <cstdint>
#include <cstring>

#include "colors/colors_internal.h"

namespace {

// As std::bit_cast, which the web page's C++ library has not.
uint64_t bits_of(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double double_of(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// An estimate within a few percent from the bits: the exponent divided
// by n, the mantissa along with it (x positive and normal).
double root_estimate(double x, uint64_t n, uint64_t bias) { return double_of(bits_of(x) / n + bias); }

// About (1 - 1 / n) * 1023 << 52, the exponent's bias as the root leaves
// it; the cube root's a little lower, the well-known tuned value.
constexpr uint64_t CUBE_ROOT_BIAS = 0x2A9F7893782DA1CE;
constexpr uint64_t FIFTH_ROOT_BIAS = 0x3326666666666666;

}  // namespace

double cube_root(double x) {
  double y = root_estimate(x, 3, CUBE_ROOT_BIAS);
  // Each of Newton's steps squares the error: from a few percent, five
  // are past double's precision.
  for (int step = 0; step < 5; ++step) y = (2.0 * y + x / (y * y)) / 3.0;
  return y;
}

double power_2_4(double x) {
  // x^2.4 = x^2 * (x^2)^(1/5)
  const double square = x * x;
  double y = root_estimate(square, 5, FIFTH_ROOT_BIAS);
  for (int step = 0; step < 6; ++step) {
    const double y2 = y * y;
    y = (4.0 * y + square / (y2 * y2)) / 5.0;
  }
  return square * y;
}

double log_1p(double x) {
  constexpr double LN2_HIGH = 6.93147180369123816490e-01;  // its low bits clear: k * LN2_HIGH is exact
  constexpr double LN2_LOW = 1.90821492927058770002e-10;
  const double u = 1.0 + x;
  // What the sum 1 + x lost, as a share of it: log(u + e) = log(u) + e / u.
  const double lost = (x - (u - 1.0)) / u;
  // u = m * 2^k with m in [sqrt(1/2), sqrt(2)).
  uint64_t bits = bits_of(u);
  int k = static_cast<int>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000;
  double m = double_of(bits);
  if (m >= 1.4142135623730951) m *= 0.5, ++k;
  // log(m) = 2 atanh(z), z = (m - 1) / (m + 1), |z| < 0.172: terms to z^23.
  const double z = (m - 1.0) / (m + 1.0), z2 = z * z;
  double sum = 0.0;
  for (int odd = 23; odd >= 3; odd -= 2) sum = (sum + 1.0 / odd) * z2;
  const double log_m = 2.0 * z + 2.0 * z * sum;
  return k * LN2_HIGH + (log_m + (k * LN2_LOW + lost));
}

long round_to_long(double x) {
  const long whole = static_cast<long>(x);  // toward zero
  const double part = x - static_cast<double>(whole);
  if (part >= 0.5) return whole + 1;
  if (part <= -0.5) return whole - 1;
  return whole;
}
