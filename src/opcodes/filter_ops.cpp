// The audio filters: the four frequency-controlled second-order sections
// (`hipass`, `lopass`, `bandpass`, `bandstop`), the general `biquad`, and
// the direct-form `fir`, `firt`, `iir` and `iirt`.
//
// Every filter computes its output in each pass in which the call is
// evaluated but changes its memory and moves its position only in the audio
// pass, so a control-pass call (a filter inside a statement with a special
// opcode) leaves the filter as it was.  The second-order sections have
// block kernels.
#include <cmath>
#include <numbers>

#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

namespace {

using sigops::SampleLine;

constexpr double PI = std::numbers::pi;
constexpr double SQRT2 = std::numbers::sqrt2;

// A transposed second-order section with the frequencies its coefficients
// were made from.
struct Section {
  bool ready = false;       // coefficients computed at least once
  double last_a = -1;       // cutoff or centre frequency they were made from
  double last_b = -1;       // bandwidth (band filters)
  double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  double s1 = 0, s2 = 0;

  // True when the coefficients must be made for (a, b): the first call, or
  // a frequency that differs from the last one.  A NaN never compares equal,
  // so it is recomputed every time, as any changing value would be.
  bool stale(double a, double b) {
    if (ready && a == last_a && b == last_b) return false;
    ready = true;
    last_a = a;
    last_b = b;
    return true;
  }
};

// One sample through the section: y = a0 x + s1, and in the audio pass the
// memories take the new input and output.
inline double run_section(const OpcodeEnv& env, Section& f, double x) {
  const double y = f.a0 * x + f.s1;
  if (env.audio_pass()) {
    f.s1 = f.a1 * x + f.s2 - f.b1 * y;
    f.s2 = f.a2 * x - f.b2 * y;
  }
  return y;
}

// Position after `position` in a line of n (no division).
inline int64_t next_position(int64_t position, int64_t n) {
  return position + 1 == n ? 0 : position + 1;
}

// The delay line of the direct-form filters: n values and the position of
// the newest input.
struct DirectForm {
  SampleLine line;
  int64_t position = 0;
  int64_t n = 0;  // 0 until the first call fixes it
};

inline double tap(const DirectForm& d, int64_t offset) {
  int64_t i = d.position + offset;
  if (i >= d.n) i -= d.n;
  return d.line[i];
}

// Order argument of `firt` and `iirt`: the floor of the value, checked.
int64_t order_of(const OpcodeEnv& env, const char* opcode, double value) {
  const int64_t n = trunc_index(std::floor(value));
  sigops::check_order(env, opcode, n);
  return n;
}

}  // namespace

namespace {

void hipass_coefficients(const OpcodeEnv& env, Section& f, double fc, double) {
  const double k = std::tan(PI * fc / env.srate);
  f.a0 = 1.0 / (1.0 + SQRT2 * k + k * k);
  f.a1 = -2.0 * f.a0;
  f.a2 = f.a0;
  f.b1 = 2.0 * (k * k - 1.0) * f.a0;
  f.b2 = (1.0 - SQRT2 * k + k * k) * f.a0;
}

void lopass_coefficients(const OpcodeEnv& env, Section& f, double fc, double) {
  const double k = 1.0 / std::tan(PI * fc / env.srate);
  f.a0 = 1.0 / (1.0 + SQRT2 * k + k * k);
  f.a1 = 2.0 * f.a0;
  f.a2 = f.a0;
  f.b1 = 2.0 * (1.0 - k * k) * f.a0;
  f.b2 = (1.0 - SQRT2 * k + k * k) * f.a0;
}

void bandpass_coefficients(const OpcodeEnv& env, Section& f, double cf, double bw) {
  const double k = 1.0 / std::tan(PI * bw / env.srate);
  const double d = 2.0 * std::cos(2.0 * PI * cf / env.srate);
  f.a0 = 1.0 / (k + 1.0);
  f.a1 = 0.0;
  f.a2 = -f.a0;
  f.b1 = -k * d * f.a0;
  f.b2 = (k - 1.0) * f.a0;
}

void bandstop_coefficients(const OpcodeEnv& env, Section& f, double cf, double bw) {
  const double k = std::tan(PI * bw / env.srate);
  const double d = 2.0 * std::cos(2.0 * PI * cf / env.srate);
  f.a0 = 1.0 / (k + 1.0);
  f.a1 = -d * f.a0;
  f.a2 = f.a0;
  f.b1 = -d * f.a0;
  f.b2 = (1.0 - k) * f.a0;
}

// n samples of run_section in an audio pass, the weights and the state in
// locals for the loop.
void run_sections(Section& f, const double* x, int x_step, double* out, int n) {
  const double a0 = f.a0, a1 = f.a1, a2 = f.a2, b1 = f.b1, b2 = f.b2;
  double s1 = f.s1, s2 = f.s2;
  for (int i = 0; i < n; ++i) {
    const double xi = x[i * x_step];
    const double y = a0 * xi + s1;
    s1 = a1 * xi + s2 - b1 * y;
    s2 = a2 * xi - b2 * y;
    out[i] = y;
  }
  f.s1 = s1;
  f.s2 = s2;
}

// n samples of a frequency-controlled section: args[0] the input, args[1]
// and args[2] the frequencies (the second absent, 0, for the one-frequency
// filters).  Frequencies that are one value for the whole block (and not
// NaN) are tested for staleness once: the test would fail on every later
// sample.
template <void (*coefficients)(const OpcodeEnv&, Section&, double, double)>
void section_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                   double* out, int n) {
  Section& f = at_sample(0, [&]() -> Section& { return state.first<Section>(); });
  const double zero = 0;
  const BlockArg x = args[0], a = args[1];
  const BlockArg b = count > 2 ? args[2] : BlockArg{&zero, 0, nullptr};
  if (!a.varies() && !b.varies() && a.data[0] == a.data[0] && b.data[0] == b.data[0]) {
    if (f.stale(a.data[0], b.data[0])) coefficients(env, f, a.data[0], b.data[0]);
    run_sections(f, x.data, x.step, out, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const double ai = a.at(i), bi = b.at(i);
    if (f.stale(ai, bi)) coefficients(env, f, ai, bi);
    out[i] = run_section(env, f, x.at(i));
  }
}

// biquad's weights, straight from its arguments at sample i.
inline void biquad_weights(Section& f, double a0, double a1, double a2, double b1, double b2) {
  f.a0 = a0;
  f.a1 = a1;
  f.a2 = a2;
  f.b1 = b1;
  f.b2 = b2;
}

}  // namespace

double op_hipass(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Section& f = state.first<Section>();
  const double fc = args[1].value;
  if (f.stale(fc, 0)) hipass_coefficients(env, f, fc, 0);
  return run_section(env, f, args[0].value);
}

double op_lopass(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Section& f = state.first<Section>();
  const double fc = args[1].value;
  if (f.stale(fc, 0)) lopass_coefficients(env, f, fc, 0);
  return run_section(env, f, args[0].value);
}

void hipass_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  section_block<hipass_coefficients>(env, state, args, count, out, n);
}

void lopass_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  section_block<lopass_coefficients>(env, state, args, count, out, n);
}

void bandpass_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                    double* out, int n) {
  section_block<bandpass_coefficients>(env, state, args, count, out, n);
}

void bandstop_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                    double* out, int n) {
  section_block<bandstop_coefficients>(env, state, args, count, out, n);
}

// Weights that are one value each for the block are set once.
void biquad_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                  double* out, int n) {
  Section& f = at_sample(0, [&]() -> Section& { return state.first<Section>(); });
  const BlockArg* w = args + 1;
  if (!w[0].varies() && !w[1].varies() && !w[2].varies() && !w[3].varies() && !w[4].varies()) {
    biquad_weights(f, w[0].data[0], w[1].data[0], w[2].data[0], w[3].data[0], w[4].data[0]);
    run_sections(f, args[0].data, args[0].step, out, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    biquad_weights(f, w[0].at(i), w[1].at(i), w[2].at(i), w[3].at(i), w[4].at(i));
    out[i] = run_section(env, f, args[0].at(i));
  }
}

double op_bandpass(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Section& f = state.first<Section>();
  const double cf = args[1].value;
  const double bw = args[2].value;
  if (f.stale(cf, bw)) bandpass_coefficients(env, f, cf, bw);
  return run_section(env, f, args[0].value);
}

double op_bandstop(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Section& f = state.first<Section>();
  const double cf = args[1].value;
  const double bw = args[2].value;
  if (f.stale(cf, bw)) bandstop_coefficients(env, f, cf, bw);
  return run_section(env, f, args[0].value);
}

// biquad(x, b0, b1, b2, a1, a2): the feed-forward weights b0..b2 and the
// feedback weights a1, a2 come straight from the arguments.
double op_biquad(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Section& f = state.first<Section>();
  biquad_weights(f, args[1].value, args[2].value, args[3].value, args[4].value, args[5].value);
  return run_section(env, f, args[0].value);
}

// fir(x, b0, b1, ...): n = number of coefficients.  The newest input is at
// the position and the oldest after it, so b0 weights the current input, b1
// the oldest buffered one, b2 the next oldest, and so on.
double op_fir(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  if (count < 2) return 0.0;  // no coefficient: nothing passes
  DirectForm& d = state.first<DirectForm>();
  if (d.n == 0) {
    d.n = count - 1;
    d.line.reset(d.n, "fir");
  }
  const int64_t taps = count - 1 < d.n ? count - 1 : d.n;
  if (env.audio_pass()) d.line[d.position] = args[0].value;
  double y = 0;
  for (int64_t j = 0; j < taps; ++j) y += tap(d, j) * args[1 + j].value;
  if (env.audio_pass()) d.position = next_position(d.position, d.n);
  return y;
}

// firt(x, t, order): as `fir` with the coefficients read from t.  The order
// sizes the line at the first call and stays fixed: a later call with a
// different order still uses the first one.
double op_firt(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  DirectForm& d = state.first<DirectForm>();
  if (d.n == 0) {
    d.n = order_of(env, "firt", args[2].value);
    d.line.reset(d.n, "firt");
  }
  const Wavetable& t = *args[1].table;
  if (env.audio_pass()) d.line[d.position] = args[0].value;
  double y = 0;
  for (int64_t j = 0; j < d.n; ++j) y += table_read(t, j) * tap(d, j);
  if (env.audio_pass()) d.position = next_position(d.position, d.n);
  return y;
}

// iir(x, b0, a1, b1, a2, b2, ...) with k arguments: a direct form II
// section whose line holds the last n = (k + 1) / 2 values of
// w = x + a1 w[-1] + a2 w[-2] + ...; the output is b0 w + b1 w[-1] + ....
// Argument 2m is a_m and argument 2m + 1 is b_m, each weighting w[-m].
// Like every filter it stores w and moves on only in the audio pass; other
// passes compute the output with w in place of the slot it would take.
double op_iir(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  DirectForm& d = state.first<DirectForm>();
  if (d.n == 0) {
    d.n = (count + 1) / 2;
    d.line.reset(d.n, "iir");
  }
  const int64_t limit = 2 * d.n;  // arguments beyond the line's reach are not read
  const int k = count < limit ? count : static_cast<int>(limit);
  // w[-m] sits m places before the position, which takes w.
  double f = 0;
  int64_t at = d.position;
  for (int j = 2; j < k; j += 2) {
    at = at == 0 ? d.n - 1 : at - 1;
    f += d.line[at] * args[j].value;
  }
  const double w = args[0].value + f;
  double y = 0;
  if (k > 1) {
    y += w * args[1].value;
    at = d.position;
    for (int j = 3; j < k; j += 2) {
      at = at == 0 ? d.n - 1 : at - 1;
      y += d.line[at] * args[j].value;
    }
  }
  if (env.audio_pass()) {
    d.line[d.position] = w;
    d.position = next_position(d.position, d.n);
  }
  return y;
}

// iirt(x, a, b, order): feedback weights a[1..n-1] read the line from one
// after the position on (oldest first), w = x + feedback goes to the
// position, and output weights b[0..n-1] read it from one before the
// position (b[0] the previous w, b[1] the new one, b[2] the oldest, ...).
// The order is fixed at the first call, as for `firt`.  w is stored and the
// position moves only in the audio pass; other passes use w in place.
double op_iirt(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  DirectForm& d = state.first<DirectForm>();
  if (d.n == 0) {
    d.n = order_of(env, "iirt", args[3].value);
    d.line.reset(d.n, "iirt");
  }
  const Wavetable& a = *args[1].table;
  const Wavetable& b = *args[2].table;
  double f = 0;
  for (int64_t j = 1; j < d.n; ++j) f += table_read(a, j) * tap(d, j);
  const double w = args[0].value + f;
  double y = 0;
  // (position + j - 1) mod n: one before the position for j = 0.
  for (int64_t j = 0; j < d.n; ++j) {
    const int64_t offset = j == 0 ? d.n - 1 : j - 1;
    y += table_read(b, j) * (offset == 0 ? w : tap(d, offset));
  }
  if (env.audio_pass()) {
    d.line[d.position] = w;
    d.position = next_position(d.position, d.n);
  }
  return y;
}
