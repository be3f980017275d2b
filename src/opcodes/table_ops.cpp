// Table queries and setters, random table access, the table oscillators and
// the phasors, and the windowed-sinc interpolator they share with `grain`.
//
// Phases are fractions of the table (or of a cycle); positions are in
// samples.  Every sample is read through the checked table accessors, and
// every index taken from a double goes through the checked conversions, so
// a NaN or an out-of-range position stops the run with the table-index
// message instead of reading outside a table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

#include "opcodes/basic_ops.h"
#include "tablegen/wavetable.h"

namespace {

constexpr double pi = std::numbers::pi;

// Sample at an index given as an integral double (floor, ceil or trunc of
// a position): converted with the checked conversion and read with the
// bounds check.
inline double sample_at(const Wavetable& t, double integral) {
  return table_read(t, trunc_index(integral));
}

// linear_wrapping for a position that is not inside the table: the checked
// conversions stop the run with the table-index message (a NaN position,
// a negative one, an empty table).
[[gnu::noinline]] double linear_checked(const Wavetable& t, double p) {
  const double lo = std::floor(p);
  const double hi = std::ceil(p);
  const double s_lo = sample_at(t, lo);
  if (lo == hi) return s_lo;
  const double s_hi = hi >= t.length ? table_read(t, 0) : sample_at(t, hi);
  return s_lo + (p - lo) * (s_hi - s_lo);
}

// linear_wrapping for 0 <= p < length: floor(p) is the integer conversion
// of p and needs no check.
inline double linear_inside(const double* s, int64_t length, double p) {
  const int64_t k = static_cast<int64_t>(p);
  const double lo = static_cast<double>(k);
  if (lo == p) return s[k];
  const double s_hi = k + 1 == length ? s[0] : s[k + 1];
  return s[k] + (p - lo) * (s_hi - s[k]);
}

// Linear interpolation between floor(p) and ceil(p); when ceil(p) is past
// the end, the first sample stands in for it (the table is a cycle).
inline double linear_wrapping(const Wavetable& t, double p) {
  if (p >= 0 && p < t.length) [[likely]] return linear_inside(t.samples.data(), t.length, p);
  return linear_checked(t, p);
}

// trunc(x), through the integer conversion where that is exact; a zero
// result may have the other sign.
inline double whole_part(double x) {
  return std::fabs(x) < 0x1p52 ? static_cast<double>(static_cast<int64_t>(x)) : std::trunc(x);
}

inline int quality(const OpcodeEnv& env) { return env.run->interpolation_quality; }

Wavetable& table_of(const OpcodeArg* args) { return *args[0].table; }

// Beyond this half-width the window's points are computed where they are
// used instead of being kept (an -iq that large is not a useful setting,
// but it must not cost memory).
constexpr int64_t kept_window_points = 64;

// Reports a failed allocation of the window's points as the opcode state's.
void resize_points(std::vector<double>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    opcode_allocation_failed();
  }
}

}  // namespace

// The windowed sinc with weights
//   w_j = (sin t_j / t_j) (0.54 - 0.46 cos(2 pi (j - d + n) / (2n + 1))),
//   t_j = pi (j - d),
// is computed without a sine or cosine per tap.  sin(pi (j - d)) is
// -(-1)^j sin(pi d), so every weight carries the factor sin(pi d) / (pi d),
// which the quotient of the two sums cancels: w_j = (-1)^(j+1) d / (j - d)
// times the window.  The window's cosine at point m = j + n is
// cos(m a - b) = cos(m a) cos b + sin(m a) sin b with a = 2 pi / (2n + 1)
// and b = a d: the points cos(m a), sin(m a) are made once per half-width,
// and each position costs one cosine and one sine of b.
void SincWindow::prepare(int n) {
  if (n == n_ && prepared_) return;
  n_ = n;
  prepared_ = true;
  step_ = 2 * pi / (2.0 * n + 1);
  points_.clear();
  if (n < 0 || n > kept_window_points) return;
  const size_t count = 2 * static_cast<size_t>(n) + 1;
  resize_points(points_, 4 * count);
  for (size_t m = 0; m < count; ++m) {
    const Point p = point(static_cast<int64_t>(m));
    points_[m] = p.tap;
    points_[count + m] = p.sign;
    points_[2 * count + m] = p.cos;
    points_[3 * count + m] = p.sin;
  }
}

SincWindow::Point SincWindow::point(int64_t m) const {
  const int64_t j = m - n_;
  const double angle = static_cast<double>(m) * step_;
  return {static_cast<double>(j), (j & 1) != 0 ? 1.0 : -1.0, std::cos(angle), std::sin(angle)};
}

namespace {

// Where position x falls: the nearest sample i and the offset d = x - i.
// False where the read stops the run (see SincWindow::interpolate).
inline bool locate(const Wavetable& t, double x, int64_t& i, double& d) {
  // round_index's floor(x + 0.5) is the integer conversion when x + 0.5 is
  // not negative.
  const double h = x + 0.5;
  i = h >= 0 && h < 2147483648.0 ? static_cast<int64_t>(h) : round_index(x);
  if (!index_in_range(i) || t.length <= 0) return false;
  d = x - static_cast<double>(i);
  return true;
}

// The sample at nearest index i when the offset is 0.
inline double sample_at_offset_zero(const double* s, int64_t length, int64_t i) {
  return i >= 0 && i < length ? s[i] : s[wrap_index(i, length)];
}

// The weight of one point: its sign times d / (j - d) times the window;
// for one position (T double) or two (T a vector of two doubles).
template <class T>
inline T weight(T d, T cos_b, T sin_b, double tap, double sign, double cos_m, double sin_m) {
  const T window = 0.54 - 0.46 * (cos_m * cos_b + sin_m * sin_b);
  return sign * (d / (tap - d)) * window;
}

// The sums over the kept points for one position: COUNT points when it is
// not 0 (the loops then unroll), else count of them.  Each weight enters
// both sums in the same order (j = -n .. n).
template <int64_t COUNT>
inline double window_sums(const double* points, int64_t count, const double* s, int64_t length,
                          int64_t i, double d, double cos_b, double sin_b) {
  if constexpr (COUNT != 0) count = COUNT;
  const int64_t n = count / 2;
  const double* taps = points;
  const double* signs = taps + count;
  const double* cosines = signs + count;
  const double* sines = cosines + count;
  // The weights first, in a loop of their own.
  double w[COUNT != 0 ? COUNT : 2 * kept_window_points + 1];
  for (int64_t m = 0; m < count; ++m) {
    w[m] = weight(d, cos_b, sin_b, taps[m], signs[m], cosines[m], sines[m]);
  }
  double weights = 0;
  double sum = 0;
  if (i - n >= 0 && i + n < length) [[likely]] {
    const double* at = s + (i - n);
    for (int64_t m = 0; m < count; ++m) {
      weights += w[m];
      sum += w[m] * at[m];
    }
  } else {
    for (int64_t m = 0; m < count; ++m) {
      weights += w[m];
      sum += w[m] * s[wrap_index(i + m - n, length)];
    }
  }
  return sum / weights;
}

// Positions located, with the cosine and sine of their b.
struct Located {
  int64_t i;
  double d;
  double cos_b;
  double sin_b;
};

template <int64_t COUNT>
void window_sums_many(const double* points, int64_t count, const double* s, int64_t length,
                      const Located* at, double* out, int n) {
  int k = 0;
  if constexpr (COUNT != 0) {
    // Two positions at once where both fall inside the table away from its
    // ends: each lane does the double operations of window_sums.
    typedef double pair __attribute__((vector_size(16)));
    constexpr int64_t half = COUNT / 2;
    const double* taps = points;
    const double* signs = taps + COUNT;
    const double* cosines = signs + COUNT;
    const double* sines = cosines + COUNT;
    for (; k + 1 < n; k += 2) {
      const Located& p = at[k];
      const Located& q = at[k + 1];
      if (p.d == 0 || q.d == 0 || p.i - half < 0 || p.i + half >= length || q.i - half < 0 ||
          q.i + half >= length) {
        break;
      }
      const pair d = {p.d, q.d};
      const pair cos_b = {p.cos_b, q.cos_b};
      const pair sin_b = {p.sin_b, q.sin_b};
      pair w[COUNT];
      for (int64_t m = 0; m < COUNT; ++m) {
        w[m] = weight(d, cos_b, sin_b, taps[m], signs[m], cosines[m], sines[m]);
      }
      const double* at_p = s + (p.i - half);
      const double* at_q = s + (q.i - half);
      pair weights = {0, 0};
      pair sum = {0, 0};
      for (int64_t m = 0; m < COUNT; ++m) {
        const pair x = {at_p[m], at_q[m]};
        weights += w[m];
        sum += w[m] * x;
      }
      const pair value = sum / weights;
      out[k] = value[0];
      out[k + 1] = value[1];
    }
  }
  for (; k < n; ++k) {
    const Located& p = at[k];
    out[k] = p.d == 0 ? sample_at_offset_zero(s, length, p.i)
                      : window_sums<COUNT>(points, count, s, length, p.i, p.d, p.cos_b, p.sin_b);
  }
}

// Positions taken at a time by interpolate_many.
constexpr int located_batch = 32;

}  // namespace

double SincWindow::interpolate(const Wavetable& t, double x) const {
  int64_t i;
  double d;
  if (!locate(t, x, i, d)) table_index_error(t.name.c_str(), i, t.length);
  const int64_t n = n_;
  const int64_t length = t.length;
  const double* s = t.samples.data();
  if (d == 0) return sample_at_offset_zero(s, length, i);

  const double b = step_ * d;
  const double cos_b = std::cos(b);
  const double sin_b = std::sin(b);
  if (!points_.empty()) {
    const double* points = points_.data();
    switch (n) {
      case 3: return window_sums<7>(points, 7, s, length, i, d, cos_b, sin_b);
      default: return window_sums<0>(points, 2 * n + 1, s, length, i, d, cos_b, sin_b);
    }
  }
  // Points not kept: each made where it is used.
  const bool inside = i - n >= 0 && i + n < length;
  double weights = 0;
  double sum = 0;
  for (int64_t j = -n; j <= n; ++j) {
    const Point p = point(j + n);
    const double w = weight(d, cos_b, sin_b, p.tap, p.sign, p.cos, p.sin);
    const int64_t k = inside ? i + j : wrap_index(i + j, length);
    weights += w;
    sum += w * s[k];
  }
  return sum / weights;
}

// The positions are first located, with their sines and cosines, a batch
// at a time, then summed: the reads of one batch do not wait on each other.
int SincWindow::interpolate_many(const Wavetable& t, const double* x, double* out, int n) const {
  if (points_.empty()) {
    for (int k = 0; k < n; ++k) {
      int64_t i;
      double d;
      if (!locate(t, x[k], i, d)) return k;
      out[k] = interpolate(t, x[k]);
    }
    return n;
  }
  const double* points = points_.data();
  const int64_t count = 2 * static_cast<int64_t>(n_) + 1;
  const double* s = t.samples.data();
  const int64_t length = t.length;
  Located at[located_batch];
  for (int first = 0; first < n;) {
    const int batch = std::min(located_batch, n - first);
    int located = 0;
    for (; located < batch; ++located) {
      Located& p = at[located];
      if (!locate(t, x[first + located], p.i, p.d)) break;
      if (p.d == 0) continue;
      const double b = step_ * p.d;
      p.cos_b = std::cos(b);
      p.sin_b = std::sin(b);
    }
    double* o = out + first;
    // The usual half-widths with their loops unrolled.
    switch (count) {
      case 3: window_sums_many<3>(points, count, s, length, at, o, located); break;
      case 5: window_sums_many<5>(points, count, s, length, at, o, located); break;
      case 7: window_sums_many<7>(points, count, s, length, at, o, located); break;
      case 9: window_sums_many<9>(points, count, s, length, at, o, located); break;
      default: window_sums_many<0>(points, count, s, length, at, o, located); break;
    }
    first += located;
    if (located < batch) return first;
  }
  return n;
}

double interpolate(const Wavetable& t, double x, int n) {
  SincWindow window;
  window.prepare(n);
  return window.interpolate(t, x);
}

// ---- queries and setters ----

double op_ftlen(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return table_of(args).length;
}

double op_ftloop(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return table_of(args).loop_start;
}

double op_ftloopend(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return table_of(args).loop_end;
}

double op_ftsr(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return table_of(args).sample_rate;
}

double op_ftbasecps(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return table_of(args).base_frequency;
}

// Loop points lie in 0 .. length (both ends allowed) and are rounded to
// the nearest sample.
double op_ftsetloop(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  Wavetable& t = table_of(args);
  const double x = args[1].value;
  if (!(x >= 0 && x <= t.length)) opcode_error(env, "Loop start out of bounds in ftsetloop().");
  t.loop_start = static_cast<int32_t>(round_index(x));
  return x;
}

double op_ftsetend(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  Wavetable& t = table_of(args);
  const double x = args[1].value;
  if (!(x >= 0 && x <= t.length)) opcode_error(env, "Loop end out of bounds in ftsetloop().");
  t.loop_end = static_cast<int32_t>(round_index(x));
  return x;
}

double op_ftsetbase(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  Wavetable& t = table_of(args);
  const double x = args[1].value;
  if (!(x > 0)) opcode_error(env, "Base frequency must be positive in ftsetbase().");
  t.base_frequency = x;
  return x;
}

// ---- random access ----

namespace {

// tableread's bounds: any position in 0 .. length (end excluded); a NaN
// index is out of bounds too.
inline void check_tableread(const OpcodeEnv& env, const Wavetable& t, double x) {
  if (!(x >= 0 && x < t.length)) {
    opcode_error(env, "tableread out of bounds (index = %.2f, length = %d)", x, t.length);
  }
}

// The interpolator of a call site, ready for the run's quality.
inline SincWindow& window_of(const OpcodeEnv& env, SincWindow& window) {
  window.prepare(quality(env));
  return window;
}

}  // namespace

// Interpolated read at any position in 0 .. length (end excluded).
double op_tableread(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  const Wavetable& t = table_of(args);
  const double x = args[1].value;
  check_tableread(env, t, x);
  return window_of(env, state.first<SincWindow>()).interpolate(t, x);
}

void tableread_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                     double* out, int n) {
  const Wavetable& t = *args[0].table;
  const BlockArg x = args[1];
  if (!x.varies()) {
    const double value = at_sample(0, [&] {
      check_tableread(env, t, x.data[0]);
      return window_of(env, state.first<SincWindow>()).interpolate(t, x.data[0]);
    });
    for (int i = 0; i < n; ++i) out[i] = value;
    return;
  }
  for_samples(n, [&](int i) {
    check_tableread(env, t, x.data[i]);
    out[i] = window_of(env, state.first<SincWindow>()).interpolate(t, x.data[i]);
  });
}

// Writes the nearest sample (index + 0.5 truncated).  A negative index gets
// the table-index message from the checked write.
double op_tablewrite(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  Wavetable& t = table_of(args);
  const double x = args[1].value;
  const int64_t i = trunc_index(x + 0.5);
  if (i >= t.length) {
    opcode_error(env, "tableread out of bounds (index = %.2f, length = %d)", x, t.length);
  }
  table_write(t, i, args[2].value);
  return 0;
}

// ---- oscillators ----

namespace {

struct OscilState {
  double phase = 0;     // fraction of the table
  int64_t cycles = 0;   // completed cycles, in either direction
};

struct PositionState {
  double position = 0;  // in samples
};

struct LoscilState {
  double position = 0;  // in samples
  SincWindow window;
};

struct PhasorState {
  double phase = 0;
};

// One step of an audio-rate oscillator's phase: the increment added, the
// whole part dropped, a negative phase wrapped into [0, 1); both count a
// completed cycle.  From a phase in [0, 1) with a finite increment the phase
// stays in [0, 1).
inline void advance_phase(double& phase, int64_t& cycles, double increment) {
  phase += increment;
  if (phase >= 1) {
    ++cycles;
    phase -= whole_part(phase);
  }
  if (phase < 0) {
    ++cycles;
    phase = phase - whole_part(phase) + 1;
    // A tiny negative phase rounds up to exactly 1, which would read one
    // past the end on the next call: it is the start of the cycle.
    if (phase >= 1) phase = 0;
  }
}

// The oscillator's value at its phase before the step (the loop count is
// tested by the caller).
inline double oscil_step(const Wavetable& t, double& phase, int64_t& cycles, double increment) {
  const double p = phase * t.length;
  advance_phase(phase, cycles, increment);
  return linear_wrapping(t, p);
}

}  // namespace

// Linear-interpolating table oscillator, audio rate.  With the optional
// loop count it falls silent once that many cycles are complete; without it
// (-1) it never does.
double op_oscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  if (!env.audio_pass()) return 0;
  OscilState& s = state.first<OscilState>();
  if (static_cast<double>(s.cycles) == optional_arg(args, count, 2, -1)) return 0;
  return oscil_step(table_of(args), s.phase, s.cycles, args[1].value / env.srate);
}

namespace {

// oscil over samples i .. n-1 reading the table without checks (see
// oscil_block), the increments a vector; returns the sample at which the
// position left the table (a NaN phase), or n.
int oscil_inside(OscilState& s, const Wavetable& t, const double* increments, double* out,
                 int i, int n) {
  const double* samples = t.samples.data();
  const int64_t length = t.length;
  const double size = static_cast<double>(length);
  double phase = s.phase;
  int64_t cycles = s.cycles;
  for (; i < n; ++i) {
    const double p = phase * size;
    if (!(p >= 0 && p < size)) break;
    advance_phase(phase, cycles, increments[i]);
    out[i] = linear_inside(samples, length, p);
  }
  s.phase = phase;
  s.cycles = cycles;
  return i;
}

// The same for increments below 1 in size from a phase in [0, 1): the
// phase is in (-1, 2) after each addition, so dropping the whole part takes
// away 1 or adds 1, and it stays in [0, 1), the position in the table.
void oscil_small_steps(OscilState& s, const Wavetable& t, const double* increments, double* out,
                       int n) {
  const double* samples = t.samples.data();
  const int64_t length = t.length;
  const double size = static_cast<double>(length);
  double phase = s.phase;
  int64_t cycles = s.cycles;
  for (int i = 0; i < n; ++i) {
    const double p = phase * size;
    phase += increments[i];
    if (phase >= 1) {
      ++cycles;
      phase -= 1;
    } else if (phase < 0) {
      ++cycles;
      phase += 1;
      // A tiny negative phase rounds up to exactly 1: the start of the cycle.
      if (phase >= 1) phase = 0;
    }
    out[i] = linear_inside(samples, length, p);
  }
  s.phase = phase;
  s.cycles = cycles;
}

// The same for one increment for the period in [0, 2^52) from a phase in
// [0, 1): the phase never goes below 0 and its whole part is its integer
// conversion, so advance_phase reduces to the first test, and the position
// stays inside the table.  Below 1 the whole part dropped is 0 or 1.  The
// wrap-arounds here and in oscil_small_steps are branches: a select
// without one puts the comparison on the phase's chain from sample to
// sample, which costs more than the mispredicted wraps of high
// frequencies.
void oscil_forward(OscilState& s, const Wavetable& t, double increment, double* out, int n) {
  const double* samples = t.samples.data();
  const int64_t length = t.length;
  const double size = static_cast<double>(length);
  double phase = s.phase;
  int64_t cycles = s.cycles;
  if (increment < 1) {
    for (int i = 0; i < n; ++i) {
      const double p = phase * size;
      phase += increment;
      if (phase >= 1) {
        ++cycles;
        phase -= 1;
      }
      out[i] = linear_inside(samples, length, p);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const double p = phase * size;
      phase += increment;
      if (phase >= 1) {
        ++cycles;
        phase -= static_cast<double>(static_cast<int64_t>(phase));
      }
      out[i] = linear_inside(samples, length, p);
    }
  }
  s.phase = phase;
  s.cycles = cycles;
}

}  // namespace

// The completed cycles never go below 0, so a loop count that is one
// negative (or NaN) value for the period is never reached and is not
// tested per sample.  From a phase in [0, 1) the phase stays there and the
// position phase x length in [0, length) while the increments are finite:
// the table is then read without checks, and the samples from the first
// other position (a NaN phase) on go through the checked read.  The
// increments of a frequency vector are divided out first, in a loop of
// their own, into the output, which each step then overwrites.
void oscil_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                 double* out, int n) {
  OscilState& s = at_sample(0, [&]() -> OscilState& { return state.first<OscilState>(); });
  const Wavetable& t = *args[0].table;
  const BlockArg freq = args[1];
  const double srate = env.srate;
  const double never = -1;
  const BlockArg loops = count > 2 ? args[2] : BlockArg{&never, 0, nullptr};
  int i = 0;
  if (!loops.varies() && !(loops.data[0] >= 0) && t.length > 0) {
    if (!freq.varies()) {
      const double increment = freq.data[0] / srate;
      if (increment >= 0 && increment < 0x1p52 && s.phase >= 0 && s.phase < 1) {
        oscil_forward(s, t, increment, out, n);
        return;
      }
      for (int k = 0; k < n; ++k) out[k] = increment;
    } else {
      bool small = true;  // every increment below 1 in size (a NaN is not)
      for (int k = 0; k < n; ++k) {
        out[k] = freq.data[k] / srate;
        small &= std::fabs(out[k]) < 1;
      }
      if (small && s.phase >= 0 && s.phase < 1) {
        oscil_small_steps(s, t, out, out, n);
        return;
      }
    }
    i = oscil_inside(s, t, out, out, 0, n);
  }
  for_samples(i, n, [&](int k) {
    if (static_cast<double>(s.cycles) == loops.at(k)) {
      out[k] = 0;
      return;
    }
    out[k] = oscil_step(t, s.phase, s.cycles, freq.at(k) / srate);
  });
}

// Control-rate oscillator: the value at the current phase in every pass,
// the phase advancing only in control passes.  A negative phase is not
// wrapped, so a negative frequency runs off the start of the table and
// stops the run with the table-index message.
double op_koscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  OscilState& s = state.first<OscilState>();
  if (static_cast<double>(s.cycles) == optional_arg(args, count, 2, -1)) return 0;
  const Wavetable& t = table_of(args);
  const double p = s.phase * t.length;
  if (env.control_pass()) {
    s.phase += args[1].value / env.krate;
    if (s.phase >= 1) {
      ++s.cycles;
      s.phase -= std::trunc(s.phase);
    }
  }
  return linear_wrapping(t, p);
}

// In the audio pass koscil only reads: with a loop count that is one value
// for the period, every sample has the value of the first.
void koscil_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  OpcodeArg records[3];
  auto value = [&](int i) {
    for (int k = 0; k < count; ++k) records[k] = {k == 0 ? 0 : args[k].at(i), args[k].table};
    return op_koscil(env, state, records, count);
  };
  if (count < 3 || !args[2].varies()) {
    const double v = at_sample(0, [&] { return value(0); });
    for (int i = 0; i < n; ++i) out[i] = v;
    return;
  }
  for_samples(n, [&](int i) { out[i] = value(i); });
}

namespace {

// loscil's loop and base: missing or zero optional arguments take the
// table's own values; no base at all stops the run.
struct LoscilPoints {
  double base;
  double loop_start;
  double loop_end;
};

inline LoscilPoints loscil_points(const OpcodeEnv& env, const Wavetable& t, double base,
                                  double loop_start, double loop_end) {
  if (base == 0) base = t.base_frequency;
  if (loop_start == 0) loop_start = t.loop_start;
  if (loop_end == 0) loop_end = t.loop_end;
  if (base == 0) opcode_error(env, "Must provide base CPS for table in loscil.");
  return {base, loop_start, loop_end};
}

// The value at the position, which first jumps back to the loop start once
// it has reached the loop end (or the end of the table).
inline void loscil_wrap(const Wavetable& t, const LoscilPoints& points, double& position) {
  if ((points.loop_end != 0 && position >= points.loop_end) || position >= t.length) {
    position = points.loop_start;
  }
}

inline double loscil_read(const Wavetable& t, const LoscilPoints& points, const SincWindow& window,
                          double& position) {
  loscil_wrap(t, points, position);
  return window.interpolate(t, position);
}

// The rate ratio in double precision: both rates are whole numbers, and an
// integer quotient would lose the fraction.
inline double rate_ratio(const OpcodeEnv& env, const Wavetable& t) {
  return static_cast<double>(t.sample_rate) / env.srate;
}

inline double arg_or(const OpcodeArg* args, int count, int i) { return optional_arg(args, count, i, 0); }

}  // namespace

// Looping sample player: the position runs at f / base times the table's
// own rate and jumps back to the loop start at the loop end (or the end of
// the table).  Missing or zero optional arguments take the table's values.
double op_loscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  const Wavetable& t = table_of(args);
  const LoscilPoints points = loscil_points(env, t, arg_or(args, count, 2), arg_or(args, count, 3),
                                            arg_or(args, count, 4));
  LoscilState& s = state.first<LoscilState>();
  const double value = loscil_read(t, points, window_of(env, s.window), s.position);
  if (env.audio_pass()) s.position += args[1].value * rate_ratio(env, t) / points.base;
  return value;
}

void loscil_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  const Wavetable& t = *args[0].table;
  const double zero = 0;
  const BlockArg absent{&zero, 0, nullptr};
  const BlockArg freq = args[1];
  const BlockArg base = count > 2 ? args[2] : absent;
  const BlockArg start = count > 3 ? args[3] : absent;
  const BlockArg end = count > 4 ? args[4] : absent;
  const double ratio = rate_ratio(env, t);
  const bool constant = !base.varies() && !start.varies() && !end.varies() && !freq.varies();
  // The points first: their error comes before anything the call does.
  const LoscilPoints first = at_sample(0, [&] {
    return loscil_points(env, t, base.data[0], start.data[0], end.data[0]);
  });
  LoscilState& s = at_sample(0, [&]() -> LoscilState& {
    LoscilState& made = state.first<LoscilState>();
    window_of(env, made.window);
    return made;
  });
  const SincWindow& window = s.window;
  double position = s.position;
  if (constant) {
    // The positions of a stretch first, then their reads together.
    const LoscilPoints points = first;
    const double increment = freq.data[0] * ratio / points.base;
    double positions[located_batch];
    for (int first_sample = 0; first_sample < n; first_sample += located_batch) {
      const int m = std::min(located_batch, n - first_sample);
      for (int k = 0; k < m; ++k) {
        loscil_wrap(t, points, position);
        positions[k] = position;
        position += increment;
      }
      const int read = window.interpolate_many(t, positions, out + first_sample, m);
      // past the reads done, the read raises its error
      if (read < m) at_sample(first_sample + read, [&] { return window.interpolate(t, positions[read]); });
    }
  } else {
    for_samples(n, [&](int i) {
      const LoscilPoints points = loscil_points(env, t, base.at(i), start.at(i), end.at(i));
      out[i] = loscil_read(t, points, window, position);
      position += freq.at(i) * ratio / points.base;
    });
  }
  s.position = position;
}

namespace {

// doscil: the table's value at the position, then a step at the table's
// own rate; 0 once the position has passed the last sample.
inline double doscil_step(const Wavetable& t, double increment, double& position) {
  if (position > t.length - 1) return 0;
  const double p = position;
  position += increment;
  return linear_wrapping(t, p);
}

}  // namespace

// One-shot playback at the table's own rate, then 0.  Playback ends once
// the position has passed the last sample, so a table recorded at the
// orchestra's rate gives every sample once, the last one included, and a
// slower table is never blended with its first sample at the end.
double op_doscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  const Wavetable& t = table_of(args);
  PositionState& s = state.first<PositionState>();
  if (!env.audio_pass()) return s.position > t.length - 1 ? 0 : linear_wrapping(t, s.position);
  return doscil_step(t, rate_ratio(env, t), s.position);
}

void doscil_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                  double* out, int n) {
  const Wavetable& t = *args[0].table;
  PositionState& s = at_sample(0, [&]() -> PositionState& { return state.first<PositionState>(); });
  const double increment = rate_ratio(env, t);
  double position = s.position;
  for_samples(n, [&](int i) { out[i] = doscil_step(t, increment, position); });
  s.position = position;
}

// ---- phasors ----

// The phase before the update; it advances in the opcode's own pass and
// drops its whole part once it reaches 1.
double op_kphasor(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  PhasorState& s = state.first<PhasorState>();
  const double out = s.phase;
  if (env.control_pass()) s.phase += args[0].value / env.krate;
  if (s.phase >= 1) s.phase -= std::trunc(s.phase);
  return out;
}

double op_aphasor(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  PhasorState& s = state.first<PhasorState>();
  const double out = s.phase;
  if (env.audio_pass()) s.phase += args[0].value / env.srate;
  if (s.phase >= 1) s.phase -= std::trunc(s.phase);
  return out;
}

void aphasor_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                   double* out, int n) {
  PhasorState& s = at_sample(0, [&]() -> PhasorState& { return state.first<PhasorState>(); });
  const BlockArg freq = args[0];
  double phase = s.phase;
  for (int i = 0; i < n; ++i) {
    out[i] = phase;
    phase += freq.at(i) / env.srate;
    if (phase >= 1) phase -= std::trunc(phase);
  }
  s.phase = phase;
}
