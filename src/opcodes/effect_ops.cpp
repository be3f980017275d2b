// The effects: `reverb`, `chorus` and `flange`.  The language leaves their
// algorithms to the implementation; the ones below are this program's own,
// and the manual page describes them for orchestra writers.
//
// Like the other audio opcodes, each effect makes its state at its first
// call (in whatever pass that is: `reverb` checks its parameters there) and
// works only in the audio pass; in any other pass it returns 0 and leaves
// its state alone.  Each effect's sample loop is written once, as a function
// over n samples that keeps its state in locals for the loop: the opcode
// runs it with n = 1, its block kernel with a control period, so the two
// give the same samples bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "opcodes/signal_ops.h"

namespace {

using sigops::SampleLine;

constexpr double two_pi = 2 * std::numbers::pi;

// A circular delay line inside a block of memory shared by several lines.
struct LinePlace {
  int64_t start = 0;   // first sample in the shared memory
  int64_t length = 1;
  int64_t position = 0;
};

}  // namespace

// ---- reverb -------------------------------------------------------------------
//
// reverb(x, t) or reverb(x, f0, t0, f1, t1, ...): the reverberated signal
// alone; the orchestra mixes in the dry signal itself.  The network is the
// one Freeverb made popular, mono:
//
//   x --+--> comb 1 --+
//       |    ...      +--> sum / 8 --> all-pass 1 --> ... --> all-pass 4 --> out
//       +--> comb 8 --+
//
// * Comb k delays by M_k = 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617
//   samples at 44.1 kHz, scaled to the orchestra's rate (rounded, at least
//   1).  The sample b leaving its line is its output; x + F(b) goes back
//   into the line, F a first-order filter in the loop (a shelf):
//   s = b0 b + z, z <- b1 b - a1 s.  Its gain is A at 0 Hz and B at the
//   Nyquist frequency, and in between |F|^2 = lambda A^2 + (1 - lambda) B^2
//   with lambda(f) = 1 / (1 + (tan(pi f / srate) / tan(pi ft / srate))^2):
//   from A to B smoothly and monotonically, changing most around the
//   transition frequency ft.  (The bilinear transform of
//   (B s + A W) / (s + W), W = tan(pi ft / srate): b0 = (B + A W) / (1 + W),
//   b1 = (A W - B) / (1 + W), a1 = (W - 1) / (1 + W).)  With A > B it is a
//   low-pass that keeps a floor: the damping of the highs.
// * A loop of M samples with gain G decays 60 dB in t seconds when
//   G = 10^(-3 M / (srate t)).  With one time t the loop is the plain gain
//   G (b0 = G, b1 = a1 = 0): the same decay at every frequency.  With pairs (f_i, t_i): ft is the geometric mean of the
//   lowest and highest frequency given (each kept within 1/1000 and 999/1000
//   of the Nyquist frequency for this), and each comb's A^2 and B^2 are the
//   least-squares fit of |F(f_i)|^2 to the G_i^2 the times ask for, both
//   kept within 0 .. 1 so that no frequency ever grows.  Two frequencies are
//   met exactly whenever that fits within those bounds (times that differ a
//   lot at frequencies close together do not); more get the nearest fit.
//   Between the frequencies given, a time goes smoothly and monotonically
//   from one given time to the next along the shelf's curve; below the
//   lowest and above the highest it approaches the shelf's two ends.  A
//   frequency above the Nyquist frequency counts as the Nyquist frequency.
// * All-pass j delays by 556, 441, 341, 225 samples at 44.1 kHz (scaled
//   alike): with b leaving the line and u coming in, v = u + h b goes into
//   the line and b - h v comes out.  An all-pass rings too, 60 dB in
//   M / srate * 3 / log10(1 / h) seconds (0.13 s for the longest at
//   h = 0.5); so that it does not lengthen a short tail, h is 0.5 or, when
//   that rings longer than a quarter of the shortest time asked, the gain
//   that rings exactly that long.
// * The output stays 0 until the shortest comb's delay (25 ms) has passed.
// * Errors, at the first call: more than one parameter and an odd number of
//   them, a time at or below zero (or NaN), a negative (or NaN) frequency.

namespace {

constexpr int reverb_combs = 8;
constexpr int reverb_allpasses = 4;
constexpr int comb_lengths_44k[reverb_combs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int allpass_lengths_44k[reverb_allpasses] = {556, 441, 341, 225};
constexpr double allpass_gain = 0.5;
constexpr double comb_mix = 1.0 / reverb_combs;

struct ReverbComb {
  LinePlace line;
  double b0 = 0, b1 = 0, a1 = 0;  // the loop's filter
  double z = 0;                   // its memory
};

struct ReverbAllpass {
  LinePlace line;
  double gain = allpass_gain;
};

struct Reverb {
  bool ready = false;
  SampleLine memory;  // every line, one after another
  ReverbComb comb[reverb_combs];
  ReverbAllpass allpass[reverb_allpasses];
};

// One (frequency, time) pair as the fit uses it: the shelf's weight lambda
// of A^2 at the frequency, and ln G^2 per sample of loop delay.
struct DecayPoint {
  double lambda = 1;
  double log_square_per_sample = 0;
};

// The squared-gain curve of a shelf: weights and values of the fit.
struct ShelfFit {
  const DecayPoint* p;
  int n;
  double m;  // the comb's delay in samples
  double target(int i) const { return std::exp(m * p[i].log_square_per_sample); }
  double residual(double a2, double b2) const {
    double r = 0;
    for (int i = 0; i < n; ++i) {
      const double e = p[i].lambda * a2 + (1 - p[i].lambda) * b2 - target(i);
      r += e * e;
    }
    return r;
  }
  // The best A^2 for a given B^2 (and the other way round), within 0 .. 1.
  double best_a2(double b2) const {
    double num = 0, den = 0;
    for (int i = 0; i < n; ++i) {
      num += p[i].lambda * (target(i) - (1 - p[i].lambda) * b2);
      den += p[i].lambda * p[i].lambda;
    }
    return std::clamp(den > 0 ? num / den : b2, 0.0, 1.0);
  }
  double best_b2(double a2) const {
    double num = 0, den = 0;
    for (int i = 0; i < n; ++i) {
      num += (1 - p[i].lambda) * (target(i) - p[i].lambda * a2);
      den += (1 - p[i].lambda) * (1 - p[i].lambda);
    }
    return std::clamp(den > 0 ? num / den : a2, 0.0, 1.0);
  }
};

// A^2 and B^2 of the least-squares fit within [0, 1] x [0, 1]: the free
// minimum when it lies inside, else the best of the four edges' minima.
void fit_shelf(const ShelfFit& f, double& a2, double& b2) {
  double saa = 0, sab = 0, sbb = 0, sa = 0, sb = 0;
  for (int i = 0; i < f.n; ++i) {
    const double l = f.p[i].lambda, q = f.target(i);
    saa += l * l;
    sab += l * (1 - l);
    sbb += (1 - l) * (1 - l);
    sa += l * q;
    sb += (1 - l) * q;
  }
  const double det = saa * sbb - sab * sab;
  if (det > 1e-12 * (saa * sbb)) {
    a2 = (sa * sbb - sb * sab) / det;
    b2 = (sb * saa - sa * sab) / det;
    if (a2 >= 0 && a2 <= 1 && b2 >= 0 && b2 <= 1) return;
  }
  double best = -1;
  auto consider = [&](double a, double b) {
    const double r = f.residual(a, b);
    if (best < 0 || r < best) {
      best = r;
      a2 = a;
      b2 = b;
    }
  };
  consider(f.best_a2(0), 0);
  consider(f.best_a2(1), 1);
  consider(0, f.best_b2(0));
  consider(1, f.best_b2(1));
}

// Checks the parameters of the first call and lays out the lines.
void start_reverb(const OpcodeEnv& env, Reverb& r, const OpcodeArg* args, int count) {
  const int params = count - 1;
  if (params > 1 && params % 2 != 0)
    opcode_error(env, "Odd number of parameters for reverb() (%d): give one time or "
                      "frequency/time pairs.", params);
  const double nyquist = env.srate / 2;
  DecayPoint points[max_opcode_args];
  double w[max_opcode_args];  // pi f / srate, at most pi / 2
  int n = 0;
  double shortest = 0;
  for (int i = 1; i < count; i += params == 1 ? 1 : 2) {
    const double f = params == 1 ? 0 : args[i].value;
    const double t = params == 1 ? args[i].value : args[i + 1].value;
    if (!(f >= 0)) opcode_error(env, "Negative frequency for reverb() (%g).", f);
    if (!(t > 0)) opcode_error(env, "Reverberation time must be positive for reverb() (%g).", t);
    w[n] = std::numbers::pi * std::min(f, nyquist) / env.srate;
    points[n].log_square_per_sample = -6 * std::log(10.0) / (env.srate * t);
    shortest = n == 0 ? t : std::min(shortest, t);
    ++n;
  }
  const double lowest = *std::min_element(w, w + n), highest = *std::max_element(w, w + n);
  const bool one_frequency = lowest == highest;
  double width = 0;  // W = tan(pi ft / srate)
  if (!one_frequency) {
    constexpr double edge = std::numbers::pi / 2 / 1000;
    auto kept = [&](double x) { return std::clamp(x, edge, std::numbers::pi / 2 - edge); };
    width = std::sqrt(std::tan(kept(lowest)) * std::tan(kept(highest)));
    for (int i = 0; i < n; ++i) {
      const double ratio = std::tan(w[i]) / width;
      points[i].lambda = 1 / (1 + ratio * ratio);
    }
  }
  const double scale = env.srate / 44100.0;
  auto samples = [&](int at_44k) {
    return std::max<int64_t>(1, static_cast<int64_t>(std::floor(at_44k * scale + 0.5)));
  };
  int64_t total = 0;
  for (int k = 0; k < reverb_combs; ++k) {
    ReverbComb& c = r.comb[k];
    c.line.start = total;
    c.line.length = samples(comb_lengths_44k[k]);
    total += c.line.length;
    const ShelfFit fit{points, n, static_cast<double>(c.line.length)};
    if (one_frequency) {
      double mean = 0;
      for (int i = 0; i < n; ++i) mean += fit.target(i);
      c.b0 = std::sqrt(mean / n);
    } else {
      double a2, b2;
      fit_shelf(fit, a2, b2);
      const double a = std::sqrt(a2), b = std::sqrt(b2);
      c.b0 = (b + a * width) / (1 + width);
      c.b1 = (a * width - b) / (1 + width);
      c.a1 = (width - 1) / (1 + width);
    }
  }
  for (int j = 0; j < reverb_allpasses; ++j) {
    ReverbAllpass& a = r.allpass[j];
    a.line.start = total;
    a.line.length = samples(allpass_lengths_44k[j]);
    total += a.line.length;
    // 60 dB in a quarter of the shortest time: h^(quarter srate / M) = 10^-3.
    const double quarter = shortest / 4;
    a.gain = std::min(allpass_gain,
                      std::pow(10.0, -3 * static_cast<double>(a.line.length) / (env.srate * quarter)));
  }
  r.memory.reset(total, "reverb");
  r.ready = true;
}

// Runs body(i, at) along a line from where it was left (see
// sigops::walk_ring).
template <class Body>
inline void walk_line(LinePlace& place, int n, Body&& body) {
  sigops::walk_ring(place.position, place.length, n, static_cast<Body&&>(body));
}

// n samples of the network; out must not overlap the input.
void run_reverb(Reverb& r, BlockArg x, double* out, int n) {
  double* memory = r.memory.data();
  for (int i = 0; i < n; ++i) out[i] = 0.0;
  for (ReverbComb& c : r.comb) {
    double* line = memory + c.line.start;
    const double b0 = c.b0, b1 = c.b1, a1 = c.a1;
    if (b1 == 0 && a1 == 0) {  // one time: the loop is a plain gain
      walk_line(c.line, n, [&](int i, int64_t at) {
        const double b = line[at];
        line[at] = x.at(i) + b0 * b;
        out[i] += b;
      });
      continue;
    }
    double z = c.z;
    walk_line(c.line, n, [&](int i, int64_t at) {
      const double b = line[at];
      const double s = b0 * b + z;
      z = b1 * b - a1 * s;
      line[at] = x.at(i) + s;
      out[i] += b;
    });
    c.z = z;
  }
  for (int i = 0; i < n; ++i) out[i] *= comb_mix;
  for (ReverbAllpass& a : r.allpass) {
    double* line = memory + a.line.start;
    const double h = a.gain;
    walk_line(a.line, n, [&](int i, int64_t at) {
      const double b = line[at];
      const double v = out[i] + h * b;
      line[at] = v;
      out[i] = b - h * v;
    });
  }
}

}  // namespace

double op_reverb(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Reverb& r = state.first<Reverb>();
  if (!r.ready) [[unlikely]] start_reverb(env, r, args, count);
  if (!env.audio_pass()) return 0.0;
  double y;
  run_reverb(r, {&args[0].value, 0}, &y, 1);
  return y;
}

// The parameters are those of the period's first sample: the first call
// reads them.
void reverb_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  Reverb& r = at_sample(0, [&]() -> Reverb& { return state.first<Reverb>(); });
  if (!r.ready) [[unlikely]]
    at_sample(0, [&] {
      OpcodeArg first[max_opcode_args];
      for (int k = 0; k < count; ++k) first[k].value = args[k].data[0];
      start_reverb(env, r, first, count);
    });
  run_reverb(r, args[0], out, n);
}

// ---- chorus and flange ----------------------------------------------------------
//
// chorus(x, rate, depth), flange(x, rate, depth): half the input plus half
// of it delayed, the delay swept by a sine:
//
//   delay(n) = base + depth' * swing * sin(2 pi rate n / srate)
//   out(n) = 0.5 x(n) + 0.5 x(n - delay(n))
//
// `chorus` sweeps between 20 and 30 ms (base 25 ms, swing 5 ms), `flange`
// between 1 and 5 ms (base 3 ms, swing 2 ms).  rate is the sweep's
// frequency in Hz (0 holds it, a negative rate runs it backwards; a new rate
// goes on from where the sweep is).  depth is the fraction of the full
// sweep used, 0 to 1; a value above 1 is read as a percentage (orchestras
// written for percentages exist), so 50 means 0.5.  depth' is that fraction
// limited to 0 .. 1 (a NaN counts as 0).  x(n - delay) between two samples
// is read by linear interpolation.
//
// The sine is a point turning on the unit circle, (cos, sin) rotated by
// 2 pi rate / srate each sample (the turn is made again only when the rate
// changes): four products a sample instead of a sine.  A rate that makes
// the point infinite or NaN restarts the sweep at 0.

namespace {

struct SweepShape {
  double base_ms;
  double swing_ms;
  const char* name;
};
constexpr SweepShape chorus_shape = {25, 5, "chorus"};
constexpr SweepShape flange_shape = {3, 2, "flange"};

struct Sweep {
  bool ready = false;
  SampleLine line;    // a power of two long
  int64_t mask = 0;   // length - 1
  int64_t position = 0;  // where the next input goes
  double base = 0;    // in samples
  double swing = 0;   // in samples
  double sample_time = 0;  // 1 / srate
  double sine = 0, cosine = 1;  // where the sweep is
  double rate = 0;              // the rate the turn was made for
  double turn_sine = 0, turn_cosine = 1;
};

Sweep& sweep_for(const OpcodeEnv& env, OpcodeState& state, const SweepShape& shape) {
  Sweep& s = state.first<Sweep>();
  if (!s.ready) [[unlikely]] {
    s.base = shape.base_ms * env.srate / 1000;
    s.swing = shape.swing_ms * env.srate / 1000;
    s.sample_time = 1 / env.srate;
    // The farthest read is one sample beyond the longest delay (and one
    // more for a sine a rounding above 1).
    const int64_t reach = static_cast<int64_t>(s.base + s.swing) + 3;
    int64_t length = 1;
    while (length < reach) length *= 2;
    s.line.reset(length, shape.name);
    s.mask = length - 1;
    s.ready = true;
  }
  return s;
}

// The depth argument as a fraction of the sweep, 0 .. 1.
inline double depth_fraction(double depth) {
  if (depth > 1) depth /= 100;
  return depth > 0 ? (depth < 1 ? depth : 1) : 0;
}

// n samples of the swept delay.
void run_sweep(Sweep& s, BlockArg x, BlockArg rate, BlockArg depth, double* out, int n) {
  double* line = s.line.data();
  const int64_t mask = s.mask;
  int64_t at = s.position;
  double sine = s.sine, cosine = s.cosine;
  const double base = s.base, swing = s.swing;
  for (int i = 0; i < n; ++i) {
    if (rate.at(i) != s.rate) [[unlikely]] {
      s.rate = rate.at(i);
      const double w = two_pi * s.rate * s.sample_time;
      s.turn_sine = std::sin(w);
      s.turn_cosine = std::cos(w);
    }
    const double xi = x.at(i);
    line[at] = xi;
    // At least base - swing - a rounding, so not below 0.
    const double delay = base + swing * depth_fraction(depth.at(i)) * sine;
    const int64_t k = static_cast<int64_t>(delay);
    const double a = line[(at - k) & mask];
    const double b = line[(at - k - 1) & mask];
    out[i] = 0.5 * xi + 0.5 * (a + (delay - static_cast<double>(k)) * (b - a));
    const double next = sine * s.turn_cosine + cosine * s.turn_sine;
    cosine = cosine * s.turn_cosine - sine * s.turn_sine;
    sine = next;
    if (!(std::fabs(sine) <= 2)) [[unlikely]] {
      sine = 0;
      cosine = 1;
    }
    at = (at + 1) & mask;
  }
  s.position = at;
  s.sine = sine;
  s.cosine = cosine;
}

double sweep_call(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                  const SweepShape& shape) {
  Sweep& s = sweep_for(env, state, shape);
  if (!env.audio_pass()) return 0.0;
  double y;
  run_sweep(s, {&args[0].value, 0}, {&args[1].value, 0}, {&args[2].value, 0}, &y, 1);
  return y;
}

void sweep_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, double* out,
                 int n, const SweepShape& shape) {
  Sweep& s = at_sample(0, [&]() -> Sweep& { return sweep_for(env, state, shape); });
  run_sweep(s, args[0], args[1], args[2], out, n);
}

}  // namespace

double op_chorus(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return sweep_call(env, state, args, chorus_shape);
}

double op_flange(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return sweep_call(env, state, args, flange_shape);
}

void chorus_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                  double* out, int n) {
  sweep_block(env, state, args, out, n, chorus_shape);
}

void flange_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                  double* out, int n) {
  sweep_block(env, state, args, out, n, flange_shape);
}
