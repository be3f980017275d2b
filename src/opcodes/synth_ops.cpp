// Synthesis generators: portamento, the Karplus-Strong plucked string, the
// band-limited pulse train and granular synthesis.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "opcodes/basic_ops.h"
#include "tablegen/generators.h"
#include "tablegen/wavetable.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// Resizes a state buffer, reporting a failed allocation as the opcode
// state's internal error.
template <class T>
void resize_or_fail(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    opcode_allocation_failed();
  } catch (const std::length_error&) {
    opcode_allocation_failed();
  }
}

}  // namespace

// ---- port ----
//
// port(x, htime): a glide towards x.  The first call gives x itself; each
// control pass after that moves the output y towards x so that the distance
// left halves every htime seconds:
//
//   y <- x + (y - x) c,   c = 0.5^(1 / (htime krate)),  c = 0 for htime <= 0
//
// (a NaN htime counts as 0: y follows x).  Other passes return y as the
// last control pass left it.  c is made again only when htime changes.

namespace {

struct Portamento {
  bool started = false;
  double y = 0;
  double htime = 0;  // the half-time c was made for
  double c = 0;
};

// c for a half-time: the distance left is multiplied by it once a period.
double halving_factor(double htime, double krate) {
  return htime > 0 ? std::pow(0.5, 1 / (htime * krate)) : 0;
}

}  // namespace

double op_port(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  Portamento& p = state.first<Portamento>();
  const double x = args[0].value;
  if (!p.started) [[unlikely]] {
    p.started = true;
    p.y = x;
    p.htime = args[1].value;
    p.c = halving_factor(p.htime, env.krate);
    return x;
  }
  if (env.control_pass()) {
    const double htime = args[1].value;
    if (htime != p.htime) {
      p.htime = htime;
      p.c = halving_factor(htime, env.krate);
    }
    p.y = x + (p.y - x) * p.c;
  }
  return p.y;
}

// ---- pluck ----

namespace {

struct PluckState {
  bool started = false;
  int64_t n = 0;          // buffer length
  int64_t a = 0;          // offset of buffer A in the sample block (0 or n)
  double phase = 0;       // output position as a fraction of the buffer
  double countdown = 0;   // samples until the next smoothing
};

// One smoothing step: every sample becomes the attenuated mean of itself
// and its two neighbours on each side, the buffer read as a ring.
void smooth(const double* a, double* b, int64_t n, double atten) {
  auto at = [a, n](int64_t i) { return a[wrap_index(i, n)]; };
  for (int64_t i = 0; i < n; ++i) {
    const double sum = i >= 2 && i + 2 < n
                           ? a[i - 2] + a[i - 1] + a[i] + a[i + 1] + a[i + 2]
                           : at(i - 2) + at(i - 1) + at(i) + at(i + 1) + at(i + 2);
    b[i] = atten * sum / 5;
  }
}

}  // namespace

// pluck(cps, n, init, atten, smoothrate): a ring of n samples filled from
// the init table (repeated from its start when shorter), read at cps cycles
// per second with linear interpolation and smoothed smoothrate times per
// second.
double op_pluck(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  PluckState& s = state.first<PluckState>();
  std::vector<double>& block = state.second<std::vector<double>>();
  if (!s.started) {
    const int64_t n = trunc_index(args[1].value + 0.5);
    if (n < 1) opcode_error(env, "Buffer length must be positive for pluck().");
    if (!index_in_range(n)) opcode_allocation_failed();
    const Wavetable& init = *args[2].table;
    if (init.length <= 0) table_index_error(init.name.c_str(), 0, init.length);
    resize_or_fail(block, static_cast<size_t>(2 * n));
    for (int64_t i = 0; i < n; ++i) {
      block[static_cast<size_t>(i)] = init.samples[static_cast<size_t>(i % init.length)];
    }
    s.started = true;
    s.n = n;
    s.countdown = env.srate / args[4].value;
  }
  const int64_t n = s.n;

  if (env.audio_pass()) {
    s.countdown -= 1;
    if (s.countdown < 0) {
      s.countdown = env.srate / args[4].value;
      const int64_t b = n - s.a;
      smooth(block.data() + s.a, block.data() + b, n, args[3].value);
      s.a = b;
    }
    s.phase += args[0].value / env.srate;
    if (s.phase < 0 || s.phase >= 1) {
      s.phase -= std::floor(s.phase);
      // A tiny negative phase rounds up to exactly 1: that is the start.
      if (s.phase >= 1) s.phase = 0;
    }
  }

  // A NaN frequency leaves a NaN phase, which has no position to read:
  // the output is NaN like any other invalid operation.
  if (std::isnan(s.phase)) return s.phase;
  const double* a = block.data() + s.a;
  const double x = static_cast<double>(n) * s.phase;
  const double lo = std::floor(x);
  const double hi = std::ceil(x);
  // x < n for every phase below 1; the wrap only guards the last index.
  const int64_t i = wrap_index(static_cast<int64_t>(lo), n);
  if (hi == lo) return a[i];
  return a[i] + (x - lo) * (a[wrap_index(static_cast<int64_t>(hi), n)] - a[i]);
}

// ---- buzz ----

namespace {

// Powers of the rolloff are kept between calls (the rolloff changes at
// most once per control period) up to this many terms; beyond, each power
// is computed on the spot.  Either way each is exactly pow(rolloff, m).
constexpr size_t buzz_power_cache = 65536;

struct BuzzState {
  double phase = 0;       // fraction of a cycle
  bool have_powers = false;
  uint64_t rolloff_bits = 0;  // rolloff the cached powers belong to
  size_t cached = 0;          // valid entries of the power block
};

}  // namespace

// buzz(cps, nharm, lowharm, rolloff): a sum of cosine harmonics from
// lowharm + 1 upwards, each rolloff times the one below, scaled so that
// the geometric series of amplitudes sums to 1.  nharm 0 takes every
// harmonic up to the Nyquist limit; a larger count is cut to that limit,
// and a frequency of 0 or below (or NaN) has no harmonics at all, so the
// number of terms is always finite.
double op_buzz(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  if (!env.audio_pass()) return 0;
  BuzzState& s = state.first<BuzzState>();
  const double cps = args[0].value;
  double nharm = args[1].value;
  const double lowharm = args[2].value;
  const double rolloff = args[3].value;

  double sum = 0;
  if (cps > 0) {
    // The highest k (harmonic k + 1) that the Nyquist rule reaches, kept
    // within the 32-bit range of a harmonic count.
    const double limit = std::fmin(std::floor(0.5 * env.srate / cps),
                                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    const double most = limit - (lowharm - 1);
    if (nharm == 0 || nharm > most) nharm = most;
    const double scale = (1 - std::fabs(rolloff)) / (1 - std::fabs(std::pow(rolloff, nharm)));
    const double k0 = std::floor(lowharm + 0.5);
    const double top = nharm + lowharm - 1;

    std::vector<double>& powers = state.second<std::vector<double>>();
    const uint64_t bits = std::bit_cast<uint64_t>(rolloff);
    if (!s.have_powers || s.rolloff_bits != bits) {
      s.have_powers = true;
      s.rolloff_bits = bits;
      s.cached = 0;
    }
    double k = k0;
    for (size_t m = 0; k <= top && static_cast<double>(m) <= limit; ++m, k += 1) {
      double power;
      if (m < s.cached) {
        power = powers[m];
      } else {
        power = std::pow(rolloff, static_cast<double>(m));
        if (m < buzz_power_cache) {
          if (m >= powers.size()) resize_or_fail(powers, m + 1);
          powers[m] = power;
          s.cached = m + 1;
        }
      }
      sum += std::cos(two_pi * (k + 1) * s.phase) * power * scale;
    }
  }

  s.phase += cps / env.srate;
  if (s.phase > 1) s.phase -= std::trunc(s.phase);
  return sum;
}

// ---- grain ----

namespace {

struct Grain {
  double freq = 0;
  double amp = 0;
  double dur = 0;
  double elapsed = 0;
  double phase = 0;   // fraction of the wave table
  bool active = false;
};

struct GrainState {
  int active = 0;         // grains sounding
  double since = 0;       // time since the current period started
  double pending = -1;    // offset of the grain due in this period, -1 for none
};

}  // namespace

// grain(wave, env, density, freq, amp, dur, time, phase): density grains
// per second, each started `time` seconds into its period, reading the wave
// table at freq (or at the table's own rate) under the envelope table.  A
// phase argument of 0 starts each grain at the start of the wave, any other
// value at a random point.  time and phase are 0 when not given.
double op_grain(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  if (!env.audio_pass()) return 0;
  GrainState& s = state.first<GrainState>();
  std::vector<Grain>& grains = state.second<std::vector<Grain>>();
  const Wavetable& wave = *args[0].table;
  const Wavetable& envelope = *args[1].table;
  const double time = optional_arg(args, count, 6, 0);
  const double phase = optional_arg(args, count, 7, 0);

  const double period = 1 / args[2].value;
  s.since += 1 / env.srate;
  if (s.since >= period) {
    s.since = 0;
    if (0 <= time && time <= period) s.pending = time;
  }

  if (s.pending >= 0 && s.since >= s.pending) {
    size_t slot = 0;
    while (slot < grains.size() && grains[slot].active) ++slot;
    // The array grows by one slot only when every slot is busy.
    if (slot == grains.size()) resize_or_fail(grains, grains.size() + 1);
    Grain& g = grains[slot];
    g.freq = args[3].value;
    g.amp = args[4].value;
    g.dur = args[5].value;
    g.elapsed = 0;
    g.phase = phase == 0 ? 0 : unit_random();
    g.active = true;
    ++s.active;
    s.pending = -1;
  }

  const int quality = env.run->interpolation_quality;
  const double length = wave.length;
  const double rate_ratio = static_cast<double>(wave.sample_rate) / env.srate;
  double sum = 0;
  for (Grain& g : grains) {
    if (!g.active) continue;
    const double value = interpolate(wave, g.phase * length, quality);
    const double shape = table_read(envelope, trunc_index(g.elapsed / g.dur * envelope.length));
    sum += g.amp * value * shape;

    if (wave.sample_rate == 0) {
      g.phase += g.freq / env.srate;
    } else if (wave.base_frequency == 0) {
      g.phase += rate_ratio / length;
    } else {
      g.phase += rate_ratio * g.freq / wave.base_frequency;
    }
    if (g.phase >= 1) {
      g.phase -= std::trunc(g.phase);
    } else if (g.phase < 0) {
      g.phase = g.phase + 1 - std::trunc(g.phase);
      // A tiny negative phase rounds up to exactly 1: that is the start.
      if (g.phase >= 1) g.phase = 0;
    }
    g.elapsed += 1 / env.srate;
    if (g.elapsed >= g.dur) {
      g.active = false;
      --s.active;
    }
  }
  return sum;
}
