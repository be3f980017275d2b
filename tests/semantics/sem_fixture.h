// Test fixture for the semantic passes: parses orchestra text with a private
// RunState and Orchestra, runs the passes and captures what they print.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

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
#include "support/orchestra_text.h"

class SemFixture : public OrchestraTextTest {
 protected:
  void SetUp() override {
    OrchestraTextTest::SetUp();
    unsetenv("YYDEBUG");
    state_.orchestra = new_orchestra(tree());
  }

  // Parses the text and runs the semantic passes; returns everything printed
  // except the parser's "Read ..." progress lines.
  std::string check(const std::string& text) {
    feed(text);
    ::testing::internal::CaptureStdout();
    parse_fed();
    run_semantic_passes(&state_);
    std::fflush(stdout);
    return without_progress_lines(::testing::internal::GetCapturedStdout());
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
};
