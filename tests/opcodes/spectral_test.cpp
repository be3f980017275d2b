// The transform, `fft` and `ifft`, the power followers, block transfer and
// rate conversion, driven as the engine drives them: one control pass, then
// ksmps audio passes, per control period.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "signal_fixture.h"

namespace {

constexpr double PI = std::numbers::pi;

// A deterministic test signal in -1 .. 1.
double signal_at(int i) { return 0.6 * std::sin(0.37 * i) + 0.35 * std::cos(1.9 * i + 0.2); }

// ---- The transform ----------------------------------------------------------------

// Plain double-precision DFT, the reference.
void reference_dft(const std::vector<double>& x, std::vector<double>& re, std::vector<double>& im) {
  const size_t n = x.size();
  re.assign(n, 0.0);
  im.assign(n, 0.0);
  for (size_t k = 0; k < n; ++k)
    for (size_t m = 0; m < n; ++m) {
      const double angle = 2 * PI * static_cast<double>(k * m % n) / static_cast<double>(n);
      re[k] += x[m] * std::cos(angle);
      im[k] -= x[m] * std::sin(angle);
    }
}

TEST(Transform, AgreesWithTheDftToSinglePrecision) {
  for (int n : {1, 2, 8, 64, 12, 30}) {
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = signal_at(i);
    std::vector<double> want_re, want_im;
    reference_dft(x, want_re, want_im);
    sigops::Transform t;
    ASSERT_TRUE(t.init(n));
    std::vector<double> re = x, im(x.size(), 0.0);
    t.run(re.data(), im.data(), false);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      worst = std::max(worst, std::fabs(re[static_cast<size_t>(k)] - want_re[static_cast<size_t>(k)]));
      worst = std::max(worst, std::fabs(im[static_cast<size_t>(k)] - want_im[static_cast<size_t>(k)]));
    }
    EXPECT_LT(worst, 2e-6 * n) << "length " << n;
    // Float twiddles and float-rounded products: not double precision.
    if (n > 2) {
      EXPECT_GT(worst, 1e-12) << "length " << n;
    }

    // The inverse of the forward transform is n times the input.
    t.run(re.data(), im.data(), true);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(re[static_cast<size_t>(i)] / n, x[static_cast<size_t>(i)], 1e-6) << n;
      EXPECT_NEAR(im[static_cast<size_t>(i)] / n, 0.0, 1e-6) << n;
    }
  }
}

// ---- fft and ifft ---------------------------------------------------------------

// One instrument running fft (and optionally ifft) for a number of periods.
struct SpectralRun {
  int ksmps;
  std::unique_ptr<Wavetable> table;
  Site fft;
  Site ifft;
  std::vector<double> fft_control;  // fft's result at each control pass
  std::vector<double> input, output;

  SpectralRun(int l, int table_length)
      : ksmps(l),
        table(make_table("spec", std::vector<double>(static_cast<size_t>(table_length), 0.0))),
        fft(op_fft, 1000, l),
        ifft(op_ifft, 1000, l) {}

  // `extra` follows x and the table in fft's arguments; `ifft_extra`
  // follows the table in ifft's (no ifft when absent).
  void periods(int count, double (*x)(int), const std::vector<OpcodeArg>& extra,
               const std::vector<OpcodeArg>* ifft_extra = nullptr) {
    auto fft_args = [&](double v) {
      std::vector<OpcodeArg> a{val(v), tab(*table)};
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    std::vector<OpcodeArg> ifft_args{tab(*table)};
    if (ifft_extra) ifft_args.insert(ifft_args.end(), ifft_extra->begin(), ifft_extra->end());
    for (int p = 0; p < count; ++p) {
      fft_control.push_back(fft.control(fft_args(0)));
      if (ifft_extra) {
        EXPECT_EQ(ifft.control(ifft_args), 0.0);
      }
      for (int s = 0; s < ksmps; ++s) {
        const double v = x(static_cast<int>(input.size()));
        input.push_back(v);
        EXPECT_EQ(fft.audio(fft_args(v)), 0.0);
        if (ifft_extra) output.push_back(ifft.audio(ifft_args));
      }
    }
  }
};

double cos_bin3_of16(int i) { return std::cos(2 * PI * 3 * i / 16); }
double sin_bin3_of16(int i) { return std::sin(2 * PI * 3 * i / 16); }
double cos_bin2_of12(int i) { return std::cos(2 * PI * 2 * i / 12); }

struct BinCase {
  std::string name;
  int ksmps;
  double (*x)(int);
  std::vector<double> extra;  // N, W, P
  int table_length;
  int index;     // the table entry that holds the energy
  double value;  // what it holds
};

TEST(Fft, ASineAtAnExactBinPutsItsEnergyInThatBin) {
  const std::vector<BinCase> cases = {
      {"cosine, bin 3 of 16", 16, cos_bin3_of16, {}, 17, 6, 8},
      {"sine, bin 3 of 16", 16, sin_bin3_of16, {}, 17, 7, -8},
      {"cosine, bin 2 of 12 (not a power of two)", 12, cos_bin2_of12, {}, 13, 4, 6},
  };
  for (const BinCase& c : cases) {
    SpectralRun run(c.ksmps, c.table_length);
    std::vector<OpcodeArg> extra;
    for (double v : c.extra) extra.push_back(val(v));
    run.periods(2, c.x, extra);
    // Written once the first period's samples are in, at the second control pass.
    EXPECT_EQ(run.fft_control, (std::vector<double>{0, 1})) << c.name;
    for (int i = 0; i < c.table_length; ++i) {
      const double want = i == c.index ? c.value : 0.0;
      EXPECT_NEAR(run.table->samples[static_cast<size_t>(i)], want, 1e-5)
          << c.name << " entry " << i;
    }
  }
}

TEST(Fft, DefaultsWriteLPlusOneValuesOncePerPeriodFromTheSecondOn) {
  SpectralRun run(8, 20);
  for (double& v : run.table->samples) v = 99;
  run.periods(4, cos_bin3_of16, {});
  EXPECT_EQ(run.fft_control, (std::vector<double>{0, 1, 1, 1}));
  for (int i = 9; i < 20; ++i) EXPECT_EQ(run.table->samples[static_cast<size_t>(i)], 99) << i;
  // The next period's control pass delivers; a second one in the same
  // period finds no new frame.
  EXPECT_EQ(run.fft.control({val(0), tab(*run.table)}), 1.0);
  EXPECT_EQ(run.fft.control({val(0), tab(*run.table)}), 0.0);
}

TEST(Fft, ZeroPaddingInterpolatesTheSpectrum) {
  // 16 samples padded to N = 32: the even bins are the 16-point bins.
  SpectralRun run(16, 33);
  run.periods(2, cos_bin3_of16, {val(32)});
  for (int bin = 0; bin <= 16; bin += 2) {
    const double re = run.table->samples[static_cast<size_t>(2 * bin)];
    EXPECT_NEAR(re, bin == 6 ? 8.0 : 0.0, 1e-5) << "bin " << bin;
    if (bin < 16) {
      EXPECT_NEAR(run.table->samples[static_cast<size_t>(2 * bin + 1)], 0.0, 1e-5) << bin;
    }
  }
}

TEST(Fft, HopAndWindow) {
  // P = 2 periods: a frame every other control pass.
  SpectralRun hop(16, 17);
  hop.periods(6, cos_bin3_of16, {val(0), val(0), val(32)});
  EXPECT_EQ(hop.fft_control, (std::vector<double>{0, 0, 1, 0, 1, 0}));

  // A window of 0.5 halves the frame.
  auto window = make_table("win", std::vector<double>(16, 0.5));
  SpectralRun windowed(16, 17);
  windowed.periods(2, cos_bin3_of16, {val(0), val(0), val(0), tab(*window)});
  EXPECT_NEAR(windowed.table->samples[6], 4, 1e-5);
}

struct RoundTripCase {
  std::string name;
  int ksmps;
  std::vector<double> sizes;  // N, W, P for both
};

TEST(Fft, FollowedByIfftReconstructsTheSignal) {
  const std::vector<RoundTripCase> cases = {
      {"power of two", 16, {}},
      {"plain transform", 12, {}},
      {"zero-padded", 16, {64, 16, 16}},
  };
  for (const RoundTripCase& c : cases) {
    const int n = c.sizes.empty() ? c.ksmps : static_cast<int>(c.sizes[0]);
    SpectralRun run(c.ksmps, n + 1);
    std::vector<OpcodeArg> sizes;
    for (double v : c.sizes) sizes.push_back(val(v));
    run.periods(8, signal_at, sizes, &sizes);
    // A frame leaves fft at the control pass after its period and ifft
    // synthesises it at its P-th call: the input comes back 2L - 1 samples
    // later.
    const size_t latency = static_cast<size_t>(2 * c.ksmps - 1);
    for (size_t i = 0; i < latency; ++i) EXPECT_EQ(run.output[i], 0.0) << c.name << " " << i;
    for (size_t i = latency; i < run.output.size(); ++i)
      EXPECT_NEAR(run.output[i], run.input[i - latency], 1e-6) << c.name << " sample " << i;
  }
}

TEST(Ifft, WindowReplacesTheDivisionByN) {
  // A spectrum with only bin 0 = 8 (N = 8): y = 8 everywhere before the
  // division; a window of 0.25 gives 2, no window 1.
  auto spectrum = make_table("spec", std::vector<double>(9, 0.0));
  spectrum->samples[0] = 8;
  auto window = make_table("win", std::vector<double>(8, 0.25));
  Site plain(op_ifft, 1000, 8);
  Site windowed(op_ifft, 1000, 8);
  std::vector<double> a, b;
  for (int i = 0; i < 16; ++i) {
    a.push_back(plain.audio({tab(*spectrum)}));
    b.push_back(windowed.audio({tab(*spectrum), val(0), val(0), val(0), tab(*window)}));
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[static_cast<size_t>(i)], 0) << i;
  for (int i = 7; i < 15; ++i) {
    EXPECT_NEAR(a[static_cast<size_t>(i)], 1, 1e-12) << i;
    EXPECT_NEAR(b[static_cast<size_t>(i)], 2, 1e-12) << i;
  }
  // The next frame overlaps from call 16 on: sample 15 is the second frame's first.
  EXPECT_NEAR(a[15], 1, 1e-12);
}

TEST(FftErrors, Failures) {
  auto t = make_table("spec", std::vector<double>(16, 0.0));
  EXPECT_RUN_ERROR(Site(op_fft, 1000, 16).audio({val(0), tab(*t), val(16384)}),
                   "Runtime error: Maximum fft length is 8192\\.");
  EXPECT_RUN_ERROR(Site(op_ifft, 1000, 16).audio({tab(*t), val(8193)}),
                   "Runtime error: Maximum fft length is 8192\\.");
  EXPECT_RUN_ERROR(Site(op_fft, 1000, 16).audio({val(0), tab(*t), val(0), val(-4)}),
                   "Runtime error: Length of 'fft' out of range \\(-4 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_ifft, 1000, 16).audio({tab(*t), val(0), val(NAN)}),
                   "Runtime error: Length of 'ifft' out of range \\(-2147483649 samples\\)\\.");
  // L + 1 values do not fit a table of L.
  EXPECT_RUN_ERROR(
      {
        SpectralRun run(16, 16);
        run.periods(2, cos_bin3_of16, {});
      },
      "Runtime error: Table index out of bounds: 'spec', index 16, max 16\\.");
}

// ---- rms, gain, balance ------------------------------------------------------------

TEST(Rms, OfAConstantOverAFullWindowIsItsMagnitude) {
  for (double c : {0.5, -0.75, 0.3, -1.0 / 3}) {
    Site site(op_rms, 1000, 10);
    EXPECT_EQ(site.control({val(c)}), 0.0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(site.audio({val(c)}), 0.0);
    EXPECT_DOUBLE_EQ(site.control({val(c)}), std::fabs(c)) << c;
    // Audio passes return the level kept by the control pass.
    EXPECT_DOUBLE_EQ(site.audio({val(0)}), std::fabs(c)) << c;
  }
}

TEST(Rms, WindowShorterThanThePeriodKeepsTheLastSamples) {
  Site site(op_rms, 1000, 10);
  for (int i = 1; i <= 10; ++i) site.audio({val(i), val(4)});
  // 7, 8, 9, 10.
  EXPECT_DOUBLE_EQ(site.control({val(0), val(4)}), std::sqrt((49.0 + 64 + 81 + 100) / 4));
}

TEST(Gain, ScalesToTheGivenLevelOncePerWindow) {
  Site site(op_gain, 1000, 10);
  std::vector<double> got;
  for (int i = 0; i < 6; ++i) got.push_back(site.audio({val(0.5), val(2), val(4)}));
  // No level until the first window is full: x itself.
  expect_near_all(got, {0.5, 0.5, 0.5, 2, 2, 2}, 1e-15, "gain");

  Site silent(op_gain, 1000, 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(silent.audio({val(0), val(3)}), 0.0);
}

TEST(Balance, ScalesByTheRatioOfTheLevels) {
  Site site(op_balance, 1000, 10);
  std::vector<double> got;
  for (int i = 0; i < 6; ++i) got.push_back(site.audio({val(0.5), val(-0.25), val(4)}));
  expect_near_all(got, {0.5, 0.5, 0.5, 0.25, 0.25, 0.25}, 1e-15, "balance");

  Site silent(op_balance, 1000, 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(silent.audio({val(0), val(1)}), 0.0);
}

TEST(FollowerErrors, NegativeWindows) {
  EXPECT_RUN_ERROR(Site(op_rms, 1000, 10).audio({val(1), val(-3)}),
                   "Runtime error: Length of 'rms' out of range \\(-3 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_gain, 1000, 10).audio({val(1), val(1), val(-1)}),
                   "Runtime error: Length of 'gain' out of range \\(-1 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_balance, 1000, 10).audio({val(1), val(1), val(-2)}),
                   "Runtime error: Length of 'balance' out of range \\(-2 samples\\)\\.");
}

// ---- sblock, decimate, downsamp, upsamp, samphold ---------------------------------------

TEST(Sblock, CopiesTheLastPeriodOldestFirst) {
  auto t = make_table("blk", std::vector<double>(6, -1.0));
  Site site(op_sblock, 1000, 4);
  for (int period = 0; period < 3; ++period) {
    EXPECT_EQ(site.control({val(0), tab(*t)}), 0.0);
    if (period > 0) {
      const double base = 4.0 * (period - 1);
      EXPECT_EQ(t->samples, (std::vector<double>{base + 1, base + 2, base + 3, base + 4, -1, -1}));
    }
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(site.audio({val(4.0 * period + s), tab(*t)}), 0.0);
  }
}

TEST(SblockErrors, TableShorterThanAPeriod) {
  auto t = make_table("blk", std::vector<double>(3, 0.0));
  EXPECT_RUN_ERROR(Site(op_sblock, 1000, 4).control({val(0), tab(*t)}),
                   "Runtime error: Table is too short for sblock\\.\n");
}

TEST(Decimate, ControlPassSeesTheLastAudioSample) {
  Site site(op_decimate, 1000, 4);
  EXPECT_EQ(site.control({val(9)}), 0.0);
  for (double x : {1.0, 2.0, 3.0}) EXPECT_EQ(site.audio({val(x)}), 0.0);
  EXPECT_EQ(site.control({val(9)}), 3.0);
  EXPECT_EQ(site.control({val(9)}), 3.0);
}

TEST(Downsamp, MeanOrWeightedSumOfThePeriod) {
  auto window = make_table("win", {1, 0, 0, 1, 7});
  Site mean(op_downsamp, 1000, 4);
  Site weighted(op_downsamp, 1000, 4);
  for (int period = 0; period < 2; ++period) {
    for (int s = 1; s <= 4; ++s) {
      EXPECT_EQ(mean.audio({val(10.0 * period + s)}), 0.0);
      EXPECT_EQ(weighted.audio({val(10.0 * period + s), tab(*window)}), 0.0);
    }
    EXPECT_EQ(mean.control({val(0)}), 10.0 * period + 2.5);
    EXPECT_EQ(weighted.control({val(0), tab(*window)}), 20.0 * period + 5);
  }
  EXPECT_EQ(mean.init({val(0)}), 0.0);
}

TEST(Downsamp, SamplesBeyondAPeriodAreDropped) {
  Site site(op_downsamp, 1000, 4);
  for (int s = 1; s <= 9; ++s) site.audio({val(s)});
  EXPECT_EQ(site.control({val(0)}), 2.5);
  for (int s = 1; s <= 4; ++s) site.audio({val(4)});
  EXPECT_EQ(site.control({val(0)}), 4.0);
}

TEST(DownsampErrors, WindowShorterThanAPeriod) {
  auto window = make_table("win", {1, 1, 1});
  EXPECT_RUN_ERROR(Site(op_downsamp, 1000, 4).audio({val(0), tab(*window)}),
                   "Runtime error: Window for 'downsamp' must be at least one control period "
                   "long\\.");
}

TEST(Upsamp, RampsToANewValueInLSteps) {
  Site site(op_upsamp, 1000, 4);
  std::vector<double> got;
  for (int i = 0; i < 7; ++i) got.push_back(site.audio({val(1)}));
  EXPECT_EQ(got, (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1, 1}));
  // From 1 to -1: the steps start from the old value.
  got.clear();
  for (int i = 0; i < 5; ++i) got.push_back(site.audio({val(-1)}));
  EXPECT_EQ(got, (std::vector<double>{1, 0.5, 0, -0.5, -1}));
}

TEST(Samphold, HoldsWhileTheGateIsZero) {
  struct Step {
    double x, gate, out;
  };
  Site site(op_samphold);
  const std::vector<Step> steps = {{5, 0, 0}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1},
                                   {4, 0.5, 4}, {6, -1, 6}, {7, 0, 6}};
  for (const Step& s : steps) {
    // No pass check: the control pass behaves the same.
    EXPECT_EQ(site.call(s.x > 3 ? KSIG : ASIG, {val(s.x), val(s.gate)}), s.out) << s.x;
  }
}

}  // namespace
