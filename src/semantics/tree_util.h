// Small questions about syntax-tree expressions that several semantic passes
// ask.  Internal to src/semantics.
#pragma once

#include "frontend/tokens.h"
#include "frontend/tree.h"

// The name an expression's terminal carries, or "" when it has none (or there
// is no expression).
inline const char* name_of(const Expr* e) {
  return e && e->terminal && e->terminal->name ? e->terminal->name : "";
}

// Whether kind is one of the binary operators.
inline bool is_binary(int kind) {
  switch (kind) {
    case AND: case OR: case GEQ: case LEQ: case NEQ: case EQEQ:
    case MINUS: case STAR: case SLASH: case PLUS: case GT: case LT:
      return true;
    default:
      return false;
  }
}
