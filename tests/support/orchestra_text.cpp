/*
 * Feeds orchestra text to a run's scanner through a temporary file, parses it with the semantic
 * hooks, and filters progress lines from printed output; feed has to come before parse_fed.
 */
#include "support/orchestra_text.h"

#include <sstream>

#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "semantics/semantics.h"

void OrchestraTextTest::SetUp() {}

void OrchestraTextTest::TearDown() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void OrchestraTextTest::feed(RunState& run, const std::string& text) {
  // The fixture keeps one file, so feeding a second run closes the input of the first.
  if (file_) std::fclose(file_);
  file_ = std::tmpfile();
  ASSERT_NE(file_, nullptr);
  std::fwrite(text.data(), 1, text.size(), file_);
  // Writing left the position at the end, where the scanner would find nothing to read.
  std::rewind(file_);
  run.lexer.set_input(file_);
}

std::string without_progress_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.rfind("Read instr ", 0) == 0 || line.rfind("Read opcode ", 0) == 0 ||
        line == "Read global block.")
      continue;
    // A last line without a newline gains one here.
    kept += line + "\n";
  }
  return kept;
}

int OrchestraTextTest::parse_fed() {
  return parse_orchestra(state_.tree, state_.lexer, state_.diagnostics, state_.orchestra,
                         semantic_parse_hooks(state_));
}
