// Synthesis generators: portamento, the Karplus-Strong plucked string, the
// band-limited pulse train and granular synthesis, the last three with
// their block kernels.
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

// The first call: a ring of n (rounded) samples filled from the init table,
// repeated from its start when shorter.
void pluck_start(const OpcodeEnv& env, PluckState& s, std::vector<double>& block, double length,
                 const Wavetable& init, double smoothrate) {
  const int64_t n = trunc_index(length + 0.5);
  if (n < 1) opcode_error(env, "Buffer length must be positive for pluck().");
  if (!index_in_range(n)) opcode_allocation_failed();
  if (init.length <= 0) table_index_error(init.name.c_str(), 0, init.length);
  resize_or_fail(block, static_cast<size_t>(2 * n));
  for (int64_t i = 0; i < n; ++i) {
    block[static_cast<size_t>(i)] = init.samples[static_cast<size_t>(i % init.length)];
  }
  s.started = true;
  s.n = n;
  s.countdown = env.srate / smoothrate;
}

// The audio pass's step: the smoothing countdown (smoothing A into B, which
// becomes A, when it falls below 0), then the phase by the increment.
inline void pluck_advance(const OpcodeEnv& env, PluckState& s, double* block, double increment,
                          double atten, double smoothrate) {
  s.countdown -= 1;
  if (s.countdown < 0) {
    s.countdown = env.srate / smoothrate;
    const int64_t b = s.n - s.a;
    smooth(block + s.a, block + b, s.n, atten);
    s.a = b;
  }
  s.phase += increment;
  if (s.phase < 0 || s.phase >= 1) {
    s.phase -= std::floor(s.phase);
    // A tiny negative phase rounds up to exactly 1: that is the start.
    if (s.phase >= 1) s.phase = 0;
  }
}

// The value of ring a (n samples) at the phase, read with linear
// interpolation.  A NaN frequency leaves a NaN phase, which has no position
// to read: the output is NaN like any other invalid operation.
inline double pluck_read(const double* a, int64_t n, double phase) {
  if (std::isnan(phase)) return phase;
  const double x = static_cast<double>(n) * phase;
  // x < n for every phase below 1: floor is the integer conversion, and
  // only ceil can reach n, which wraps to 0.
  if (x >= 0 && x < static_cast<double>(n)) [[likely]] {
    const int64_t i = static_cast<int64_t>(x);
    const double lo = static_cast<double>(i);
    if (lo == x) return a[i];
    const int64_t j = i + 1 == n ? 0 : i + 1;
    return a[i] + (x - lo) * (a[j] - a[i]);
  }
  const double lo = std::floor(x);
  const double hi = std::ceil(x);
  const int64_t i = wrap_index(static_cast<int64_t>(lo), n);
  if (hi == lo) return a[i];
  return a[i] + (x - lo) * (a[wrap_index(static_cast<int64_t>(hi), n)] - a[i]);
}

}  // namespace

// pluck(cps, n, init, atten, smoothrate): a ring of n samples filled from
// the init table (repeated from its start when shorter), read at cps cycles
// per second with linear interpolation and smoothed smoothrate times per
// second.
double op_pluck(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  PluckState& s = state.first<PluckState>();
  std::vector<double>& block = state.second<std::vector<double>>();
  if (!s.started) pluck_start(env, s, block, args[1].value, *args[2].table, args[4].value);
  if (env.audio_pass()) {
    pluck_advance(env, s, block.data(), args[0].value / env.srate, args[3].value, args[4].value);
  }
  return pluck_read(block.data() + s.a, s.n, s.phase);
}

// The state in a local copy for the loop; the increment once for the period
// when the frequency is one value for it.
void pluck_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                 double* out, int n) {
  const BlockArg cps = args[0], atten = args[3], rate = args[4];
  PluckState& kept = at_sample(0, [&]() -> PluckState& {
    PluckState& s = state.first<PluckState>();
    std::vector<double>& block = state.second<std::vector<double>>();
    if (!s.started) pluck_start(env, s, block, args[1].data[0], *args[2].table, rate.data[0]);
    return s;
  });
  double* block = state.second<std::vector<double>>().data();
  PluckState s = kept;
  if (!cps.varies()) {
    const double increment = cps.data[0] / env.srate;
    for (int i = 0; i < n; ++i) {
      pluck_advance(env, s, block, increment, atten.at(i), rate.at(i));
      out[i] = pluck_read(block + s.a, s.n, s.phase);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      pluck_advance(env, s, block, cps.data[i] / env.srate, atten.at(i), rate.at(i));
      out[i] = pluck_read(block + s.a, s.n, s.phase);
    }
  }
  kept = s;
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

// What the sum of a call runs over, from its arguments (cps > 0).
struct BuzzTerms {
  double limit;  // the highest k that the Nyquist rule reaches
  double scale;
  double k0;
  double top;
};

inline BuzzTerms buzz_terms(const OpcodeEnv& env, double cps, double nharm, double lowharm,
                            double rolloff) {
  // The highest k (harmonic k + 1) that the Nyquist rule reaches, kept
  // within the 32-bit range of a harmonic count.
  const double limit = std::fmin(std::floor(0.5 * env.srate / cps),
                                 static_cast<double>(std::numeric_limits<int32_t>::max()));
  const double most = limit - (lowharm - 1);
  if (nharm == 0 || nharm > most) nharm = most;
  const double scale = (1 - std::fabs(rolloff)) / (1 - std::fabs(std::pow(rolloff, nharm)));
  return {limit, scale, std::floor(lowharm + 0.5), nharm + lowharm - 1};
}

// The sum of the harmonics at the phase.
inline double buzz_sum(BuzzState& s, std::vector<double>& powers, const BuzzTerms& t,
                       double rolloff, double phase) {
  const uint64_t bits = std::bit_cast<uint64_t>(rolloff);
  if (!s.have_powers || s.rolloff_bits != bits) {
    s.have_powers = true;
    s.rolloff_bits = bits;
    s.cached = 0;
  }
  double sum = 0;
  double k = t.k0;
  for (size_t m = 0; k <= t.top && static_cast<double>(m) <= t.limit; ++m, k += 1) {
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
    sum += std::cos(two_pi * (k + 1) * phase) * power * t.scale;
  }
  return sum;
}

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
  const double rolloff = args[3].value;
  double sum = 0;
  if (cps > 0) {
    const BuzzTerms terms = buzz_terms(env, cps, args[1].value, args[2].value, rolloff);
    sum = buzz_sum(s, state.second<std::vector<double>>(), terms, rolloff, s.phase);
  }
  s.phase += cps / env.srate;
  if (s.phase > 1) s.phase -= std::trunc(s.phase);
  return sum;
}

// The terms once for the period when the arguments are one value for it.
void buzz_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                double* out, int n) {
  BuzzState& s = at_sample(0, [&]() -> BuzzState& {
    state.second<std::vector<double>>();
    return state.first<BuzzState>();
  });
  std::vector<double>& powers = state.second<std::vector<double>>();
  const BlockArg cps = args[0], nharm = args[1], lowharm = args[2], rolloff = args[3];
  const bool constant = !cps.varies() && !nharm.varies() && !lowharm.varies() && !rolloff.varies();
  if (constant && cps.data[0] > 0) {
    const BuzzTerms terms = buzz_terms(env, cps.data[0], nharm.data[0], lowharm.data[0],
                                       rolloff.data[0]);
    const double increment = cps.data[0] / env.srate;
    for_samples(n, [&](int i) {
      out[i] = buzz_sum(s, powers, terms, rolloff.data[0], s.phase);
      s.phase += increment;
      if (s.phase > 1) s.phase -= std::trunc(s.phase);
    });
    return;
  }
  for_samples(n, [&](int i) {
    double sum = 0;
    if (cps.at(i) > 0) {
      const BuzzTerms terms = buzz_terms(env, cps.at(i), nharm.at(i), lowharm.at(i), rolloff.at(i));
      sum = buzz_sum(s, powers, terms, rolloff.at(i), s.phase);
    }
    s.phase += cps.at(i) / env.srate;
    if (s.phase > 1) s.phase -= std::trunc(s.phase);
    out[i] = sum;
  });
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
  SincWindow window;      // reads the wave table
};

// One call's values: density, freq, amp, dur, time and phase.
struct GrainArgs {
  double density;
  double freq;
  double amp;
  double dur;
  double time;
  double phase;
};

// One sample of the cloud: the grain period's clock, a new grain when one
// is due, then every active grain read, summed and moved on.
double grain_step(const OpcodeEnv& env, GrainState& s, std::vector<Grain>& grains,
                  const Wavetable& wave, const Wavetable& envelope, const GrainArgs& a) {
  const double period = 1 / a.density;
  const double tick = 1 / env.srate;
  s.since += tick;
  if (s.since >= period) {
    s.since = 0;
    if (0 <= a.time && a.time <= period) s.pending = a.time;
  }

  if (s.pending >= 0 && s.since >= s.pending) {
    size_t slot = 0;
    while (slot < grains.size() && grains[slot].active) ++slot;
    // The array grows by one slot only when every slot is busy.
    if (slot == grains.size()) resize_or_fail(grains, grains.size() + 1);
    Grain& g = grains[slot];
    g.freq = a.freq;
    g.amp = a.amp;
    g.dur = a.dur;
    g.elapsed = 0;
    g.phase = a.phase == 0 ? 0 : unit_random(env.run->random);
    g.active = true;
    ++s.active;
    s.pending = -1;
  }

  const double length = wave.length;
  const double rate_ratio = static_cast<double>(wave.sample_rate) / env.srate;
  double sum = 0;
  // The active grains a batch at a time: their reads first, then the rest
  // of each grain's step in slot order.
  constexpr int batch = 16;
  Grain* active[batch];
  double positions[batch];
  double values[batch];
  for (size_t next = 0; next < grains.size();) {
    int m = 0;
    for (; next < grains.size() && m < batch; ++next) {
      if (!grains[next].active) continue;
      active[m] = &grains[next];
      positions[m++] = grains[next].phase * length;
    }
    const int read = s.window.interpolate_many(wave, positions, values, m);
    for (int k = 0; k < m; ++k) {
      Grain& g = *active[k];
      // past the reads done, the read raises its error
      const double value = k < read ? values[k] : s.window.interpolate(wave, positions[k]);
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
      g.elapsed += tick;
      if (g.elapsed >= g.dur) {
        g.active = false;
        --s.active;
      }
    }
  }
  return sum;
}

}  // namespace

// grain(wave, env, density, freq, amp, dur, time, phase): density grains
// per second, each started `time` seconds into its period, reading the wave
// table at freq (or at the table's own rate) under the envelope table.  A
// phase argument of 0 starts each grain at the start of the wave, any other
// value at a random point.  time and phase are 0 when not given.
double op_grain(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  if (!env.audio_pass()) return 0;
  GrainState& s = state.first<GrainState>();
  s.window.prepare(env.run->interpolation_quality);
  const GrainArgs a{args[2].value,
                    args[3].value,
                    args[4].value,
                    args[5].value,
                    optional_arg(args, count, 6, 0),
                    optional_arg(args, count, 7, 0)};
  return grain_step(env, s, state.second<std::vector<Grain>>(), *args[0].table, *args[1].table,
                    a);
}

void grain_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                 double* out, int n) {
  GrainState& s = at_sample(0, [&]() -> GrainState& {
    GrainState& made = state.first<GrainState>();
    made.window.prepare(env.run->interpolation_quality);
    state.second<std::vector<Grain>>();
    return made;
  });
  std::vector<Grain>& grains = state.second<std::vector<Grain>>();
  const double zero = 0;
  const BlockArg absent{&zero, 0, nullptr};
  const BlockArg time = count > 6 ? args[6] : absent;
  const BlockArg phase = count > 7 ? args[7] : absent;
  for_samples(n, [&](int i) {
    const GrainArgs a{args[2].at(i), args[3].at(i), args[4].at(i),
                      args[5].at(i), time.at(i),    phase.at(i)};
    out[i] = grain_step(env, s, grains, *args[0].table, *args[1].table, a);
  });
}
