// The interpolation table and the resonant filter's coefficients.
#include <algorithm>
#include <cmath>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

namespace {

// B for Q code q and the codes c whose c + 1 has the top bits `top` (bits
// 11 to 16): those bits and q settle every branch, so B is the 11 low bits
// of c + 1 put through one mask and one shift:
//   B = ((base + 8 * low) & mask) >> shift + high.
struct BProgram {
  int64_t base = 0, mask = 0;
  int shift = 0, high = 0;
  int operator()(int low) const { return static_cast<int>(((base + 8 * low) & mask) >> shift) + high; }
};

BProgram b_program(int q, int top) {
  const int v = top + 0x8800 + (15 - q) * 0x800;
  const int h = (v & 0x20000) >> 1;
  auto bit = [v](int n) { return (v >> n) & 1; };
  const int b16 = bit(16), b15 = bit(15), b14 = bit(14), b13 = bit(13), b12 = bit(12), b11 = bit(11);
  const int x = b16 & b15;
  const int y = b14 & x;
  const int e = (h == 0 && y == 0) ? 1 : b13;
  const int z = x == 0 ? b14 : 0;
  BProgram p;
  p.base = (y * 0x4000 + e * 0x2000 + b12 * 0x1000 + b11 * 0x800) * 8;
  p.mask = ~int64_t{0};
  p.high = h;
  // w = (w & m) >> s on w = (w0 & mask) >> shift is (w0 & mask & m << shift) >> (shift + s).
  auto keep = [&p](bool apply, int64_t m, int s) {
    if (!apply) return;
    p.mask &= m << p.shift;
    p.shift += s;
  };
  keep(!b16, 0x3FF00, 8);
  keep(!b15, 0x3FFF0, 4);
  keep(!z, 0x3FFFC, 2);
  keep(!b13 && !y, 0x3FFFE, 1);
  keep(true, 0xFFFF, 0);
  return p;
}

constexpr int kCodes = 65536, kQCodes = 16, kTops = 33;

// A for every cutoff code and the B programs for every Q code and top.
struct CoefTables {
  int32_t a[kCodes];
  BProgram b[kQCodes][kTops];
  CoefTables() {
    for (int c = 0; c < kCodes; ++c) a[c] = filter_coef_a(c);
    for (int q = 0; q < kQCodes; ++q)
      for (int t = 0; t < kTops; ++t) b[q][t] = b_program(q, t << 11);
  }
};

const CoefTables& coef_tables() {
  static const CoefTables t;
  return t;
}

}  // namespace

int filter_coef_b(int q, int c) { return b_program(q, (c + 1) & 0x1F800)((c + 1) & 0x7FF); }

namespace {

double filter_gain(int q) {
  int g = 16 - (q & 7);
  if (q <= 7) g *= 2;
  return g;
}

// The coefficients from A and B (g apart, which only q sets).
void set_coefs(FilterCoefs& f, int A, int B) {
  f.a1 = -2 + (0x40000 - ((A - B) & 0x3FFFF)) / 65536.0;
  f.a2 = 1 - B / 65536.0;
  f.k = 1 + f.a1 + f.a2;
}

}  // namespace

FilterCoefs filter_coefs(int q, int c) {
  FilterCoefs f;
  if (q >= 0 && q < kQCodes && c >= 0 && c < kCodes) {
    const CoefTables& t = coef_tables();
    set_coefs(f, t.a[c], t.b[q][(c + 1) >> 11]((c + 1) & 0x7FF));
  } else {
    set_coefs(f, filter_coef_a(c), filter_coef_b(q, c));
  }
  f.g = filter_gain(q);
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
//
// The filter's coefficients depend on the cutoff only through its code,
// and the code of a cutoff that moves by a fixed slope is monotonic over
// the period; so when the period's first and last cutoffs have the same
// code, the coefficients are set once at the start and the samples skip
// the test (a fixed period).  The coefficient cache (coef_cutoff,
// coef_code) then holds the first cutoff, whose code it is.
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
        gains{v.pan_left, v.pan_right, v.reverb, v.chorus},
        b_programs(v.q_code >= 0 && v.q_code < kQCodes ? tables->b[v.q_code] : nullptr),
        q_gain(filter_gain(v.q_code)), whole(static_cast<int64_t>(v.increment)),
        whole_0(static_cast<double>(whole)), whole_1(whole_0 + 1) {}

  // Whether the n samples of the period are a fixed period; if so, sets
  // the coefficients for it.
  bool fix_coefficients(int n) {
    double last = cutoff;
    if (cutoff_slope != 0)
      for (int i = 1; i < n; ++i) last += cutoff_slope;
    // Finite ends: every cutoff between lies between them.
    if (!(std::isfinite(cutoff) && std::isfinite(last))) return false;
    const int c = cutoff_code(cutoff);
    if (c != cutoff_code(last)) return false;
    // A voice starting at the cache's unset cutoff (-1) keeps its unset
    // coefficients until the cutoff moves: not a fixed period.
    if (cutoff == coef_cutoff && c != coef_code) return false;
    update_coefficients(c);
    return true;
  }

  void update_coefficients(int c) {
    coef_cutoff = cutoff;
    if (c != coef_code) {
      FilterCoefs f;
      if (b_programs)
        set_coefs(f, tables->a[c], b_programs[(c + 1) >> 11]((c + 1) & 0x7FF));
      else
        f = filter_coefs(q_code, c);
      a1 = f.a1;
      a2 = f.a2;
      g = q_gain;
      k = f.k;
      coef_code = c;
    }
  }

  // fraction += increment, its whole part moved to the position.  With the
  // fraction in [0, 1) and w the increment's whole part, the sum lies in
  // [w, w + 2) (rounding cannot reach w + 2: the sum falls short of it by
  // more than half its spacing there), so its whole part is w or w + 1 and
  // the new fraction is one of the two exact differences; chosen by a mask,
  // without the conversions to an integer and back that would otherwise
  // lengthen every sample's chain.
  void advance() {
    const double t = fraction + increment;
    const bool up = t >= whole_1;
#if defined(__SSE2__)
    const __m128d sum = _mm_set_sd(t), next = _mm_set_sd(whole_1);
    const __m128d mask = _mm_cmpge_sd(sum, next);
    fraction = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_sub_sd(sum, next)),
                                       _mm_andnot_pd(mask, _mm_sub_sd(sum, _mm_set_sd(whole_0)))));
#else
    fraction = up ? t - whole_1 : t - whole_0;
#endif
    position += whole + up;
  }

  template <bool Fixed>
  double step(const int16_t* s, const double* taps) {
    double x = 0;
    if (position >= end) {
      ended = true;
      amplitude = 0;
    } else {
      const double* w = taps + 4 * (255 - static_cast<int>(fraction * 256));
      const int64_t p = position;
      x = (w[0] * s[p] + w[1] * s[p + 1] + w[2] * s[p + 2] + w[3] * s[p + 3]) * amplitude;
      advance();
      if (looping && position >= loop_end)
        position = loop_start + (position - loop_start) % (loop_end - loop_start);
      if (fades_out) {
        ended = true;
        amplitude = 0;
      }
    }
    if (!Fixed && cutoff != coef_cutoff) update_coefficients(cutoff_code(cutoff));
    const double y = g * x * k - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    cutoff += cutoff_slope;
    amplitude += amplitude_slope;
    return y * 0.03125;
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

  // Up to m samples into x (fewer if the voice ends); returns how many.
  template <bool Fixed>
  int run(const int16_t* s, const double* taps, double* x, int m) {
    int i = 0;
    for (; i < m && !ended; ++i) x[i] = step<Fixed>(s, taps);
    return i;
  }

  int64_t position;
  double fraction, amplitude, cutoff, coef_cutoff;
  int coef_code;
  double a1, a2, g, k, y1, y2;
  double increment, amplitude_slope, cutoff_slope;
  int64_t end, loop_start, loop_end;
  int q_code;
  bool looping, fades_out;
  double gains[4];
  // The coefficients' tables for the voice's Q code (none for a code out of
  // range, which takes the general path).
  const CoefTables* tables = &coef_tables();
  const BProgram* b_programs;
  double q_gain;
  // The increment's whole part, as an integer and as a double, and one more.
  int64_t whole;
  double whole_0, whole_1;
  bool ended = false;
};

// A voice's samples are made a stretch at a time into a buffer and then
// added into the signals times its gains: the loop that makes them carries
// only the voice's own state, and the adding runs over whole vectors.
constexpr int kStretch = 128;

// o_j[i] = put(o_j[i], gains[j] x[i]) for the m samples of x and the
// signals' stretches o_j = out[j] + at, all signals in one pass over x.
// With Into the result is added into t_j[i] = into[j][at + i] instead and
// o_j is left as it is (the last voice's scaled sums go straight into the
// targets).
template <int Signals, bool Into, class Put>
void mix_with(const double* gains, const double* __restrict x, int m, double* const out[4],
              double* const* into, int at, Put put) {
  double* __restrict o0 = out[0] + at;
  double* __restrict o1 = out[1] + at;
  double* __restrict o2 = Signals > 2 ? out[2] + at : nullptr;
  double* __restrict o3 = Signals > 2 ? out[3] + at : nullptr;
  double* __restrict t0 = Into ? into[0] + at : nullptr;
  double* __restrict t1 = Into ? into[1] + at : nullptr;
  double* __restrict t2 = Into && Signals > 2 ? into[2] + at : nullptr;
  double* __restrict t3 = Into && Signals > 2 ? into[3] + at : nullptr;
  const double g0 = gains[0], g1 = gains[1], g2 = gains[2], g3 = gains[3];
  for (int i = 0; i < m; ++i) {
    const double v = x[i];
    if constexpr (Into) {
      t0[i] += put(o0[i], g0 * v);
      t1[i] += put(o1[i], g1 * v);
    } else {
      o0[i] = put(o0[i], g0 * v);
      o1[i] = put(o1[i], g1 * v);
    }
    if constexpr (Signals > 2 && Into) {
      t2[i] += put(o2[i], g2 * v);
      t3[i] += put(o3[i], g3 * v);
    } else if constexpr (Signals > 2) {
      o2[i] = put(o2[i], g2 * v);
      o3[i] = put(o3[i], g3 * v);
    }
  }
}

// out[j][at + i] += gains[j] x[i] for the m samples of x, as `how` asks.
template <int Signals>
void mix(const double* gains, const double* x, int m, double* const out[4], int at,
         const VoiceMixing& how) {
  const double scale = how.scale;
  // The last voice's part, stored scaled or added into the targets.
  const auto last = [&](auto put) {
    if (how.into)
      mix_with<Signals, true>(gains, x, m, out, how.into, at, put);
    else
      mix_with<Signals, false>(gains, x, m, out, nullptr, at, put);
  };
  if (how.first && how.last)
    last([scale](double, double p) { return (0.0 + p) * scale; });
  else if (how.first)
    mix_with<Signals, false>(gains, x, m, out, nullptr, at, [](double, double p) { return 0.0 + p; });
  else if (how.last)
    last([scale](double o, double p) { return (o + p) * scale; });
  else
    mix_with<Signals, false>(gains, x, m, out, nullptr, at, [](double o, double p) { return o + p; });
}

// Two voices' stretches in one pass, as mix(a) then mix(b) would make
// them: s = put_b(put_a(o_j[i], ga[j] xa[i]), gb[j] xb[i]) goes back into
// o_j[i], or with Into is added into t_j[i] = into[j][at + i].
template <int Signals, bool Into, class PutA, class PutB>
void mix_two(const double* ga, const double* __restrict xa, const double* gb,
             const double* __restrict xb, int m, double* const out[4], double* const* into,
             int at, PutA put_a, PutB put_b) {
  double* __restrict o[4];
  double* __restrict t[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int j = 0; j < Signals; ++j) {
    o[j] = out[j] + at;
    if constexpr (Into) t[j] = into[j] + at;
  }
  for (int j = 0; j < Signals; ++j) {
    double* __restrict oj = o[j];
    double* __restrict tj = t[j];
    const double a = ga[j], b = gb[j];
    for (int i = 0; i < m; ++i) {
      const double sum = put_b(put_a(oj[i], a * xa[i]), b * xb[i]);
      if constexpr (Into)
        tj[i] += sum;
      else
        oj[i] = sum;
    }
  }
}

// mix(a) then mix(b) over the same stretch, in one pass where `how` allows.
template <int Signals>
void mix_pair(const double* ga, const double* xa, const double* gb, const double* xb, int m,
              double* const out[4], int at, const VoiceMixing& how_a, const VoiceMixing& how_b) {
  if (how_a.last || how_b.first) {
    mix<Signals>(ga, xa, m, out, at, how_a);
    mix<Signals>(gb, xb, m, out, at, how_b);
    return;
  }
  const double scale = how_b.scale;
  const auto add = [](double o, double p) { return o + p; };
  const auto last = [scale](double o, double p) { return (o + p) * scale; };
  const auto with_a = [&](auto put_a) {
    if (!how_b.last)
      mix_two<Signals, false>(ga, xa, gb, xb, m, out, nullptr, at, put_a, add);
    else if (how_b.into)
      mix_two<Signals, true>(ga, xa, gb, xb, m, out, how_b.into, at, put_a, last);
    else
      mix_two<Signals, false>(ga, xa, gb, xb, m, out, nullptr, at, put_a, last);
  };
  if (how_a.first)
    with_a([](double, double p) { return 0.0 + p; });
  else
    with_a(add);
}

// Samples at .. n-1, which a voice that has ended (or never ran) leaves:
// nothing for the first, the scaling for the last.
void finish(double* const out[4], int signals, int at, int n, const VoiceMixing& how) {
  for (int j = 0; j < signals; ++j) {
    double* o = out[j];
    if (how.last && how.into) {
      double* t = how.into[j];
      if (how.first)
        for (int i = at; i < n; ++i) t[i] += 0.0 * how.scale;
      else
        for (int i = at; i < n; ++i) t[i] += o[i] * how.scale;
    } else if (how.first)
      for (int i = at; i < n; ++i) o[i] = 0.0 * how.scale;
    else if (how.last)
      for (int i = at; i < n; ++i) o[i] *= how.scale;
  }
}

// Samples first .. n-1 of a voice (until it ends).
template <int Signals, bool Fixed>
void rest(VoiceRun& voice, const int16_t* s, const double* taps, double* const out[4], int first,
          int n, const VoiceMixing& how) {
  VoiceRun r = voice;  // a local copy stays in registers
  double x[kStretch];
  int i = first;
  while (i < n && !r.ended) {
    const int m = r.run<Fixed>(s, taps, x, std::min(kStretch, n - i));
    mix<Signals>(r.gains, x, m, out, i, how);
    i += m;
  }
  finish(out, Signals, i, n, how);
  voice = r;
}

template <int Signals>
void one_period(SynthParam& v, int n, const int16_t* s, const double* taps, double* const out[4],
                const VoiceMixing& how) {
  VoiceRun r(v);
  if (r.fix_coefficients(n))
    rest<Signals, true>(r, s, taps, out, 0, n, how);
  else
    rest<Signals, false>(r, s, taps, out, 0, n, how);
  r.store(v);
}

// Two independent filter recursions side by side, until one of the voices
// ends; at each sample the first voice adds before the second, as when they
// run one after the other.
template <int Signals, bool FixedA, bool FixedB>
void pair_period(VoiceRun& voice_a, VoiceRun& voice_b, int n, const int16_t* s,
                 const double* taps, double* const out[4], const VoiceMixing& how_a,
                 const VoiceMixing& how_b) {
  VoiceRun a = voice_a, b = voice_b;
  double xa[kStretch], xb[kStretch];
  int i = 0;
  while (i < n) {
    const int m = std::min(kStretch, n - i);
    int k = 0;
    while (k < m) {
      xa[k] = a.step<FixedA>(s, taps);
      xb[k] = b.step<FixedB>(s, taps);
      ++k;
      if (a.ended || b.ended) break;
    }
    mix_pair<Signals>(a.gains, xa, b.gains, xb, k, out, i, how_a, how_b);
    i += k;
    if (a.ended || b.ended) break;
  }
  voice_a = a;
  voice_b = b;
  rest<Signals, FixedA>(voice_a, s, taps, out, i, n, how_a);
  rest<Signals, FixedB>(voice_b, s, taps, out, i, n, how_b);
}

template <int Signals>
void two_periods(SynthParam& v0, SynthParam& v1, int n, const int16_t* s, const double* taps,
                 double* const out[4], const VoiceMixing& how_a, const VoiceMixing& how_b) {
  VoiceRun a(v0), b(v1);
  const bool fa = a.fix_coefficients(n), fb = b.fix_coefficients(n);
  if (fa && fb)
    pair_period<Signals, true, true>(a, b, n, s, taps, out, how_a, how_b);
  else if (fa)
    pair_period<Signals, true, false>(a, b, n, s, taps, out, how_a, how_b);
  else if (fb)
    pair_period<Signals, false, true>(a, b, n, s, taps, out, how_a, how_b);
  else
    pair_period<Signals, false, false>(a, b, n, s, taps, out, how_a, how_b);
  a.store(v0);
  b.store(v1);
}

}  // namespace

void voice_period(SynthParam& v, int n, const int16_t* s, const double* taps, double* const out[4],
                  int signals, const VoiceMixing& how) {
  if (n <= 0) return;
  if (v.vol.state == ENV_OFF)
    finish(out, signals, 0, n, how);
  else if (signals == 4)
    one_period<4>(v, n, s, taps, out, how);
  else
    one_period<2>(v, n, s, taps, out, how);
}

void voice_pair_period(SynthParam& v0, SynthParam& v1, int n, const int16_t* s,
                       const double* taps, double* const out[4], int signals,
                       const VoiceMixing& how) {
  const VoiceMixing how_a{how.first, false, how.scale}, how_b{false, how.last, how.scale, how.into};
  if (v0.vol.state == ENV_OFF || v1.vol.state == ENV_OFF || n <= 0) {
    voice_period(v0, n, s, taps, out, signals, how_a);
    voice_period(v1, n, s, taps, out, signals, how_b);
    return;
  }
  if (signals == 4)
    two_periods<4>(v0, v1, n, s, taps, out, how_a, how_b);
  else
    two_periods<2>(v0, v1, n, s, taps, out, how_a, how_b);
}
