// Run-time state: rate defaults, instance creation and parameters, standard
// names and host variables, imports and exports, variables by name, table
// generation and the input channels.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/run_error.h"
#include "tablegen/generators.h"

namespace {

class InstanceTest : public EngineFixture {
 protected:
  static std::string captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

struct RateCase {
  const char* name;
  const char* global;
  int input_channels;
  int input_rate;
  int srate, krate, ksmps;
  std::vector<std::string> warnings;
};

class RateSetupTest : public EngineFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateSetupTest, DefaultsAndWarnings) {
  const RateCase& c = GetParam();
  state_.input_channels = c.input_channels;
  state_.max_input_rate = c.input_rate;
  const std::string out = compile(std::string(c.global) + "instr t() { }\n");
  const GlobalBlock* g = state_.orchestra->global;
  EXPECT_EQ(g->srate, c.srate);
  EXPECT_EQ(g->krate, c.krate);
  EXPECT_EQ(state_.ksmps, c.ksmps);
  for (const std::string& w : c.warnings)
    EXPECT_NE(out.find("Warning: " + w + "\n"), std::string::npos) << w << "\n" << out;
  if (c.warnings.empty()) {
    EXPECT_EQ(out.find("srate"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateSetupTest,
    ::testing::Values(
        RateCase{"Nothing", "", 0, 0, 32000, 50, 640,
                 {"No sampling rate or input specified, using 32000 Hz.",
                  "No krate given, defaulting to 50."}},
        RateCase{"Srate44100", "global { srate 44100; }\n", 0, 0, 44100, 50, 882,
                 {"No krate given, defaulting to 50."}},
        RateCase{"Srate22050", "global { srate 22050; }\n", 0, 0, 22050, 50, 441, {}},
        RateCase{"Srate11025", "global { srate 11025; }\n", 0, 0, 11025, 63, 175,
                 {"No krate given, defaulting to 63."}},
        RateCase{"Srate60", "global { srate 60; }\n", 0, 0, 60, 60, 1, {}},
        RateCase{"FromInput", "", 2, 48000, 48000, 50, 960,
                 {"No srate given, taking maximum input rate 48000."}},
        RateCase{"KrateWithDefaultSrate", "global { krate 100; }\n", 0, 0, 32000, 100, 320,
                 {"No sampling rate or input specified, using 32000 Hz."}},
        RateCase{"Both", "global { srate 1000; krate 100; }\n", 0, 0, 1000, 100, 10, {}}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// A krate that does not divide the default sampling rate stops the run as
// when the sampling rate is given; below 50 Hz no control rate is found.
TEST_F(InstanceTest, KrateNotDividingTheDefaultSrateStopsTheRun) {
  ::testing::internal::CaptureStdout();
  prepare("global { krate 96; }\ninstr t() { }\n");
  ::testing::internal::GetCapturedStdout();
  EXPECT_STOPS_WITH({ run_time_setup(&state_); }, literally("Orchestra error: Control rate doesn't evenly divide sampling rate.\n"));
}

TEST_F(InstanceTest, SrateBelowFiftyWithoutKrateStopsTheRun) {
  ::testing::internal::CaptureStdout();
  prepare("global { srate 40; }\ninstr t() { }\n");
  ::testing::internal::GetCapturedStdout();
  EXPECT_STOPS_WITH({ run_time_setup(&state_); }, literally("Runtime error: No krate given and the sampling rate 40 is below 50 Hz; give a "
                "krate.\n"));
}

TEST_F(InstanceTest, ParametersFillInOrderAndMissingOnesStayZero) {
  compile("instr t(a, b, c) { ivar x; x = a + b + c; }\n");
  Instance* one = start("t", {5});
  EXPECT_EQ((std::vector<double>{var(one, "a"), var(one, "b"), var(one, "c")}),
            (std::vector<double>{5, 0, 0}));
  Instance* many = start("t", {1, 2, 3, 4});
  EXPECT_EQ(var(many, "x"), 6);
}

TEST_F(InstanceTest, UnknownInstrumentIsReportedAndSkipped) {
  compile("instr t() { }\n");
  const double params[] = {-1};
  Instance* i = nullptr;
  const std::string out = captured([&] { i = new_instance(&state_, "nope", params, 0); });
  EXPECT_EQ(i, nullptr);
  EXPECT_EQ(out, "Unknown instrument 'nope', continuing...\n");
}

TEST_F(InstanceTest, StandardNamesHoldTheirCreationValues) {
  compile(
      "global { srate 1000; krate 100; outchannels 2; }\n"
      "instr t() {\n"
      "  ivar a, b, c, d, e, f; ksig m, r;\n"
      "  a = s_rate; b = k_rate; c = inchan; d = outchan; e = time; f = dur;\n"
      "  m = MIDIctrl[7]; r = released;\n"
      "}\n");
  host_->time = 2.5;
  const double params[] = {3};
  Instance* i = new_instance(&state_, "t", params, 0);
  EXPECT_EQ((std::vector<double>{var(i, "a"), var(i, "b"), var(i, "c"), var(i, "d"), var(i, "e"),
                                 var(i, "f")}),
            (std::vector<double>{1000, 100, 0, 2, 2.5, 3}));
  EXPECT_EQ(host_->durations, std::vector<double>{3});
  // Values stored from outside reach the frame at the next pass of their rate.
  EXPECT_TRUE(set_host_var(i, "MIDIctrl", 7, 64));
  EXPECT_TRUE(set_host_var(i, "released", 0, 1));
  run_pass(i, ASIG);
  EXPECT_EQ(var(i, "m"), 0);
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "m"), 64);
  EXPECT_EQ(var(i, "r"), 1);
}

// Global variables move through imports at the start and exports at the
// end of each pass of their rate.
TEST_F(InstanceTest, ImportsAndExportsOfGlobals) {
  compile(
      "global { ksig g; asig ga; }\n"
      "instr w() { exports ksig g; exports asig ga; g = g + 1; ga = 0.5; }\n"
      "instr r() { imports ksig g; imports asig ga; ksig seen; asig heard; seen = g; heard = ga; }\n");
  Instance* reader = start("r");
  Instance* writer = start("w");
  run_pass(reader, KSIG);
  run_pass(writer, KSIG);
  EXPECT_EQ(var(nullptr, "g"), 1);
  EXPECT_EQ(var(reader, "seen"), 0);
  run_pass(reader, KSIG);
  EXPECT_EQ(var(reader, "seen"), 1);
  run_pass(writer, ASIG);
  EXPECT_EQ(var(nullptr, "ga"), 0.5);
  run_pass(reader, ASIG);
  EXPECT_EQ(var(reader, "heard"), 0.5);
  // A global score control reaches importers at their next pass.
  set_context_var(state_.global_context, "g", 0, 42);
  run_pass(reader, KSIG);
  EXPECT_EQ(var(reader, "seen"), 42);
}

// Imported or exported variables with no global of their name are carried
// by host variables: labelled score controls reach them.
TEST_F(InstanceTest, HostVariablesOfUnsharedImportsAndExports) {
  compile(
      "instr t() { imports ksig level; exports ksig out; ksig seen;\n"
      "  seen = level; out = seen * 2; }\n");
  Instance* i = start("t");
  EXPECT_TRUE(set_host_var(i, "level", 0, 0.25));
  std::string out = captured([&] { run_pass(i, KSIG); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(var(i, "seen"), 0.25);
  HostVar* exported = find_host_var(i, "out");
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported->values, std::vector<double>{0.5});
  bool stored = true;
  out = captured([&] { stored = set_host_var(i, "nope", 0, 1); });
  EXPECT_FALSE(stored);
  EXPECT_EQ(out, "\nWarning: no such control 'nope', or unused in instrument.\n");
}

TEST_F(InstanceTest, VariablesByNameAndTheirErrors) {
  compile("global { ksig g[2]; }\ninstr t() { ksig k; k = k; }\n");
  set_context_var(state_.global_context, "g", 1, 7);
  EXPECT_EQ(var(nullptr, "g", 1), 7);
  Instance* i = start("t");
  set_context_var(&i->context, "k", 0, 3);
  EXPECT_EQ(var(i, "k"), 3);
  EXPECT_STOPS_WITH({ set_context_var(&i->context, "zz", 0, 1); }, literally("Runtime error: No such variable 'zz' in instrument 't'.\n"));
  EXPECT_STOPS_WITH({ set_context_var(state_.global_context, "zz", 0, 1); }, literally("Runtime error: No such global variable 'zz'.\n"));
  EXPECT_STOPS_WITH({ set_context_var(state_.global_context, "g", 2, 1); }, literally("Runtime error: Array 'g' out of bounds (max 1, index 2)\n"));
}

// Generator arguments: a name passes its value and its table, so sizes
// come from parameters and standard names, and tables reach `concat`.
TEST_F(InstanceTest, LocalTablesTakeValuesAndTablesFromNames) {
  compile(
      "global { srate 1000; krate 100; }\n"
      "instr t(n) {\n"
      "  table a(empty, n);\n"
      "  table b(data, -1, 1, 2, 3);\n"
      "  table c(concat, -1, a, b);\n"
      "  table d(empty, k_rate / 2 + n);\n"
      "  ivar la, lc, ld;\n"
      "  la = ftlen(a); lc = ftlen(c); ld = ftlen(d);\n"
      "}\n");
  Instance* i = start("t", {4});
  EXPECT_EQ((std::vector<double>{var(i, "la"), var(i, "lc"), var(i, "ld")}),
            (std::vector<double>{4, 7, 54}));
  Symbol* c = i->context.symbols->find("c");
  const Wavetable* t = i->context.frame[static_cast<size_t>(c->offset)].table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, "c");
  EXPECT_EQ(t->samples, (std::vector<double>{0, 0, 0, 0, 1, 2, 3}));
}

// Global tables are generated at the start of the run; an importing
// instrument sees the table of the global slot at every pass, and a
// dynamic table once its host variable is marked changed.
TEST_F(InstanceTest, ImportedGlobalAndDynamicTables) {
  compile(
      "global { table gt(data, 3, 1, 2, 3); }\n"
      "instr t() { imports table gt; imports table dyn; ksig lg, ld;\n"
      "  lg = ftlen(gt); ld = ftlen(dyn); }\n");
  generate_global_tables(&state_);
  Instance* i = start("t");
  Symbol* dyn = state_.orchestra->global->symbols->find("dyn");
  ASSERT_NE(dyn, nullptr);
  const GenArg five{5, nullptr, nullptr};
  store_table(state_.global_context, dyn->offset, generate("empty", &five, 1, state_.random, "dyn"));
  touch_host_var(i, "dyn");
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "lg"), 3);
  EXPECT_EQ(var(i, "ld"), 5);
  // Regenerating a global table replaces (and releases) the old one.
  Symbol* gt = state_.orchestra->global->symbols->find("gt");
  const GenArg eight{8, nullptr, nullptr};
  store_table(state_.global_context, gt->offset, generate("empty", &eight, 1, state_.random, "gt"));
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "lg"), 8);
}

// `input` reads the instance's input channels; channels inside the
// instrument's input width that the run does not supply read 0, channels
// outside it are an error.
TEST_F(InstanceTest, InputChannels) {
  compile(
      "global { srate 1000; krate 500; send(fx; ; b1); }\n"
      "instr src() { outbus(b1, 1, 2); }\n"
      "instr fx(i) { asig x, y, w[2]; x = input[0]; y = input[1]; w = input * 10;\n"
      "  if (i > 0) { x = input[i]; } }\n");
  const double params[] = {-1, 0};
  Instance* fx = new_instance(&state_, "fx", params, 2);
  const std::vector<double> channel0 = {0.5, 0.25};
  fx->input = {channel0.data()};
  run_pass(fx, ASIG);
  EXPECT_EQ(var(fx, "x"), 0.25);
  EXPECT_EQ(var(fx, "y"), 0);
  EXPECT_EQ((std::vector<double>{var(fx, "w", 0), var(fx, "w", 1)}),
            (std::vector<double>{2.5, 0}));
  const double bad[] = {-1, 2};
  EXPECT_STOPS_WITH({ Instance* b = new_instance(&state_, "fx", bad, 2); run_pass(b, ASIG); }, literally("Runtime error: Array 'input' out of bounds (max 1, index 2)\n"));
}

// Without a scheduler the caller owns the instance; teardown releases it
// with its opcode state and its tables.
TEST_F(InstanceTest, TeardownReleasesAnInstanceWithoutHost) {
  compile("instr t() { table a(empty, 4); ksig k; k = min(1) + ftlen(a); }\n", false);
  Instance* i = start("t");
  ASSERT_NE(i, nullptr);
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "k"), 5);
  teardown(i);
}

}  // namespace
