// Test fixture for the semantic passes: parses orchestra text with a private
// RunState and Orchestra, runs the passes and captures what they print.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"

class SemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state;
    run_state = &state_;
    lexer_reset();
    unsetenv("YYDEBUG");
    state_.orchestra = new_orchestra();
  }

  void TearDown() override {
    lexer_reset();
    if (file_) std::fclose(file_);
    file_ = nullptr;
    run_state = saved_;
  }

  void feed(const std::string& text) {
    if (file_) std::fclose(file_);
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
    lexer_set_input(file_);
  }

  // Parses the text and runs the semantic passes; returns everything printed
  // except the parser's "Read ..." progress lines.
  std::string check(const std::string& text) {
    feed(text);
    ::testing::internal::CaptureStdout();
    parse_orchestra();
    run_semantic_passes();
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.rfind("Read instr ", 0) == 0 || line.rfind("Read opcode ", 0) == 0 ||
          line == "Read global block.")
        continue;
      kept += line + "\n";
    }
    return kept;
  }

  // Only the report lines ("Line ..." and "Warning: ...") of the output, in
  // order, without the default-outchannels warning.
  std::vector<std::string> messages(const std::string& text) {
    std::istringstream in(check(text));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "Warning: No outchannels given; defaulting to 1.") continue;
      if (line.rfind("Line ", 0) == 0 || line.rfind("Warning: ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  GlobalBlock* global() const { return state_.orchestra->global; }

  InstrDecl* instrument(const char* name) const {
    for (auto* n = state_.orchestra->instruments; n && n->item; n = n->next)
      if (std::string(n->item->name) == name) return n->item;
    return nullptr;
  }

  OpcodeDecl* opcode(const char* name) const {
    for (auto* n = state_.orchestra->opcodes; n && n->item; n = n->next)
      if (std::string(n->item->name) == name) return n->item;
    return nullptr;
  }

  // Names of the instruments in execution order.
  std::string execution_order() const {
    std::vector<std::string> by_pos(state_.instrument_order.size());
    for (auto* n = state_.orchestra->instruments; n && n->item; n = n->next)
      by_pos.at(state_.instrument_order.at(n->item->index)) = n->item->name;
    std::string out;
    for (auto& s : by_pos) out += (out.empty() ? "" : " ") + s;
    return out;
  }

  RunState state_;
  RunState* saved_ = nullptr;
  FILE* file_ = nullptr;
};

// For death tests: what the dying code prints on standard output goes to
// standard error, where the death-test matcher looks.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}
