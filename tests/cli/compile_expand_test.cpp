// End-to-end behaviour of the compile phase's last passes through the
// brevio binary: rate and expansion reports stop the run with status 1, the
// -verbose dump of the expanded code, and inlined opcodes running with their
// own state.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "render_support.h"
#include "support/run_brevio.h"

namespace {

const char* const kScore = "0 tone 0.35\n";

// Runs brevio on an orchestra (and kScore) in a scratch directory.
RunResult compile_and_run(const std::string& name, const std::string& orchestra,
                          std::vector<std::string> extra = {}) {
  const std::string dir = scratch_dir("compile_" + name);
  write_file(dir + "/orc.saol", orchestra);
  write_file(dir + "/score.sasl", kScore);
  std::vector<std::string> args = {"-orc", "orc.saol", "-sco", "score.sasl"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_brevio(args, dir, {"SAOL_CPP="});
}

// The kdump lines of standard output, without the progress dots before them.
std::vector<std::string> kdump_lines(const std::string& out) {
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = out.find("KDUMP", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    found.push_back(out.substr(at, end - at));
    at = end;
  }
  return found;
}

struct StopCase {
  const char* name;
  const char* orchestra;
  std::string reports;  // everything after the parser's progress lines
};

class CompileStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CompileStops, ReportsAndExitsWithStatusOne) {
  const StopCase& c = GetParam();
  RunResult r = compile_and_run(c.name, c.orchestra);
  EXPECT_EQ(r.status, 1);
  const std::string warning = "Warning: No outchannels given; defaulting to 1.\n\n";
  const size_t at = r.out.find(warning);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at + warning.size()), c.reports);
  EXPECT_EQ(r.out.find("score events"), std::string::npos);  // the run never started
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CompileStops,
    ::testing::Values(
        StopCase{"RateError", "instr tone() { ksig k1; asig a1;\nk1 = a1; }\n",
                 "Line 2: Assigned expression is faster than lvalue\n   k1 = a1; }\n\n"},
        StopCase{"GuardAndOpcode",
                 "instr tone() { asig a1; ksig k1;\nif (a1 > 0) {\nk1 = kline(0, 1, 1); } }\n",
                 "Line 3: Opcode 'kline' too slow for enclosing guard.\n"
                 "   k1 = kline(0, 1, 1); } }\n\n"
                 "Line 3: Statement too slow for enclosing guard.\n"
                 "   k1 = kline(0, 1, 1); } }\n\n"},
        StopCase{"FormalFasterThanOpcode",
                 "kopcode f(asig x) { return(1); }\ninstr tone() { }\n",
                 "Line 1: Formal parameter 'x' is declared faster than opcode.\n"
                 "   kopcode f(asig x) { return(1); }\n\n"},
        StopCase{"RecursiveOpcode",
                 "kopcode f(ksig x) { ksig y;\ny = f(x); return(x); }\n"
                 "instr tone() { ksig k; k = f(k); }\n",
                 "Line 2: Recursive opcode 'f'.\n   y = f(x); return(x); }\n\n"},
        StopCase{"ReturnInInstrument", "instr tone() { ksig k;\nreturn(k); }\n",
                 "Line 2: 'return' is allowed only inside an opcode.\n   return(k); }\n\n"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(CompileExpand, VerboseShowsTheCodeBeforeAndAfterExpansion) {
  const std::string dir = scratch_dir("compile_verbose");
  RunResult r = run_brevio({"-orc", data_path("expand_verbose.saol"), "-sco",
                            data_path("expand_verbose.sasl"), "-verbose"},
                           dir, {"SAOL_CPP="});
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t from = r.out.find("------------------------------------\n");
  const size_t to = r.out.find("Read 1 score events.");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(r.out.substr(from, to - from), read_file(data_path("expand_verbose.golden")));
}

// Three instances of one opcode, called from four sites: each instance and
// each call site keeps its own variables and its own core-opcode state.
TEST(CompileExpand, OpcodeArrayKeepsStatePerInstanceAndCallSite) {
  RunResult r = compile_and_run("oparray_state",
                                "global { srate 100; krate 10; outchannels 1; }\n"
                                "kopcode hold(ksig x, ksig gate) {\n"
                                "  ksig n;\n"
                                "  n = n + 1;\n"
                                "  return(samphold(x, gate) + samphold(x, 0) + n * 1000);\n"
                                "}\n"
                                "instr tone() {\n"
                                "  oparray hold[3];\n"
                                "  ksig t, a, b, c, d;\n"
                                "  t = t + 1;\n"
                                "  a = hold[0](t, 1);\n"
                                "  b = hold[1](t * 10, t < 2);\n"
                                "  c = hold[2](t * 100, 0);\n"
                                "  d = hold[1](5, 1);\n"
                                "  kdump(a, b, c, d);\n"
                                "}\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(kdump_lines(r.out),
            (std::vector<std::string>{"KDUMP (0.0000): 1001.0000 1010.0000 1000.0000 1005.0000 ",
                                      "KDUMP (0.1000): 2002.0000 2010.0000 2000.0000 2005.0000 ",
                                      "KDUMP (0.2000): 3003.0000 3010.0000 3000.0000 3005.0000 ",
                                      "KDUMP (0.3000): 4004.0000 4010.0000 4000.0000 4005.0000 "}));
}

// The opcode's imports and exports reach the global variable: its value
// carries over from one control period to the next.
TEST(CompileExpand, OpcodeImportsAndExportsTheGlobal) {
  RunResult r = compile_and_run("opcode_exports",
                                "global { srate 100; krate 10; outchannels 1; ksig g; }\n"
                                "kopcode bump(ksig v) { imports exports ksig g; g = g + v; "
                                "return(g); }\n"
                                "instr tone() { ksig k; k = bump(2); kdump(k); }\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(kdump_lines(r.out),
            (std::vector<std::string>{"KDUMP (0.0000): 2.0000 ", "KDUMP (0.1000): 4.0000 ",
                                      "KDUMP (0.2000): 6.0000 ", "KDUMP (0.3000): 8.0000 "}));
}

// A polymorphic opcode whose argument is an audio signal, called where the
// argument has no rate of its own (inside output), runs at audio rate.
TEST(CompileExpand, PolymorphicOpcodeInsideOutputIsHeard) {
  Render r = render("compile_poly_output",
                    "global { srate 100; krate 10; outchannels 1; }\n"
                    "opcode half(xsig x) { xsig y; y = x * 0.5; return(y); }\n"
                    "instr tone() { asig a; a = 0.5; output(half(a)); }\n",
                    kScore);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_FALSE(r.samples.empty());
  for (int16_t v : r.samples) EXPECT_NEAR(v, 8192, 1);
}

// An orchestra that names its own opcode `reverb`, its effect instrument
// `chorus` and a global `flange` (as orchestras did before these were core
// opcodes) plays exactly as it does with those names spelled otherwise.
TEST(CompileExpand, AnOrchestrasOwnEffectNamesKeepTheirMeaning) {
  const std::string orchestra =
      "global { srate 8000; krate 400; outchannels 2; ksig flange;\n"
      "  send(chorus; 0.5; fxbus); route(fxbus, tone); }\n"
      "aopcode reverb(asig x, ivar g) { asig y; y = comb(x, 0.011, g); return(y); }\n"
      "instr tone() { imports exports ksig flange; oparray reverb[2]; table w(harm, 64, 1, 0.5);\n"
      "  asig x; flange = 0.1;\n"
      "  x = oscil(w, 220);\n"
      "  output(reverb(x, 0.5) + reverb[1](x, 0.3) * flange); }\n"
      "instr chorus(m) { imports ksig flange; asig q; q = input[0] * m; output(q, q + flange); }\n";
  std::string renamed = orchestra;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"reverb", "myverb"},
                                 {"chorus", "mychorus"},
                                 {"flange", "myflange"}}) {
    for (size_t at = 0; (at = renamed.find(from, at)) != std::string::npos; at += to.size())
      renamed.replace(at, from.size(), to);
  }
  Render own = render("effects_own_names", orchestra, kScore);
  Render other = render("effects_other_names", renamed, kScore);
  ASSERT_EQ(own.run.status, 0) << own.run.out;
  ASSERT_EQ(other.run.status, 0) << other.run.out;
  ASSERT_GT(own.samples.size(), 1000u);
  EXPECT_TRUE(own.samples == other.samples);
}

}  // namespace
