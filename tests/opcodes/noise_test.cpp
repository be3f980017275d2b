// Random sources: values and draw order against a separate model of the
// run's shared generator (s = s * 69069 + 5, draw (s >> 16) & 32767,
// / 32767).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "basic_fixture.h"
#include "ground/random.h"

namespace {

using namespace basic_ops_test;

struct Model {
  uint32_t s;
  uint32_t raw() {
    s = s * 69069u + 5u;
    return (s >> 16) & 32767u;
  }
  double unit() { return static_cast<double>(raw()) / 32767.0; }
};

constexpr uint32_t seed = 12345;

struct RandomCase {
  std::string name;
  std::vector<OpcodeImpl> forms;  // i-, k- and a-rate forms
  std::vector<double> args;
  std::function<double(Model&)> model;  // draws what one call draws
};

TEST(RandomOpcodes, ValuesAndDrawsFollowTheSharedSequence) {
  const double pi = std::numbers::pi;
  const std::vector<RandomCase> cases = {
      {"rand(3)", {op_irand, op_krand, op_arand}, {3},
       [](Model& m) { return 2 * (m.unit() - 0.5) * 3; }},
      {"linrand(-1, 5)", {op_ilinrand, op_klinrand, op_alinrand}, {-1, 5},
       [](Model& m) {
         const double u1 = m.unit();
         const double u2 = m.unit();
         return -1 + 6 * std::max(u1, u2);
       }},
      {"exprand(0.5)", {op_iexprand, op_kexprand, op_aexprand}, {0.5},
       [](Model& m) { return -std::log(m.unit()) * 0.5; }},
      {"gaussrand(1, 4)", {op_igaussrand, op_kgaussrand, op_agaussrand}, {1, 4},
       [pi](Model& m) {
         const double u1 = m.unit();
         const double u2 = m.unit();
         return 1 + 2 * std::sqrt(-2 * std::log(u1)) * std::cos(2 * pi * u2);
       }},
  };
  for (const RandomCase& c : cases) {
    for (OpcodeImpl form : c.forms) {
      // Every evaluation draws, whatever the pass.
      Model model{seed};
      std::vector<OpcodeArg> args;
      for (double x : c.args) args.push_back(num(x));
      Call call(form);
      call.rs().random.seed(seed);
      for (int pass : {IVAR, KSIG, ASIG, ASIG, KSIG}) {
        EXPECT_DOUBLE_EQ(call(pass, args), c.model(model)) << c.name;
      }
      // Nothing more was drawn than the model drew.
      EXPECT_EQ(call.rs().random.draw(), model.raw()) << c.name;
    }
  }
}

TEST(RandomOpcodes, DegenerateRanges) {
  Call rand(op_krand), linrand(op_klinrand), gaussrand(op_kgaussrand);
  for (Call* c : {&rand, &linrand, &gaussrand}) c->rs().random.seed(99);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(rand.control({num(0)}), 0);
    EXPECT_EQ(linrand.control({num(1), num(1)}), 1);
    EXPECT_EQ(gaussrand.control({num(2), num(0)}), 2);
  }
  // u = 1 gives -ln 1 = 0; rand stays within [-p, p].
  Call arand(op_arand);
  arand.rs().random.seed(7);
  for (int i = 0; i < 2000; ++i) {
    const double x = arand.audio({num(2)});
    EXPECT_LE(std::fabs(x), 2);
  }
}

// Each run draws from its own sequence: two runs seeded alike and called in
// turn give what each gives alone.
TEST(RandomOpcodes, EachRunHasItsOwnSequence) {
  Call first(op_krand), second(op_krand);
  first.rs().random.seed(seed);
  second.rs().random.seed(seed);
  Model model{seed};
  for (int i = 0; i < 20; ++i) {
    const double expected = 2 * (model.unit() - 0.5) * 3;
    EXPECT_EQ(first.control({num(3)}), expected) << i;
    EXPECT_EQ(second.control({num(3)}), expected) << i;
  }
}

// Event positions of a Poisson opcode against the model: countdown
// floor(1 - ln(u) p r) at the first call, one less per own pass, an event
// and a new countdown when it reaches 0.
std::vector<double> poisson_model(uint32_t s, double p, double r, int passes) {
  Model m{s};
  double countdown = std::floor(1 - std::log(m.unit()) * p * r);
  std::vector<double> out;
  for (int i = 0; i < passes; ++i) {
    countdown -= 1;
    if (countdown == 0) {
      countdown = std::floor(1 - std::log(m.unit()) * p * r);
      out.push_back(1);
    } else {
      out.push_back(0);
    }
  }
  return out;
}

TEST(PoissonOpcodes, EventsFallWhereTheCountdownsEnd) {
  Call k(op_kpoissonrand, 1000, 100);
  k.rs().random.seed(seed);
  const std::vector<double> got = k.repeat(KSIG, 300, {num(0.05)});
  EXPECT_EQ(got, poisson_model(seed, 0.05, 100, 300));
  EXPECT_GT(std::count(got.begin(), got.end(), 1.0), 20);

  Call a(op_apoissonrand, 1000, 100);
  a.rs().random.seed(seed);
  std::vector<double> audio;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(a.control({num(0.01)}), 0);  // the control pass does not count
    audio.push_back(a.audio({num(0.01)}));
  }
  EXPECT_EQ(audio, poisson_model(seed, 0.01, 1000, 300));
}

TEST(PoissonOpcodes, MeanZeroFiresEveryPassEvenOnAZeroDraw) {
  // This seed makes the first draw 0, whose interval would be 0 x infinity.
  const uint32_t zero_first = 3264396519u;
  Model m{zero_first};
  EXPECT_EQ(m.unit(), 0);
  Call k(op_kpoissonrand, 1000, 100);
  k.rs().random.seed(zero_first);
  EXPECT_EQ(k.repeat(KSIG, 100, {num(0)}), std::vector<double>(100, 1.0));
}

}  // namespace
