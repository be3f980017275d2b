// The semantic reports through the real program: errors end the run with
// status 1 after all passes, warnings do not.
#include <gtest/gtest.h>

#include <string>

#include "support/run_brevio.h"

namespace {

// One orchestra with the exit status and a piece of the output expected from running the program
// on it.
struct ExitCase {
  const char* name;
  const char* orchestra;
  int status;
  const char* output;  // must appear in standard output
};

class SemanticExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SemanticExit, StatusAndReport) {
  const ExitCase& c = GetParam();
  // The case name is part of the directory name, so cases do not overwrite each other's orc.saol.
  // The program is given that directory and a file name relative to it.
  std::string dir = scratch_dir(std::string("sem_exit_") + c.name);
  write_file(dir + "/orc.saol", c.orchestra);
  RunResult r = run_brevio({"-orc", "orc.saol"}, dir);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // A substring is searched for, so other messages may surround the expected one.
  EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, SemanticExit,
    ::testing::Values(
        ExitCase{"ErrorsAreAllReported",
                 "global { outchannels 1; srate 8000; krate 100; }\n"
                 "instr a() { ksig k;\nk = nope;\nk = oscil(1, 2, 3, 4); }\n",
                 1,
                 "Line 3: Unknown symbol 'nope'.\n   k = nope;\n\n"
                 "Line 4: Opcode 'oscil' expects only 3 parameters.\n"},
        ExitCase{"ControlRateStopsAtOnce",
                 "global { srate 32000; krate 300; }\ninstr a() { ksig k; k = nope; }\n", 1,
                 "Orchestra error: Control rate doesn't evenly divide sampling rate.\n"},
        ExitCase{"WarningsLetTheRunGoOn",
                 "global { srate 8000; srate 8000; krate 100; }\ninstr a() { }\n", 0,
                 "Warning: No outchannels given; defaulting to 1.\n"},
        ExitCase{"SequenceLoop",
                 "global { outchannels 1; srate 8000; krate 100; sequence(a, b, a); }\n"
                 "instr a() { }\ninstr b() { }\n",
                 1, "Line 4: Explicit loop in 'sequence' instructions.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
