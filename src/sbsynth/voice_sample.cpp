// The interpolation table and the resonant filter's coefficients.
#include <cstdio>
#include <cstdlib>

#include "sbsynth/synth_param.h"

namespace {

// The four taps' weights as integers over 32767, 32 per tap.
constexpr int interpolation_weights[128] = {
    // tap 0
    -114, -80, -111, -138, -176, -215, -259, -306, -356, -406, -458, -508, -557, -601, -640, -670,
    -690, -697, -688, -662, -614, -542, -443, -316, -155, 40, 275, 548, 867, 1225, 1650, 2070,
    // tap 1
    2739, 3232, 3877, 4553, 5292, 6071, 6902, 7772, 8683, 9626, 10601, 11598, 12614, 13640, 14671,
    15699, 16716, 17716, 18690, 19630, 20529, 21380, 22174, 22908, 23570, 24161, 24667, 25096,
    25425, 25681, 25784, 25917,
    // tap 2
    25784, 25681, 25425, 25096, 24667, 24161, 23570, 22908, 22174, 21380, 20529, 19630, 18690,
    17716, 16716, 15699, 14671, 13640, 12614, 11598, 10601, 9626, 8683, 7772, 6902, 6071, 5292,
    4553, 3877, 3232, 2739, 2070,
    // tap 3
    1650, 1225, 867, 548, 275, 40, -155, -316, -443, -542, -614, -662, -688, -697, -690, -670,
    -640, -601, -557, -508, -458, -406, -356, -306, -259, -215, -176, -138, -111, -80, -114, 0};

struct Table {
  double r[1024];
  double taps[1024];  // the same weights, the four of each column together
  double point_taps[1024];  // taps x POINT_SCALE
  Table() {
    // Each weight is the ratio written to ten decimal places; the refined
    // table steps in eighths from the previous weight to the next.
    double c[128];
    for (int n = 0; n < 128; ++n) {
      char text[32];
      std::snprintf(text, sizeof text, "%.10f", interpolation_weights[n] / 32767.0);
      c[n] = std::strtod(text, nullptr);
    }
    for (int n = 0; n < 128; ++n) {
      const double previous = n > 0 ? c[n - 1] : 0.0;
      for (int k = 0; k < 8; ++k) r[8 * n + k] = (k / 8.0) * c[n] + (1 - k / 8.0) * previous;
    }
    for (int i = 0; i < 256; ++i)
      for (int t = 0; t < 4; ++t) taps[4 * i + t] = r[256 * t + i];
    for (int i = 0; i < 1024; ++i) point_taps[i] = taps[i] * POINT_SCALE;
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

const double* interpolation_table() { return table().r; }
const double* interpolation_taps() { return table().taps; }
const double* point_taps() { return table().point_taps; }

int filter_coef_a(int c) {
  const int u = 3 * c + 2;
  int r = ((~u) & 0x3FFF) << 5;
  if (!(u & 0x20000)) r = (r >> 8) + 0x7F000;
  if (!(u & 0x10000)) r = ((r & 0x7FFF0) >> 4) + ((u & 0x20000) ? 0x70000 : 0x78000);
  if (!(u & 0x8000)) r = ((r & 0x7FFFC) >> 2) + 0x60000;
  if (!(u & 0x4000)) r = ((r & 0x7FFFE) >> 1) + 0x40000;
  return (r & 0xFFFF) + 0x30000;
}

int filter_coef_b(int q, int c) {
  const int v = ((c + 1) & 0x1F800) + 0x8800 + (15 - q) * 0x800;
  const int h = (v & 0x20000) >> 1;
  auto bit = [v](int n) { return (v >> n) & 1; };
  const int b16 = bit(16), b15 = bit(15), b14 = bit(14), b13 = bit(13), b12 = bit(12), b11 = bit(11);
  const int x = b16 & b15;
  const int y = b14 & x;
  const int e = (h == 0 && y == 0) ? 1 : b13;
  const int z = x == 0 ? b14 : 0;
  int w = (y * 0x4000 + e * 0x2000 + b12 * 0x1000 + b11 * 0x800 + ((c + 1) & 0x7FF)) * 8;
  if (!b16) w = (w & 0x3FF00) >> 8;
  if (!b15) w = (w & 0x3FFF0) >> 4;
  if (!z) w = (w & 0x3FFFC) >> 2;
  if (!b13 && !y) w = (w & 0x3FFFE) >> 1;
  return (w & 0xFFFF) + h;
}

void set_filter_coefs(SynthParam& v, int c) {
  const int q = v.q_code;
  const int A = filter_coef_a(c);
  const int B = filter_coef_b(q, c);
  v.a1 = -2 + (0x40000 - ((A - B) & 0x3FFFF)) / 65536.0;
  v.a2 = 1 - B / 65536.0;
  int g = 16 - (q & 7);
  if (q <= 7) g *= 2;
  v.g = g;
  v.k = 1 + v.a1 + v.a2;
  v.coef_code = c;
}
