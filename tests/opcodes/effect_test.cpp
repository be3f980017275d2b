// The effects against what their descriptions promise, measured here on
// their outputs: reverb's decay times (overall and per band, from the
// energy left in the impulse response), its silent start and its argument
// errors; chorus and flange as a plain two-tap echo when still, their sweep
// extremes read off a ramp, and the sidebands a slow sweep puts around a
// sine.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "signal_fixture.h"
#include "support/difference_equation.h"

namespace {

constexpr double PI = std::numbers::pi;

// n audio samples of one call site, every call with the same parameters
// after the input.
std::vector<double> play(OpcodeImpl impl, double sr, const std::vector<double>& input,
                         const std::vector<double>& params) {
  OpcodeEnv env;
  env.srate = sr;
  env.ksmps = 1;
  env.krate = sr;
  env.pass = ASIG;
  OpcodeState state;
  std::vector<OpcodeArg> args(params.size() + 1);
  for (size_t k = 0; k < params.size(); ++k) args[k + 1].value = params[k];
  std::vector<double> out;
  out.reserve(input.size());
  for (double x : input) {
    args[0].value = x;
    out.push_back(impl(env, state, args.data(), static_cast<int>(args.size())));
  }
  return out;
}

// ---- reverb -----------------------------------------------------------------------

// The 60 dB decay time of an impulse response: Schroeder's backward
// integral of its energy, a least-squares line through the part between
// -5 and -35 dB, extended to 60 dB.
double decay_time(const std::vector<double>& ir, double sr) {
  std::vector<double> left(ir.size());
  double sum = 0;
  for (size_t i = ir.size(); i-- > 0;) {
    sum += ir[i] * ir[i];
    left[i] = sum;
  }
  double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
  for (size_t i = 0; i < ir.size(); ++i) {
    const double db = 10 * std::log10(left[i] / left[0]);
    if (db > -5 || db < -35) continue;
    const double t = static_cast<double>(i) / sr;
    n += 1;
    st += t;
    sd += db;
    stt += t * t;
    std_ += t * db;
  }
  const double slope = (n * std_ - st * sd) / (n * stt - st * st);  // dB per second
  return -60 / slope;
}

// A one-third-octave band around f: two band-pass sections (0 dB at f).
std::vector<double> band(const std::vector<double>& x, double f, double sr) {
  const double w = 2 * PI * f / sr;
  const double alpha = std::sin(w) / (2 * 4.32);
  const double a0 = 1 + alpha;
  const std::vector<double> b = {alpha / a0, 0, -alpha / a0};
  const std::vector<double> a = {1, -2 * std::cos(w) / a0, (1 - alpha) / a0};
  return difference(b, a, difference(b, a, x));
}

TEST(Reverb, ImpulseFallsSixtyDecibelsInTheTimeGiven) {
  struct Case {
    double sr;
    double rt60;
  };
  for (const Case& c : {Case{44100, 0.5}, Case{16000, 1.5}, Case{8000, 0.25}}) {
    const std::vector<double> ir =
        play(op_reverb, c.sr, impulse(static_cast<int>(c.sr * c.rt60 * 1.2)), {c.rt60});
    EXPECT_NEAR(decay_time(ir, c.sr), c.rt60, 0.1 * c.rt60) << "srate " << c.sr;
  }
}

TEST(Reverb, FrequencyTimePairsSetEachBandsDecay) {
  // Two pairs: the decay at each given frequency, measured in a third of an
  // octave around it.  High frequencies dying sooner (the usual room), and
  // later (a bright plate).
  struct Case {
    double f0, t0, f1, t1;
  };
  constexpr double sr = 22050;
  for (const Case& c : {Case{250, 2.0, 4000, 0.5}, Case{500, 0.6, 3000, 1.2}}) {
    const double longest = std::max(c.t0, c.t1);
    const std::vector<double> ir =
        play(op_reverb, sr, impulse(static_cast<int>(sr * longest * 1.2)), {c.f0, c.t0, c.f1, c.t1});
    EXPECT_NEAR(decay_time(band(ir, c.f0, sr), sr), c.t0, 0.1 * c.t0) << c.f0 << " Hz";
    EXPECT_NEAR(decay_time(band(ir, c.f1, sr), sr), c.t1, 0.1 * c.t1) << c.f1 << " Hz";
  }
}

TEST(Reverb, SilentUntilTheShortestCombHasDelayed) {
  // The shortest comb is 1116 samples at 44.1 kHz, scaled to the rate.
  struct Case {
    double sr;
    int first;  // the first sample that sounds
  };
  for (const Case& c : {Case{44100, 1116}, Case{8000, 202}, Case{96000, 2429}}) {
    for (const std::vector<double>& params :
         {std::vector<double>{1.0}, std::vector<double>{100, 2, 5000, 0.3}}) {
      const std::vector<double> out = play(op_reverb, c.sr, impulse(c.first + 1), params);
      for (int i = 0; i < c.first; ++i) ASSERT_EQ(out[i], 0.0) << "sample " << i << " at " << c.sr;
      EXPECT_NE(out[c.first], 0.0) << c.sr;
    }
  }
}

TEST(Reverb, OtherPassesGiveNothingAndChangeNothing) {
  Site heard(op_reverb, 8000), disturbed(op_reverb, 8000);
  EXPECT_EQ(disturbed.control({val(1), val(0.5)}), 0.0);
  EXPECT_EQ(disturbed.init({val(1), val(0.5)}), 0.0);
  const std::vector<double> x = impulse(400);
  EXPECT_EQ(heard.run(x, {val(0.5)}), disturbed.run(x, {val(0.5)}));
}

TEST(Reverb, ParameterErrors) {
  struct Case {
    std::vector<double> params;
    const char* message;
  };
  const char* odd = "Runtime error: Odd number of parameters for reverb\\(\\) \\(3\\): give one "
                    "time or frequency/time pairs\\.";
  const char* time = "Runtime error: Reverberation time must be positive for reverb\\(\\)";
  const char* frequency = "Runtime error: Negative frequency for reverb\\(\\) \\(-100\\)\\.";
  const std::vector<Case> cases = {
      {{100, 1, 200}, odd},
      {{0}, time},
      {{-1}, time},
      {{NAN}, time},
      {{100, 1, 2000, 0}, time},
      {{100, -2}, time},
      {{-100, 1}, frequency},
      {{100, 1, -100, 1}, frequency},
  };
  for (const Case& c : cases) {
    EXPECT_RUN_ERROR(play(op_reverb, 8000, {1}, c.params), c.message) << c.params.size();
  }
  // Frequency 0 and frequencies above the Nyquist frequency are usable.
  EXPECT_EQ(stop_text([] { play(op_reverb, 8000, {1}, {0, 1, 1e6, 0.5}); }), "(no stop)");
}

// ---- chorus and flange -----------------------------------------------------------

struct Sweep {
  const char* name;
  OpcodeImpl impl;
  double base_ms, swing_ms;
};
const Sweep sweeps[] = {{"chorus", op_chorus, 25, 5}, {"flange", op_flange, 3, 2}};

TEST(ChorusFlange, StillTheyAreAnEchoAtTheBaseDelay) {
  // Rate 0 and depth 0: exactly 0.5 x[n] + 0.5 x[n - d], d the base delay.
  for (const Sweep& s : sweeps) {
    for (double sr : {48000.0, 1000.0}) {
      const int d = static_cast<int>(s.base_ms * sr / 1000);
      std::vector<double> x;
      uint32_t seed = 7;
      for (int i = 0; i < d + 300; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x.push_back(static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
      }
      const std::vector<double> y = play(s.impl, sr, x, {0, 0});
      for (size_t n = 0; n < x.size(); ++n) {
        const double delayed = n >= static_cast<size_t>(d) ? x[n - d] : 0.0;
        ASSERT_EQ(y[n], 0.5 * x[n] + 0.5 * delayed) << s.name << " at " << sr << ", sample " << n;
      }
    }
  }
}

// The delay at every sample, read off a ramp: for x[n] = n the output is
// n - delay / 2 (linear interpolation of a ramp is exact).
std::vector<double> delays(const Sweep& s, double sr, int n, double rate, double depth) {
  std::vector<double> ramp;
  for (int i = 0; i < n; ++i) ramp.push_back(i);
  const std::vector<double> y = play(s.impl, sr, ramp, {rate, depth});
  std::vector<double> d;
  for (int i = 0; i < n; ++i) d.push_back(2 * (i - y[i]) * 1000 / sr);  // in ms
  return d;
}

TEST(ChorusFlange, FullDepthReachesTheSweepsEndsAtTheSinesPeaks) {
  // 2 Hz at 48 kHz: the sine peaks at sample 6000 (longest delay) and dips
  // at 18000 (shortest).  Depth 1 and depth 100 (a percentage) alike.
  constexpr double sr = 48000;
  for (const Sweep& s : sweeps) {
    for (double depth : {1.0, 100.0}) {
      const std::vector<double> d = delays(s, sr, 24000, 2, depth);
      int longest = 2000, shortest = 2000;  // past the line's empty start
      for (int i = 2000; i < 24000; ++i) {
        if (d[i] > d[longest]) longest = i;
        if (d[i] < d[shortest]) shortest = i;
      }
      EXPECT_NEAR(longest, 6000, 1) << s.name;
      EXPECT_NEAR(shortest, 18000, 1) << s.name;
      EXPECT_NEAR(d[longest], s.base_ms + s.swing_ms, 1e-6) << s.name;
      EXPECT_NEAR(d[shortest], s.base_ms - s.swing_ms, 1e-6) << s.name;
      EXPECT_NEAR(d[12000], s.base_ms, 1e-6) << s.name;  // the sine's zero crossing
    }
  }
}

TEST(ChorusFlange, DepthIsAFractionOfTheSweepOrAPercentageAboveOne) {
  constexpr double sr = 8000;
  for (const Sweep& s : sweeps) {
    struct Case {
      double depth;
      double fraction;  // of the full swing
    };
    for (const Case& c : {Case{0.5, 0.5}, Case{50, 0.5}, Case{1.5, 0.015}, Case{250, 1},
                          Case{-0.5, 0}, Case{NAN, 0}}) {
      const std::vector<double> d = delays(s, sr, 4000, 2, c.depth);  // peak at sample 1000
      EXPECT_NEAR(d[1000], s.base_ms + c.fraction * s.swing_ms, 1e-6)
          << s.name << " depth " << c.depth;
    }
  }
}

// Amplitude of the component at f Hz in y[from .. from + sr): one second,
// so every whole-hertz component is a whole number of cycles.
double amplitude(const std::vector<double>& y, size_t from, double f, double sr) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(sr); ++i)
    sum += y[from + i] * std::polar(1.0, -2 * PI * f * static_cast<double>(i) / sr);
  return 2 * std::abs(sum) / sr;
}

TEST(ChorusFlange, SlowSweepOfASineMakesPhaseModulationSidebands) {
  // The swept delay modulates the echo's phase: with swing A seconds (depth
  // times the sweep's half width) and a carrier f, the index is 2 pi f A,
  // and the echo, at half amplitude, has sidebands f +- k rate of 0.5 J_k.
  constexpr double sr = 16000, rate = 2;
  struct Case {
    const Sweep& sweep;
    double f, depth;
  };
  for (const Case& c : {Case{sweeps[0], 240, 0.1}, Case{sweeps[1], 600, 0.2}}) {
    std::vector<double> x;
    for (int i = 0; i < static_cast<int>(sr) * 3 / 2; ++i) x.push_back(std::sin(2 * PI * c.f * i / sr));
    const std::vector<double> y = play(c.sweep.impl, sr, x, {rate, c.depth});
    const double index = 2 * PI * c.f * c.depth * c.sweep.swing_ms / 1000;
    const size_t from = static_cast<size_t>(sr) / 2;
    for (int k = 1; k <= 2; ++k) {
      const double want = 0.5 * std::abs(std::cyl_bessel_j(k, index));
      EXPECT_NEAR(amplitude(y, from, c.f + k * rate, sr), want, 0.03 * want)
          << c.sweep.name << " upper sideband " << k;
      EXPECT_NEAR(amplitude(y, from, c.f - k * rate, sr), want, 0.03 * want)
          << c.sweep.name << " lower sideband " << k;
    }
    // Nothing between the sidebands.
    EXPECT_LT(amplitude(y, from, c.f + 1, sr), 1e-3) << c.sweep.name;
  }
}

TEST(ChorusFlange, OtherPassesGiveNothingAndChangeNothing) {
  for (const Sweep& s : sweeps) {
    Site heard(s.impl, 1000), disturbed(s.impl, 1000);
    EXPECT_EQ(disturbed.control({val(1), val(3), val(1)}), 0.0) << s.name;
    const std::vector<double> x = impulse(60);
    EXPECT_EQ(heard.run(x, {val(3), val(1)}), disturbed.run(x, {val(3), val(1)})) << s.name;
  }
}

}  // namespace
