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

inline int64_t next_in(int64_t position, int64_t length) {
  return position + 1 == length ? 0 : position + 1;
}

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
//   1).  Its loop holds a one-pole low-pass: with b the sample leaving the
//   line, s <- (1 - d) b + d s, and x + g s goes into the line; b is the
//   comb's output.  The loop's gain at angular frequency w is
//   g (1 - d) / |1 - d e^(-iw)|: g at 0 Hz, falling towards the Nyquist
//   frequency for d > 0 and rising for d < 0.
// * All-pass j delays by 556, 441, 341, 225 samples at 44.1 kHz (scaled
//   alike), gain 0.5: with b leaving the line and u coming in,
//   v = u + 0.5 b goes into the line and b - 0.5 v comes out.
// * A loop of M samples with gain G decays 60 dB in t seconds when
//   G = 10^(-3 M / (srate t)).  With one time t: d = 0 and g = G, the same
//   decay at every frequency.  With pairs (f_i, t_i): for each comb, g and d
//   are the least-squares fit of the loop's gain in dB at every f_i to the
//   gain t_i asks for (so decay rates, in dB per second, are matched); at
//   two frequencies the fit is exact (unless limited as below).  Between the given frequencies the
//   decay rate moves smoothly and monotonically from one given value to the
//   next along the low-pass's curve; outside them it follows the same curve
//   on towards its values at 0 Hz and at the Nyquist frequency; with three
//   or more frequencies the middle ones get the nearest the curve comes.  A
//   frequency above the Nyquist frequency counts as the Nyquist frequency.
//   A fit that would let some frequency grow (loop gain above 1) has its g
//   lowered until none does.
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
// The range searched for the damping coefficient d.
constexpr double damping_low = -0.999;
constexpr double damping_high = 0.999;

struct ReverbComb {
  LinePlace line;
  double gain = 0;   // g
  double damp = 0;   // d
  double low = 0;    // the low-pass's memory s
};

struct Reverb {
  bool ready = false;
  SampleLine memory;  // every line, one after another
  ReverbComb comb[reverb_combs];
  LinePlace allpass[reverb_allpasses];
};

// One (frequency, time) pair as the fit uses it: the angular frequency per
// sample and the natural log of the loop gain per sample the time asks for
// (times M for a loop of M samples).
struct DecayPoint {
  double cos_w = 1;
  double log_gain_per_sample = 0;
};

// ln |(1 - d) / (1 - d e^(-iw))|.
double log_lowpass_gain(double d, double cos_w) {
  return std::log(1 - d) - 0.5 * std::log(1 - 2 * d * cos_w + d * d);
}

// For a damping d: the least-squares ln g for the points and the residual.
struct Fit {
  double log_g = 0;
  double residual = 0;
};
Fit fit_at(double d, const DecayPoint* p, int n, double m) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += m * p[i].log_gain_per_sample - log_lowpass_gain(d, p[i].cos_w);
  Fit f;
  f.log_g = sum / n;
  for (int i = 0; i < n; ++i) {
    const double e = m * p[i].log_gain_per_sample - log_lowpass_gain(d, p[i].cos_w) - f.log_g;
    f.residual += e * e;
  }
  return f;
}

// Gain and damping of a comb of m samples for the points: a coarse scan of
// d, then a golden-section search around the best point of the scan.
void fit_comb(ReverbComb& c, const DecayPoint* p, int n, bool one_frequency, double m) {
  double d = 0;
  if (!one_frequency) {
    constexpr int steps = 200;
    const double h = (damping_high - damping_low) / steps;
    int best = 0;
    double best_residual = fit_at(damping_low, p, n, m).residual;
    for (int k = 1; k <= steps; ++k) {
      const double r = fit_at(damping_low + k * h, p, n, m).residual;
      if (r < best_residual) {
        best_residual = r;
        best = k;
      }
    }
    double a = damping_low + std::max(best - 1, 0) * h;
    double b = damping_low + std::min(best + 1, steps) * h;
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    for (int k = 0; k < 100 && b - a > 1e-13; ++k) {
      const double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
      if (fit_at(x1, p, n, m).residual <= fit_at(x2, p, n, m).residual)
        b = x2;
      else
        a = x1;
    }
    d = (a + b) / 2;
  }
  double g = std::exp(fit_at(d, p, n, m).log_g);
  // The loop's largest gain: at 0 Hz for d >= 0, at the Nyquist frequency
  // for d < 0.
  const double peak = g * (d >= 0 ? 1 : (1 - d) / (1 + d));
  if (peak > 1) g /= peak;
  c.gain = g;
  c.damp = d;
}

// Checks the parameters of the first call and lays out the lines.
void start_reverb(const OpcodeEnv& env, Reverb& r, const OpcodeArg* args, int count) {
  const int params = count - 1;
  if (params > 1 && params % 2 != 0)
    opcode_error(env, "Odd number of parameters for reverb() (%d): give one time or "
                      "frequency/time pairs.", params);
  DecayPoint points[max_opcode_args];
  int n = 0;
  double first_w = -1;
  bool one_frequency = true;
  const double nyquist = env.srate / 2;
  for (int i = 1; i < count; i += params == 1 ? 1 : 2) {
    const double f = params == 1 ? 0 : args[i].value;
    const double t = params == 1 ? args[i].value : args[i + 1].value;
    if (!(f >= 0)) opcode_error(env, "Negative frequency for reverb() (%g).", f);
    if (!(t > 0)) opcode_error(env, "Reverberation time must be positive for reverb() (%g).", t);
    const double w = two_pi * std::min(f, nyquist) / env.srate;
    if (first_w < 0) first_w = w;
    one_frequency = one_frequency && w == first_w;
    points[n].cos_w = std::cos(w);
    points[n].log_gain_per_sample = -3 * std::log(10.0) / (env.srate * t);
    ++n;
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
    fit_comb(c, points, n, one_frequency, static_cast<double>(c.line.length));
  }
  for (int j = 0; j < reverb_allpasses; ++j) {
    r.allpass[j].start = total;
    r.allpass[j].length = samples(allpass_lengths_44k[j]);
    total += r.allpass[j].length;
  }
  r.memory.reset(total, "reverb");
  r.ready = true;
}

// n samples of the network; out must not overlap the input.
void run_reverb(Reverb& r, BlockInput x, double* out, int n) {
  double* memory = r.memory.data();
  for (int i = 0; i < n; ++i) out[i] = 0.0;
  for (ReverbComb& c : r.comb) {
    double* line = memory + c.line.start;
    const int64_t length = c.line.length;
    int64_t at = c.line.position;
    const double g = c.gain, d = c.damp, pass = 1 - c.damp;
    double s = c.low;
    for (int i = 0; i < n; ++i) {
      const double b = line[at];
      s = pass * b + d * s;
      line[at] = x.at(i) + g * s;
      at = next_in(at, length);
      out[i] += b;
    }
    c.line.position = at;
    c.low = s;
  }
  for (int i = 0; i < n; ++i) out[i] *= comb_mix;
  for (LinePlace& a : r.allpass) {
    double* line = memory + a.start;
    const int64_t length = a.length;
    int64_t at = a.position;
    for (int i = 0; i < n; ++i) {
      const double b = line[at];
      const double v = out[i] + allpass_gain * b;
      line[at] = v;
      out[i] = b - allpass_gain * v;
      at = next_in(at, length);
    }
    a.position = at;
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

// in[0] the input, in[1..5] the parameters (absent ones have no data).
void reverb_block(const OpcodeEnv& env, OpcodeState& state, const BlockInput* in, double* out,
                  int n) {
  Reverb& r = state.first<Reverb>();
  if (!r.ready) [[unlikely]] {
    OpcodeArg args[6];
    int count = 0;
    while (count < 6 && in[count].data) {
      args[count].value = in[count].data[0];
      ++count;
    }
    start_reverb(env, r, args, count);
  }
  run_reverb(r, in[0], out, n);
}

// ---- chorus and flange ----------------------------------------------------------
//
// chorus(x, rate, depth), flange(x, rate, depth): half the input plus half
// of it delayed, the delay swept by a sine:
//
//   delay(n) = base + depth' * swing * sin(2 pi phase(n)),
//   phase(0) = 0, phase(n + 1) = phase(n) + rate / srate (whole part dropped)
//   out(n) = 0.5 x(n) + 0.5 x(n - delay(n))
//
// `chorus` sweeps between 20 and 30 ms (base 25 ms, swing 5 ms), `flange`
// between 1 and 5 ms (base 3 ms, swing 2 ms).  rate is the sweep's
// frequency in Hz (0 holds it, a negative rate runs it backwards).  depth
// is the fraction of the full sweep used, 0 to 1; a value above 1 is read as
// a percentage (orchestras written for percentages exist), so 50 means 0.5.
// depth' is that fraction limited to 0 .. 1 (a NaN counts as 0).  x(n - delay)
// between two samples is read by linear interpolation.  A rate that makes
// the phase infinite or NaN restarts the sweep at phase 0.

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
  double phase = 0;
  double base = 0;    // in samples
  double swing = 0;   // in samples
  double sample_time = 0;  // 1 / srate
};

Sweep& sweep_for(const OpcodeEnv& env, OpcodeState& state, const SweepShape& shape) {
  Sweep& s = state.first<Sweep>();
  if (!s.ready) [[unlikely]] {
    s.base = shape.base_ms * env.srate / 1000;
    s.swing = shape.swing_ms * env.srate / 1000;
    s.sample_time = 1 / env.srate;
    // The farthest read is one sample beyond the longest delay.
    const int64_t reach = static_cast<int64_t>(s.base + s.swing) + 2;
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
void run_sweep(Sweep& s, BlockInput x, BlockInput rate, BlockInput depth, double* out, int n) {
  double* line = s.line.data();
  const int64_t mask = s.mask;
  int64_t at = s.position;
  double phase = s.phase;
  const double base = s.base, swing = s.swing, sample_time = s.sample_time;
  for (int i = 0; i < n; ++i) {
    const double xi = x.at(i);
    line[at] = xi;
    // Within [base - swing, base + swing]: the factors after swing are at
    // most 1 in size.
    const double delay = base + swing * depth_fraction(depth.at(i)) * std::sin(two_pi * phase);
    const double whole = std::floor(delay);
    const int64_t k = static_cast<int64_t>(whole);
    const double a = line[(at - k) & mask];
    const double b = line[(at - k - 1) & mask];
    out[i] = 0.5 * xi + 0.5 * (a + (delay - whole) * (b - a));
    phase += rate.at(i) * sample_time;
    phase -= std::floor(phase);
    if (phase != phase) phase = 0;
    at = (at + 1) & mask;
  }
  s.position = at;
  s.phase = phase;
}

double sweep_call(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                  const SweepShape& shape) {
  Sweep& s = sweep_for(env, state, shape);
  if (!env.audio_pass()) return 0.0;
  double y;
  run_sweep(s, {&args[0].value, 0}, {&args[1].value, 0}, {&args[2].value, 0}, &y, 1);
  return y;
}

void sweep_block(const OpcodeEnv& env, OpcodeState& state, const BlockInput* in, double* out,
                 int n, const SweepShape& shape) {
  run_sweep(sweep_for(env, state, shape), in[0], in[1], in[2], out, n);
}

}  // namespace

double op_chorus(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return sweep_call(env, state, args, chorus_shape);
}

double op_flange(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return sweep_call(env, state, args, flange_shape);
}

void chorus_block(const OpcodeEnv& env, OpcodeState& state, const BlockInput* in, double* out,
                  int n) {
  sweep_block(env, state, in, out, n, chorus_shape);
}

void flange_block(const OpcodeEnv& env, OpcodeState& state, const BlockInput* in, double* out,
                  int n) {
  sweep_block(env, state, in, out, n, flange_shape);
}
