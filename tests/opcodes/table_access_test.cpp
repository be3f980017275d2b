// Table queries and setters, tableread and tablewrite with the windowed-sinc
// interpolator, the oscillators and the phasors.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "basic_fixture.h"

namespace {

using namespace basic_ops_test;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The interpolator as its definition reads: the weights summed in one pass,
// the weighted samples in a second, indices taken modulo the length.
double reference_interpolation(const std::vector<double>& s, double x, int n) {
  const double pi = std::numbers::pi;
  const long len = static_cast<long>(s.size());
  const long i = static_cast<long>(std::floor(x + 0.5));
  const double d = x - static_cast<double>(i);
  if (d == 0) return s[static_cast<size_t>(((i % len) + len) % len)];
  auto weight = [&](long j) {
    const double t = pi * (static_cast<double>(j) - d);
    return (std::sin(t) / t) *
           (0.54 - 0.46 * std::cos(2 * pi * (static_cast<double>(j) - d + n) / (2 * n + 1)));
  };
  double weights = 0;
  for (long j = -n; j <= n; ++j) weights += weight(j);
  double sum = 0;
  for (long j = -n; j <= n; ++j) {
    sum += weight(j) * s[static_cast<size_t>((((i + j) % len) + len) % len)];
  }
  return sum / weights;
}

const std::vector<double> ramp8 = {0.5, -1, 2, 3.25, -0.75, 1, 0, 4};

// ---- queries and setters ----

TEST(TableQueries, ReadTheTableFields) {
  auto t = table("t", ramp8, 22050);
  t->loop_start = 2;
  t->loop_end = 6;
  t->base_frequency = 261.5;
  struct Case {
    OpcodeImpl impl;
    double want;
  } cases[] = {{op_ftlen, 8}, {op_ftsr, 22050}, {op_ftloop, 2}, {op_ftloopend, 6},
               {op_ftbasecps, 261.5}};
  for (const Case& c : cases) {
    for (int pass : {IVAR, KSIG, ASIG}) EXPECT_EQ(once(c.impl, {tbl(*t)}, pass), c.want);
  }
}

TEST(TableSetters, StoreRoundedLoopPointsAndTheBase) {
  auto t = table("t", ramp8);
  EXPECT_EQ(once(op_ftsetloop, {tbl(*t), num(2.5)}), 2.5);
  EXPECT_EQ(t->loop_start, 3);
  EXPECT_EQ(once(op_ftsetloop, {tbl(*t), num(8)}), 8);  // the length itself is allowed
  EXPECT_EQ(t->loop_start, 8);
  EXPECT_EQ(once(op_ftsetloop, {tbl(*t), num(0)}), 0);
  EXPECT_EQ(t->loop_start, 0);
  EXPECT_EQ(once(op_ftsetend, {tbl(*t), num(5.49)}), 5.49);
  EXPECT_EQ(t->loop_end, 5);
  EXPECT_EQ(once(op_ftsetbase, {tbl(*t), num(440.5)}), 440.5);
  EXPECT_EQ(t->base_frequency, 440.5);
}

TEST(TableSettersErrors, RejectValuesOutOfRange) {
  auto t = table("t", ramp8);
  struct Case {
    OpcodeImpl impl;
    double x;
    const char* message;
  } cases[] = {
      {op_ftsetloop, 9, "Loop start out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetloop, 8.01, "Loop start out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetloop, -0.1, "Loop start out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetloop, NaN, "Loop start out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetend, 9, "Loop end out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetend, -1, "Loop end out of bounds in ftsetloop\\(\\)\\."},
      {op_ftsetbase, 0, "Base frequency must be positive in ftsetbase\\(\\)\\."},
      {op_ftsetbase, -5, "Base frequency must be positive in ftsetbase\\(\\)\\."},
  };
  for (const Case& c : cases) {
    EXPECT_STOPS(once(c.impl, {tbl(*t), num(c.x)}), std::string("Runtime error: ") + c.message)
        << c.x;
  }
}

// ---- interpolation, tableread, tablewrite ----

// The interpolator computes its weights without a sine or cosine per tap
// (a reformulation of the same sum, whose rounding differs from the
// definition's in the last bits).
TEST(Interpolation, MatchesTheTwoPassDefinition) {
  auto t = table("t", ramp8);
  for (int n : {1, 2, 3, 5}) {
    for (double x : {2.5, 0.3, 3.75, 7.6, 6.2, 0.49, 4.5001}) {
      EXPECT_NEAR(interpolate(*t, x, n), reference_interpolation(ramp8, x, n), 1e-14)
          << "x " << x << " n " << n;
    }
  }
}

// However close a position is to a sample (down to the smallest double),
// it reads that sample; windows wider than those whose points are kept
// (a half-width above 64) follow the definition too.
TEST(Interpolation, TinyDistancesAndWideWindows) {
  auto t = table("t", ramp8);
  const struct {
    double x;
    double sample;
  } near[] = {{2 + 1e-13, ramp8[2]}, {1e-300, ramp8[0]}, {5e-324, ramp8[0]}, {-1e-310, ramp8[0]}};
  for (const auto& c : near) EXPECT_NEAR(interpolate(*t, c.x, 3), c.sample, 1e-9) << c.x;
  for (int n : {64, 65, 100}) {
    for (double x : {2.5, 4.3, 7.9}) {
      EXPECT_NEAR(interpolate(*t, x, n), reference_interpolation(ramp8, x, n), 1e-12)
          << "x " << x << " n " << n;
    }
  }
}

TEST(Interpolation, WholePositionsReadTheSampleAndNegativePositionsWrap) {
  auto t = table("t", ramp8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(interpolate(*t, i, 3), ramp8[static_cast<size_t>(i)]);
  // True modulo below 0: -0.25 is the same point as 7.75, and -3 is sample 5.
  EXPECT_EQ(interpolate(*t, -0.25, 3), interpolate(*t, 7.75, 3));
  EXPECT_EQ(interpolate(*t, -3, 3), ramp8[5]);
  // Just below 0 and halfway positions (which round up) read as their
  // places one cycle on.
  for (double x : {-0.5, -0.7, -1.5}) {
    EXPECT_NEAR(interpolate(*t, x, 3), interpolate(*t, x + 8, 3), 1e-12) << x;
  }
  // A window wider than the table wraps more than once.
  auto tiny = table("tiny", {1, -2});
  EXPECT_DOUBLE_EQ(interpolate(*tiny, 0.4, 3), reference_interpolation({1, -2}, 0.4, 3));
  // A constant table stays constant.
  auto flat = table("flat", std::vector<double>(16, 0.75));
  for (double x : {0.1, 3.5, 15.9}) EXPECT_NEAR(interpolate(*flat, x, 3), 0.75, 1e-15);
}

TEST(InterpolationErrors, EmptyTablesAndNaNPositionsStop) {
  auto empty = table("empty", {});
  EXPECT_STOPS(interpolate(*empty, 0.5, 3),
               "Runtime error: Table index out of bounds: 'empty', index 1, max 0\\.");
  auto t = table("t", ramp8);
  EXPECT_STOPS(interpolate(*t, NaN, 3),
               "Runtime error: Table index out of bounds: 't', index -2147483649, max 8\\.");
  // The nearest index just past the 32-bit range, from either side.
  EXPECT_STOPS(interpolate(*t, 2147483647.5, 3),
               "Runtime error: Table index out of bounds: 't', index 2147483648, max 8\\.");
  EXPECT_STOPS(interpolate(*t, -2147483649.5, 3),
               "Runtime error: Table index out of bounds: 't', index -2147483649, max 8\\.");
}

// Reading many positions at once gives what reading them one by one gives,
// bit for bit, across the batches it takes them in, for every half-width
// (those whose loops are unrolled, others, and those whose points are not
// kept); it stops before the first position a single read would reject.
TEST(Interpolation, ManyPositionsReadAsOneByOne) {
  std::vector<double> samples;
  for (int i = 0; i < 50; ++i) samples.push_back(std::sin(i * 0.4) + 0.1 * i);
  auto t = table("t", samples);
  std::vector<double> x;
  for (int k = 0; k < 75; ++k) x.push_back(k % 9 == 0 ? k % 50 : -3.3 + k * 0.71);
  for (int n : {0, 1, 2, 3, 4, 5, 70}) {
    SincWindow window;
    window.prepare(n);
    std::vector<double> out(x.size());
    ASSERT_EQ(window.interpolate_many(*t, x.data(), out.data(), static_cast<int>(x.size())), 75);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_EQ(out[k], window.interpolate(*t, x[k])) << "x " << x[k] << " n " << n;
    }
    std::vector<double> bad = x;
    bad[40] = NaN;
    EXPECT_EQ(window.interpolate_many(*t, bad.data(), out.data(), 75), 40) << "n " << n;
    bad[3] = 1e12;
    EXPECT_EQ(window.interpolate_many(*t, bad.data(), out.data(), 75), 3) << "n " << n;
    auto empty = table("empty", {});
    EXPECT_EQ(window.interpolate_many(*empty, x.data(), out.data(), 75), 0) << "n " << n;
  }
}

TEST(TableRead, InterpolatesWithTheRunQuality) {
  auto t = table("t", ramp8);
  Call read(op_tableread);
  EXPECT_EQ(read.audio({tbl(*t), num(2.0)}), 2);  // no interpolation at a whole index
  for (int quality : {1, 3, 4}) {
    read.rs().interpolation_quality = quality;
    for (int pass : {IVAR, KSIG, ASIG}) {
      EXPECT_DOUBLE_EQ(read(pass, {tbl(*t), num(6.3)}), reference_interpolation(ramp8, 6.3, quality))
          << quality;
    }
  }
}

TEST(TableReadErrors, IndexOutsideTheTableStops) {
  auto t = table("t", ramp8);
  struct Case {
    double x;
    const char* shown;
  } cases[] = {{-0.1, "-0\\.10"}, {8, "8\\.00"}, {1e12, "1000000000000\\.00"}, {NaN, "nan"}};
  for (const Case& c : cases) {
    EXPECT_STOPS(once(op_tableread, {tbl(*t), num(c.x)}),
                 std::string("Runtime error: tableread out of bounds \\(index = ") + c.shown +
                     ", length = 8\\)\n");
  }
}

TEST(TableWrite, WritesTheNearestSample) {
  struct Case {
    double x;
    int index;
  } cases[] = {{3.6, 4}, {3.4, 3}, {0, 0}, {-0.7, 0}, {7.49, 7}};
  for (const Case& c : cases) {
    auto t = table("t", std::vector<double>(8, 0.0));
    for (int pass : {IVAR, KSIG, ASIG}) {
      EXPECT_EQ(once(op_tablewrite, {tbl(*t), num(c.x), num(pass + 0.5)}, pass), 0);
      EXPECT_EQ(t->samples[static_cast<size_t>(c.index)], pass + 0.5) << c.x;
    }
  }
}

TEST(TableWriteErrors, IndexOutsideTheTableStops) {
  auto t = table("t", std::vector<double>(8, 0.0));
  EXPECT_STOPS(once(op_tablewrite, {tbl(*t), num(7.6), num(1)}),
               "Runtime error: tableread out of bounds \\(index = 7\\.60, length = 8\\)\n");
  EXPECT_STOPS(once(op_tablewrite, {tbl(*t), num(-1.6), num(1)}),
               "Runtime error: Table index out of bounds: 't', index -1, max 8\\.");
  EXPECT_STOPS(once(op_tablewrite, {tbl(*t), num(NaN), num(1)}),
               "Runtime error: Table index out of bounds: 't', index -2147483649, max 8\\.");
}

// ---- oscillators ----

struct SequenceCase {
  std::string name;
  std::vector<OpcodeArg> args;  // after the table
  std::vector<double> want;
};

void expect_audio_sequence(OpcodeImpl impl, Wavetable& t, const SequenceCase& c,
                           double srate = 1000) {
  Call call(impl, srate);
  std::vector<OpcodeArg> args{tbl(t)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<double> got = call.repeat(ASIG, static_cast<int>(c.want.size()), args);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.name << " call " << i;
}

TEST(Oscil, PlaysTheTableAtTheGivenFrequency) {
  auto wave = table("wave", {0, 1, 0, -1});
  const std::vector<SequenceCase> cases = {
      {"srate / 4", {num(250)}, {0, 1, 0, -1, 0, 1, 0, -1, 0}},
      {"one loop", {num(250), num(1)}, {0, 1, 0, -1, 0, 0, 0, 0}},
      {"two loops", {num(250), num(2)}, {0, 1, 0, -1, 0, 1, 0, -1, 0, 0}},
      // Between samples: linear, and past the last sample towards sample 0.
      {"srate / 8", {num(125)}, {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5, 0}},
      // Backwards: the first wrap below 0 already counts a cycle.
      {"backwards", {num(-250)}, {0, -1, 0, 1, 0, -1}},
      {"backwards, two loops", {num(-250), num(2)}, {0, -1, 0, 1, 0, 0, 0}},
      // Several cycles per sample keep only the fraction.
      {"5/4 srate", {num(1250)}, {0, 1, 0, -1, 0}},
      {"zero loops", {num(250), num(0)}, {0, 0, 0}},
  };
  for (const SequenceCase& c : cases) expect_audio_sequence(op_oscil, *wave, c);
}

TEST(Oscil, IsSilentAndStillOutsideTheAudioPass) {
  auto wave = table("wave", {0, 1, 0, -1});
  Call osc(op_oscil);
  EXPECT_EQ(osc.init({tbl(*wave), num(250)}), 0);
  EXPECT_EQ(osc.control({tbl(*wave), num(250)}), 0);
  EXPECT_EQ(osc.audio({tbl(*wave), num(250)}), 0);
  EXPECT_EQ(osc.control({tbl(*wave), num(250)}), 0);
  EXPECT_EQ(osc.audio({tbl(*wave), num(250)}), 1);  // the phase did not move in between
}

TEST(Oscil, TinyNegativePhaseWrapsToTheStart) {
  // -1e-20 + 1 rounds to exactly 1; it is taken as 0, so the next call reads
  // sample 0 and not the sample past the end.
  auto wave = table("wave", {0.25, 1, 0, -1});
  Call osc(op_oscil);
  EXPECT_EQ(osc.audio({tbl(*wave), num(-1e-17)}), 0.25);
  EXPECT_EQ(osc.audio({tbl(*wave), num(-1e-17)}), 0.25);
}

TEST(OscilErrors, NaNFrequencyAndEmptyTableStop) {
  auto wave = table("wave", {0, 1, 0, -1});
  EXPECT_STOPS(
      {
        Call osc(op_oscil);
        osc.audio({tbl(*wave), num(NaN)});
        osc.audio({tbl(*wave), num(NaN)});
      },
      "Runtime error: Table index out of bounds: 'wave', index -2147483649, max 4\\.");
  auto empty = table("empty", {});
  EXPECT_STOPS(once(op_oscil, {tbl(*empty), num(100)}, ASIG),
               "Runtime error: Table index out of bounds: 'empty', index 0, max 0\\.");
}

TEST(Koscil, ReadsInEveryPassAndAdvancesInControlPasses) {
  auto wave = table("wave", {0, 1, 0, -1});
  Call osc(op_koscil, 1000, 100);
  const std::vector<OpcodeArg> args{tbl(*wave), num(25)};  // krate / 4
  EXPECT_EQ(osc.init(args), 0);  // the value at the starting phase
  EXPECT_EQ(osc.control(args), 0);
  EXPECT_EQ(osc.audio(args), 1);  // audio passes read without advancing
  EXPECT_EQ(osc.audio(args), 1);
  EXPECT_EQ(osc.repeat(KSIG, 6, args), (std::vector<double>{1, 0, -1, 0, 1, 0}));

  Call once_through(op_koscil, 1000, 100);
  EXPECT_EQ(once_through.repeat(KSIG, 7, {tbl(*wave), num(12.5), num(1)}),
            (std::vector<double>{0, 0.5, 1, 0.5, 0, -0.5, -1}));
  EXPECT_EQ(once_through.repeat(KSIG, 3, {tbl(*wave), num(12.5), num(1)}),
            (std::vector<double>{-0.5, 0, 0}));
}

TEST(KoscilErrors, NegativeFrequencyRunsOffTheTable) {
  // The control oscillator does not wrap a negative phase: the read before
  // the start of the table stops the run.
  auto wave = table("wave", {0, 1, 0, -1});
  EXPECT_STOPS(
      {
        Call osc(op_koscil, 1000, 100);
        osc.control({tbl(*wave), num(-25)});
        osc.control({tbl(*wave), num(-25)});
      },
      "Runtime error: Table index out of bounds: 'wave', index -1, max 4\\.");
}

TEST(Loscil, LoopsAtTheTableRateOverTheBaseFrequency) {
  // The table was recorded at the orchestra's rate: f = base plays one
  // sample per audio sample; every position is whole, so samples come out
  // exactly.
  auto t = table("t", {10, 11, 12, 13, 14, 15}, 1000);
  const std::vector<SequenceCase> cases = {
      {"to the end, back to 0", {num(100), num(100)}, {10, 11, 12, 13, 14, 15, 10, 11}},
      {"loop 2 .. 5", {num(100), num(100), num(2), num(5)}, {10, 11, 12, 13, 14, 12, 13, 14, 12}},
      {"double speed", {num(200), num(100)}, {10, 12, 14, 10, 12}},
      {"loop start only", {num(100), num(100), num(3)}, {10, 11, 12, 13, 14, 15, 13, 14, 15, 13}},
  };
  for (const SequenceCase& c : cases) expect_audio_sequence(op_loscil, *t, c);
}

TEST(Loscil, MissingOrZeroArgumentsTakeTheTableValues) {
  auto t = table("t", {10, 11, 12, 13, 14, 15}, 1000);
  t->base_frequency = 50;
  t->loop_start = 1;
  t->loop_end = 4;
  expect_audio_sequence(op_loscil, *t, {"table values", {num(50)}, {10, 11, 12, 13, 11, 12, 13}});
  expect_audio_sequence(op_loscil, *t,
                        {"zeros", {num(50), num(0), num(0), num(0)}, {10, 11, 12, 13, 11, 12}});
}

TEST(Loscil, RateRatioKeepsItsFraction) {
  // A table at half the orchestra's rate advances half a sample per sample
  // (a whole-number quotient of the two rates would be 0 and never move).
  auto t = table("t", ramp8, 22050);
  Call osc(op_loscil, 44100);
  const std::vector<OpcodeArg> args{tbl(*t), num(440), num(440)};
  EXPECT_EQ(osc.audio(args), ramp8[0]);
  EXPECT_EQ(osc.audio(args), interpolate(*t, 0.5, 3));
  EXPECT_EQ(osc.audio(args), ramp8[1]);
  // Only the audio pass moves the position; every pass reads.
  EXPECT_EQ(osc.control(args), interpolate(*t, 1.5, 3));
  EXPECT_EQ(osc.init(args), interpolate(*t, 1.5, 3));

  // A table without a sample rate stays at its start.
  auto still = table("still", ramp8);
  Call stuck(op_loscil, 44100);
  EXPECT_EQ(stuck.repeat(ASIG, 3, {tbl(*still), num(440), num(440)}),
            (std::vector<double>(3, ramp8[0])));
}

TEST(LoscilErrors, NeedsABaseFrequency) {
  auto t = table("harm", ramp8);
  EXPECT_STOPS(once(op_loscil, {tbl(*t), num(440)}, ASIG),
               "Runtime error: Must provide base CPS for table in loscil\\.\n");
  EXPECT_STOPS(once(op_loscil, {tbl(*t), num(440), num(0)}, ASIG),
               "Runtime error: Must provide base CPS for table in loscil\\.\n");
}

TEST(Doscil, PlaysOnceAtTheTableRate) {
  auto t = table("t", {1, 2, 3, 4}, 1000);
  // Each sample once, the last one included, then silence.
  expect_audio_sequence(op_doscil, *t, {"own rate", {}, {1, 2, 3, 4, 0, 0}});
  auto slow = table("slow", {1, 2, 3, 4}, 500);
  expect_audio_sequence(op_doscil, *slow, {"half rate", {}, {1, 1.5, 2, 2.5, 3, 3.5, 4, 0, 0}});
  auto fast = table("fast", {1, 2, 3, 4, 5}, 2000);
  expect_audio_sequence(op_doscil, *fast, {"double rate", {}, {1, 3, 5, 0}});
  // Without a sample rate the position never moves.
  auto still = table("still", {7, 2});
  expect_audio_sequence(op_doscil, *still, {"no rate", {}, {7, 7, 7}});

  Call osc(op_doscil);
  EXPECT_EQ(osc.control({tbl(*t)}), 1);  // reads without advancing
  EXPECT_EQ(osc.audio({tbl(*t)}), 1);
  EXPECT_EQ(osc.audio({tbl(*t)}), 2);
}

TEST(Phasors, RiseFromZeroAndWrap) {
  Call k(op_kphasor, 1000, 100);
  EXPECT_EQ(k.repeat(KSIG, 6, {num(25)}), (std::vector<double>{0, 0.25, 0.5, 0.75, 0, 0.25}));
  EXPECT_EQ(k.audio({num(25)}), 0.5);  // read-only outside the control pass
  EXPECT_EQ(k.audio({num(25)}), 0.5);

  Call at_krate(op_kphasor, 1000, 100);
  EXPECT_EQ(at_krate.repeat(KSIG, 4, {num(100)}), (std::vector<double>(4, 0.0)));

  Call a(op_aphasor, 1000, 100);
  EXPECT_EQ(a.repeat(ASIG, 5, {num(250)}), (std::vector<double>{0, 0.25, 0.5, 0.75, 0}));
  EXPECT_EQ(a.control({num(250)}), 0.25);
  EXPECT_EQ(a.control({num(250)}), 0.25);
  // Several cycles per step keep only the fraction.
  Call fast(op_aphasor, 1000, 100);
  EXPECT_EQ(fast.repeat(ASIG, 3, {num(2500)}), (std::vector<double>{0, 0.5, 0}));
}

}  // namespace
