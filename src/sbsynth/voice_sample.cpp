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

FilterCoefs filter_coefs(int q, int c) {
  const int A = filter_coef_a(c);
  const int B = filter_coef_b(q, c);
  FilterCoefs f;
  f.a1 = -2 + (0x40000 - ((A - B) & 0x3FFFF)) / 65536.0;
  f.a2 = 1 - B / 65536.0;
  int g = 16 - (q & 7);
  if (q <= 7) g *= 2;
  f.g = g;
  f.k = 1 + f.a1 + f.a2;
  return f;
}

void set_filter_coefs(SynthParam& v, int c) {
  const FilterCoefs f = filter_coefs(v.q_code, c);
  v.a1 = f.a1;
  v.a2 = f.a2;
  v.g = f.g;
  v.k = f.k;
  v.coef_code = c;
}

namespace {

// One voice's state through a period, in locals (the output vectors could
// otherwise alias it, and every sample would go through memory).  step()
// is voice_sample, voice_filter and the two ramps of one sample.
struct VoiceRun {
  explicit VoiceRun(const SynthParam& v)
      : position(v.position), fraction(v.fraction), amplitude(v.amplitude), cutoff(v.cutoff),
        coef_cutoff(v.coef_cutoff), coef_code(v.coef_code), a1(v.a1), a2(v.a2), g(v.g), k(v.k),
        y1(v.y1), y2(v.y2), increment(v.increment), amplitude_slope(v.amplitude_slope),
        cutoff_slope(v.cutoff_slope), end(v.end), loop_start(v.loop_start), loop_end(v.loop_end),
        q_code(v.q_code),
        // What voice_sample tests at every sample and only a control
        // period (or the voice's end) changes.
        looping(v.loop_mode == LOOP_ALWAYS ||
                (v.loop_mode == LOOP_UNTIL_RELEASE && v.vol.state != ENV_RELEASE)),
        fades_out(v.vol.state != ENV_DELAY && v.vol.state != ENV_ATTACK &&
                  v.vol.value < VOICE_FLOOR),
        gains{v.pan_left, v.pan_right, v.reverb, v.chorus} {}

  double step(const int16_t* s, const double* taps) {
    double x = 0;
    if (position >= end) {
      ended = true;
      amplitude = 0;
    } else {
      const double* w = taps + 4 * (255 - static_cast<int>(fraction * 256));
      const int64_t p = position;
      x = (w[0] * s[p] + w[1] * s[p + 1] + w[2] * s[p + 2] + w[3] * s[p + 3]) * amplitude;
      fraction += increment;
      const auto whole = static_cast<int64_t>(fraction);
      position += whole;
      fraction -= static_cast<double>(whole);
      if (looping && position >= loop_end)
        position = loop_start + (position - loop_start) % (loop_end - loop_start);
      if (fades_out) {
        ended = true;
        amplitude = 0;
      }
    }
    if (cutoff != coef_cutoff) {
      const double d = (cutoff - 4622) * 65535 / 7226;
      const int c = d > 0 ? (d < 65535 ? static_cast<int>(d) : 65535) : 0;
      coef_cutoff = cutoff;
      if (c != coef_code) {
        const FilterCoefs f = filter_coefs(q_code, c);
        a1 = f.a1;
        a2 = f.a2;
        g = f.g;
        k = f.k;
        coef_code = c;
      }
    }
    const double y = g * x * k - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    cutoff += cutoff_slope;
    amplitude += amplitude_slope;
    return y * 0.03125;
  }

  void add(double* const out[4], int signals, int i, double x) const {
    for (int j = 0; j < signals; ++j) out[j][i] += gains[j] * x;
  }

  void store(SynthParam& v) const {
    v.position = position;
    v.fraction = fraction;
    v.amplitude = amplitude;
    v.cutoff = cutoff;
    v.coef_cutoff = coef_cutoff;
    v.coef_code = coef_code;
    v.a1 = a1;
    v.a2 = a2;
    v.g = g;
    v.k = k;
    v.y1 = y1;
    v.y2 = y2;
    if (ended) {
      v.vol.state = ENV_OFF;
      v.vol.value = 0;
      v.vol.counter = 0;
    }
  }

  // Samples i .. n-1 (until the voice ends).
  void rest(const int16_t* s, const double* taps, double* const out[4], int signals, int i,
            int n) {
    for (; i < n && !ended; ++i) add(out, signals, i, step(s, taps));
  }

  int64_t position;
  double fraction, amplitude, cutoff, coef_cutoff;
  int coef_code;
  double a1, a2, g, k, y1, y2;
  const double increment, amplitude_slope, cutoff_slope;
  const int64_t end, loop_start, loop_end;
  const int q_code;
  const bool looping, fades_out;
  const double gains[4];
  bool ended = false;
};

}  // namespace

void voice_period(SynthParam& v, int n, const int16_t* s, const double* taps, double* const out[4],
                  int signals) {
  if (v.vol.state == ENV_OFF) return;
  VoiceRun r(v);
  r.rest(s, taps, out, signals, 0, n);
  r.store(v);
}

void voice_pair_period(SynthParam& v0, SynthParam& v1, int n, const int16_t* s,
                       const double* taps, double* const out[4], int signals) {
  if (v0.vol.state == ENV_OFF || v1.vol.state == ENV_OFF) {
    voice_period(v0, n, s, taps, out, signals);
    voice_period(v1, n, s, taps, out, signals);
    return;
  }
  // Two independent filter recursions side by side; at each sample the
  // first voice adds before the second, as when they run one after the
  // other.
  VoiceRun a(v0), b(v1);
  int i = 0;
  while (i < n) {
    const double x0 = a.step(s, taps);
    const double x1 = b.step(s, taps);
    a.add(out, signals, i, x0);
    b.add(out, signals, i, x1);
    ++i;
    if (a.ended || b.ended) break;
  }
  a.rest(s, taps, out, signals, i, n);
  b.rest(s, taps, out, signals, i, n);
  a.store(v0);
  b.store(v1);
}
