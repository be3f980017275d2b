#include "semantics/rates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontend/diagnostics.h"
#include "ground/list_items.h"
#include "semantics/compilation.h"
#include "semantics/global.h"
#include "semantics/opcode_table.h"
#include "semantics/symbols.h"
#include "semantics/tree_util.h"

namespace {

// The orchestra whose rates are being checked, set by rate_checking for the
// length of the pass (the rate functions recurse with a symbol table in hand
// and reach the global table through it).
const Orchestra* rated = nullptr;

SymbolTable* global_table() { return rated && rated->global ? rated->global->symbols : nullptr; }

// The type of a formal without its optional mark (core opcode formals keep
// the negated code of an optional formal).
int formal_type(const ParamDecl* p) { return p ? std::abs(p->kind) : 0; }

// A guard that calls a special opcode delivers a new value once per control
// period: the statements it guards need only be control rate.
int guard_for_body(int g) { return g == SPECIALOP ? KSIG : g; }

// The guard checks of an opcode call of rate c.
void check_call_against_guard(int c, int x_floor, int guard, int line, const std::string& slow) {
  if (c < guard) {
    if (guard == XSIG) {
      if (c < x_floor) error_at(line, "Opcode might be too slow for enclosing guard.");
    } else {
      report_error_at_line(slow.c_str(), line);
    }
  }
  if (c == XSIG && guard != XSIG && x_floor < guard)
    error_at(line, "Opcode might be too slow for enclosing guard (2).");
}

// True when an actual argument denotes a wavetable: the name of a table or
// tablemap, or an element of a tablemap.
bool names_table(SymbolTable* table, const Expr* a) {
  if (!a || !table) return false;
  if (a->kind == IDENT) return table->find_table(name_of(a)) != nullptr;
  if (a->kind == ARRAYREF) {
    Symbol* s = table->find(name_of(a));
    return s && s->type == TABLEMAP;
  }
  return false;
}

int opcode_rate_of_kind(int kind, int polymorphic) {
  switch (kind) {
    case AOPCODE: return ASIG;
    case KOPCODE: return KSIG;
    case IOPCODE: return IVAR;
    case SPECIALOP: return SPECIALOP;
    default: return polymorphic;
  }
}

// Rate and x_floor of every user opcode.
void set_opcode_rates(const Console& console, Orchestra* orc) {
  for (OpcodeDecl* op : items(orc->opcodes)) {
    switch (op->kind) {
      case AOPCODE: op->rate = op->x_floor = ASIG; break;
      case KOPCODE: op->rate = op->x_floor = KSIG; break;
      case IOPCODE: op->rate = op->x_floor = IVAR; break;
      case OPCODE: {
        int fastest = 0;
        int floor = 0;
        bool any = false;
        for (ParamDecl* p : items(op->params)) {
          any = true;
          const int r = declared_rate(formal_type(p));
          fastest = std::max(fastest, r);
          if (r != XSIG) floor = std::max(floor, r);
        }
        if (!any)
          error_at(1, "Cannot declare 'opcode %s' with no formal parameters.",
                   op->name ? op->name : "");
        op->rate = fastest;
        op->x_floor = floor;
        break;
      }
      default:
        console.print("Bad opcode type (%d) in rate_checking!\n", op->kind);
        break;
    }
  }
}

// The declarations of an opcode: formals and locals faster than the opcode.
void check_opcode_declarations(OpcodeDecl* op) {
  const int rate = op->rate;
  for (ParamDecl* p : items(op->params)) {
    const int type = formal_type(p);
    if (type == TABLE || rate == ASIG || op->kind == OPCODE) continue;
    if (declared_rate(type) <= rate) continue;
    const char* name = p->name && p->name->name ? p->name->name : "";
    if (type == XSIG)
      error_at(p->line, "Formal parameter '%s' might be faster than opcode.", name);
    else
      error_at(p->line, "Formal parameter '%s' is declared faster than opcode.", name);
  }
  // An opcode whose formals are all xsig may be called at i-rate: i-rate
  // locals always fit it.
  const int slowest = std::max(op->x_floor, int{IVAR});
  for (VarDecl* d : items(op->decls)) {
    if (d->kind != IVAR && d->kind != KSIG && d->kind != ASIG) continue;
    if (rate == XSIG) {
      if (d->kind > slowest) error_at(d->line, "Variable might be faster than opcode.");
    } else if (d->kind > rate) {
      error_at(d->line, "Variable declared faster than opcode.");
    }
  }
}

}  // namespace

int declared_rate(int type) {
  switch (type) {
    case IVAR: case KSIG: case ASIG: case XSIG:
      return type;
    default:
      return IVAR;
  }
}

int opcode_call_rate(SymbolTable* table, ExprList* actuals, Symbol* opcode, int line, int x_floor,
                     int guard) {
  OpcodeDecl* decl = opcode ? opcode->opcode_decl() : nullptr;
  List<ParamDecl>* formal = decl && decl->params && decl->params->item ? decl->params : nullptr;
  const CoreOpcode* row = core_row_of(decl);
  const int varargs = row ? row->varargs : 0;
  int m = guard;
  int position = 0;
  for (Expr* a : items(actuals)) {
    ++position;
    const int r = expr_rate(table, a, x_floor, guard);
    if (formal) {
      const int type = formal_type(formal->item);
      if (type == TABLE) {
        const bool is_table = (a->kind == IDENT || a->kind == ARRAYREF) && table &&
                              table->find_table(name_of(a));
        if (!is_table) error_at(line, "Argument #%d must be a wavetable.", position);
      } else if (names_table(table, a)) {
        error_at(line, "Argument #%d cannot be a wavetable.", position);
      } else if (r != XSIG && r > declared_rate(type)) {
        error_at(line, "Argument #%d faster than formal parameter.", position);
      }
      formal = formal->next && formal->next->item ? formal->next : nullptr;
    } else if (r > varargs) {
      error_at(line, "Argument #%d faster than varargs rate.", position);
    }
    m = std::max(m, r);
  }
  return opcode_rate_of_kind(opcode ? opcode->type : OPCODE, m);
}

int expr_rate(SymbolTable* table, Expr* e, int x_floor, int guard) {
  if (!e) return 0;
  int rate = IVAR;
  switch (e->kind) {
    case IDENT: {
      Symbol* s = table ? table->find(name_of(e)) : nullptr;
      rate = s ? declared_rate(s->type) : IVAR;
      break;
    }
    case NUMBER:
    case STRCONST:
      rate = IVAR;
      break;
    case LP:
    case UMINUS:
    case NOT:
      rate = expr_rate(table, e->op1, x_floor, guard);
      break;
    case Q:
      rate = std::max({expr_rate(table, e->op1, x_floor, guard),
                       expr_rate(table, e->op2, x_floor, guard),
                       expr_rate(table, e->op3, x_floor, guard)});
      break;
    case ARRAYREF: {
      const int index = expr_rate(table, e->op1, x_floor, guard);
      Symbol* s = table ? table->find(name_of(e)) : nullptr;
      if (s && s->type == TABLEMAP)
        rate = index;
      else
        rate = std::max(index, s ? declared_rate(s->type) : IVAR);
      break;
    }
    case OPCALL:
    case OPARRAY: {
      SymbolTable* global = global_table();
      Symbol* op = global ? global->find_opcode(name_of(e)) : nullptr;
      if (!op) {
        // Reported by the reference checks: rate the arguments only, as for
        // a polymorphic call.
        rate = guard;
        for (Expr* a : items(e->args)) rate = std::max(rate, expr_rate(table, a, x_floor, guard));
        if (e->kind == OPARRAY) rate = std::max(rate, expr_rate(table, e->op1, x_floor, guard));
        break;
      }
      e->opcode_symbol = op;
      rate = opcode_call_rate(table, e->args, op, e->line, x_floor, guard);
      if (e->kind == OPARRAY) {
        rate = std::max(rate, expr_rate(table, e->op1, x_floor, guard));
        check_call_against_guard(rate, x_floor, guard, e->line,
                                 "Opcode too slow for enclosing guard.");
      } else {
        check_call_against_guard(
            rate, x_floor, guard, e->line,
            format_message("Opcode '%s' too slow for enclosing guard.", name_of(e)));
      }
      break;
    }
    default:
      if (!is_binary(e->kind)) internal_error("Bad type in expr_rate()!");
      rate = std::max(expr_rate(table, e->op1, x_floor, guard),
                      expr_rate(table, e->op2, x_floor, guard));
      break;
  }
  e->rate = rate;
  return rate;
}

// The kind decides the rate rules and how a guard reaches the body, so the
// walk switches on the kind instead of using for_each_statement_expr.
int statement_rate(SymbolTable* table, Statement* s, int opcode_rate, int x_floor, int guard) {
  if (!s) return 0;
  const int line = s->line;
  switch (s->kind) {
    case IF:
    case WHILE: {
      const int g = guard_for_body(expr_rate(table, s->expr, x_floor, guard));
      return block_rate(table, s->block, opcode_rate, x_floor, g);
    }
    case ELSE: {
      const int g = guard_for_body(expr_rate(table, s->expr, x_floor, guard));
      const int a = block_rate(table, s->block, opcode_rate, x_floor, g);
      const int b = block_rate(table, s->else_block, opcode_rate, x_floor, g);
      return std::max(a, b);
    }
    case EXTEND: {
      const int r = expr_rate(table, s->expr, x_floor, guard);
      if (r == ASIG || r == XSIG) error_at(line, "Extend expression must be k-rate or slower.");
      return KSIG;
    }
    case TURNOFF:
      return KSIG;
    case INSTR: {
      int r = KSIG;
      for (Expr* e : items(s->params)) r = std::max(r, expr_rate(table, e, x_floor, guard));
      if (r >= ASIG) error_at(line, "Instr parameters must be k-rate or slower.");
      return r;
    }
    case OUTPUT:
    case OUTBUS:
      return ASIG;
    case SPATIALIZE: {
      // The signal must be audio rate; azimuth, elevation and distance are
      // taken once per control period, so none of them may be audio rate.
      static const char* const too_fast[] = {
          "Spatialize azimuth must be k-rate", "Spatialize elevation must be k-rate",
          "Spatialize distance must be k-rate"};
      int position = 0;
      for (Expr* e : items(s->params)) {
        const int r = expr_rate(table, e, x_floor, guard);
        if (position == 0) {
          if (r != ASIG) error_at(line, "Spatialize expression must be a-rate");
        } else if (position <= 3 && r == ASIG) {
          error_at(line, "%s", too_fast[position - 1]);
        }
        ++position;
      }
      return ASIG;
    }
    case SFSYNTH: {
      int rate = 0;
      for (ExprList* list : {s->params, s->params2}) {
        for (Expr* e : items(list)) {
          const int r = expr_rate(table, e, x_floor, guard);
          if (r == ASIG) error_at(line, "Sfsynth expression cannot be a-rate.");
          rate = std::max(rate, r);
        }
      }
      return rate;
    }
    case EQ: {
      if (!s->lvalue) return expr_rate(table, s->expr, x_floor, guard);
      const int l = expr_rate(table, s->lvalue, x_floor, guard);
      const int r = expr_rate(table, s->expr, x_floor, guard);
      if (r > l) {
        if (r == SPECIALOP) {
          // A special opcode's result is taken at control rate.
        } else if (r == XSIG) {
          if (l < ASIG) error_at(line, "Assigned expression might be faster than lvalue");
        } else {
          error_at(line, "Assigned expression is faster than lvalue");
        }
      } else if (r == XSIG && l < ASIG) {
        error_at(line, "Assigned expression might be faster than lvalue");
      }
      if (l == XSIG && x_floor != 0 && r != XSIG && r > x_floor)
        error_at(line, "Assigned expression might be faster than lvalue");
      return l;
    }
    case RETURN:
      return opcode_rate;
    default:
      internal_error("bad statement type in statement_rate");
  }
}

int block_rate(SymbolTable* table, Block* block, int opcode_rate, int x_floor, int guard) {
  int list = 0;
  for (Statement* s : items(block)) {
    const int r = statement_rate(table, s, opcode_rate, x_floor, guard);
    s->rate = r;
    const int line = s->line;
    if (r > opcode_rate) {
      if (r == XSIG || (r == SPECIALOP && opcode_rate != IVAR)) {
        if (opcode_rate != ASIG) error_at(line, "Statement might be too fast for opcode.");
      } else {
        error_at(line, "Statement too fast for opcode.");
      }
    }
    // A statement without a rate (an `if` with an empty body) does nothing
    // and so cannot be too slow.
    if (r != 0 && r < guard) {
      if (guard == XSIG) {
        if (r < x_floor) error_at(line, "Statement might be too slow for enclosing guard.");
      } else {
        error_at(line, "Statement too slow for enclosing guard.");
      }
    }
    if (r == XSIG && guard != XSIG && x_floor < guard)
      error_at(line, "Statement might be too slow for enclosing guard (2).");
    // A special statement collects audio and delivers at control rate: it
    // makes the list at least audio rate.
    list = std::max(list, r == SPECIALOP ? ASIG : r);
  }
  return list;
}

void rate_checking(Compilation* rs) {
  Orchestra* orc = rs ? rs->orchestra : nullptr;
  if (!orc) return;
  struct Scope {
    const Orchestra* saved = rated;
    ~Scope() { rated = saved; }
  } scope;
  rated = orc;
  set_opcode_rates(rs->console, orc);

  // Parameters of sends are evaluated once, when the effect starts.
  if (orc->global) {
    for (SendDef* send : items(orc->global->sends)) {
      for (Expr* e : items(send->params)) {
        if (expr_rate(orc->global->symbols, e, IVAR, IVAR) > IVAR)
          report_error("Parameter rate is too fast; only i-rate allowed.");
      }
    }
  }

  for (InstrDecl* in : items(orc->instruments))
    block_rate(in->symbols, in->code, ASIG, ASIG, 0);

  for (OpcodeDecl* op : items(orc->opcodes)) {
    check_opcode_declarations(op);
    block_rate(op->symbols, op->code, op->rate, op->x_floor, 0);
  }
}
