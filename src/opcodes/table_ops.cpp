// Table queries and setters, random table access, the table oscillators and
// the phasors, and the windowed-sinc interpolator they share with `grain`.
//
// Phases are fractions of the table (or of a cycle); positions are in
// samples.  Every sample is read through the checked table accessors, and
// every index taken from a double goes through the checked conversions, so
// a NaN or an out-of-range position stops the run with the table-index
// message instead of reading outside a table.
#include <cmath>
#include <cstdint>
#include <numbers>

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

// Linear interpolation between floor(p) and ceil(p); when ceil(p) is past
// the end, the first sample stands in for it (the table is a cycle).
inline double linear_wrapping(const Wavetable& t, double p) {
  const double lo = std::floor(p);
  const double hi = std::ceil(p);
  const double s_lo = sample_at(t, lo);
  if (lo == hi) return s_lo;
  const double s_hi = hi >= t.length ? table_read(t, 0) : sample_at(t, hi);
  return s_lo + (p - lo) * (s_hi - s_lo);
}

inline int quality(const OpcodeEnv& env) { return env.run->interpolation_quality; }

Wavetable& table_of(const OpcodeArg* args) { return *args[0].table; }

}  // namespace

double interpolate(const Wavetable& t, double x, int n) {
  const int64_t length = t.length;
  const int64_t i = round_index(x);
  if (!index_in_range(i) || length <= 0) table_index_error(t.name.c_str(), i, length);
  const double d = x - static_cast<double>(i);
  const double* s = t.samples.data();
  if (d == 0) return s[wrap_index(i, length)];

  // Each weight is computed once and enters both sums in the same order
  // (j = -n .. n), so the result equals that of summing the weights and the
  // weighted samples in two separate passes.
  const double width = 2.0 * n + 1;
  const bool inside = i - n >= 0 && i + n < length;
  double weights = 0;
  double sum = 0;
  for (int64_t j = -static_cast<int64_t>(n); j <= n; ++j) {
    const double jd = static_cast<double>(j) - d;
    const double t_arg = pi * jd;
    const double w =
        (std::sin(t_arg) / t_arg) * (0.54 - 0.46 * std::cos(2 * pi * (jd + n) / width));
    const int64_t k = inside ? i + j : wrap_index(i + j, length);
    weights += w;
    sum += w * s[k];
  }
  return sum / weights;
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

// Interpolated read at any position in 0 .. length (end excluded); a NaN
// index is out of bounds too.
double op_tableread(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  const Wavetable& t = table_of(args);
  const double x = args[1].value;
  if (!(x >= 0 && x < t.length)) {
    opcode_error(env, "tableread out of bounds (index = %.2f, length = %d)", x, t.length);
  }
  return interpolate(t, x, quality(env));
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

struct PhasorState {
  double phase = 0;
};

}  // namespace

// Linear-interpolating table oscillator, audio rate.  With the optional
// loop count it falls silent once that many cycles are complete; without it
// (-1) it never does.
double op_oscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  if (!env.audio_pass()) return 0;
  OscilState& s = state.first<OscilState>();
  if (static_cast<double>(s.cycles) == optional_arg(args, count, 2, -1)) return 0;
  const Wavetable& t = table_of(args);
  const double p = s.phase * t.length;

  s.phase += args[1].value / env.srate;
  if (s.phase >= 1) {
    ++s.cycles;
    s.phase -= std::trunc(s.phase);
  }
  if (s.phase < 0) {
    ++s.cycles;
    s.phase = s.phase - std::trunc(s.phase) + 1;
    // A tiny negative phase rounds up to exactly 1, which would read one
    // past the end on the next call: it is the start of the cycle.
    if (s.phase >= 1) s.phase = 0;
  }
  return linear_wrapping(t, p);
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

// Looping sample player: the position runs at f / base times the table's
// own rate and jumps back to the loop start at the loop end (or the end of
// the table).  Missing or zero optional arguments take the table's values.
double op_loscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  const Wavetable& t = table_of(args);
  double base = optional_arg(args, count, 2, 0);
  if (base == 0) base = t.base_frequency;
  double loop_start = optional_arg(args, count, 3, 0);
  if (loop_start == 0) loop_start = t.loop_start;
  double loop_end = optional_arg(args, count, 4, 0);
  if (loop_end == 0) loop_end = t.loop_end;
  if (base == 0) opcode_error(env, "Must provide base CPS for table in loscil.");

  PositionState& s = state.first<PositionState>();
  if ((loop_end != 0 && s.position >= loop_end) || s.position >= t.length) {
    s.position = loop_start;
  }
  const double value = interpolate(t, s.position, quality(env));
  if (env.audio_pass()) {
    // The rate ratio in double precision: both rates are whole numbers, and
    // an integer quotient would lose the fraction.
    const double ratio = static_cast<double>(t.sample_rate) / env.srate;
    s.position += args[1].value * ratio / base;
  }
  return value;
}

// One-shot playback at the table's own rate, then 0.  Playback ends once
// the position has passed the last sample, so a table recorded at the
// orchestra's rate gives every sample once, the last one included, and a
// slower table is never blended with its first sample at the end.
double op_doscil(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  const Wavetable& t = table_of(args);
  PositionState& s = state.first<PositionState>();
  if (s.position > t.length - 1) return 0;
  const double p = s.position;
  if (env.audio_pass()) s.position += static_cast<double>(t.sample_rate) / env.srate;
  return linear_wrapping(t, p);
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
