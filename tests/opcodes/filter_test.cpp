// The audio filters against references computed apart from the opcodes:
// the sections through a direct-form-I difference equation with their
// coefficients typed in from the design formulas, the direct-form filters
// through hand-derived responses and constants.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "signal_fixture.h"
#include "support/difference_equation.h"

namespace {

constexpr double PI = std::numbers::pi;
constexpr double SR = 8000;

struct SectionCase {
  std::string name;
  OpcodeImpl impl;
  std::vector<double> freqs;  // the frequency arguments
  std::vector<double> b, a;   // reference coefficients
};

std::vector<SectionCase> section_cases() {
  std::vector<SectionCase> cases;
  const double r2 = std::sqrt(2.0);
  {
    const double k = std::tan(PI * 1000 / SR);
    const double a0 = 1 / (1 + r2 * k + k * k);
    cases.push_back({"hipass 1000", op_hipass, {1000}, {a0, -2 * a0, a0},
                     {1, 2 * (k * k - 1) * a0, (1 - r2 * k + k * k) * a0}});
  }
  {
    const double k = 1 / std::tan(PI * 300 / SR);
    const double a0 = 1 / (1 + r2 * k + k * k);
    cases.push_back({"lopass 300", op_lopass, {300}, {a0, 2 * a0, a0},
                     {1, 2 * (1 - k * k) * a0, (1 - r2 * k + k * k) * a0}});
  }
  {
    const double k = 1 / std::tan(PI * 200 / SR);
    const double d = 2 * std::cos(2 * PI * 1000 / SR);
    const double a0 = 1 / (k + 1);
    cases.push_back({"bandpass 1000/200", op_bandpass, {1000, 200}, {a0, 0, -a0},
                     {1, -k * d * a0, (k - 1) * a0}});
  }
  {
    const double k = std::tan(PI * 200 / SR);
    const double d = 2 * std::cos(2 * PI * 1000 / SR);
    const double a0 = 1 / (k + 1);
    cases.push_back({"bandstop 1000/200", op_bandstop, {1000, 200}, {a0, -d * a0, a0},
                     {1, -d * a0, (1 - k) * a0}});
  }
  // biquad(x, b0, b1, b2, a1, a2) takes its weights as they are.
  cases.push_back({"biquad", op_biquad, {0.5, 0.25, -0.125, -0.5, 0.25},
                   {0.5, 0.25, -0.125}, {1, -0.5, 0.25}});
  cases.push_back({"biquad passes", op_biquad, {1, 0, 0, 0, 0}, {1}, {1}});
  return cases;
}

std::vector<OpcodeArg> args_of(const std::vector<double>& values) {
  std::vector<OpcodeArg> args;
  for (double v : values) args.push_back(val(v));
  return args;
}

TEST(SectionFilters, ImpulseAndStepResponsesMatchTheDesignFormulas) {
  // A signal with a jump in the middle, beside impulse and step.
  std::vector<double> mixed(40, 0.0);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = std::sin(0.3 * i) + (i >= 20 ? 0.5 : 0.0);
  for (const SectionCase& c : section_cases()) {
    for (const auto& [label, input] : {std::pair{"impulse", impulse(40)}, std::pair{"step", step(40)},
                                       std::pair{"mixed", mixed}}) {
      Site site(c.impl, SR);
      expect_near_all(site.run(input, args_of(c.freqs)), difference(c.b, c.a, input), 1e-12,
                      c.name + " " + label);
    }
  }
}

TEST(SectionFilters, GainsAtDcMatchTheirKind) {
  // After the transient, a step comes out at the filter's gain at 0 Hz.
  struct Case {
    OpcodeImpl impl;
    std::vector<double> freqs;
    double dc;
  };
  for (const Case& c : {Case{op_lopass, {300}, 1.0}, Case{op_hipass, {300}, 0.0},
                        Case{op_bandpass, {1000, 200}, 0.0}, Case{op_bandstop, {1000, 200}, 1.0}}) {
    Site site(c.impl, SR);
    const std::vector<double> y = site.run(step(4000), args_of(c.freqs));
    EXPECT_NEAR(y.back(), c.dc, 1e-9);
  }
}

TEST(SectionFilters, LopassAtAQuarterOfTheRateHasUnitK) {
  // K = 1: a0 = 1/(2 + sqrt 2), a1 = 2 a0, b1 = 0, b2 = (2 - sqrt 2) a0.
  Site site(op_lopass, SR);
  const std::vector<double> y = site.run(impulse(3), {val(SR / 4)});
  const double a0 = 1 / (2 + std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(y[0], a0);
  EXPECT_DOUBLE_EQ(y[1], 2 * a0);  // a1 x[0] - b1 y[0] with b1 = 0
  EXPECT_NEAR(y[2], a0 - (2 - std::sqrt(2.0)) * a0 * a0, 1e-15);
}

TEST(SectionFilters, ControlPassReturnsTheOutputWithoutTouchingTheMemory) {
  const std::vector<double> x = {1, 0.5, -0.25, 0.75, 0, 0, 0.3, -1};
  for (const SectionCase& c : section_cases()) {
    Site plain(c.impl, SR);
    Site probed(c.impl, SR);
    const std::vector<double> want = plain.run(x, args_of(c.freqs));
    for (size_t i = 0; i < x.size(); ++i) {
      std::vector<OpcodeArg> args = args_of(c.freqs);
      args.insert(args.begin(), val(x[i]));
      if (i > 0) {
        // a0 x + s1: the audio output of the same sample.
        EXPECT_NEAR(probed.control(args), want[i], 1e-15) << c.name << " sample " << i;
      }
      EXPECT_EQ(probed.audio(args), want[i]) << c.name << " sample " << i;
    }
  }
}

TEST(SectionFilters, CoefficientsFollowAChangedFrequency) {
  // Ten samples at one cutoff, then ten at another: the memories carry over
  // and the second half runs on the new coefficients, as a biquad fed the
  // coefficients of the cutoff in force at each sample.
  const double r2 = std::sqrt(2.0);
  Site site(op_lopass, SR);
  Site ref(op_biquad, SR);
  std::vector<double> got, want;
  for (int i = 0; i < 20; ++i) {
    const double x = i == 0 || i == 10 ? 1.0 : 0.0;
    const double fc = i < 10 ? 300 : 1200;
    const double k = 1 / std::tan(PI * fc / SR);
    const double a0 = 1 / (1 + r2 * k + k * k);
    const double b1 = 2 * (1 - k * k) * a0;
    const double b2 = (1 - r2 * k + k * k) * a0;
    got.push_back(site.audio({val(x), val(fc)}));
    want.push_back(ref.audio({val(x), val(a0), val(2 * a0), val(a0), val(b1), val(b2)}));
  }
  expect_near_all(got, want, 1e-12, "lopass 300 then 1200");
}

// ---- fir and firt --------------------------------------------------------------

TEST(Fir, ImpulseResponseWeighsTheCurrentInputThenTheOldest) {
  // b0 weights the current input, b1 the oldest buffered one, ..., so an
  // impulse comes out as b0, b[n-1], b[n-2], ..., b1 and then silence.
  struct Case {
    std::vector<double> b;
    std::vector<double> response;
  };
  const std::vector<Case> cases = {
      {{1}, {1, 0, 0, 0}},
      {{0, 1}, {0, 1, 0, 0}},  // the input of the previous sample
      {{0.5, 0.25, -0.125}, {0.5, -0.125, 0.25, 0, 0}},
      {{1, 2, 3, 4}, {1, 4, 3, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Site fir(op_fir);
    const std::vector<double> x = impulse(static_cast<int>(c.response.size()));
    expect_near_all(fir.run(x, args_of(c.b)), c.response, 0, "fir");
    auto t = make_table("coeffs", c.b);
    Site firt(op_firt);
    expect_near_all(firt.run(x, {tab(*t), val(static_cast<double>(c.b.size()))}), c.response, 0,
                    "firt");
  }
}

TEST(Fir, StepResponseSumsTheWeights) {
  Site fir(op_fir);
  expect_near_all(fir.run(step(5), {val(0.5), val(0.25), val(-0.125)}),
                  {0.5, 0.375, 0.625, 0.625, 0.625}, 1e-15, "fir step");
}

TEST(Fir, ControlPassLeavesTheLineAlone) {
  Site fir(op_fir);
  fir.audio({val(1), val(0), val(1)});
  // The current input is not stored: the taps read what the audio passes
  // left (0 and the previous 1).
  EXPECT_EQ(fir.control({val(7), val(0), val(1)}), 1.0);
  EXPECT_EQ(fir.audio({val(0), val(0), val(1)}), 1.0);
  EXPECT_EQ(fir.audio({val(0), val(0), val(1)}), 0.0);
}

TEST(Fir, FirtKeepsTheOrderOfItsFirstCall) {
  auto t = make_table("coeffs", {1, 10, 100});
  Site firt(op_firt);
  EXPECT_EQ(firt.audio({val(1), tab(*t), val(2)}), 1.0);
  // Order 3 later: still two taps on a line of two.
  EXPECT_EQ(firt.audio({val(0), tab(*t), val(3)}), 10.0);
  EXPECT_EQ(firt.audio({val(0), tab(*t), val(3)}), 0.0);
}

TEST(FirErrors, Failures) {
  auto t = make_table("t", {1, 1});
  EXPECT_RUN_ERROR(Site(op_firt).audio({val(1), tab(*t), val(3)}),
                   "Runtime error: Table index out of bounds: 't', index 2, max 2\\.");
  EXPECT_RUN_ERROR(Site(op_firt).audio({val(1), tab(*t), val(0.9)}),
                   "Runtime error: Order of 'firt' out of range \\(0\\)\\.");
  EXPECT_RUN_ERROR(Site(op_iirt).audio({val(1), tab(*t), tab(*t), val(-2)}),
                   "Runtime error: Order of 'iirt' out of range \\(-2\\)\\.");
  EXPECT_RUN_ERROR(Site(op_iirt).audio({val(1), tab(*t), tab(*t), val(NAN)}),
                   "Runtime error: Order of 'iirt' out of range \\(-2147483649\\)\\.");
}

// ---- iir and iirt ---------------------------------------------------------------

TEST(Iir, MatchesTheDifferenceEquation) {
  // iir(x, b0, a1, b1, a2, b2, ...): w = x + a1 w[-1] + ..., y = b0 w + b1 w[-1] + ...
  // which is y = sum b_m x[-m] + sum a_m y[-m].
  struct Case {
    std::vector<double> args;
    std::vector<double> b, a;
  };
  const std::vector<Case> cases = {
      {{0.5}, {0.5}, {1}},
      {{1, 0.5}, {1}, {1, -0.5}},                      // one pole, no zero
      {{1, 0.5, 0.25}, {1, 0.25}, {1, -0.5}},          // first-order section
      {{0.3, 0.2, 0.1, -0.4, 0.05}, {0.3, 0.1, 0.05}, {1, -0.2, 0.4}},
      {{1, -0.5, 0.3, 0.2, 0.1, 0.25}, {1, 0.3, 0.1}, {1, 0.5, -0.2, -0.25}},
  };
  std::vector<double> mixed(30);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = std::cos(0.7 * i) - (i % 7 == 0 ? 1 : 0);
  for (const Case& c : cases) {
    for (const std::vector<double>& x : {impulse(30), step(30), mixed}) {
      Site iir(op_iir);
      expect_near_all(iir.run(x, args_of(c.args)), difference(c.b, c.a, x), 1e-12, "iir");
    }
  }
}

TEST(Iir, FirstOrderImpulseByHand) {
  // w = x + 0.5 w[-1]; y = w + 0.25 w[-1]: 1, 0.75, 0.375, 0.1875.
  Site iir(op_iir);
  expect_near_all(iir.run(impulse(4), {val(1), val(0.5), val(0.25)}), {1, 0.75, 0.375, 0.1875}, 0,
                  "iir");
}

TEST(Iir, ControlPassesDoNotDisturbTheHistory) {
  // As it happens inside a statement with a special opcode: one control
  // call per period between the audio calls.
  Site plain(op_iir);
  Site probed(op_iir);
  const std::vector<OpcodeArg> coeffs = {val(1), val(0.5), val(0.25)};
  for (int i = 0; i < 12; ++i) {
    std::vector<OpcodeArg> args = coeffs;
    args.insert(args.begin(), val(i == 0 ? 1.0 : 0.0));
    const double want = plain.audio(args);
    if (i % 4 == 0) probed.control(args);
    EXPECT_EQ(probed.audio(args), want) << "sample " << i;
  }
}

TEST(Iirt, ResponsesFromTheTableLayout) {
  // a[1..n-1] weight the line from the oldest value on, b[0] the previous
  // w, b[1] the new one, b[2] the oldest ...  Constants worked out from that
  // layout separately.
  struct Case {
    std::vector<double> a, b;
    std::vector<double> impulse_response, step_response;
  };
  const std::vector<Case> cases = {
      {{0}, {2}, {2, 0, 0, 0}, {2, 2, 2, 2}},  // order 1: b[0] times the current input
      {{0, 0.5},
       {1, 0.25},
       {0.25, 1.125, 0.5625, 0.28125, 0.140625, 0.0703125},
       {0.25, 1.375, 1.9375, 2.21875, 2.359375, 2.4296875}},
      {{0, 0.5, -0.25},
       {1, 0.5, 0.25},
       {0.5, 0.875, 0.28125, 0.3671875, 0.048828125, 0.17138671875, -0.0184326171875,
        0.090301513671875},
       {0.5, 1.375, 1.65625, 2.0234375, 2.072265625, 2.24365234375, 2.2252197265625,
        2.315521240234375}},
  };
  for (const Case& c : cases) {
    auto a = make_table("a", c.a);
    auto b = make_table("b", c.b);
    const double order = static_cast<double>(c.a.size());
    const int n = static_cast<int>(c.impulse_response.size());
    Site imp(op_iirt);
    expect_near_all(imp.run(impulse(n), {tab(*a), tab(*b), val(order)}), c.impulse_response,
                    1e-15, "iirt impulse");
    Site stp(op_iirt);
    expect_near_all(stp.run(step(n), {tab(*a), tab(*b), val(order)}), c.step_response, 1e-15,
                    "iirt step");
  }
}

TEST(Iirt, ControlPassesDoNotDisturbTheHistory) {
  auto a = make_table("a", {0, 0.5, -0.25});
  auto b = make_table("b", {1, 0.5, 0.25});
  Site plain(op_iirt);
  Site probed(op_iirt);
  for (int i = 0; i < 12; ++i) {
    const std::vector<OpcodeArg> args = {val(i == 0 ? 1.0 : 0.0), tab(*a), tab(*b), val(3)};
    const double want = plain.audio(args);
    if (i % 3 == 1) probed.control(args);
    EXPECT_EQ(probed.audio(args), want) << "sample " << i;
  }
}

}  // namespace
