// port, pluck, buzz and grain.  Sequences were worked out from the
// definitions apart from the code (rates chosen so that phases and times
// move in exact binary steps) and typed in.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "basic_fixture.h"
#include "ground/random.h"

namespace {

using namespace basic_ops_test;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = std::numbers::pi;

void expect_sequence(const std::vector<double>& got, const std::vector<double>& want,
                     const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " call " << i;
}

// ---- port ----

TEST(Port, StartsAtItsInputAndHalvesTheDistanceEveryHalfTime) {
  // krate 100: a half-time of 0.1 s is 10 control periods.
  struct Case {
    double htime;
    int periods;   // control periods after the step
    double want;   // the output then, for a step from 0 to 1
  };
  const std::vector<Case> cases = {
      {0.1, 0, 0},     {0.1, 10, 0.5},  {0.1, 20, 0.75}, {0.1, 30, 0.875},
      {0.05, 5, 0.5},  {0.05, 10, 0.75},
      {0, 1, 1},       {-1, 1, 1},      {NaN, 1, 1},  // no glide: the output is x
  };
  for (const Case& c : cases) {
    Call port(op_port);
    EXPECT_EQ(port.control({num(0), num(c.htime)}), 0) << "the first call gives x";
    double y = 0;
    for (int k = 0; k < c.periods; ++k) y = port.control({num(1), num(c.htime)});
    EXPECT_NEAR(y, c.want, 1e-12) << "htime " << c.htime << " after " << c.periods;
  }
  Call first(op_port);
  EXPECT_EQ(first.control({num(7), num(0.1)}), 7);
}

TEST(Port, FollowsAMovingInputWithASteadyLag) {
  // x rising by s a period: y settles at x - s c / (1 - c).  Then a change
  // of half-time takes effect at once: the distance left halves in the new
  // time.
  Call port(op_port);
  const double s = 0.01, c = std::pow(0.5, 1.0 / 10);
  double x = 0, y = 0;
  for (int k = 0; k < 400; ++k, x += s) y = port.control({num(x), num(0.1)});
  EXPECT_NEAR(x - s - y, s * c / (1 - c), 1e-9);
  const double gap = 5 - y;
  for (int k = 0; k < 4; ++k) y = port.control({num(5), num(0.04)});
  EXPECT_NEAR(5 - y, gap / 2, 1e-9);
}

TEST(Port, MovesOnlyInControlPasses) {
  Call port(op_port);
  EXPECT_EQ(port.audio({num(2), num(0.1)}), 2);
  EXPECT_EQ(port.audio({num(4), num(0.1)}), 2);
  EXPECT_EQ(port.init({num(4), num(0.1)}), 2);
  EXPECT_NEAR(port.control({num(4), num(0.01)}), 3, 1e-12);  // one half-time
  EXPECT_NEAR(port.audio({num(8), num(0.01)}), 3, 1e-12);
}

// ---- pluck ----

struct PluckCase {
  std::string name;
  std::vector<double> init;
  double n, atten, smoothrate, cps;
  std::vector<double> want;
};

TEST(Pluck, BufferSmoothingAndReading) {
  // srate 1000.  The result is read after the phase moves.
  const std::vector<PluckCase> cases = {
      // The table repeats from its start to fill the buffer: 1 2 3 1 2 3 1 2.
      {"repeat init", {1, 2, 3}, 8, 1, 0, 125, {2, 3, 1, 2, 3, 1, 2, 1, 2}},
      {"n rounded", {1, 2, 3}, 7.6, 1, 0, 125, {2, 3, 1, 2, 3, 1, 2, 1, 2}},
      // Between samples: linear, across the end towards sample 0.
      {"half steps", {0, 4}, 2, 1, 0, 250, {2, 4, 2, 0, 2}},
      // Backwards wraps below 0.
      {"backwards", {1, 2, 3, 4}, 4, 1, 0, -250, {4, 3, 2, 1, 4}},
      // Smoothing every other sample: an impulse spreads over its ring.
      {"smoothing", {1, 0, 0, 0, 0, 0, 0, 0}, 8, 1, 500, 125,
       {0, 0, 0, 0, 0, 0.12, 0.16, 0.2, 0.144, 0.128}},
      {"attenuated", {1, 0, 0, 0, 0, 0, 0, 0}, 8, 0.5, 250, 125,
       {0, 0, 0, 0, 0, 0.1, 0.1, 0.1, 0.1, 0.03, 0.02, 0.02}},
      // Buffers shorter than the five-point window wrap with a true modulo.
      {"two samples", {1, 3}, 2, 1, 1000, 0, {1, 1.8, 1.8, 1.96}},
      {"two samples moving", {1, 3}, 2, 1, 1000, 500, {3, 1.8, 2.2, 1.96, 2.04, 1.992}},
      {"one sample", {2}, 1, 0.5, 1000, 0, {2, 1, 1, 0.5, 0.5}},
      // A constant buffer stays constant under atten 1.
      {"constant", {0.5}, 10, 1, 1000, 130, std::vector<double>(12, 0.5)},
  };
  for (const PluckCase& c : cases) {
    auto init = table("init", c.init);
    Call pluck(op_pluck, 1000);
    const std::vector<OpcodeArg> args{num(c.cps), num(c.n), tbl(*init), num(c.atten),
                                      num(c.smoothrate)};
    expect_sequence(pluck.repeat(ASIG, static_cast<int>(c.want.size()), args), c.want, c.name);
  }
}

TEST(Pluck, OtherPassesReadWithoutMoving) {
  auto init = table("init", {1, 2, 3, 4});
  Call pluck(op_pluck, 1000);
  const std::vector<OpcodeArg> args{num(250), num(4), tbl(*init), num(1), num(0)};
  EXPECT_EQ(pluck.init(args), 1);
  EXPECT_EQ(pluck.audio(args), 2);
  EXPECT_EQ(pluck.control(args), 2);
  EXPECT_EQ(pluck.audio(args), 3);
}

TEST(Pluck, TinyNegativePhaseWrapsToTheStart) {
  auto init = table("init", {5, 6, 7});
  Call pluck(op_pluck, 1000);
  const std::vector<OpcodeArg> args{num(-1e-17), num(3), tbl(*init), num(1), num(0)};
  EXPECT_EQ(pluck.repeat(ASIG, 3, args), (std::vector<double>{5, 5, 5}));
}

TEST(Pluck, NaNFrequencyGivesNaN) {
  auto init = table("init", {5, 6, 7});
  Call pluck(op_pluck, 1000);
  EXPECT_TRUE(std::isnan(pluck.audio({num(NaN), num(3), tbl(*init), num(1), num(0)})));
  EXPECT_TRUE(std::isnan(pluck.audio({num(100), num(3), tbl(*init), num(1), num(0)})));
}

TEST(PluckErrors, BadLengthsStop) {
  auto init = table("init", {1, 2});
  for (double n : {0.0, 0.49, -3.0, NaN}) {
    EXPECT_STOPS(once(op_pluck, {num(100), num(n), tbl(*init), num(1), num(10)}, ASIG),
                 "Runtime error: Buffer length must be positive for pluck\\(\\)\\.\n")
        << n;
  }
  auto empty = table("empty", {});
  EXPECT_STOPS(once(op_pluck, {num(100), num(4), tbl(*empty), num(1), num(10)}, ASIG),
               "Runtime error: Table index out of bounds: 'empty', index 0, max 0\\.");
}

// ---- buzz ----

// The harmonic sum as described: harmonics lowharm + 1 .. lowharm + nharm,
// amplitudes 1, r, r^2, ... scaled by (1 - |r|) / (1 - |r^nharm|).
double buzz_model(double phase, int nharm, int lowharm, double r) {
  const double scale = (1 - std::fabs(r)) / (1 - std::fabs(std::pow(r, nharm)));
  double sum = 0;
  for (int m = 0; m < nharm; ++m) {
    sum += std::cos(2 * PI * (lowharm + 1 + m) * phase) * std::pow(r, m) * scale;
  }
  return sum;
}

TEST(Buzz, HarmonicSums) {
  struct Case {
    double cps, nharm, lowharm, rolloff;
    int harmonics, lowest;  // what the model sums
  } cases[] = {
      {125, 1, 0, 0.5, 1, 0},   // a plain cosine
      {125, 3, 0, 0.5, 3, 0},
      {62.5, 4, 2, 0.8, 4, 2},
      {62.5, 2, 1, -0.6, 2, 1},
      // nharm 0: up to floor(500 / 150) = 3 above lowharm 0, plus one.
      {150, 0, 0, 0.7, 4, 0},
      {150, 0, 1, 0.7, 3, 1},
      // A count above the Nyquist limit is cut to it.
      {150, 1e9, 0, 0.7, 4, 0},
      {150, 40, 1, 0.7, 3, 1},
  };
  for (const Case& c : cases) {
    Call buzz(op_buzz, 1000);
    const std::vector<OpcodeArg> args{num(c.cps), num(c.nharm), num(c.lowharm), num(c.rolloff)};
    double phase = 0;
    for (int i = 0; i < 12; ++i) {
      EXPECT_NEAR(buzz.audio(args), buzz_model(phase, c.harmonics, c.lowest, c.rolloff), 1e-12)
          << c.cps << " Hz, nharm " << c.nharm << ", call " << i;
      phase += c.cps / 1000;
      if (phase > 1) phase -= std::trunc(phase);
    }
  }
}

TEST(Buzz, RolloffHalfOneHarmonicIsACosine) {
  Call buzz(op_buzz, 1000);
  for (int i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(buzz.audio({num(125), num(1), num(0), num(0.5)}), std::cos(2 * PI * (i % 8) / 8.0))
        << i;
  }
}

TEST(Buzz, RolloffChangesBetweenCallsAreFollowed) {
  Call buzz(op_buzz, 1000);
  buzz.audio({num(62.5), num(5), num(0), num(0.5)});
  const double got = buzz.audio({num(62.5), num(5), num(0), num(0.9)});
  EXPECT_NEAR(got, buzz_model(0.0625, 5, 0, 0.9), 1e-12);
}

TEST(Buzz, DegenerateArguments) {
  Call buzz(op_buzz, 1000);
  EXPECT_EQ(buzz.control({num(125), num(1), num(0), num(0.5)}), 0);  // audio pass only
  EXPECT_EQ(buzz.init({num(125), num(1), num(0), num(0.5)}), 0);
  // Rolloff 1 divides 0 by 0.
  EXPECT_TRUE(std::isnan(buzz.audio({num(125), num(3), num(0), num(1)})));
  // No harmonics at a frequency of 0 or below, whatever the count.
  for (double cps : {0.0, -100.0, NaN}) {
    Call none(op_buzz, 1000);
    for (double nharm : {0.0, 5.0}) {
      EXPECT_EQ(none.audio({num(cps), num(nharm), num(0), num(0.5)}), 0) << cps;
    }
  }
  // Above the Nyquist frequency the count comes out as 1 (the rule's one
  // extra harmonic), even when more are asked for.
  for (double nharm : {0.0, 50.0}) {
    Call high(op_buzz, 1000);
    EXPECT_EQ(high.audio({num(1e6), num(nharm), num(0), num(0.5)}), 1) << nharm;
  }
}

// ---- grain ----

struct GrainCase {
  std::string name;
  double density, freq, amp, dur, time;
  int32_t wave_rate;
  double wave_base;
  std::vector<double> envelope;
  std::vector<double> want;
};

TEST(Grain, GrainsStartInTheirPeriodAndSum) {
  // srate 8: times step by 1/8 s; wave 1 2 3 4.
  const std::vector<GrainCase> cases = {
      // Period 0.5 s, the grain 0.25 s into it, lasting 0.5 s under an
      // envelope of 0.5 then 1.
      {"one at a time", 2, 2, 2, 0.5, 0.25, 0, 0, {0.5, 1},
       {0, 0, 0, 0, 0, 1, 2, 6, 8, 1, 2, 6, 8, 1}},
      // Grains of 1 s every 0.5 s overlap two at a time.
      {"overlapping", 2, 2, 2, 1, 0.25, 0, 0, {0.5, 1},
       {0, 0, 0, 0, 0, 1, 2, 3, 4, 3, 6, 9, 12, 3, 6, 9, 12, 3, 6, 9, 12, 3, 6, 9}},
      {"at the period start", 2, 2, 2, 0.5, 0, 0, 0, {0.5, 1}, {0, 0, 0, 1, 2, 6, 8, 1, 2, 6, 8, 1}},
      // A time outside the period schedules nothing.
      {"late", 2, 2, 2, 0.5, 0.75, 0, 0, {1}, std::vector<double>(12, 0)},
      {"no density", 0, 2, 2, 0.5, 0, 0, 0, {1}, std::vector<double>(40, 0)},
      // With a table rate: the table's own speed without a base frequency,
      // freq / base times it with one.
      {"table rate", 2, 2, 1, 0.5, 0, 8, 0, {1}, {0, 0, 0, 1, 2, 3, 4, 1, 2, 3}},
      {"table rate and base", 2, 2, 1, 0.5, 0, 8, 4, {1}, {0, 0, 0, 1, 3, 1, 3, 1, 3, 1}},
  };
  for (const GrainCase& c : cases) {
    auto wave = table("wave", {1, 2, 3, 4}, c.wave_rate);
    wave->base_frequency = c.wave_base;
    auto envelope = table("env", c.envelope);
    Call grain(op_grain, 8);
    const std::vector<OpcodeArg> args{tbl(*wave), tbl(*envelope), num(c.density), num(c.freq),
                                      num(c.amp), num(c.dur), num(c.time), num(0)};
    expect_sequence(grain.repeat(ASIG, static_cast<int>(c.want.size()), args), c.want, c.name);
  }
}

TEST(Grain, SixArgumentsMeanTimeAndPhaseZero) {
  auto wave = table("wave", {1, 2, 3, 4});
  auto envelope = table("env", {1});
  Call grain(op_grain, 8);
  const std::vector<OpcodeArg> args{tbl(*wave), tbl(*envelope), num(2), num(2), num(1), num(0.5)};
  EXPECT_EQ(grain.repeat(ASIG, 6, args), (std::vector<double>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(grain.control(args), 0);
}

TEST(Grain, NonZeroPhaseStartsAtARandomPoint) {
  auto wave = table("wave", {1, 2, 3, 4});
  auto envelope = table("env", {1});
  seed_random(4242);
  uint32_t s = 4242u * 69069u + 5u;
  const double u = static_cast<double>((s >> 16) & 32767u) / 32767.0;
  Call grain(op_grain, 8);
  const std::vector<OpcodeArg> args{tbl(*wave), tbl(*envelope), num(2), num(2),
                                    num(1),     num(0.5),       num(0), num(1)};
  grain.repeat(ASIG, 3, args);
  EXPECT_DOUBLE_EQ(grain.audio(args), interpolate(*wave, u * 4, 3));
}

TEST(GrainErrors, ZeroDurationHasNoEnvelopePosition) {
  auto wave = table("wave", {1, 2, 3, 4});
  auto envelope = table("env", {1, 1});
  EXPECT_STOPS(
      {
        Call grain(op_grain, 8);
        grain.repeat(ASIG, 4,
                     {tbl(*wave), tbl(*envelope), num(2), num(2), num(1), num(0), num(0), num(0)});
      },
      "Runtime error: Table index out of bounds: 'env', index -2147483649, max 2\\.");
}

}  // namespace
