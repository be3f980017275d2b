// Until the rate checker and the call-slot numbering of the semantic passes
// exist, the engine tests give the compiled tree its statement and
// expression rates and its call slots here, by the same rules in their
// simplest form (no user opcodes, no error reports).  Applied only when the
// real passes left every statement without a rate.
#pragma once

#include <algorithm>

#include "engine/run_state.h"
#include "frontend/tree.h"
#include "opcodes/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/symbols.h"

namespace stand_in {

// Only KSIG, ASIG and IVAR pass through. A null symbol or one of another type, such as a table,
// counts as IVAR, so a name without a usable rate still gets one.
inline int symbol_rate(const Symbol* s) {
  if (!s) return IVAR;
  if (s->type == KSIG || s->type == ASIG || s->type == IVAR) return s->type;
  return IVAR;
}

// Works bottom-up and stores the result in the node's rate. Taking std::max as the faster rate
// relies on the codes of IVAR, KSIG and ASIG rising in that order. A null operand gives 0 and so
// drops out of the maximum. The guard, the rate of the enclosing condition, is handed down
// unchanged and matters just to calls.
inline int expr_rate(Expr* e, int guard) {
  if (!e) return 0;
  int r = IVAR;
  switch (e->kind) {
    case IDENT:
      r = symbol_rate(e->terminal ? e->terminal->symbol : nullptr);
      break;
    case NUMBER:
    case STRCONST:
      r = IVAR;
      break;
    case LP:
    case UMINUS:
    case NOT:
      r = expr_rate(e->op1, guard);
      break;
    case Q:
      r = std::max({expr_rate(e->op1, guard), expr_rate(e->op2, guard), expr_rate(e->op3, guard)});
      break;
    case ARRAYREF: {
      const Symbol* s = e->terminal ? e->terminal->symbol : nullptr;
      r = expr_rate(e->op1, guard);
      if (!(s && s->type == TABLEMAP)) r = std::max(r, symbol_rate(s));
      break;
    }
    case OPCALL:
    case OPARRAY: {
      // Starting from the guard makes a plain OPCODE run at least as fast as the condition around
      // it: with one IVAR argument it is IVAR at guard 0 but KSIG under a KSIG guard.
      int m = guard;
      for (ExprList* a = e->args; a && a->item; a = a->next) m = std::max(m, expr_rate(a->item, guard));
      const int kind = e->core_opcode ? e->core_opcode->result_kind : OPCODE;
      // A fixed result kind overrides the arguments, so a KOPCODE with an ASIG argument stays
      // KSIG. The arguments were still walked above because the walk stores their own rates.
      r = kind == AOPCODE ? ASIG : kind == KOPCODE ? KSIG : kind == IOPCODE ? IVAR
          : kind == SPECIALOP ? SPECIALOP : m;
      if (e->kind == OPARRAY) r = std::max(r, expr_rate(e->op1, guard));
      break;
    }
    default:
      r = std::max(expr_rate(e->op1, guard), expr_rate(e->op2, guard));
      break;
  }
  e->rate = r;
  return r;
}

// Declared ahead because statement_rate and list_rate call each other for nested blocks.
inline int list_rate(Block* b, int guard);

inline int statement_rate(Statement* s, int guard) {
  int r = 0;
  switch (s->kind) {
    case IF:
    case WHILE:
      // The condition's rate becomes the body's guard, and the statement takes the rate of its
      // body, not that of the condition.
      r = list_rate(s->block, expr_rate(s->expr, guard));
      break;
    case ELSE: {
      const int g = expr_rate(s->expr, guard);
      r = std::max(list_rate(s->block, g), list_rate(s->else_block, g));
      break;
    }
    case EXTEND:
      // Called for its side effect of storing rates in the expression; the result is dropped
      // because EXTEND is fixed at KSIG.
      expr_rate(s->expr, guard);
      r = KSIG;
      break;
    case TURNOFF:
      r = KSIG;
      break;
    case INSTR:
      r = KSIG;
      for (ExprList* a = s->params; a && a->item; a = a->next) r = std::max(r, expr_rate(a->item, guard));
      break;
    case OUTPUT:
    case OUTBUS:
    case SPATIALIZE:
    case RETURN:
      r = ASIG;
      break;
    case SFSYNTH:
      r = IVAR;
      for (ExprList* a = s->params; a && a->item; a = a->next) r = std::max(r, expr_rate(a->item, guard));
      for (ExprList* a = s->params2; a && a->item; a = a->next) r = std::max(r, expr_rate(a->item, guard));
      break;
    case EQ:
      if (!s->lvalue) {
        r = expr_rate(s->expr, guard);
      } else {
        // The right side is walked just to store its rates; the target decides the rate of an
        // assignment.
        expr_rate(s->expr, guard);
        r = expr_rate(s->lvalue, guard);
      }
      break;
    default:
      break;
  }
  s->rate = r;
  return r;
}

// Keeps a running maximum and ends at a null node or a null item, so an empty block gives 0. A
// SPECIALOP statement counts as ASIG for the block.
inline int list_rate(Block* b, int guard) {
  int r = 0;
  for (; b && b->item; b = b->next) {
    const int s = statement_rate(b->item, guard);
    r = s == SPECIALOP ? ASIG : std::max(r, s);
  }
  return r;
}

// Numbers in preorder: a call takes its slot before its arguments do. From counter 0, f(g(x), h())
// gives f 0, g 1 and h 2.
inline void number_expr(Expr* e, int& counter) {
  if (!e) return;
  if (e->kind == OPCALL) {
    e->call_slot = counter++;
    for (ExprList* a = e->args; a && a->item; a = a->next) number_expr(a->item, counter);
    return;
  }
  // An OPARRAY reference takes no slot here, since its symbol has a whole range reserved in
  // apply_stand_in_passes; calls in its index and arguments are still numbered.
  if (e->kind == OPARRAY) {
    number_expr(e->op1, counter);
    for (ExprList* a = e->args; a && a->item; a = a->next) number_expr(a->item, counter);
    return;
  }
  number_expr(e->op1, counter);
  number_expr(e->op2, counter);
  number_expr(e->op3, counter);
}

inline void number_block(Block* b, int& counter) {
  for (; b && b->item; b = b->next) {
    Statement* s = b->item;
    number_expr(s->lvalue, counter);
    number_expr(s->expr, counter);
    number_block(s->block, counter);
    number_block(s->else_block, counter);
    for (ExprList* a = s->params; a && a->item; a = a->next) number_expr(a->item, counter);
    for (ExprList* a = s->params2; a && a->item; a = a->next) number_expr(a->item, counter);
  }
}

inline bool any_rate(Block* b) {
  for (; b && b->item; b = b->next)
    if (b->item->rate != 0) return true;
  return false;
}

}  // namespace stand_in

// All or nothing: the instruments are checked for existing rates before the first one is changed,
// so a tree with rates is left as it is.
inline void apply_stand_in_passes(RunState* rs) {
  if (!rs->orchestra || rs->error_flag) return;
  for (auto* n = rs->orchestra->instruments; n && n->item; n = n->next)
    if (stand_in::any_rate(n->item->code)) return;  // the real passes ran
  for (auto* n = rs->orchestra->instruments; n && n->item; n = n->next) {
    InstrDecl* in = n->item;
    stand_in::list_rate(in->code, 0);
    int counter = 0;
    // Opcode arrays go first, each taking width consecutive slots from its offset. Widths 3 and 2
    // give offsets 0 and 3, and the first call in the code then gets slot 5.
    for (Symbol* s : *in->symbols) {
      if (s->type == OPARRAY) {
        s->offset = counter;
        counter += s->width;
      }
    }
    stand_in::number_block(in->code, counter);
    // The counter now stands one past the last number given out, which is the number of slots.
    in->call_slots = counter;
  }
}
