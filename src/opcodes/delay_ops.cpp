// The delay lines: `delay1`, `delay`, the feedback sections `comb` and
// `allpass`, and `fracdelay`, a line driven through numbered methods, each
// with its block kernel.  Memory changes only in the audio pass, except
// where a `fracdelay` method says otherwise.  Also the sample line and the
// length checks shared by the signal opcodes.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/diagnostics.h"
#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

namespace sigops {

void SampleLine::reset(int64_t n, const char* opcode) {
  if (n > capacity_) {
    data_.reset();
    capacity_ = 0;
    void* p = std::calloc(static_cast<size_t>(n), sizeof(double));
    if (!p) {
      char message[96];
      std::snprintf(message, sizeof message, "malloc() failure in %s()\n", opcode);
      internal_error(message);
    }
    data_.reset(static_cast<double*>(p));
    capacity_ = n;
  } else {
    std::memset(data_.get(), 0, static_cast<size_t>(n) * sizeof(double));
  }
  size_ = n;
}

int64_t samples_in(const OpcodeEnv& env, double seconds) { return round_index(seconds * env.srate); }

void check_length(const OpcodeEnv& env, const char* opcode, int64_t n) {
  if (n < 1 || !index_in_range(n))
    opcode_error(env, "Length of '%s' out of range (%" PRId64 " samples).", opcode, n);
}

void check_order(const OpcodeEnv& env, const char* opcode, int64_t n) {
  if (n < 1 || !index_in_range(n))
    opcode_error(env, "Order of '%s' out of range (%" PRId64 ").", opcode, n);
}

}  // namespace sigops

namespace {

using sigops::SampleLine;

// A circular line with its read/write position.
struct Ring {
  SampleLine line;
  int64_t position = 0;
  int64_t n = -1;  // -1 until the first call fixes the length

  void advance() { position = position + 1 == n ? 0 : position + 1; }
};

// Fixes the length of `delay`, `comb` or `allpass` at the first call:
// time x sr rounded.  `allow_zero` lets `delay` keep a line of length 0.
Ring& ring_for(const OpcodeEnv& env, OpcodeState& state, const char* opcode, double seconds,
               bool allow_zero) {
  Ring& r = state.first<Ring>();
  if (r.n < 0) [[unlikely]] {
    const int64_t n = sigops::samples_in(env, seconds);
    if (!(allow_zero && n == 0)) {
      sigops::check_length(env, opcode, n);
      r.line.reset(n, opcode);
    }
    r.n = n;
  }
  return r;
}

// The state of one `fracdelay` call site: nothing until method 1 runs.
struct FracDelay {
  SampleLine line;
  int64_t position = 0;
  int64_t n = 0;
  bool initialised = false;
};

}  // namespace

double op_delay1(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  double& stored = state.first<double>();
  const double y = stored;
  if (env.audio_pass()) stored = args[0].value;
  return y;
}

void delay1_block(const OpcodeEnv&, OpcodeState& state, const BlockArg* args, int, double* out,
                  int n) {
  double& stored = at_sample(0, [&]() -> double& { return state.first<double>(); });
  const BlockArg x = args[0];
  double y = stored;
  for (int i = 0; i < n; ++i) {
    out[i] = y;
    y = x.at(i);
  }
  stored = y;
}

namespace {

// The line of a delay, comb or allpass at the first call of a block: its
// length comes from the time at sample 0.
Ring& ring_at_start(const OpcodeEnv& env, OpcodeState& state, const char* opcode,
                    const BlockArg& time, bool allow_zero) {
  return at_sample(0, [&]() -> Ring& {
    return ring_for(env, state, opcode, time.data[0], allow_zero);
  });
}

// Runs step(i, y) over the line for n samples: y is the line's sample at
// the position, which step returns rewritten.  The position moves on one
// place per sample (sigops::walk_ring).
template <class Step>
inline void run_ring(Ring& r, int n, Step step) {
  double* line = r.line.data();
  sigops::walk_ring(r.position, r.n, n, [&](int i, int64_t at) { line[at] = step(i, line[at]); });
}

}  // namespace

// delay(x, time): the input of n samples earlier; with n = 0 the input itself.
double op_delay(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Ring& r = ring_for(env, state, "delay", args[1].value, true);
  if (r.n == 0) return args[0].value;
  const double y = r.line[r.position];
  if (env.audio_pass()) {
    r.line[r.position] = args[0].value;
    r.advance();
  }
  return y;
}

void delay_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                 double* out, int n) {
  Ring& r = ring_at_start(env, state, "delay", args[1], true);
  const BlockArg x = args[0];
  if (r.n == 0) {
    for (int i = 0; i < n; ++i) out[i] = x.at(i);
    return;
  }
  run_ring(r, n, [&](int i, double y) {
    out[i] = y;
    return x.at(i);
  });
}

// comb(x, time, gain): r = (x + line) x gain, fed back into the line.
double op_comb(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Ring& r = ring_for(env, state, "comb", args[1].value, false);
  const double y = (args[0].value + r.line[r.position]) * args[2].value;
  if (env.audio_pass()) {
    r.line[r.position] = y;
    r.advance();
  }
  return y;
}

void comb_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                double* out, int n) {
  Ring& r = ring_at_start(env, state, "comb", args[1], false);
  const BlockArg x = args[0], gain = args[2];
  if (!x.varies() || gain.varies()) {
    run_ring(r, n, [&](int i, double line) { return out[i] = (x.at(i) + line) * gain.at(i); });
    return;
  }
  const double g = gain.data[0];
  const double* in = x.data;
  run_ring(r, n, [&](int i, double line) { return out[i] = (in[i] + line) * g; });
}

// allpass(x, time, gain): r = line - gain x; the line takes gain r + x.
double op_allpass(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Ring& r = ring_for(env, state, "allpass", args[1].value, false);
  const double x = args[0].value;
  const double g = args[2].value;
  const double y = r.line[r.position] - g * x;
  if (env.audio_pass()) {
    r.line[r.position] = g * y + x;
    r.advance();
  }
  return y;
}

void allpass_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                   double* out, int n) {
  Ring& r = ring_at_start(env, state, "allpass", args[1], false);
  const BlockArg x = args[0], gain = args[2];
  auto step = [&](int i, double line, double xi, double g) {
    const double y = line - g * xi;
    out[i] = y;
    return g * y + xi;
  };
  if (!x.varies() || gain.varies()) {
    run_ring(r, n, [&](int i, double line) { return step(i, line, x.at(i), gain.at(i)); });
    return;
  }
  const double g = gain.data[0];
  const double* in = x.data;
  run_ring(r, n, [&](int i, double line) { return step(i, line, in[i], g); });
}

namespace {

// One call of fracdelay's method.
inline double fracdelay_step(const OpcodeEnv& env, FracDelay& f, int64_t method, int count,
                             double p1, double p2) {
  switch (method) {
    case 1: {
      if (count < 2) opcode_error(env, "Must provide length for initialize method of 'fracdelay'");
      const int64_t n = sigops::samples_in(env, p1);
      sigops::check_length(env, "fracdelay", n);
      f.line.reset(n, "fracdelay");
      f.n = n;
      f.position = 0;
      f.initialised = true;
      return 0.0;
    }
    case 2: {
      if (count < 2) opcode_error(env, "Must provide top position for method 2 of 'fracdelay'");
      const double d = p1 * env.srate;
      // Written so that a NaN delay is out of bounds too.
      if (!(d >= 0 && d <= static_cast<double>(f.n)))
        opcode_error(env, "'fracdelay' out of bounds (length %" PRId64 ", tap at %.2f).", f.n, d);
      const double n = static_cast<double>(f.n);
      const double at = static_cast<double>(f.position) + d;  // below 2n
      const double x = at >= n ? at - n : at;
      int64_t i = static_cast<int64_t>(std::floor(at));
      int64_t j = static_cast<int64_t>(std::ceil(at));
      if (i >= f.n) i -= f.n;
      if (j >= f.n) j -= f.n;
      if (i == j) return f.line[i];
      return f.line[i] + (f.line[j] - f.line[i]) * (x - static_cast<double>(i));
    }
    case 3:
    case 4: {
      const bool set = method == 3;
      if (count < 3)
        opcode_error(env, set ? "3 parameters required for 'fracdelay' set method.\n"
                              : "3 parameters required for 'fracdelay' add in method.\n");
      int64_t k = sigops::samples_in(env, p1);
      if (k < 0 || k >= f.n) {
        if (set)
          opcode_error(env, "'fracdelay' out of bounds (length %" PRId64 ", insert at %" PRId64 ").",
                       f.n, k);
        opcode_error(env, "'fracdelay' out of bounds (length %" PRId64 ", add in at %" PRId64 ").",
                     f.n, k);
      }
      k += f.position;
      if (k >= f.n) k -= f.n;
      if (set)
        f.line[k] = p2;
      else
        f.line[k] += p2;
      return 0.0;
    }
    default: {  // 5: shift
      const int64_t k = f.position == 0 ? f.n - 1 : f.position - 1;
      const double y = f.line[k];
      f.line[k] = 0.0;
      if (env.audio_pass()) f.position = k;
      return y;
    }
  }
}

// The line a call of the method acts on: an unknown method, and any method
// but 1 before method 1 has run, stop the run.
inline FracDelay& fracdelay_line(const OpcodeEnv& env, OpcodeState& state, int64_t method) {
  if (method < 1 || method > 5)
    opcode_error(env, "Unknown method for 'fracdelay': %" PRId64, method);
  FracDelay& f = state.first<FracDelay>();
  if (method != 1 && !f.initialised) opcode_error(env, "'fracdelay' not initialized.");
  return f;
}

}  // namespace

// fracdelay(method, [p1], [p2]): 1 initialise (p1 = length in seconds),
// 2 tap (p1 = delay in seconds, interpolated), 3 set and 4 add (p1 = offset
// in seconds, p2 = value), 5 shift (move one sample back, returning and
// emptying the slot moved to).  Every method acts in every pass; only the
// move of the position by method 5 waits for the audio pass.
double op_fracdelay(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                    int count) {
  const int64_t method = trunc_index(args[0].value + 0.5);
  return fracdelay_step(env, fracdelay_line(env, state, method), method, count,
                        optional_arg(args, count, 1, 0), optional_arg(args, count, 2, 0));
}

void fracdelay_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                     double* out, int n) {
  const double zero = 0;
  const BlockArg absent{&zero, 0, nullptr};
  const BlockArg method = args[0];
  const BlockArg p1 = count > 1 ? args[1] : absent;
  const BlockArg p2 = count > 2 ? args[2] : absent;
  for_samples(n, [&](int i) {
    const int64_t m = trunc_index(method.at(i) + 0.5);
    out[i] = fracdelay_step(env, fracdelay_line(env, state, m), m, count, p1.at(i), p2.at(i));
  });
}
