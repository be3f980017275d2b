/*
 * Binds the names in an orchestra's expressions and statements to symbols, works out the width of
 * each expression and reports what does not fit. The declare functions fill a symbol table first;
 * the check_sym_ref functions then walk the tree against it, writing symbols and widths into the
 * nodes. Opcode result widths are found on demand and stored in the declaration. Bus widths and
 * instrument input widths depend on each other, so settle_bus_and_input_widths repeats a pass
 * without reports until they stop changing. The orchestra is reached through one shared pointer,
 * so a CheckScope must be alive around these calls.
 */
#include "semantics/checks.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "frontend/diagnostics.h"
#include "ground/list_items.h"
#include "semantics/compilation.h"
#include "semantics/expand.h"
#include "semantics/global.h"
#include "semantics/opcode_table.h"
#include "semantics/symbols.h"
#include "semantics/tree_util.h"

namespace {

// The compilation being checked, set by CheckScope for the length of a pass:
// the checks recurse through expressions and statements with a symbol table
// in hand, and all of them reach the same orchestra.
const Compilation* checked = nullptr;

// Dereferences `checked` without a test, so it may run only while a CheckScope is alive.
GlobalBlock* global_block() { return checked->orchestra->global; }
SymbolTable* global_table() { return global_block()->symbols; }

// Counts the items whatever they hold; a call with the wrong number of arguments is found from
// this count.
int list_length(const ExprList* list) {
  int n = 0;
  for (const Expr* e : items(list)) {
    (void)e;
    ++n;
  }
  return n;
}

// The width of a declared name, with its size checked: sizes below 1 are
// allowed only for the inchannels/outchannels forms (an orchestra without
// input has 0 input channels), and nothing may be wider than the evaluator's
// limit.  An out-of-range size is reported and the name becomes a scalar so
// the checks can go on.
int checked_width(const Name* n, int line) {
  int w = resolve_width(n->width);
  // Decided from the declared width, not the resolved one: a literal size of 0 is refused, while
  // an inchannels size that resolves to 0 passes.
  const bool channel_form = n->width == -1 || n->width == -2;
  if ((w < 1 && !channel_form) || w > max_array_width) {
    error_at(line, "Array '%s' must have 1 to %d elements.", n->name, max_array_width);
    w = 1;
  }
  return w;
}

// Imports and exports of a local declaration: link it to the global of the
// same name and type, or report why it cannot be.
void link_import(Symbol* s, int line) {
  // s->global is set only when name, type and width all agree; after a report it stays null.
  SymbolTable* global = global_table();
  Symbol* g = global->find(s->name);
  if (g) {
    if (g->type != s->type) {
      error_at(line, "Imports/exports definition of '%s' doesn't match global type.",
               s->name.c_str());
    } else if (g->width != s->width) {
      // The engine copies `width` elements between the local and the global
      // frame; a different width would read or overwrite neighbouring globals.
      error_at(line, "Imports/exports definition of '%s' doesn't match global width.",
               s->name.c_str());
    } else {
      s->global = g;
    }
    return;
  }
  if (s->type == TABLE) {
    warning_at(line, "No global declaration for table placeholder '%s', assumed dynamic:",
               s->name.c_str());
    // The placeholder goes into the global table, so a later import of the same table name finds
    // it there and is linked or compared instead of being warned about again.
    Symbol* dyn = global->add(s->name, TABLE);
    dyn->kind = SYM_DYNAMIC;
    dyn->width = 1;
    dyn->imported = true;
    dyn->exported = false;
  } else if (s->type == IVAR) {
    // Other types without a global of that name are not reported; they simply stay unlinked.
    error_at(line, "No global declaration for ivar '%s'.", s->name.c_str());
  }
}

// Adds one symbol for each name in the list. Imported or exported names get one more step: in the
// global table their type is checked, and in a local table they are linked to the global.
void declare_names(SymbolTable* table, NameList* names, int type, bool imports, bool exports,
                   SymbolKind kind) {
  const bool in_global = table == global_table();
  for (NameList* n = names; n && n->item; n = n->next) {
    const Name* nm = n->item;
    // The name is added even after this report, so the rest of the checks have a symbol with a
    // width to work on.
    if (table->find(nm->name)) error_at(n->line, "Repeat declaration of '%s'", nm->name);
    Symbol* s = table->add(nm->name, type, n);
    s->width = checked_width(nm, n->line);
    s->imported = imports;
    s->exported = exports;
    s->global = nullptr;
    s->kind = kind;
    if (!imports && !exports) continue;
    if (in_global) {
      if (s->type == IVAR || s->type == TABLE)
        error_at(n->line, "Only ksigs and asigs may be shared with host.");
    } else {
      // Comes after the width is set, because link_import compares it with the global's width.
      link_import(s, n->line);
    }
  }
}

// First return statement of a block, depth first in statement order.
Statement* first_return(Block* block) {
  // A return nested in an earlier if or while is found before a later one at the top level: in "if
  // (a) { return(x); } return(y);" the result is return(x). Result widths are taken from this
  // statement alone.
  for (Statement* s : items(block)) {
    if (s->kind == RETURN) return s;
    if (s->kind == IF || s->kind == ELSE || s->kind == WHILE) {
      if (Statement* r = first_return(s->block)) return r;
      if (s->kind == ELSE)
        if (Statement* r = first_return(s->else_block)) return r;
    }
  }
  return nullptr;
}

// Opcodes whose result width is being computed (to catch recursion).
std::unordered_set<const OpcodeDecl*>& widths_in_progress() {
  // One set shared by all calls, so that a chain of opcode_result_width calls can see the opcodes
  // further up the chain.
  static std::unordered_set<const OpcodeDecl*> set;
  return set;
}

// Resolves the opcode, checks the arguments and gives the call node its width. An unknown opcode
// leaves the node a scalar with its arguments unchecked.
void check_call(SymbolTable* table, Expr* e) {
  const char* name = name_of(e);
  Symbol* op = global_table()->find_opcode(name);
  if (!op) {
    error_at(e->line, "Unknown opcode '%s'.", name);
    e->width = 1;
    return;
  }
  e->opcode_symbol = op;
  OpcodeDecl* decl = op->opcode_decl();
  e->core_opcode = core_row_of(decl);
  int n = check_opcode_call_args(table, e->args, decl, name, e->line);
  e->arg_count = n;
  GlobalBlock* g = global_block();
  // Keeps the largest argument count of any call checked so far in the global block.
  if (n > g->max_call_args) g->max_call_args = n;
  for (Expr* a : items(e->args)) check_sym_ref_expr(table, a);
  if (!decl) {
    e->width = 1;
  } else {
    // A negative result_width means not yet computed; opcode_result_width then works it out, which
    // may in turn check the calls in that opcode's return statement.
    e->width = decl->result_width >= 0 ? decl->result_width : opcode_result_width(decl);
  }
}

// A missing expression passes, so callers need not test for null first.
void require_scalar(const Expr* e, int line, const char* message) {
  if (e && e->width != 1) report_error_at_line(message, line);
}

bool is_input_bus(const Bus* b) { return b && checked->input_bus == b; }

// Applies the width n written by an outbus statement to its bus; reports a
// mismatch when `report` is set.  Returns whether the width changed.  The
// input bus keeps the width of the orchestra's input channels, which is
// what the run supplies.
bool apply_outbus_width(Bus* b, int n, int line, bool report) {
  if (is_input_bus(b)) {
    // One channel may be sent to a bus of any width without a report; any other count has to equal
    // the bus width.
    if (report && n != 1 && n != b->width)
      error_at(line, "Number of channels in bus '%s' routings don't match.", b->name.c_str());
    return false;
  }
  if (report && b->width != 0 && n != 1 && n != b->width)
    error_at(line, "Number of channels in bus '%s' routings don't match.", b->name.c_str());
  // Widths only grow: a bus already sized by a route must keep room for
  // every channel routed to it.
  if (b->width <= 1 && n > b->width) {
    b->width = n;
    return true;
  }
  return false;
}

// sbsynth needs at least `w` channels in a bus (2 in its first bus, 1 in the
// others).  Widths only grow, for the same reason as above.
bool grow_bus(Bus* b, int w) {
  // The input bus is left out, and a bus that is wide enough reports no change, which lets the
  // settling rounds come to an end.
  if (is_input_bus(b) || b->width >= w) return false;
  b->width = w;
  return true;
}

const char* const sbsynth_bad_inputs =
    "bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
    "         [; preset, channel,midibank])";
const char* const sbsynth_bad_buses =
    "bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
    "          [; preset, channel, midibank])";
const char* const sbsynth_bad_options =
    "bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
    "         [; preset, channel, midibank])";

// Takes three inputs, one to three buses and up to three options. A wrong count is reported and
// the checks go on, so each expression still gets its symbols and width.
void check_sbsynth(SymbolTable* table, Statement* s) {
  if (list_length(s->params) != 3) report_error_at_line(sbsynth_bad_inputs, s->line);
  int buses = 0;
  Bus* first = nullptr;
  for (NameList* n = s->names; n && n->item; n = n->next) {
    ++buses;
    Bus* b = find_bus(global_block()->buses, n->item->name);
    if (!b)
      error_at(s->line, "Unknown bus: '%s'.", n->item->name);
    else
      grow_bus(b, 1);
    // Stays null when the first name is unknown; the second bus is not promoted to be the
    // two-channel one.
    if (buses == 1) first = b;
  }
  if (first) grow_bus(first, 2);
  if (buses < 1 || buses > 3) report_error_at_line(sbsynth_bad_buses, s->line);
  if (list_length(s->params2) > 3) report_error_at_line(sbsynth_bad_options, s->line);
  for (ExprList* list : {s->params, s->params2}) {
    for (Expr* e : items(list)) {
      check_sym_ref_expr(table, e);
      require_scalar(e, s->line, "Sbsynth expressions must be single-valued.\n");
    }
  }
}

// ---- Widths computed without reports (bus settling) ----

int quiet_width(SymbolTable* table, const Expr* e, std::unordered_set<const OpcodeDecl*>& seen);

// Works like opcode_result_width but reports nothing and stores nothing, so it can be repeated
// while bus widths are still moving. `seen` holds the opcodes being worked out; meeting one again
// gives 1 and ends the recursion.
int quiet_result_width(OpcodeDecl* decl, std::unordered_set<const OpcodeDecl*>& seen) {
  if (decl->result_width >= 0) return decl->result_width;
  if (!decl->symbols || seen.count(decl)) return 1;
  seen.insert(decl);
  // The result is as wide as all returned expressions together: return(a, b) with widths 2 and 1
  // gives 3. Without a return statement it is 0.
  int w = 0;
  if (Statement* r = first_return(decl->code))
    for (const Expr* x : items(r->params)) w += quiet_width(decl->symbols, x, seen);
  // Removed again so that a second, separate call to the same opcode gets its real width; only
  // nested calls count as recursion.
  seen.erase(decl);
  return w;
}

// Follows the width rules of check_sym_ref_expr without marking symbols as referenced or writing
// to the nodes. Names that cannot be resolved count as 1, since mismatches and unknown names are
// reported by the other walk.
int quiet_width(SymbolTable* table, const Expr* e, std::unordered_set<const OpcodeDecl*>& seen) {
  if (!e) return 1;
  switch (e->kind) {
    case IDENT: {
      Symbol* s = table->find(name_of(e));
      return s ? s->width : 1;
    }
    case LP: case NOT: case UMINUS:
      return quiet_width(table, e->op1, seen);
    case Q:
      // Operands are equal in width or scalar in a correct expression, so the largest is the
      // common width.
      return std::max({quiet_width(table, e->op1, seen), quiet_width(table, e->op2, seen),
                       quiet_width(table, e->op3, seen)});
    case OPCALL: case OPARRAY: {
      Symbol* op = global_table()->find_opcode(name_of(e));
      OpcodeDecl* decl = op ? op->opcode_decl() : nullptr;
      return decl ? quiet_result_width(decl, seen) : 1;
    }
    default:
      if (is_binary(e->kind))
        return std::max(quiet_width(table, e->op1, seen), quiet_width(table, e->op2, seen));
      return 1;  // constants, array elements
  }
}

// Applies every outbus and sbsynth statement of a block to its bus widths, nested blocks included,
// and tells whether any bus grew.
bool settle_block(SymbolTable* table, Block* block) {
  bool changed = false;
  std::unordered_set<const OpcodeDecl*> seen;
  for (Statement* s : items(block)) {
    switch (s->kind) {
      case IF: case WHILE: case ELSE:
        // The |= evaluates its right side even when `changed` is already true, so no nested block
        // is passed over.
        for_each_nested_block(s, [&](Block* b) { changed |= settle_block(table, b); });
        break;
      case OUTBUS: {
        Bus* b = find_bus(global_block()->buses, s->bus ? s->bus : "");
        if (!b) break;
        int n = 0;
        // An outbus writes its expressions side by side, so their widths add up: expressions of 2
        // and 1 need three channels.
        for (const Expr* e : items(s->params)) n += quiet_width(table, e, seen);
        changed |= apply_outbus_width(b, n, s->line, false);
        break;
      }
      case SFSYNTH: {
        bool first = true;
        for (NameList* n = s->names; n && n->item; n = n->next) {
          if (Bus* b = find_bus(global_block()->buses, n->item->name)) {
            changed |= grow_bus(b, first ? 2 : 1);
          }
          // Cleared for an unknown name as well, so that the first position decides and not the
          // first bus found, as in check_sbsynth.
          first = false;
        }
        break;
      }
      default:
        break;
    }
  }
  return changed;
}

// Input width of every instrument from the current bus widths: the summed
// widths of the buses of the first send that names it.
void set_input_widths() {
  GlobalBlock* g = global_block();
  std::unordered_map<std::string_view, SendDef*> first_send;
  // emplace leaves an existing key alone, which is what makes the first send for an instrument
  // hold. The keys are views into the send names and live no longer than this call.
  for (SendDef* send : items(g->sends))
    if (send->instrument) first_send.emplace(send->instrument, send);
  for (InstrDecl* in : items(checked->orchestra->instruments)) {
    auto it = first_send.find(in->name ? in->name : "");
    // An instrument that no send names keeps an input width of 0.
    int w = 0;
    if (it != first_send.end())
      for (NameList* n = it->second->buses; n && n->item; n = n->next)
        if (Bus* b = find_bus(g->buses, n->item->name)) w += b->width;
    in->input_width = w;
    if (!in->symbols) continue;
    // The symbol must follow the new width, because quiet_width reads it when `input` is used in
    // an expression; this is how one bus's width reaches the next.
    Symbol* s = in->symbols->find("input");
    if (is_input_symbol(s)) s->width = w;
  }
}

}  // namespace

// -1 stands for the orchestra's input channels and -2 for its output channels; any other value is
// returned as it is.
int resolve_width(int declared) {
  if (declared == -1) return global_block()->inchannels;
  if (declared == -2) return global_block()->outchannels;
  return declared;
}

void declare_variables(SymbolTable* table, List<VarDecl>* decls) {
  for (VarDecl* d : items(decls)) {
    // A tablemap keeps its list of names unresolved here; check_table_decls looks them up later.
    if (d->kind == TABLEMAP) {
      Symbol* s = table->add(d->tablemap_name ? d->tablemap_name : "", TABLEMAP, d);
      s->tablemap_list = d->names;
    } else if (d->kind == TABLE && d->table) {
      const char* name = d->table->name ? d->table->name : "";
      if (table->find(name)) error_here("Repeat declaration of table %s.", name);
      Symbol* s = table->add(name, TABLE, d);
      s->kind = SYM_DECLARED;
      s->width = 1;
      s->table_definition = d->table;
    } else {
      declare_names(table, d->names, d->kind, d->imports, d->exports, SYM_DECLARED);
    }
  }
}

// Instrument parameters are declared as ivars that are neither imported nor exported, so they are
// not linked to globals.
void declare_instr_params(SymbolTable* table, NameList* params) {
  declare_names(table, params, IVAR, false, false, SYM_PARAMETER);
}

void declare_opcode_formals(SymbolTable* table, List<ParamDecl>* formals) {
  for (ParamDecl* p : items(formals)) {
    if (!p->name) continue;
    Symbol* s = table->add(p->name->name, p->kind, p);
    s->kind = SYM_PARAMETER;
    // Formals count as imported and referenced from the start, whether or not the opcode's body
    // uses them.
    s->imported = true;
    s->referenced = true;
    s->width = checked_width(p->name, p->line);
  }
}

// Run this after declare_variables has filled the table: the names of a tablemap and of generator
// arguments are looked up in it, and one not yet declared would be reported.
void check_table_decls(SymbolTable* table, List<VarDecl>* decls) {
  for (VarDecl* d : items(decls)) {
    if (d->kind == TABLE && d->table) {
      for (Expr* e : items(d->table->args)) check_sym_ref_expr(table, e);
    } else if (d->kind == TABLEMAP) {
      for (NameList* n = d->names; n && n->item; n = n->next) {
        Symbol* s = table->find(n->item->name);
        if (s && s->type == TABLE)
          s->referenced = true;
        else
          error_at(d->line, "'%s' is not a wavetable.", n->item->name);
      }
    }
  }
}

// Sets the width of the node and of everything below it, operands first, since a parent's width is
// derived from theirs. After a report the node still gets a width, so checking goes on.
void check_sym_ref_expr(SymbolTable* table, Expr* e) {
  if (!e) return;
  switch (e->kind) {
    case IDENT: {
      Symbol* s = table->find(name_of(e));
      if (s) {
        s->referenced = true;
        if (e->terminal) e->terminal->symbol = s;
        e->width = s->width;
      } else {
        error_at(e->line, "Unknown symbol '%s'.", name_of(e));
        e->width = 1;
      }
      return;
    }
    case NUMBER:
    case STRCONST:
      e->width = 1;
      return;
    case ARRAYREF: {
      Symbol* s = table->find(name_of(e));
      if (!s) {
        error_at(e->line, "Unknown array or tablemap '%s'.", name_of(e));
      } else {
        s->referenced = true;
        if (e->terminal) e->terminal->symbol = s;
      }
      check_sym_ref_expr(table, e->op1);
      require_scalar(e->op1, e->line, "Index expression must be single-valued.\n");
      // An indexed element is a single value, whatever the width of the array.
      e->width = 1;
      return;
    }
    case LP:
    case UMINUS:
    case NOT:
      check_sym_ref_expr(table, e->op1);
      e->width = e->op1 ? e->op1->width : 1;
      return;
    case Q: {
      check_sym_ref_expr(table, e->op1);
      check_sym_ref_expr(table, e->op2);
      check_sym_ref_expr(table, e->op3);
      int w[3] = {e->op1 ? e->op1->width : 1, e->op2 ? e->op2->width : 1,
                  e->op3 ? e->op3->width : 1};
      // Widths 1, 4 and 4 agree and give 4, while 2, 1 and 4 clash. All three pairs are compared
      // because a scalar in the middle would hide the clash of its neighbours.
      auto clash = [](int a, int b) { return a != b && a != 1 && b != 1; };
      if (clash(w[0], w[1]) || clash(w[0], w[2]) || clash(w[1], w[2]))
        report_error_at_line("All subexpressions must be same width, or scalar.\n", e->line);
      e->width = std::max({w[0], w[1], w[2]});
      return;
    }
    case OPCALL:
      check_call(table, e);
      return;
    case OPARRAY: {
      const char* name = name_of(e);
      Symbol* arr = table->find(name);
      if (!arr || arr->type != OPARRAY) {
        error_at(e->line, "Opcode array '%s' requires definition.", name);
      } else {
        arr->referenced = true;
        e->oparray_symbol = arr;
      }
      // The width comes from the opcode's result; the index is checked afterwards and does not
      // affect it.
      check_call(table, e);
      check_sym_ref_expr(table, e->op1);
      require_scalar(e->op1, e->line, "Index expression must be single-valued.\n");
      return;
    }
    default:
      if (is_binary(e->kind)) {
        check_sym_ref_expr(table, e->op1);
        check_sym_ref_expr(table, e->op2);
        int a = e->op1 ? e->op1->width : 1;
        int b = e->op2 ? e->op2->width : 1;
        if (a != b && a != 1 && b != 1)
          report_error_at_line("Both subexpressions must be same width, or scalar.\n", e->line);
        // A scalar operand takes the other's width, so 1 and 3 give 3.
        e->width = std::max(a, b);
        return;
      }
      internal_error(
          format_message("Unknown expr type in check_sym_ref_expr (%d)!", e->kind).c_str());
  }
}

// Walks actuals and formals side by side and returns the number of actuals. `decl` may be null, in
// which case there are no formals to compare with.
int check_opcode_call_args(SymbolTable* table, ExprList* actuals, const OpcodeDecl* decl,
                           const char* name, int line) {
  List<ParamDecl>* formals = decl ? decl->params : nullptr;
  int formal_count = 0;
  for (ParamDecl* p : items(formals)) {
    (void)p;
    ++formal_count;
  }
  const CoreOpcode* row = core_row_of(decl);
  const bool varargs = row && row->varargs != 0;
  // An empty list can be a node without an item, so f is either null or has an item, and the code
  // below relies on that.
  List<ParamDecl>* f = formals && formals->item ? formals : nullptr;
  int count = 0;
  for (Expr* a : items(actuals)) {
    ++count;
    ParamDecl* formal = f ? f->item : nullptr;
    // Reported once for each surplus argument; opcodes with variable arguments take any number
    // beyond their formals.
    if (!formal && !varargs)
      error_at(line, "Opcode '%s' expects only %d parameters.", name, formal_count);
    if (a->kind == IDENT) {
      Symbol* s = table->find(name_of(a));
      if (s) {
        s->referenced = true;
        if (a->terminal) a->terminal->symbol = s;
        a->width = s->width;
      } else if (formal && std::abs(formal->kind) == TABLE) {
        warning_at(line, "Unknown identifier '%s' assumed dynamic wavetable.", name_of(a));
        if (a->terminal) a->terminal->symbol = nullptr;
        a->width = 1;
      } else {
        error_at(line, "'%s': Unknown identifier.", name_of(a));
        a->width = 1;
      }
    } else {
      check_sym_ref_expr(table, a);
    }
    if (formal) {
      // Resolved at the call, so a formal sized by inchannels is compared with the actual channel
      // count. A formal without a name is taken as a scalar.
      int fw = formal->name ? resolve_width(formal->name->width) : 1;
      if (a->width != fw) report_error_at_line("Mismatch in array width for opcode call.\n", line);
      f = f->next && f->next->item ? f->next : nullptr;
    }
  }
  // Formals left over are an error when the next one has a positive kind; a negative kind lets the
  // call stop there. One argument for three formals leaves 2, and the message says 3 expected.
  if (f && f->item->kind > 0) {
    int remaining = 0;
    for (ParamDecl* p : items(f)) {
      (void)p;
      ++remaining;
    }
    error_at(line, "Call to opcode '%s' with only %d parameters (%d expected).", name, count,
             count + remaining);
  }
  return count;
}

// Checks the expressions of the first return statement in the opcode's own symbol table, adds up
// their widths and stores the sum, so the walk is done once for each opcode. The early exits that
// return 1 store nothing.
int opcode_result_width(OpcodeDecl* op) {
  if (op->result_width >= 0) return op->result_width;
  Statement* r = first_return(op->code);
  auto& busy = widths_in_progress();
  if (busy.count(op)) {
    // The result width would depend on itself: report it and let the
    // caller go on with a scalar.
    error_at(r ? r->line : 0, "Recursive opcode '%s'.", op->name);
    op->recursive = true;
    return 1;
  }
  if (!op->symbols) return 1;
  // Each opcode whose width waits on a callee's adds a few stack frames.
  // Nesting deeper than inlining allows is reported by the expansion; here
  // the chain is only cut, so the stack stays small on any orchestra.
  if (busy.size() >= static_cast<size_t>(kMaxOpcodeNesting)) return 1;
  // Must be set before the return expressions are checked, since they may call this opcode again
  // through others.
  busy.insert(op);
  int w = 0;
  if (r) {
    for (Expr* x : items(r->params)) {
      check_sym_ref_expr(op->symbols, x);
      w += x->width;
    }
  }
  busy.erase(op);
  op->result_width = w;
  return w;
}

// Each kind has its own checks, in the order the messages must come, so the
// walk switches on the kind instead of using for_each_statement_expr.
void check_sym_ref_statement(SymbolTable* table, Statement* s) {
  if (!s) return;
  const int line = s->line;
  switch (s->kind) {
    case EQ: {
      Expr* lv = s->lvalue;
      int lvalue_width = -1;  // unknown: no width check
      if (lv) {
        if (lv->kind == ARRAYREF) {
          check_sym_ref_expr(table, lv);
          lvalue_width = lv->width;
        } else if (lv->kind == IDENT) {
          // Uses find_variable and not the plain find of other expressions, hence a message that
          // covers both unknown names and names that cannot be assigned to.
          Symbol* sym = table->find_variable(name_of(lv));
          if (!sym) {
            error_at(line, "Unknown symbol or illegal lvalue '%s'", name_of(lv));
          } else {
            sym->referenced = true;
            if (lv->terminal) lv->terminal->symbol = sym;
            lv->width = sym->width;
            lvalue_width = sym->width;
          }
        } else {
          error_at(line, "Illegal lvalue.");
        }
      }
      check_sym_ref_expr(table, s->expr);
      // A scalar may be assigned to an lvalue of any width, but 3 values do not fit a scalar or a
      // width of 2. The test is skipped when the lvalue could not be resolved.
      if (lvalue_width >= 0 && s->expr && s->expr->width != lvalue_width && s->expr->width != 1)
        report_error_at_line("Lvalue and expression must have equal width.\n", line);
      return;
    }
    case IF:
    case ELSE:
    case WHILE:
      check_sym_ref_expr(table, s->expr);
      require_scalar(s->expr, line, "Guard expression must be single-valued.\n");
      check_sym_ref_block(table, s->block);
      // ELSE is a whole if-else statement: `block` is the first branch and else_block the second.
      if (s->kind == ELSE) check_sym_ref_block(table, s->else_block);
      return;
    case INSTR:
      if (!global_table()->find_instrument(s->instrument ? s->instrument : ""))
        error_at(line, "Undeclared instrument '%s'.", s->instrument ? s->instrument : "");
      for (Expr* e : items(s->params)) {
        check_sym_ref_expr(table, e);
        require_scalar(e, line, "Instr expressions must be single-valued.\n");
      }
      return;
    case EXTEND:
      check_sym_ref_expr(table, s->expr);
      require_scalar(s->expr, line, "Extend expression must be single-valued.\n");
      return;
    case TURNOFF:
      return;
    case OUTPUT:
    case RETURN:
      for (Expr* e : items(s->params)) check_sym_ref_expr(table, e);
      return;
    case OUTBUS: {
      Bus* b = find_bus(global_block()->buses, s->bus ? s->bus : "");
      if (!b) {
        error_at(line, "Unknown bus: '%s'.", s->bus ? s->bus : "");
        return;
      }
      int n = 0;
      for (Expr* e : items(s->params)) {
        check_sym_ref_expr(table, e);
        n += e->width;
      }
      // Comes after the loop because n must hold the checked widths of all expressions.
      apply_outbus_width(b, n, line, true);
      return;
    }
    case SPATIALIZE:
      if (list_length(s->params) != 4)
        report_error_at_line("bad call: spatialize(aexp, azim, elev, dist)", line);
      for (Expr* e : items(s->params)) {
        check_sym_ref_expr(table, e);
        require_scalar(e, line, "Spatialize expressions must be single-valued.\n");
      }
      return;
    case SFSYNTH:
      check_sbsynth(table, s);
      return;
    default:
      internal_error("bad statement type in check_sym_ref_statement()");
  }
}

void check_sym_ref_block(SymbolTable* table, Block* block) {
  for (Statement* s : items(block)) check_sym_ref_statement(table, s);
}

// A bus width can set an instrument's input width, which can set the width of another bus that
// instrument writes to, so one pass is not enough. Each round carries a change at least one step
// along such a chain.
void settle_bus_and_input_widths() {
  Orchestra* orc = checked->orchestra;
  // Each bus width changes at most twice (it only grows while it is 0 or 1),
  // so the rounds end; the bound is a guard.
  int bus_count = 0;
  for (Bus* b = global_block()->buses; b; b = b->next) ++bus_count;
  // With 2 buses there are at most 4 width changes and 6 rounds, so a round without a change is
  // reached before the bound.
  for (int round = 0; round <= 2 * bus_count + 1; ++round) {
    // Goes first in each round so that the blocks are measured with input widths that match the
    // current buses. When a round then changes nothing, those widths are already final.
    set_input_widths();
    bool changed = false;
    for (InstrDecl* in : items(orc->instruments))
      if (in->symbols) changed |= settle_block(in->symbols, in->code);
    for (OpcodeDecl* op : items(orc->opcodes))
      if (op->symbols) changed |= settle_block(op->symbols, op->code);
    if (!changed) return;
  }
  set_input_widths();
}

// Keeps a pointer, not a copy, so the compilation must outlive the scope.
CheckScope::CheckScope(const Compilation& compilation) : saved_(checked) {
  checked = &compilation;
}

// Puts back the previous compilation, so scopes can nest as long as they end in reverse order.
CheckScope::~CheckScope() { checked = saved_; }
