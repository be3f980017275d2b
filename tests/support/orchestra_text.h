// Shared pieces of the fixtures that feed orchestra text to the real scanner
// and parser: a private RunState (with its own scanner, tree and
// compile-error flag), the text fed through a temporary file, the parse with
// the semantic hooks the driver installs, the parser's progress lines left
// out of captured output, and standard output sent where death tests look.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/run_state.h"
#include "frontend/diagnostics.h"

// Base of the text-fed fixtures.  TearDown closes the input file.  Fixtures
// that add their own set-up or tear-down call these first (SetUp) or last
// (TearDown).
class OrchestraTextTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The front end of the fixture's run.
  SyntaxTree& tree() { return state_.tree; }
  Lexer& lexer() { return state_.lexer; }
  Diagnostics& diagnostics() { return state_.diagnostics; }

  // Makes text (which may hold NUL bytes) the input of the run's scanner
  // (state_'s by default), through a fresh temporary file that replaces the
  // previous one.
  void feed(const std::string& text) { feed(state_, text); }
  void feed(RunState& run, const std::string& text);

  // Parses the fed text into state_.orchestra as the driver does (global
  // blocks filed and templates expanded as they are reduced); returns the
  // parser's status.
  int parse_fed();

  RunState state_;
  FILE* file_ = nullptr;
};

// The printed text without the parser's "Read instr ...", "Read opcode ..."
// and "Read global block." progress lines.
std::string without_progress_lines(const std::string& out);

// For death tests: sends what the dying code prints on standard output to
// standard error, where the death-test matcher looks.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}
