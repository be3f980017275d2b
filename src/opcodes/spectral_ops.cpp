// The opcodes that move between the audio and the control rate by blocks of
// samples: `fft` and `ifft` with their transform, the power followers `rms`,
// `gain` and `balance`, `sblock`, `decimate`, `downsamp`, `upsamp` and
// `samphold`.
//
// `fft`, `rms`, `sblock`, `decimate` and `downsamp` are called in the audio
// pass to collect their input and in the control pass to deliver; L below is
// the control period length in samples (env.ksmps).
#include <cmath>
#include <new>
#include <numbers>
#include <utility>

#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

namespace sigops {

namespace {

// A float-rounded product: twiddle times value, rounded to single precision.
inline double product(float w, double v) {
  return static_cast<double>(static_cast<float>(static_cast<double>(w) * v));
}

}  // namespace

bool Transform::init(int n) {
  n_ = n;
  power_of_two_ = (n & (n - 1)) == 0;
  cos_.reset(new (std::nothrow) float[static_cast<size_t>(n)]);
  sin_.reset(new (std::nothrow) float[static_cast<size_t>(n)]);
  if (!cos_ || !sin_) return false;
  if (!power_of_two_) {
    out_re_.reset(new (std::nothrow) double[static_cast<size_t>(n)]);
    out_im_.reset(new (std::nothrow) double[static_cast<size_t>(n)]);
    if (!out_re_ || !out_im_) return false;
  }
  for (int k = 0; k < n; ++k) {
    // The angle itself is single precision.
    const float angle = static_cast<float>(2.0 * std::numbers::pi * k / n);
    cos_[static_cast<size_t>(k)] = static_cast<float>(std::cos(static_cast<double>(angle)));
    sin_[static_cast<size_t>(k)] = static_cast<float>(std::sin(static_cast<double>(angle)));
  }
  return true;
}

// The twiddle of index k is e^(-i angle k) forward and e^(+i angle k) inverse;
// w x (r + i m) with w = c - i s (forward) or c + i s (inverse).
void Transform::run(double* re, double* im, bool inverse) {
  const int n = n_;
  const float* c = cos_.get();
  const float* s = sin_.get();
  if (power_of_two_) {
    // Iterative radix-2, decimation in time: bit-reversed order, then
    // butterflies of growing span.
    for (int i = 1, j = 0; i < n; ++i) {
      int bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j |= bit;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (int span = 2; span <= n; span <<= 1) {
      const int half = span >> 1;
      const int stride = n / span;
      for (int start = 0; start < n; start += span) {
        for (int k = 0; k < half; ++k) {
          const float wc = c[k * stride];
          const float ws = s[k * stride];
          const int a = start + k;
          const int b = a + half;
          double tr, ti;
          if (inverse) {
            tr = product(wc, re[b]) - product(ws, im[b]);
            ti = product(wc, im[b]) + product(ws, re[b]);
          } else {
            tr = product(wc, re[b]) + product(ws, im[b]);
            ti = product(wc, im[b]) - product(ws, re[b]);
          }
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
    return;
  }
  // Any other length: the plain sum, twiddle index (k m) mod n.
  double* out_re = out_re_.get();
  double* out_im = out_im_.get();
  for (int k = 0; k < n; ++k) {
    double sum_re = 0;
    double sum_im = 0;
    int index = 0;  // (k m) mod n, stepped by k
    for (int m = 0; m < n; ++m) {
      const float wc = c[index];
      const float ws = s[index];
      if (inverse) {
        sum_re += product(wc, re[m]) - product(ws, im[m]);
        sum_im += product(wc, im[m]) + product(ws, re[m]);
      } else {
        sum_re += product(wc, re[m]) + product(ws, im[m]);
        sum_im += product(wc, im[m]) - product(ws, re[m]);
      }
      index += k;
      if (index >= n) index -= n;
    }
    out_re[k] = sum_re;
    out_im[k] = sum_im;
  }
  for (int k = 0; k < n; ++k) {
    re[k] = out_re[k];
    im[k] = out_im[k];
  }
}

}  // namespace sigops

namespace {

using sigops::SampleLine;

// Longest transform length accepted.
constexpr int64_t max_transform_length = 8192;

// Rounded optional size argument i; 0 when missing.
inline int64_t size_arg(const OpcodeArg* args, int count, int i) {
  return i < count ? round_index(args[i].value) : 0;
}

// Optional table argument i; none when missing.
inline Wavetable* table_arg(const OpcodeArg* args, int count, int i) {
  return i < count ? args[i].table : nullptr;
}

// What `fft` and `ifft` share: the sizes, the transform, a ring of 2W
// samples and the two arrays the transform works in.
struct Spectral {
  bool sized = false;
  int64_t n = 0;  // transform length N
  int64_t w = 0;  // frame length W
  int64_t p = 0;  // hop P
  sigops::Transform transform;
  std::unique_ptr<double[]> ring;  // 2W samples
  std::unique_ptr<double[]> re, im;
  int64_t position = 0;            // fft: write position; ifft: read position
  int64_t counted = 0;             // fft: samples since the last frame; ifft: calls
  int64_t frame_end = 0;           // fft: write position after the pending frame
  bool frame_ready = false;

  // Sizes from the arguments N, W, P at first, first + 1, first + 2: P at
  // least L, W = L when 0, N at least W.  The arguments are
  // initialisation-rate values, so the first call fixes them.
  void size(const OpcodeEnv& env, const OpcodeArg* args, int count, int first,
            const char* opcode) {
    const int64_t l = env.ksmps;
    n = size_arg(args, count, first);
    w = size_arg(args, count, first + 1);
    p = size_arg(args, count, first + 2);
    if (p < l) p = l;
    if (w == 0) w = l;
    sigops::check_length(env, opcode, w);
    if (n < w) n = w;
    // Checked before any memory is taken, so a huge length is refused by
    // this message whatever memory the machine has.
    if (n > max_transform_length) opcode_error(env, "Maximum fft length is 8192.");
    const size_t ns = static_cast<size_t>(n);
    ring.reset(new (std::nothrow) double[2 * static_cast<size_t>(w)]());
    re.reset(new (std::nothrow) double[ns]());
    im.reset(new (std::nothrow) double[ns]());
    if (!ring || !re || !im || !transform.init(static_cast<int>(n)))
      opcode_error(env, "Couldn't allocate memory for %s.", opcode);
    sized = true;
  }

  void advance() { position = position + 1 == 2 * w ? 0 : position + 1; }
};

// Mean of the n values of a line, square-rooted: the level of a ring of
// squares.
double level_of(const SampleLine& squares) {
  double sum = 0;
  const int64_t n = squares.size();
  for (int64_t i = 0; i < n; ++i) sum += squares[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Length of the power followers' window: argument i rounded, or L when it
// is missing or 0.
int64_t window_length(const OpcodeEnv& env, const OpcodeArg* args, int count, int i,
                      const char* opcode) {
  int64_t n = size_arg(args, count, i);
  if (n == 0) n = env.ksmps;
  sigops::check_length(env, opcode, n);
  return n;
}

struct Follower {
  SampleLine squares;
  SampleLine reference;  // balance only
  int64_t position = 0;
  double level = 0;
  double reference_level = 0;

  void advance() { position = position + 1 == squares.size() ? 0 : position + 1; }
};

struct Block {
  SampleLine ring;
  int64_t position = 0;
};

struct Upsampler {
  double last = 0;
  int64_t counter = 0;
};

}  // namespace

// fft(x, t, [N], [W], [P], [window]): collects audio into a ring and, at the
// first control pass after each hop of P samples, transforms the last W
// samples (windowed, zero-padded to N) into t as re/im pairs of bins 0 ..
// N/2 - 1 followed by the real part of bin N/2.  Result 1 on a control pass
// that wrote a frame, else 0.
double op_fft(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Spectral& f = state.first<Spectral>();
  if (!f.sized) [[unlikely]] f.size(env, args, count, 2, "fft");
  if (env.audio_pass()) {
    f.ring[static_cast<size_t>(f.position)] = args[0].value;
    f.advance();
    if (++f.counted >= f.p) {
      f.frame_ready = true;
      f.frame_end = f.position;
      f.counted = 0;
    }
    return 0.0;
  }
  if (!env.control_pass() || !f.frame_ready) return 0.0;
  const Wavetable* window = table_arg(args, count, 5);
  const int64_t w2 = 2 * f.w;
  // The frame starts W samples before its end: frame_end - W = frame_end + W
  // modulo 2W.
  int64_t at = f.frame_end + f.w;
  if (at >= w2) at -= w2;
  for (int64_t i = 0; i < f.w; ++i) {
    double v = f.ring[static_cast<size_t>(at)];
    if (window) v *= table_read(*window, i);
    f.re[static_cast<size_t>(i)] = v;
    f.im[static_cast<size_t>(i)] = 0.0;
    if (++at == w2) at = 0;
  }
  for (int64_t i = f.w; i < f.n; ++i) {
    f.re[static_cast<size_t>(i)] = 0.0;
    f.im[static_cast<size_t>(i)] = 0.0;
  }
  f.transform.run(f.re.get(), f.im.get(), false);
  Wavetable& t = *args[1].table;
  const int64_t half = f.n / 2;
  for (int64_t i = 0; i < half; ++i) {
    table_write(t, 2 * i, f.re[static_cast<size_t>(i)]);
    table_write(t, 2 * i + 1, f.im[static_cast<size_t>(i)]);
  }
  table_write(t, f.n, f.re[static_cast<size_t>(half)]);
  f.frame_ready = false;
  return 1.0;
}

// ifft(t, [N], [W], [P], [window]): every P calls, synthesises a frame from
// t (laid out as `fft` writes it) and overlap-adds its first W samples,
// windowed or divided by N, into a ring; returns the ring one sample per
// call.  Nothing happens in the control pass.
double op_ifft(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Spectral& f = state.first<Spectral>();
  if (!f.sized) [[unlikely]] f.size(env, args, count, 1, "ifft");
  if (env.control_pass()) return 0.0;
  const int64_t w2 = 2 * f.w;
  if (++f.counted >= f.p) {
    f.counted = 0;
    const Wavetable& t = *args[0].table;
    const int64_t n = f.n;
    const int64_t half = n / 2;
    double* re = f.re.get();
    double* im = f.im.get();
    for (int64_t i = 0; i < n; ++i) re[i] = im[i] = 0.0;
    re[0] = table_read(t, 0);
    re[half] = table_read(t, n);
    for (int64_t i = 1; i < half; ++i) {
      re[i] = table_read(t, 2 * i);
      im[i] = table_read(t, 2 * i + 1);
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
    f.transform.run(re, im, true);
    const Wavetable* window = table_arg(args, count, 4);
    int64_t at = f.position;
    for (int64_t i = 0; i < f.w; ++i) {
      const double v = window ? table_read(*window, i) * re[i] : re[i] / static_cast<double>(n);
      f.ring[static_cast<size_t>(at)] += v;
      if (++at == w2) at = 0;
    }
  }
  double& slot = f.ring[static_cast<size_t>(f.position)];
  const double y = slot;
  slot = 0.0;
  f.advance();
  return y;
}

// rms(x, [n]): squares collected outside the control pass; the control pass
// computes, keeps and returns their root mean; other passes return the kept
// level.
double op_rms(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Follower& r = state.first<Follower>();
  if (r.squares.size() == 0) [[unlikely]]
    r.squares.reset(window_length(env, args, count, 1, "rms"), "rms");
  if (env.control_pass()) {
    r.level = level_of(r.squares);
    return r.level;
  }
  const double x = args[0].value;
  r.squares[r.position] = x * x;
  r.advance();
  return r.level;
}

// gain(x, g, [n]): x scaled to the level g, the level measured over windows
// of n samples.  A silent window leaves x as it is.
double op_gain(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Follower& r = state.first<Follower>();
  if (r.squares.size() == 0) [[unlikely]]
    r.squares.reset(window_length(env, args, count, 2, "gain"), "gain");
  const double x = args[0].value;
  if (env.audio_pass()) {
    r.squares[r.position] = x * x;
    r.advance();
    if (r.position == 0) r.level = level_of(r.squares);
  }
  return r.level == 0 ? x : x * args[1].value / r.level;
}

// balance(x, ref, [n]): x scaled by the ratio of the reference's level to
// its own, both measured over windows of n samples in every pass.
double op_balance(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  Follower& r = state.first<Follower>();
  if (r.squares.size() == 0) [[unlikely]] {
    const int64_t n = window_length(env, args, count, 2, "balance");
    r.squares.reset(n, "balance");
    r.reference.reset(n, "balance");
  }
  const double x = args[0].value;
  const double ref = args[1].value;
  r.squares[r.position] = x * x;
  r.reference[r.position] = ref * ref;
  r.advance();
  if (r.position == 0) {
    r.level = level_of(r.squares);
    r.reference_level = level_of(r.reference);
  }
  return r.level == 0 ? x : x * r.reference_level / r.level;
}

// sblock(x, t): the last L audio samples, oldest first, copied into t at
// each control pass.
double op_sblock(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Block& b = state.first<Block>();
  const int64_t l = env.ksmps;
  if (b.ring.size() == 0) [[unlikely]] {
    sigops::check_length(env, "sblock", l);
    b.ring.reset(l, "sblock");
  }
  if (env.control_pass()) {
    Wavetable& t = *args[1].table;
    if (t.length < l) opcode_error(env, "Table is too short for sblock.\n");
    int64_t at = b.position;
    for (int64_t i = 0; i < l; ++i) {
      table_write(t, i, b.ring[at]);
      if (++at == l) at = 0;
    }
  } else if (env.audio_pass()) {
    b.ring[b.position] = args[0].value;
    b.position = b.position + 1 == l ? 0 : b.position + 1;
  }
  return 0.0;
}

// decimate(x): the control pass sees the last sample held by the other
// passes.
double op_decimate(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  double& held = state.first<double>();
  if (env.control_pass()) return held;
  held = args[0].value;
  return 0.0;
}

// downsamp(x, [window]): the control pass returns the mean of the samples
// stored since the last control pass (or their sum weighted by the window)
// and starts filling again.  At most L samples are stored per period: a
// sample arriving when the buffer is full is dropped.
double op_downsamp(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                   int count) {
  Block& b = state.first<Block>();
  const int64_t l = env.ksmps;
  if (b.ring.size() == 0) [[unlikely]] {
    sigops::check_length(env, "downsamp", l);
    b.ring.reset(l, "downsamp");
  }
  const Wavetable* window = table_arg(args, count, 1);
  if (window && window->length < l)
    opcode_error(env, "Window for 'downsamp' must be at least one control period long.");
  if (env.audio_pass()) {
    if (b.position < l) b.ring[b.position++] = args[0].value;
    return 0.0;
  }
  if (!env.control_pass()) return 0.0;
  double y = 0;
  if (window) {
    for (int64_t i = 0; i < l; ++i) y += table_read(*window, i) * b.ring[i];
  } else {
    for (int64_t i = 0; i < l; ++i) y += b.ring[i];
    y /= static_cast<double>(l);
  }
  b.position = 0;
  return y;
}

// upsamp(k): a change of k is approached in L linear steps from the old
// value, reaching k on the call after the last step.
double op_upsamp(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Upsampler& u = state.first<Upsampler>();
  const double k = args[0].value;
  if (k == u.last) return u.last;
  const int64_t l = env.ksmps;
  if (u.counter < l) {
    const double y = u.last + (k - u.last) * static_cast<double>(u.counter) / static_cast<double>(l);
    ++u.counter;
    return y;
  }
  u.counter = 0;
  u.last = k;
  return k;
}

// samphold(x, gate): follows x while the gate is not 0, holds it while 0.
double op_samphold(const OpcodeEnv&, OpcodeState& state, const OpcodeArg* args, int) {
  double& held = state.first<double>();
  if (args[1].value == 0) return held;
  held = args[0].value;
  return held;
}
