// Hostile and careless inputs, end to end: each either renders or stops with
// a clear message and exit status 1, never with a signal, a sanitizer report
// or an exhausted machine.  The large inputs are generated here at run time.
//
// brevio runs under a 4 GB address-space limit in the optimised build; the
// sanitizer runtime reserves far more address space than that for itself, so
// there the limit is left off (its reports would still fail the case).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/render_support.h"
#include "support/run_brevio.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressSpace = rlim_t{4} << 30;

// run_brevio with an address-space limit (none when 0) and a CPU-time guard,
// so that a regression fails the case with a signal instead of hanging.
RunResult run_limited(const std::vector<std::string>& args, const std::string& dir,
                      rlim_t address_space) {
  return run_brevio(args, dir, {}, [address_space] {
    if (address_space) {
      rlimit as{address_space, address_space};
      setrlimit(RLIMIT_AS, &as);
    }
    rlimit cpu{120, 120};
    setrlimit(RLIMIT_CPU, &cpu);
  });
}

const char* const kGlobal = "global { srate 8000; krate 100; outchannels 1; }\n";

// n copies of term joined by op.
std::string chain(int n, const std::string& op, const std::string& term) {
  std::string s = term;
  s.reserve(static_cast<size_t>(n) * (op.size() + term.size() + 2));
  for (int i = 1; i < n; ++i) s += " " + op + " " + term;
  return s;
}

// n opcodes, each calling the previous one `calls` times.
std::string opcode_tower(int n, int calls) {
  std::string s = kGlobal;
  s += "kopcode f0(ksig x) { return(x + 1); }\n";
  for (int i = 1; i < n; ++i) {
    std::string prev = "f" + std::to_string(i - 1) + "(x)";
    s += "kopcode f" + std::to_string(i) + "(ksig x) { return(" + chain(calls, "+", prev) +
         "); }\n";
  }
  return s + "instr t() { ksig y; y = f" + std::to_string(n - 1) + "(1); }\n";
}

std::string global_setting(const std::string& setting) {
  return "global { " + setting + " }\ninstr t() { output(0.1); }\n";
}

struct BoundCase {
  const char* name;
  std::function<std::string()> orchestra;
  std::function<std::string()> score;  // "0 t 0.05\n" when empty
  int status;
  std::string message;  // printed on standard output
};

std::string one_note() { return "0 t 0.05\n"; }

const std::vector<BoundCase>& bound_cases() {
  static const std::vector<BoundCase> cases = {
      // Left-leaning chains build trees as deep as they are long.
      {"sum of 100000 terms",
       [] { return std::string(kGlobal) + "instr t() { ksig a, x; x = " + chain(100000, "+", "a") + "; }\n"; },
       one_note, 1, "Line 2: Orchestra too deeply nested.\n"},
      {"and chain of 100000 terms",
       [] { return std::string(kGlobal) + "instr t() { ksig a, x; x = " + chain(100000, "&&", "a") + "; }\n"; },
       one_note, 1, "Line 2: Orchestra too deeply nested.\n"},
      {"or chain in an opcode",
       [] {
         return std::string(kGlobal) + "kopcode f(ksig a) { return(" + chain(100000, "||", "a") +
                "); }\ninstr t() { ksig y; y = f(1); }\n";
       },
       one_note, 1, "Line 2: Orchestra too deeply nested.\n"},
      {"product in an array index",
       [] {
         return std::string(kGlobal) + "instr t() { ksig a[2], x; x = a[" + chain(100000, "*", "0") +
                "]; }\n";
       },
       one_note, 1, "Line 2: Orchestra too deeply nested.\n"},
      // Chains just inside the limit go through every pass (in an inlined
      // opcode, as the index of an opcode array, in a template) and play.
      {"sums at the depth limit play",
       [] {
         return std::string(kGlobal) + "kopcode g(ksig b) { ksig c; c = " + chain(1999, "+", "b") +
                "; return(c); }\n"
                "kopcode f(ksig b) { return(b * 2); }\n"
                "template <t>(p) map { q } with { <0.0001> } {\n"
                "  asig x; ksig y, z; oparray f[2];\n"
                "  x = " + chain(1999, "+", "q") + ";\n"
                "  y = f[" + chain(1998, "+", "0") + "](1);\n"
                "  z = g(y);\n"
                "  output(x);\n}\n";
       },
       one_note, 0, "Read 1 score events.\n"},
      // Every reference inside an inlined array call carries a copy of the
      // index: a deep index and a long body would multiply into gigabytes.
      {"deep index times a long body",
       [] {
         return std::string(kGlobal) + "kopcode g(ksig b) { ksig c; c = " + chain(1999, "+", "b") +
                "; return(c); }\n"
                "instr t() { ksig y; oparray g[2]; y = g[" + chain(1998, "+", "0") + "](1); }\n";
       },
       one_note, 1, "Line 3: Opcode expansion too large (more than 10000000 nodes).\n"},

      // Opcode inlining that would explode or nest without end.
      {"opcode bomb", [] { return opcode_tower(22, 2); }, one_note, 1,
       "Opcode expansion too large (more than 10000000 nodes).\n"},
      {"chain of 20000 opcodes", [] { return opcode_tower(20000, 1); }, one_note, 1,
       "Opcode calls nested too deeply (more than 64 levels).\n"},

      // Global settings that would size buffers of gigabytes.
      {"srate", [] { return global_setting("srate 2000000000; krate 1;"); }, one_note, 1,
       "Line 1: Sampling rate 2000000000 is too high (at most 1000000 Hz).\n"},
      {"krate", [] { return global_setting("krate 2000000;"); }, one_note, 1,
       "Line 1: Control rate 2000000 is too high (at most 1000000 Hz).\n"},
      {"inchannels", [] { return global_setting("inchannels 1000000000;"); }, one_note, 1,
       "Line 1: 1000000000 input channels are too many (at most 256).\n"},
      {"outchannels", [] { return global_setting("outchannels 1000000000;"); }, one_note, 1,
       "Line 1: 1000000000 output channels are too many (at most 256).\n"},
      {"control period", [] { return global_setting("srate 1000000; krate 1;"); }, one_note, 1,
       "Runtime error: Control period of 1000000 samples is too long (srate / krate; at most "
       "100000).\n"},
      {"rates at their limits play", [] { return global_setting("srate 1000000; krate 10;"); },
       [] { return std::string("0 t 0.1\n"); }, 0, "Read 1 score events.\n"},
      {"channels at their limit play",
       [] { return global_setting("srate 8000; krate 100; inchannels 256; outchannels 256;"); },
       one_note, 0, "Read 1 score events.\n"},

      // Input that used to vanish silently.
      {"NUL byte between instruments",
       [] {
         return std::string(kGlobal) + "instr a() { }\n" + std::string(1, '\0') +
                "\ninstr t() { output(0.1); }\n";
       },
       one_note, 0, "Line 3: Unknown character: '\\0'\nRead instr t.\n"},
      {"huge score line",
       [] { return std::string(kGlobal) + "instr t() { output(0.1); }\n"; },
       [] {
         std::string line = "0 t 0.05";
         for (int i = 0; i < 10000000; ++i) line += " 1";
         return line + "\n0 t 0.05\n";
       },
       0,
       "Warning: Score line 1: longer than 1048576 characters, line skipped.\nRead 1 score "
       "events.\n"},
      {"score line of too many fields",
       [] { return std::string(kGlobal) + "instr t() { output(0.1); }\n"; },
       [] { return "0 t 0.05 " + chain(3000, "", "1") + "\n0 t 0.05\n"; }, 0,
       "Warning: Score line 1: more than 2048 fields, line skipped.\nRead 1 score events.\n"},
  };
  return cases;
}

class BoundedInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BoundedInput, RendersOrStopsWithAMessage) {
  const BoundCase& c = bound_cases()[GetParam()];
  const std::string dir = scratch_dir("bounded_" + std::to_string(GetParam()));
  write_file(dir + "/orc.saol", c.orchestra());
  write_file(dir + "/score.sasl", c.score());
  RunResult r = run_limited({"-orc", "orc.saol", "-sco", "score.sasl", "-out", "out.wav"}, dir,
                            kSanitized ? 0 : kAddressSpace);
  SCOPED_TRACE(c.name);
  EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out.substr(0, 4000);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 4000);
  if (c.status == 0) {
    Render wave;
    EXPECT_TRUE(read_wave(dir + "/out.wav", wave));
    EXPECT_FALSE(wave.samples.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedInput, ::testing::Range<size_t>(0, bound_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = bound_cases()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The chain just inside the depth limit is evaluated left to right like any
// other sum: two thousand terms of 0.0001 make a level of 0.2.
TEST(BoundedInput, SumAtTheLimitHasItsValue) {
  Render r = render("bounded_sum_value",
                    std::string(kGlobal) + "instr t() { asig x; x = " + chain(2000, "+", "0.0001") +
                        "; output(x); }\n",
                    "0 t 0.05\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out.substr(0, 2000);
  ASSERT_FALSE(r.samples.empty());
  EXPECT_NEAR(r.samples[0], 0.2 * 32767, 2);
}

// A directory named as the orchestra or the score is a file that cannot be
// opened, not an empty one.
TEST(BoundedInput, DirectoriesAreNotFiles) {
  const std::string dir = scratch_dir("bounded_directories");
  std::filesystem::create_directories(dir + "/folder");
  write_file(dir + "/orc.saol", std::string(kGlobal) + "instr t() { }\n");
  RunResult orc = run_brevio({"-orc", "folder", "-sco", "folder"}, dir);
  EXPECT_EQ(orc.status, 1);
  EXPECT_NE(orc.out.find("Fatal: couldn't open orchestra file 'folder'.\n"), std::string::npos)
      << orc.out;
  RunResult sco = run_brevio({"-orc", "orc.saol", "-sco", "folder"}, dir);
  EXPECT_EQ(sco.status, 1);
  EXPECT_NE(sco.out.find("Runtime error: Couldn't open score file 'folder' for read.\n"),
            std::string::npos)
      << sco.out;
}

// Running out of memory anywhere ends the run like any run-time error.  Here
// thirty instruments routed to one bus at the largest channel count and
// control period ask for six gigabytes of bus buffers; the run is given 256 MB.
TEST(BoundedInput, OutOfMemoryIsARunTimeError) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs an unlimited address space";
  std::string orc = "global { srate 1000000; krate 10; outchannels 256; route(b";
  for (int i = 0; i < 30; ++i) orc += ", i" + std::to_string(i);
  orc += "); send(fx; ; b); }\n";
  for (int i = 0; i < 30; ++i) orc += "instr i" + std::to_string(i) + "() { output(1); }\n";
  orc += "instr fx() { output(input[0]); }\n";
  const std::string dir = scratch_dir("bounded_out_of_memory");
  write_file(dir + "/orc.saol", orc);
  write_file(dir + "/score.sasl", "0 i0 1\n");
  RunResult r = run_limited({"-orc", "orc.saol", "-sco", "score.sasl", "-out", "out.wav"}, dir,
                            rlim_t{256} << 20);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Runtime error: Out of memory.\n"), std::string::npos) << r.out;
}

}  // namespace
