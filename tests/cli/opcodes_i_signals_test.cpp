// Rendered signals of the oscillators and generators through the brevio
// binary: a 440 Hz table oscillator against the sine computed here, and the
// spectrum of a band-limited pulse train.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "opcodes_i_support.h"

namespace {

using namespace opcodes_i;

constexpr double PI = std::numbers::pi;

// What the output stage writes for a mixed sample x.
int16_t to_16_bits(double x) {
  if (x >= 1) return 32767;
  if (x <= -1) return -32767;
  return static_cast<int16_t>(std::trunc(x * 32767));
}

TEST(OpcodesSignals, Oscil440MatchesTheSine) {
  // A 2048-point sine table played at 440 Hz at 44.1 kHz: the linear lookup
  // is within 2e-6 of the sine, so every 16-bit sample is the truncated
  // sine or one step from it.
  const Rendered r = render_orchestra(
      "oscil440",
      "global { srate 44100; krate 441; outchannels 1; table sine(harm, 2048, 1); }\n"
      "instr t() { imports table sine; asig a; a = oscil(sine, 440) * 0.5; output(a); }\n",
      "0 t 0.1\n", true);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_GE(r.samples.size(), 4410u);
  int off_by_one = 0;
  for (size_t n = 0; n < 4410; ++n) {
    const int16_t want = to_16_bits(0.5 * std::sin(2 * PI * 440 * static_cast<double>(n) / 44100));
    const int diff = std::abs(r.samples[n] - want);
    ASSERT_LE(diff, 1) << "sample " << n;
    off_by_one += diff;
  }
  // Steps from truncation right at an integer boundary only.
  EXPECT_LT(off_by_one, 100);
  EXPECT_EQ(r.samples[0], 0);
}

TEST(OpcodesSignals, ExactSamplesOfTableOscillators) {
  // srate 1000; the table holds 0, 0.5, 0, -0.5.
  struct Case {
    std::string expression;
    std::vector<int16_t> want;
  } cases[] = {
      {"oscil(w, 250)", {0, 16383, 0, -16383, 0, 16383, 0, -16383}},
      {"oscil(w, 250, 1)", {0, 16383, 0, -16383, 0, 0, 0, 0}},
      {"oscil(w, 125)", {0, 8191, 16383, 8191, 0, -8191, -16383, -8191}},
      {"oscil(w, -250)", {0, -16383, 0, 16383, 0, -16383, 0, 16383}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Rendered r = render_orchestra(
        "exact_" + std::to_string(n++),
        "global { srate 1000; krate 100; outchannels 1; table w(data, 4, 0, 0.5, 0, -0.5); }\n"
        "instr t() { imports table w; output(" +
            c.expression + "); }\n",
        "0 t 0.02\n", true);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    ASSERT_GE(r.samples.size(), c.want.size());
    const std::vector<int16_t> got(r.samples.begin(), r.samples.begin() + static_cast<long>(c.want.size()));
    EXPECT_EQ(got, c.want) << c.expression;
  }
}

// Magnitude of the DFT bin k of x, scaled so that a cosine of amplitude a
// that completes k cycles in x gives a.
double bin_amplitude(const std::vector<double>& x, int k) {
  std::complex<double> sum = 0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * std::polar(1.0, -2 * PI * k * static_cast<double>(i) / n);
  }
  return 2 * std::abs(sum) / n;
}

TEST(OpcodesSignals, BuzzSpectrumHasItsHarmonics) {
  // 200 Hz at 8 kHz: 40 samples per period; 400 samples hold 10 periods, so
  // harmonic h sits in bin 10h.  Harmonics 3 .. 7 (lowharm 2, nharm 5)
  // with amplitudes 0.5 scale r^m, r = 0.8.
  const Rendered r = render_orchestra(
      "buzz_spectrum",
      "global { srate 8000; krate 100; outchannels 1; }\n"
      "instr t() { output(0.5 * buzz(200, 5, 2, 0.8)); }\n",
      "0 t 0.06\n", true);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_GE(r.samples.size(), 400u);
  std::vector<double> x;
  for (size_t i = 0; i < 400; ++i) x.push_back(r.samples[i] / 32767.0);

  const double r8 = 0.8;
  const double scale = (1 - r8) / (1 - std::pow(r8, 5));
  for (int h = 1; h <= 12; ++h) {
    const double want = h >= 3 && h <= 7 ? 0.5 * scale * std::pow(r8, h - 3) : 0;
    EXPECT_NEAR(bin_amplitude(x, 10 * h), want, 2e-4) << "harmonic " << h;
  }
  // Nothing between the harmonics.
  for (int k : {5, 15, 33, 47, 61}) EXPECT_NEAR(bin_amplitude(x, k), 0, 2e-4) << "bin " << k;
}

TEST(OpcodesSignals, BuzzWithoutACountReachesTheNyquistLimit) {
  // nharm 0 at 1000 Hz and 8 kHz sums harmonics 1 .. floor(4000 / 1000) + 1;
  // rolloff 0 leaves only the first of them at full scale.  At a frequency
  // of 0 there are no harmonics at all (the count would be infinite).
  const Rendered r = render_orchestra(
      "buzz_default",
      "global { srate 8000; krate 100; outchannels 2; }\n"
      "instr t() { output(0.5 * buzz(1000, 0, 0, 0), buzz(0, 0, 0, 0.5)); }\n",
      "0 t 0.06\n", true);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_GE(r.samples.size(), 800u);
  std::vector<double> left;
  for (size_t i = 0; i < 400; ++i) {
    left.push_back(r.samples[2 * i] / 32767.0);
    EXPECT_EQ(r.samples[2 * i + 1], 0) << "sample " << i;
  }
  EXPECT_NEAR(bin_amplitude(left, 50), 0.5, 2e-4);  // 1000 Hz over 400 samples
  for (int k : {100, 150, 25}) EXPECT_NEAR(bin_amplitude(left, k), 0, 2e-4) << "bin " << k;
}

}  // namespace
