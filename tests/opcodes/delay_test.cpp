// The delay lines: fixed delays, comb and all-pass sections against
// hand-derived responses, and `fracdelay`'s methods and messages.
#include <cmath>
#include <string>
#include <vector>

#include "signal_fixture.h"

namespace {

constexpr double SR = 1000;  // one sample is 0.001 s

std::vector<double> ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(Delay, ReturnsTheInputOfNSamplesEarlier) {
  struct Case {
    double seconds;
    std::vector<double> out;  // for the input 1, 2, 3, ...
  };
  const std::vector<Case> cases = {
      {0, {1, 2, 3, 4, 5}},          // no line: the input itself
      {0.0004, {1, 2, 3, 4, 5}},     // 0.4 samples rounds to 0
      {0.001, {0, 1, 2, 3, 4}},
      {0.002, {0, 0, 1, 2, 3}},      // time 2 / sr
      {0.0025, {0, 0, 0, 1, 2}},     // 2.5 samples rounds up
      {0.004, {0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Site site(op_delay, SR);
    expect_near_all(site.run(ramp(5), {val(c.seconds)}), c.out, 0,
                    "delay " + std::to_string(c.seconds));
  }
}

TEST(Delay, OnlyTheAudioPassMovesTheLines) {
  Site d(op_delay, SR);
  Site d1(op_delay1, SR);
  EXPECT_EQ(d.audio({val(5), val(0.001)}), 0.0);
  EXPECT_EQ(d1.audio({val(5)}), 0.0);
  EXPECT_EQ(d.control({val(9), val(0.001)}), 5.0);
  EXPECT_EQ(d1.control({val(9)}), 5.0);
  EXPECT_EQ(d.audio({val(6), val(0.001)}), 5.0);
  EXPECT_EQ(d1.audio({val(6)}), 5.0);
  EXPECT_EQ(d1.audio({val(7)}), 6.0);
}

TEST(Comb, FeedsBackItsScaledOutput) {
  struct Case {
    double gain;
    std::vector<double> out;  // impulse through a line of 3 samples
  };
  const std::vector<Case> cases = {
      {0, {0, 0, 0, 0, 0, 0, 0}},
      {0.5, {0.5, 0, 0, 0.25, 0, 0, 0.125}},
      {-1, {-1, 0, 0, 1, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    Site site(op_comb, SR);
    expect_near_all(site.run(impulse(7), {val(0.003), val(c.gain)}), c.out, 0, "comb");
  }
}

TEST(Allpass, ImpulseResponse) {
  struct Case {
    double gain;
    std::vector<double> out;  // impulse through a line of 2 samples
  };
  const std::vector<Case> cases = {
      // Gain 0: the input delayed by the line.
      {0, {0, 0, 1, 0, 0, 0}},
      // -g, then (1 - g^2) g^(k-1) every 2 samples: -0.5, 0.75, 0.375, 0.1875.
      {0.5, {-0.5, 0, 0.75, 0, 0.375, 0}},
  };
  for (const Case& c : cases) {
    Site site(op_allpass, SR);
    expect_near_all(site.run(impulse(6), {val(0.002), val(c.gain)}), c.out, 0, "allpass");
  }
}

TEST(Comb, ControlPassComputesWithoutStoring) {
  Site site(op_comb, SR);
  EXPECT_EQ(site.control({val(1), val(0.001), val(0.5)}), 0.5);
  EXPECT_EQ(site.audio({val(0), val(0.001), val(0.5)}), 0.0);
  Site ap(op_allpass, SR);
  EXPECT_EQ(ap.control({val(1), val(0.001), val(0.5)}), -0.5);
  EXPECT_EQ(ap.audio({val(0), val(0.001), val(0.5)}), 0.0);
}

TEST(DelayErrors, LengthsOutsideTheLine) {
  // comb and allpass index a line modulo its length: below one sample there
  // is no line.  delay allows 0 (it passes through) but not less.
  EXPECT_RUN_ERROR(Site(op_comb, SR).audio({val(1), val(0.0004), val(0.5)}),
                   "Runtime error: Length of 'comb' out of range \\(0 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_allpass, SR).audio({val(1), val(-0.01), val(0.5)}),
                   "Runtime error: Length of 'allpass' out of range \\(-10 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_delay, SR).audio({val(1), val(-0.002)}),
                   "Runtime error: Length of 'delay' out of range \\(-2 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_delay, SR).audio({val(1), val(NAN)}),
                   "Runtime error: Length of 'delay' out of range \\(-2147483649 samples\\)\\.");
  EXPECT_RUN_ERROR(Site(op_comb, SR).audio({val(1), val(1e10), val(0.5)}),
                   "Runtime error: Length of 'comb' out of range \\(2147483648 samples\\)\\.");
}

// ---- fracdelay -------------------------------------------------------------------

class FracDelay : public testing::Test {
 protected:
  // sr 10: one sample is 0.1 s.
  Site site{op_fracdelay, 10};
  double call(int pass, std::vector<double> values) {
    std::vector<OpcodeArg> args;
    for (double v : values) args.push_back(val(v));
    return site.call(pass, args);
  }
  double a(std::vector<double> values) { return call(ASIG, std::move(values)); }
};

TEST_F(FracDelay, SetTapAndShift) {
  EXPECT_EQ(a({1, 0.4}), 0.0);  // four samples
  EXPECT_EQ(a({3, 0.1, 2}), 0.0);  // offset 1 := 2
  EXPECT_EQ(a({3, 0.2, 4}), 0.0);  // offset 2 := 4
  EXPECT_EQ(a({2, 0.1}), 2.0);
  EXPECT_EQ(a({2, 0.2}), 4.0);
  EXPECT_EQ(a({2, 0.15}), 3.0);    // halfway: interpolated
  EXPECT_NEAR(a({2, 0.125}), 2.5, 1e-12);
  EXPECT_EQ(a({2, 0.4}), 0.0);     // a tap at the full length is accepted
  // Shift: move back one sample, returning and emptying the slot moved to.
  EXPECT_EQ(a({5}), 0.0);
  // Everything written now sits one sample further away.
  EXPECT_EQ(a({2, 0.2}), 2.0);
  EXPECT_EQ(a({2, 0.3}), 4.0);
  // Taps reaching past the end of the line wrap: offset 2.5 from position 3
  // lies between slots 1 and 2.
  EXPECT_EQ(a({2, 0.25}), 3.0);
  // Method numbers are rounded: 3.6 and 4.4 are both 4 (add).
  EXPECT_EQ(a({3.6, 0.2, 1}), 0.0);
  EXPECT_EQ(a({4.4, 0.2, 1}), 0.0);
  EXPECT_EQ(a({2, 0.2}), 4.0);
}

TEST_F(FracDelay, ShiftReturnsWhatWasWrittenAhead) {
  // Written at offset 0 of a line of three, a value comes back from the
  // third shift: the position moves back through slots 2, 1, 0.
  a({1, 0.3});
  a({3, 0.0, 7});
  EXPECT_EQ(a({5}), 0.0);
  EXPECT_EQ(a({5}), 0.0);
  EXPECT_EQ(a({5}), 7.0);
  EXPECT_EQ(a({5}), 0.0);  // emptied
}

TEST_F(FracDelay, MethodsActInEveryPassButOnlyTheAudioPassMoves) {
  a({1, 0.3});
  a({3, 0.2, 5});  // offset 2 = slot 2
  // A control-pass shift reads and empties slot 2 but stays at position 0.
  EXPECT_EQ(call(KSIG, {5}), 5.0);
  EXPECT_EQ(call(KSIG, {5}), 0.0);
  EXPECT_EQ(call(KSIG, {3, 0.1, 6}), 0.0);  // set works in any pass
  EXPECT_EQ(a({2, 0.1}), 6.0);
}

TEST_F(FracDelay, InitialisingAgainReplacesTheLine) {
  a({1, 0.3});
  a({3, 0.1, 9});
  EXPECT_EQ(a({5}), 0.0);
  EXPECT_EQ(a({1, 0.5}), 0.0);  // five zero samples, position 0
  EXPECT_EQ(a({2, 0.1}), 0.0);
  EXPECT_EQ(a({2, 0.5}), 0.0);  // the new length is in force
  EXPECT_EQ(a({3, 0.4, 1}), 0.0);
  EXPECT_EQ(a({2, 0.4}), 1.0);
  EXPECT_EQ(a({1, 0.2}), 0.0);  // shorter again: still zero
  EXPECT_EQ(a({2, 0.1}), 0.0);
  EXPECT_EQ(a({2, 0.2}), 0.0);
}

TEST(FracDelayErrors, Messages) {
  struct Case {
    std::vector<double> before;  // a call made first (empty: none)
    std::vector<double> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, {2, 0.1}, "'fracdelay' not initialized\\."},
      {{}, {5}, "'fracdelay' not initialized\\."},
      {{}, {6}, "Unknown method for 'fracdelay': 6\n"},
      {{}, {0.4}, "Unknown method for 'fracdelay': 0\n"},
      {{}, {1}, "Must provide length for initialize method of 'fracdelay'"},
      {{}, {1, 0.04}, "Length of 'fracdelay' out of range \\(0 samples\\)\\."},
      {{1, 0.4}, {2}, "Must provide top position for method 2 of 'fracdelay'"},
      {{1, 0.4}, {2, 0.41}, "'fracdelay' out of bounds \\(length 4, tap at 4\\.10\\)\\."},
      {{1, 0.4}, {2, -0.01}, "'fracdelay' out of bounds \\(length 4, tap at -0\\.10\\)\\."},
      {{1, 0.4}, {2, NAN}, "'fracdelay' out of bounds \\(length 4, tap at -?nan\\)\\."},
      {{1, 0.4}, {3, 0.1}, "3 parameters required for 'fracdelay' set method\\.\n"},
      {{1, 0.4}, {4, 0.1}, "3 parameters required for 'fracdelay' add in method\\.\n"},
      {{1, 0.4}, {3, 0.4, 1}, "'fracdelay' out of bounds \\(length 4, insert at 4\\)\\."},
      {{1, 0.4}, {3, -0.1, 1}, "'fracdelay' out of bounds \\(length 4, insert at -1\\)\\."},
      {{1, 0.4}, {4, 0.5, 1}, "'fracdelay' out of bounds \\(length 4, add in at 5\\)\\."},
  };
  for (const Case& c : cases) {
    Site site(op_fracdelay, 10);
    auto run = [&] {
      auto args = [](const std::vector<double>& v) {
        std::vector<OpcodeArg> r;
        for (double x : v) r.push_back(val(x));
        return r;
      };
      if (!c.before.empty()) site.audio(args(c.before));
      site.audio(args(c.call));
    };
    EXPECT_RUN_ERROR(run(), std::string("Runtime error: ") + c.message);
  }
}

}  // namespace
