// Statement execution: which statements act in which pass, jumps, `instr`,
// `extend`, `turnoff`, `output`, `outbus`, `spatialize`, `sbsynth`,
// `return`, and the statements around the special opcodes.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/run_error.h"

namespace {

class ExecuteTest : public EngineFixture {
 protected:
  // Passes of the logged calls of an opcode whose first argument is `tag`.
  static std::vector<int> passes(const std::string& opcode, double tag) {
    std::vector<int> out;
    for (const LoggedCall& c : calls(opcode))
      if (!c.values.empty() && c.values[0] == tag) out.push_back(c.pass);
    return out;
  }

  // Gives a bus its run-time channel buffers (the scheduler's bus set-up).
  Bus* allocate_bus(const char* name) {
    Bus* b = find_bus(state_.orchestra->global->buses, name);
    EXPECT_NE(b, nullptr) << name;
    if (b) b->channels.assign(static_cast<size_t>(b->width), std::vector<double>(state_.ksmps));
    return b;
  }
};

constexpr int I = IVAR, K = KSIG, A = ASIG;

// srate 1000 / krate 500: two samples per control period.
const char* const rates = "global { srate 1000; krate 500; }\n";

TEST_F(ExecuteTest, StatementsActInThePassesOfTheirRate) {
  compile(std::string(rates) +
          "instr t() {\n"
          "  ivar ic; ksig kc, kif; asig ac, aif;\n"
          "  ic = ic + 1;\n"
          "  kc = kc + 1;\n"
          "  ac = ac + 1;\n"
          "  if (min(1) > 0) { kif = kif + 1; }\n"
          "  if (min(2) > 0) { aif = aif + 1; }\n"
          "  while (min(3) < 0) { kc = 100; }\n"
          "}\n");
  Instance* i = start("t");
  period(i);
  period(i);
  EXPECT_EQ(var(i, "ic"), 1);
  EXPECT_EQ(var(i, "kc"), 2);
  EXPECT_EQ(var(i, "ac"), 4);
  EXPECT_EQ(var(i, "kif"), 2);
  EXPECT_EQ(var(i, "aif"), 4);
  // A control-rate `if` tests its guard in the init pass and every control
  // pass; an audio-rate one also at every sample; a control-rate `while`
  // never in the init pass.
  EXPECT_EQ(passes("min", 1), (std::vector<int>{I, K, K}));
  EXPECT_EQ(passes("min", 2), (std::vector<int>{I, K, A, A, K, A, A}));
  EXPECT_EQ(passes("min", 3), (std::vector<int>{K, K}));
}

TEST_F(ExecuteTest, IfElseRunsOneBranch) {
  compile(
      "instr t(x) {\n"
      "  ivar a, b;\n"
      "  if (x > 1) { a = 1; } else { b = 1; }\n"
      "}\n");
  Instance* yes = start("t", {2});
  Instance* no = start("t", {0});
  EXPECT_EQ(var(yes, "a"), 1);
  EXPECT_EQ(var(yes, "b"), 0);
  EXPECT_EQ(var(no, "a"), 0);
  EXPECT_EQ(var(no, "b"), 1);
}

// Jumps are those that inlined opcodes leave where a `return` stood: after
// the statement, execution continues after the target node.
TEST_F(ExecuteTest, JumpSkipsToAfterItsTarget) {
  compile(
      "instr t() {\n"
      "  ivar a, b, c, d, e;\n"
      "  a = 1; b = 1; c = 1; d = 1; e = 1;\n"
      "}\n");
  statement_node("t", 1)->item->jump = statement_node("t", 3);
  Instance* i = start("t");
  EXPECT_EQ((std::vector<double>{var(i, "a"), var(i, "b"), var(i, "c"), var(i, "d"), var(i, "e")}),
            (std::vector<double>{1, 1, 0, 0, 1}));
}

// A statement jumps even in a pass in which it does not act.
TEST_F(ExecuteTest, JumpAppliesInPassesWhereItsStatementDoesNotAct) {
  compile(std::string(rates) +
          "instr t() {\n"
          "  ksig a, c; asig b;\n"
          "  a = a + 1; b = 1; c = c + 1;\n"
          "}\n");
  statement_node("t", 1)->item->jump = statement_node("t", 2);
  Instance* i = start("t");
  period(i);
  EXPECT_EQ(var(i, "a"), 1);
  EXPECT_EQ(var(i, "b"), 1);
  EXPECT_EQ(var(i, "c"), 0);
}

// A target outside the block ends the block; the enclosing block resumes
// after the target.  A target found nowhere ahead ends the code.
TEST_F(ExecuteTest, JumpOutOfABlockAndJumpToNowhere) {
  compile(
      "instr t() {\n"
      "  ivar a, b, c, d, e, f;\n"
      "  if (1) { a = 1; b = 1; }\n"
      "  c = 1; d = 1;\n"
      "  while (f < 1) { f = f + 1; }\n"
      "  e = 1;\n"
      "}\n");
  Block* inner = statement_node("t", 0)->item->block;
  inner->item->jump = statement_node("t", 1);          // a's jump leaves the if and skips c
  Block* loop = statement_node("t", 3)->item->block;
  loop->item->jump = statement_node("t", 0);            // behind: found nowhere ahead
  Instance* i = start("t");
  EXPECT_EQ((std::vector<double>{var(i, "a"), var(i, "b"), var(i, "c"), var(i, "d"), var(i, "f"),
                                 var(i, "e")}),
            (std::vector<double>{1, 0, 0, 1, 1, 0}));
}

TEST_F(ExecuteTest, InstrStartsInstancesInControlPassesWithItsOwnArguments) {
  compile(
      "instr a() {\n"
      "  instr b(0.5, 7, 8);\n"
      "  instr b(-1, 9);\n"
      "}\n"
      "instr b(x, y) {\n"
      "  ivar sum;\n"
      "  sum = x * 10 + y;\n"
      "}\n");
  Instance* i = start("a");
  ASSERT_EQ(host_->instances.size(), 1u);  // nothing started at init
  run_pass(i, KSIG);
  ASSERT_EQ(host_->instances.size(), 3u);
  EXPECT_EQ(host_->durations[1], 0.5);
  EXPECT_EQ(var(host_->instances[1], "sum"), 78);
  EXPECT_EQ(host_->durations[2], -1);
  EXPECT_EQ(var(host_->instances[2], "sum"), 90);
  run_pass(i, ASIG);
  EXPECT_EQ(host_->instances.size(), 3u);
  run_pass(i, KSIG);
  EXPECT_EQ(host_->instances.size(), 5u);
}

// `instr` starts an instance (with its initialisation pass) in the middle
// of another instance's pass, also of the same instrument.
TEST_F(ExecuteTest, InstrIsReentrant) {
  compile(
      "instr a(n) {\n"
      "  ivar v[3], w[3]; ksig k[3];\n"
      "  v[0] = n; v[1] = n + 1; v[2] = n + 2;\n"
      "  w = v * 2 + 1;\n"
      "  k = w + v;\n"
      "  if (n < 1) { instr a(-1, n + 5); }\n"
      "  k = k + w;\n"
      "}\n");
  Instance* i = start("a", {0});
  run_pass(i, KSIG);
  ASSERT_EQ(host_->instances.size(), 2u);
  Instance* child = host_->instances[1];
  EXPECT_EQ((std::vector<double>{var(child, "w", 0), var(child, "w", 2)}),
            (std::vector<double>{11, 15}));
  EXPECT_EQ((std::vector<double>{var(i, "k", 0), var(i, "k", 1), var(i, "k", 2)}),
            (std::vector<double>{2, 7, 12}));
}

TEST_F(ExecuteTest, ExtendAndTurnoffReachTheSchedulerInControlPasses) {
  compile(
      "instr t() {\n"
      "  ksig seen;\n"
      "  seen = released;\n"
      "  extend(0.5);\n"
      "  turnoff;\n"
      "}\n");
  Instance* i = start("t");
  EXPECT_TRUE(host_->extended.empty());
  set_host_var(i, "released", 0, 1);
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "seen"), 1);
  ASSERT_EQ(host_->extended.size(), 1u);
  EXPECT_EQ(host_->extended[0], (std::pair<Instance*, double>{i, 0.5}));
  EXPECT_EQ(host_->turned_off, std::vector<Instance*>{i});
  // `extend` stores 0 into `released`, seen from the next control pass.
  run_pass(i, ASIG);
  EXPECT_EQ(host_->extended.size(), 1u);
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "seen"), 0);
}

TEST_F(ExecuteTest, OutputAddsIntoTheInstanceBuffers) {
  compile(std::string("global { srate 1000; krate 500; outchannels 2; }\n") +
          "instr mono() { output(0.25); output(0.5); }\n"
          "instr stereo() { asig a[2]; a[0] = 0.25; a[1] = -0.5; output(a); }\n"
          "instr wide() { output(1, 2, 3); }\n");
  Instance* m = start("mono");
  Instance* s = start("stereo");
  Instance* w = start("wide");
  for (int k = 0; k < 2; ++k) {
    period(m);
    period(s);
    period(w);
  }
  using V = std::vector<double>;
  EXPECT_EQ(m->output, (std::vector<V>{{0.75, 0.75}, {0.75, 0.75}}));
  EXPECT_EQ(s->output, (std::vector<V>{{0.25, 0.25}, {-0.5, -0.5}}));
  EXPECT_EQ(w->output, (std::vector<V>{{1, 1}, {2, 2}}));  // values beyond the channels are dropped
}

TEST_F(ExecuteTest, OutputGoesToTheRoutedBusOrToOutputBus) {
  compile(std::string("global { srate 1000; krate 500; outchannels 2;\n") +
          "  route(b1, r1, r2); send(fx; ; b1); }\n"
          "instr r1() { output(0.5); }\n"
          "instr r2() { output(0.25, 0.125); }\n"
          "instr fx() { }\n");
  Bus* b1 = allocate_bus("b1");
  ASSERT_EQ(b1->width, 4);
  Instance* x = start("r1");
  Instance* y = start("r2");
  run_pass(x, ASIG);
  run_pass(y, ASIG);
  using V = std::vector<double>;
  EXPECT_EQ(b1->channels, (std::vector<V>{{0.5, 0.5}, {0.5, 0.5}, {0.25, 0.25}, {0.125, 0.125}}));
  EXPECT_EQ(x->output, (std::vector<V>{{0, 0}, {0, 0}}));
}

TEST_F(ExecuteTest, OutputBusFeedsItsEffectOnly) {
  compile(std::string("global { srate 1000; krate 500; send(fx; ; output_bus); }\n") +
          "instr src() { output(0.5); }\n"
          "instr fx() { output(input * 2); }\n");
  Bus* ob = allocate_bus("output_bus");
  Instance* s = start("src");
  Instance* fx = start("fx");
  fx->context.output_bus_effect = true;
  fx->input = {ob->channels[0].data()};
  run_pass(s, ASIG);
  run_pass(fx, ASIG);
  using V = std::vector<double>;
  EXPECT_EQ(ob->channels, (std::vector<V>{{0.5, 0.5}}));
  EXPECT_EQ(s->output, (std::vector<V>{{0, 0}}));
  EXPECT_EQ(fx->output, (std::vector<V>{{1, 1}}));
}

TEST_F(ExecuteTest, OutbusAddsIntoTheNamedBus) {
  compile(std::string("global { srate 1000; krate 500; send(fx; ; b1, b2); }\n") +
          "instr t() { asig a[2]; a[0] = 1; a[1] = 2; outbus(b1, a); outbus(b2, 0.5); }\n"
          "instr fx() { }\n");
  Bus* b1 = allocate_bus("b1");
  Bus* b2 = allocate_bus("b2");
  Instance* i = start("t");
  run_pass(i, KSIG);
  EXPECT_EQ(b1->channels[0], (std::vector<double>{0, 0}));  // audio pass only
  run_pass(i, ASIG);
  EXPECT_EQ(b1->channels, (std::vector<std::vector<double>>{{1, 1}, {2, 2}}));
  EXPECT_EQ(b2->channels, (std::vector<std::vector<double>>{{0.5, 0.5}}));
}

TEST_F(ExecuteTest, SpatializeEvaluatesAtAudioRateAndOutputsNothing) {
  compile(std::string(rates) + "instr t() { asig a; spatialize(max(a + 1) * 1, 0, 0, 0); }\n");
  Instance* i = start("t");
  period(i);
  EXPECT_EQ(passes("max", 1), (std::vector<int>{A, A}));
  EXPECT_EQ(i->output, (std::vector<std::vector<double>>{{0, 0}}));
}

// Statements that call a special opcode act in the control pass (to
// deliver) and in the audio pass (to collect); an assignment stores only in
// the pass of its own rate.
TEST_F(ExecuteTest, SpecialOpcodeStatementsActInControlAndAudioPasses) {
  compile(std::string(rates) +
          "instr t() {\n"
          "  asig a; ksig k;\n"
          "  a = 1;\n"
          "  k = rms(a, 1);\n"
          "  rms(a, 2);\n"
          "}\n");
  Instance* i = start("t");
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "k"), 1);
  run_pass(i, ASIG);
  EXPECT_EQ(var(i, "k"), 1);  // collected twice, not stored
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "k"), 4);
  std::vector<int> first, second;
  for (const LoggedCall& c : calls("rms")) (c.values.at(1) == 1 ? first : second).push_back(c.pass);
  EXPECT_EQ(first, (std::vector<int>{K, A, A, K}));
  EXPECT_EQ(second, (std::vector<int>{K, A, A, K}));
}

struct GlueCall {
  int pass;
  SbsynthCall call;
};
std::vector<GlueCall>& glue_log() {
  static std::vector<GlueCall> log;
  return log;
}
void record_glue(Context*, int pass, const SbsynthCall& call) { glue_log().push_back({pass, call}); }
// The block form's glue for a whole period: logged as pass -n.
void record_period_glue(Context*, const SbsynthCall& call, int n) { glue_log().push_back({-n, call}); }

// The glue is called in every pass; the arguments are evaluated in the
// initialisation and control passes (the audio pass gets the buses only).
// The audio pass of a whole period goes to the period glue when there is
// one (the block form), else to the glue once per sample (the walk).
TEST_F(ExecuteTest, SbsynthHandsItsArgumentsToTheGlue) {
  compile(std::string("global { srate 1000; krate 500; send(fx; ; b1, b2); }\n") +
          "instr t(n) { sbsynth(1, n, 100; b1, b2; 5); }\n"
          "instr fx() { }\n");
  glue_log().clear();
  state_.sbsynth_glue = record_glue;
  Instance* i = start("t", {60});
  i->context.default_channel = 3;
  i->context.default_bank = 2;
  period(i);
  state_.sbsynth_period_glue = record_period_glue;
  period(i);
  std::vector<int> seen;
  for (const GlueCall& g : glue_log()) seen.push_back(g.pass);
  EXPECT_EQ(seen, (std::vector<int>{I, K, A, A, K, -2}));
  const SbsynthCall& c = glue_log().at(1).call;
  EXPECT_EQ((std::vector<double>{c.bank_slot, c.key, c.velocity, c.preset, c.channel, c.bank}),
            (std::vector<double>{1, 60, 100, 5, 3, 2}));
  for (const GlueCall& g : glue_log()) {
    EXPECT_EQ(g.call.buses[0], find_bus(state_.orchestra->global->buses, "b1"));
    EXPECT_EQ(g.call.buses[1], find_bus(state_.orchestra->global->buses, "b2"));
    EXPECT_EQ(g.call.buses[2], nullptr);
    EXPECT_EQ(g.call.voice_slot, 0);
  }
}

// Code that user-opcode expansion produced: inlined bodies, their result
// variables and the jumps left where `return` statements stood.
TEST_F(ExecuteTest, ExpandedUserOpcodesRun) {
  compile(std::string(rates) +
          "kopcode clip(ksig x) {\n"
          "  if (x > 1) { return(10); }\n"
          "  return(x * 2);\n"
          "}\n"
          "kopcode count(ksig step) { ksig n; n = n + step; return(n); }\n"
          "opcode twice(xsig x) { return(x * 2); }\n"
          "instr t() {\n"
          "  oparray count[2];\n"
          "  ksig a, b, c, d, w; asig s;\n"
          "  a = clip(0.25);\n"
          "  b = clip(5);\n"
          "  c = count[0](1);\n"
          "  d = count[1](10);\n"
          "  while (clip(w) < 1) { w = w + 0.125; }\n"
          "  s = 0.25;\n"
          "  output(twice(s));\n"
          "}\n");
  Instance* i = start("t");
  period(i);
  period(i);
  EXPECT_EQ(var(i, "a"), 0.5);
  EXPECT_EQ(var(i, "b"), 10);
  EXPECT_EQ(var(i, "c"), 2);   // each element of the opcode array keeps its own n
  EXPECT_EQ(var(i, "d"), 20);
  EXPECT_EQ(var(i, "w"), 0.5);  // the guard's call is repeated after each pass of the body
  EXPECT_EQ(i->output, (std::vector<std::vector<double>>{{0.5, 0.5}}));
}

// A `return` left in the code (only inside opcodes, which expansion
// removes) stops the run.
TEST_F(ExecuteTest, ReturnLeftInCodeStopsTheRun) {
  compile("instr t() { ivar a; a = 1; }\n");
  add_block(tree(), instrument("t")->code, new_statement(tree(), RETURN, nullptr, nullptr));
  EXPECT_STOPS_WITH({ start("t"); }, literally("Runtime error: Internal compiler error: RETURN left in code.\n"));
}

}  // namespace
