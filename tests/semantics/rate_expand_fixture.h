// Test fixture for rate checking and user-opcode expansion: parses orchestra
// text, runs the whole compile phase the driver runs (checks, rate checking,
// expansion) and gives access to the annotated tree.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sem_fixture.h"
#include "semantics/expand.h"
#include "semantics/rates.h"

class CompileFixture : public SemFixture {
 protected:
  // Parses the text and runs the passes (expansion only when `expand`);
  // returns what they printed without the parser's progress lines.
  std::string compile(const std::string& text, bool expand = true) {
    feed(text);
    ::testing::internal::CaptureStdout();
    parse_fed();
    run_semantic_passes(&state_);
    rate_checking(&state_);
    if (expand) expand_opcodes(&state_);
    std::fflush(stdout);
    return without_progress_lines(::testing::internal::GetCapturedStdout());
  }

  // Only the "Line ..." reports of compile(), in order.
  std::vector<std::string> reports(const std::string& text, bool expand = true) {
    std::istringstream in(compile(text, expand));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Line ", 0) == 0) out.push_back(line);
    return out;
  }

  // The code of an instrument as dump_block writes it.
  std::string dump(const char* instrument_name) {
    ::testing::internal::CaptureStdout();
    dump_block(stdout, instrument(instrument_name)->code);
    return ::testing::internal::GetCapturedStdout();
  }

  // The symbol table of an instrument as the symbol dump writes it.
  std::string symbols(const char* instrument_name) {
    ::testing::internal::CaptureStdout();
    dump_symbols(stdout, instrument(instrument_name)->symbols);
    return ::testing::internal::GetCapturedStdout();
  }
};

// Calls f on every statement of a block, nested blocks included.
inline void for_each_statement(Block* b, const std::function<void(Statement*)>& f) {
  for (; b && b->item; b = b->next) {
    f(b->item);
    for_each_statement(b->item->block, f);
    for_each_statement(b->item->else_block, f);
  }
}

// Calls f on every expression of an expression tree.
inline void for_each_expr(Expr* e, const std::function<void(Expr*)>& f) {
  if (!e) return;
  f(e);
  for_each_expr(e->op1, f);
  for_each_expr(e->op2, f);
  for_each_expr(e->op3, f);
  for (ExprList* a = e->args; a && a->item; a = a->next) for_each_expr(a->item, f);
}

// Calls f on every expression of every statement of a block.
inline void for_each_expr(Block* b, const std::function<void(Expr*)>& f) {
  for_each_statement(b, [&](Statement* s) {
    for_each_expr(s->lvalue, f);
    for_each_expr(s->expr, f);
    for (ExprList* a = s->params; a && a->item; a = a->next) for_each_expr(a->item, f);
    for (ExprList* a = s->params2; a && a->item; a = a->next) for_each_expr(a->item, f);
  });
}
