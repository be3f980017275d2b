// The parser inside a real run: a syntax error makes the run fail after the
// report, and YYDEBUG from the environment turns the trace on.
#include <gtest/gtest.h>

#include <string>

#include "support/run_brevio.h"

namespace {

TEST(ParserCli, SyntaxErrorFailsTheRunAfterTheReport) {
  std::string dir = scratch_dir("parser_cli_error");
  write_file(dir + "/bad.saol",
             "instr a () {\n"
             "  xsig x;\n"
             "}\n");
  RunResult r = run_brevio({"-orc", "bad.saol"}, dir, {"YYDEBUG="});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Line 2: '{' expected.\n  xsig\n  ^\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("yydebug:"), std::string::npos);
}

TEST(ParserCli, YydebugFromTheEnvironmentTracesTheParse) {
  std::string dir = scratch_dir("parser_cli_trace");
  write_file(dir + "/bad.saol", "instr a () { xsig x; }\n");
  RunResult r = run_brevio({"-orc", "bad.saol"}, dir, {"YYDEBUG=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("yydebug: state 0, reading 270 (INSTR)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(instrdecl : INSTR IDENT LP identlist RP miditag error)\n"
                       "Line 1: '{' expected.\n"),
            std::string::npos);
}

}  // namespace
