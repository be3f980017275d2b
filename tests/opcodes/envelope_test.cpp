// Segment envelopes.  The rates are chosen so that the elapsed time moves
// in exact binary steps (1/4 s), which makes every value exact.
#include <cmath>
#include <string>
#include <vector>

#include "basic_fixture.h"

namespace {

using namespace basic_ops_test;

std::vector<OpcodeArg> values(const std::vector<double>& v) {
  std::vector<OpcodeArg> args;
  for (double x : v) args.push_back(num(x));
  return args;
}

struct EnvelopeCase {
  std::string name;
  OpcodeImpl impl;
  int pass;  // the opcode's own pass
  std::vector<double> args;
  std::vector<double> want;
};

TEST(Envelopes, SegmentsStepByStep) {
  // srate 4 and krate 4: both forms step by 1/4 s.
  const std::vector<EnvelopeCase> cases = {
      // One step past x0 at the first call; the call that finds the last
      // segment over gives 0, then the k-form holds the final value.
      {"kline", op_kline, KSIG, {0, 1, 2, 0.5, 4}, {0.5, 1, 1.5, 2, 3, 4, 0, 4, 4}},
      {"aline", op_aline, ASIG, {0, 1, 2, 0.5, 4}, {0.5, 1, 1.5, 2, 3, 4, 0, 0, 0}},
      {"kline falling", op_kline, KSIG, {1, 0.5, -1}, {0, -1, 0, -1, -1}},
      // Zero-length segments are passed over at once.
      {"kline zero durations", op_kline, KSIG, {0, 0, 5, 0, 7, 0.5, 9}, {8, 9, 0, 9}},
      {"kline nothing after", op_kline, KSIG, {3, 0, 5}, {0, 5, 5}},
      {"kexpon", op_kexpon, KSIG, {1, 1, 16}, {2, 4, 8, 16, 0, 16}},
      {"aexpon", op_aexpon, ASIG, {1, 1, 16, 0.5, 4}, {2, 4, 8, 16, 8, 4, 0, 0}},
  };
  for (const EnvelopeCase& c : cases) {
    Call env(c.impl, 4, 4);
    const std::vector<double> got = env.repeat(c.pass, static_cast<int>(c.want.size()), values(c.args));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.name << " call " << i;
    }
  }
}

TEST(Envelopes, KlineAtControlRate100) {
  // kline(0, 1, 1): 0.01 after the first period, 0 from the call that finds
  // the segment over, then 1.
  Call env(op_kline, 44100, 100);
  const std::vector<double> got = env.repeat(KSIG, 104, values({0, 1, 1}));
  EXPECT_DOUBLE_EQ(got[0], 0.01);
  EXPECT_DOUBLE_EQ(got[49], 0.5);
  EXPECT_DOUBLE_EQ(got[99], 1);
  EXPECT_EQ(got[100], 0);
  EXPECT_EQ(got[101], 1);
  EXPECT_EQ(got[103], 1);
}

TEST(Envelopes, OtherPassesReadWithoutAdvancing) {
  Call line(op_kline, 4, 4);
  const std::vector<OpcodeArg> args = values({0, 1, 2});
  EXPECT_EQ(line.control(args), 0.5);
  EXPECT_EQ(line.audio(args), 0.5);
  EXPECT_EQ(line.init(args), 0.5);
  EXPECT_EQ(line.control(args), 1);

  Call a(op_aline, 4, 4);
  EXPECT_EQ(a.audio(args), 0.5);
  EXPECT_EQ(a.control(args), 0.5);
  EXPECT_EQ(a.audio(args), 1);
}

TEST(Envelopes, ExponentialFormsChangeSegmentInEveryPass) {
  // A first segment of length 0 is left at the first call only by the
  // exponential form when that call is not in its own pass; the linear form
  // divides by the zero duration there.
  Call expon(op_kexpon, 4, 4);
  EXPECT_DOUBLE_EQ(expon.init(values({1, 0, 2, 1, 4})), 2);
  Call line(op_kline, 4, 4);
  EXPECT_TRUE(std::isnan(line.init(values({1, 0, 2, 1, 4}))));
}

TEST(Envelopes, ExponentialThroughZeroOrAcrossSignsIsNaN) {
  for (const std::vector<double>& args :
       {std::vector<double>{-1, 1, 2}, std::vector<double>{0, 1, 2}, std::vector<double>{1, 1, -2}}) {
    Call expon(op_kexpon, 4, 4);
    EXPECT_TRUE(std::isnan(expon.control(values(args)))) << args[0] << " to " << args[2];
  }
}

TEST(EnvelopesErrors, MissingFinalValueStopsWhenTheSegmentIsReached) {
  struct Case {
    OpcodeImpl impl;
    int pass;
    const char* name;
  } cases[] = {{op_kline, KSIG, "kline"},
               {op_aline, ASIG, "aline"},
               {op_kexpon, KSIG, "kexpon"},
               {op_aexpon, ASIG, "aexpon"}};
  for (const Case& c : cases) {
    // 4 calls in the first segment run; the fifth reaches the duration
    // without a value after it.
    Call env(c.impl, 4, 4);
    const std::vector<OpcodeArg> args = values({1, 1, 2, 0.5});
    EXPECT_DOUBLE_EQ(env.repeat(c.pass, 4, args).back(), 2) << c.name;
    EXPECT_STOPS(env(c.pass, args),
                 std::string("Runtime error: Missing final value in call to '") + c.name + "'\\.\n");
  }
}

}  // namespace
