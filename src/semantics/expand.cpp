#include "semantics/expand.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "semantics/checks.h"
#include "semantics/compilation.h"
#include "semantics/global.h"
#include "semantics/opcode_table.h"
#include "semantics/rates.h"
#include "semantics/symbols.h"
#include "semantics/tree_util.h"

namespace {

const char* const kDashes = "------------------------------------\n";

// Bound of opcode inlining, far above any real orchestra: the nodes and
// symbols all inlined copies make together (the nesting is bounded by
// kMaxOpcodeNesting).
constexpr int kMaxExpansionNodes = 10000000;

// A private copy of a string for the tree (never released, like the rest of
// the tree).
char* tree_string(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) internal_error("malloc() failure in name()\n");
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

bool is_reference(const Expr* e) { return e && (e->kind == IDENT || e->kind == ARRAYREF); }

// The declaration of the user opcode that a call names, or none for core
// opcodes, other expressions and calls the reference checks could not
// resolve.
OpcodeDecl* user_opcode(const Expr* e) {
  if (!e || (e->kind != OPCALL && e->kind != OPARRAY) || e->core_opcode) return nullptr;
  Symbol* op = e->opcode_symbol;
  OpcodeDecl* decl = op ? op->opcode_decl() : nullptr;
  if (!decl || !decl->name || core_row_of(decl)) return nullptr;
  return decl;
}

// copy_expr that keeps the result names of calls already expanded (copy_expr
// clears them), so a copied argument can still refer to an inner call's
// result variable.
void restore_return_names(const Expr* from, Expr* to) {
  if (!from || !to) return;
  to->return_name = from->return_name;
  restore_return_names(from->op1, to->op1);
  restore_return_names(from->op2, to->op2);
  restore_return_names(from->op3, to->op3);
  const ExprList* a = from->args;
  ExprList* b = to->args;
  for (; a && a->item && b && b->item; a = a->next, b = b->next)
    restore_return_names(a->item, b->item);
}

Expr* copy_keep(const Expr* e) {
  Expr* c = copy_expr(e);
  restore_return_names(e, c);
  return c;
}

Expr* number_expr(int value) {
  Expr* e = new_expr(nullptr, nullptr, nullptr, NUMBER);
  e->terminal = new_terminal(NUMBER, std::to_string(value).c_str());
  e->width = 1;
  e->rate = IVAR;
  return e;
}

int node_rate(const Expr* a, const Expr* b) {
  return std::max(a ? a->rate : 0, b ? b->rate : 0);
}

Expr* plus_expr(Expr* a, Expr* b) {
  Expr* e = new_expr(a, b, nullptr, PLUS);
  e->width = 1;
  e->rate = node_rate(a, b);
  return e;
}

// factor × e; a factor of 1 leaves e alone.
Expr* times_expr(int factor, Expr* e) {
  if (factor == 1) return e;
  Expr* n = number_expr(factor);
  Expr* s = new_expr(n, e, nullptr, STAR);
  s->width = 1;
  s->rate = node_rate(n, e);
  return s;
}

Expr* ident_expr(const char* name, Symbol* symbol, int width) {
  Expr* e = new_expr(nullptr, nullptr, nullptr, IDENT);
  e->terminal = new_terminal(IDENT, name);
  e->terminal->symbol = symbol;
  e->width = width;
  e->rate = symbol ? declared_rate(symbol->type) : IVAR;
  return e;
}

Expr* element_expr(const char* name, Symbol* symbol, Expr* index) {
  Expr* e = ident_expr(name, symbol, 1);
  e->kind = ARRAYREF;
  e->op1 = index;
  return e;
}

Statement* assignment(Expr* lvalue, Expr* value, int rate, int line) {
  Statement* s = new_statement(EQ, value, nullptr);
  s->lvalue = lvalue;
  s->rate = rate;
  s->line = line;
  return s;
}

Block* last_node(Block* b) {
  if (!b || !b->item) return nullptr;
  while (b->next && b->next->item) b = b->next;
  return b;
}

// ---- rename maps and contexts ----

struct RenameEntry {
  std::string old_name;
  std::string new_name;
  bool renamed = false;
  Expr* offset = nullptr;  // added to every index; none outside arrays
  int type = 0;
  int width = 0;
};

struct RenameMap {
  std::string prefix;
  std::vector<RenameEntry> entries;
  std::unordered_map<std::string_view, const RenameEntry*> first;

  void finish() {
    for (const RenameEntry& e : entries) first.emplace(std::string_view(e.old_name), &e);
  }
  const RenameEntry* find(std::string_view name) const {
    auto it = first.find(name);
    return it == first.end() ? nullptr : it->second;
  }
};

// Where a block is being expanded.  At the top level (the instrument's own
// code) there is no map, result name, body end or instance index.
struct Context {
  InstrDecl* instrument = nullptr;
  SymbolTable* table = nullptr;
  Block* body_end = nullptr;         // last node of the copied body
  const RenameMap* map = nullptr;    // the names of the copy being expanded
  const char* result_name = nullptr;
  Expr* index = nullptr;             // instance index inside opcode arrays
  int multiplier = 1;                // number of instances sharing the storage
  int xrate = 0;                     // the rate xsig code of this copy runs at
  const OpcodeDecl* callee = nullptr;
  int line = 0;                      // line of the instrument statement expanded
};

// Insertion into a statement list: new nodes go right after `after`, or at
// the head of the list when it is none.
struct Splice {
  Block* head = nullptr;
  Block* after = nullptr;

  void insert(Block* first, Block* last) {
    if (!first || !first->item) return;
    if (after) {
      last->next = after->next;
      after->next = first;
    } else {
      last->next = head;
      head = first;
    }
    after = last;
  }
  void insert(Statement* s) {
    Block* n = new_list<Statement>(s);
    insert(n, n);
  }
};

// A second copy of a call in a `while` guard: appended to the loop body once
// the body itself is expanded.
struct LoopTail {
  Block* first = nullptr;
  Block* last = nullptr;
};

void append_nodes(Block*& block, Block* first, Block* last) {
  if (!first || !first->item) return;
  Block* tail = last_node(block);
  if (!tail) {
    // An empty body: its head node is dropped, the tail becomes the body.
    last->next = nullptr;
    block = first;
    return;
  }
  last->next = tail->next;
  tail->next = first;
}

// ---- the pass ----

class Expander {
 public:
  explicit Expander(Compilation* rs) : rs_(rs) {
    Orchestra* orc = rs->orchestra;
    global_ = orc && orc->global ? orc->global->symbols : nullptr;
  }

  void run();

 private:
  Block* expand_block(Context& k, Block* block);
  void expand_call(Context& k, Statement* s, int s_rate, Expr* call, Splice& splice,
                   std::vector<LoopTail>& tails);
  void bind_by_value(Context& k, Context& inner, const std::vector<ParamDecl*>& formals,
                     const std::vector<Expr*>& actuals, int s_rate, Splice& out);
  RenameMap build_map(Context& k, Expr* call, OpcodeDecl* op, int counter, int multiplier,
                      Expr* index, int xrate, int s_rate, const std::vector<ParamDecl*>& formals,
                      const std::vector<Expr*>& actuals, std::vector<Symbol*>& new_tables);
  std::string shared_name(Context& k, const std::string& prefix, const Symbol* s);
  void rename(Context& k, const RenameMap* map, Expr* e);
  void rename_reference(Context& k, const RenameMap* map, Expr* e);
  void to_result_reference(Context& k, Expr* e, Expr* index);
  void rename_statement(Context& k, Statement* s);
  void convert_return(Context& k, Block* node, Splice& splice);
  std::string fresh(Context& k, const std::string& base);
  Symbol* site_array(Context& k, const RenameMap* map, const char* opcode);
  void find_recursion();
  bool expansion_fits();

  int value_rate(const Context& k, int rate, int s_rate) const;
  int settled_rate(const Context& k, const Statement* s) const;

  Compilation* rs_;
  SymbolTable* global_ = nullptr;
  int counter_ = 0;
  // The user opcodes numbered in list order, and the calls in each body of
  // opcodes of that list: (callee number, line of the call).
  std::unordered_map<const OpcodeDecl*, int> opcode_number_;
  std::vector<std::vector<std::pair<int, int>>> calls_;
  std::vector<const OpcodeDecl*> active_;  // opcodes whose copies are being expanded
};

// ---- rates ----

// The rate a value takes in this copy: xsig stands for the copy's rate, the
// result of a special opcode is a control-rate value, and an expression
// without a rate (arguments of output, outbus and return are not rated)
// runs at the rate of the statement that holds it.
int Expander::value_rate(const Context& k, int rate, int s_rate) const {
  if (rate == XSIG) rate = k.xrate;
  if (rate == SPECIALOP) rate = KSIG;
  if (rate == 0 || rate == XSIG) rate = s_rate;
  if (rate == 0 || rate == XSIG) rate = IVAR;
  return rate;
}

// The rate a statement runs at once it stands in the instrument: xsig
// becomes the copy's rate; a statement left without a rate (an `if` or
// `while` whose body had none, a call of an opcode without arguments) runs
// at the rate of its guard, else at the copy's rate, else once at i-rate.
int Expander::settled_rate(const Context& k, const Statement* s) const {
  int r = s->rate;
  if (r == XSIG) r = k.xrate ? k.xrate : ASIG;
  if (r == 0 && (s->kind == IF || s->kind == ELSE || s->kind == WHILE) && s->expr) {
    r = s->expr->rate;
    if (r == XSIG) r = k.xrate ? k.xrate : ASIG;
  }
  if (r == 0) r = k.xrate ? k.xrate : IVAR;
  return r;
}

// ---- names ----

// base itself when no symbol of the instrument has that name (and no opcode
// is named so), else base_1, base_2, ...
std::string Expander::fresh(Context& k, const std::string& base) {
  auto taken = [&](const std::string& n) {
    return k.table->find(n) != nullptr || (global_ && global_->find_opcode(n) != nullptr);
  };
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

// The state storage of one core-opcode call site inside an opcode array: one
// slot per instance.
Symbol* Expander::site_array(Context& k, const RenameMap* map, const char* opcode) {
  std::string base = (map ? map->prefix : std::string()) + "_" + opcode;
  Symbol* s = k.table->add(fresh(k, base), OPARRAY);
  s->width = k.multiplier;
  s->kind = SYM_DECLARED;
  s->referenced = true;
  return s;
}

// ---- renaming ----

void Expander::rename_reference(Context& k, const RenameMap* map, Expr* e) {
  if (!map || !e || !e->terminal || !e->terminal->name) return;
  const RenameEntry* en = map->find(e->terminal->name);
  if (!en || !en->renamed) return;
  e->terminal->name = tree_string(en->new_name);
  Symbol* s = k.table->find(en->new_name);
  e->terminal->symbol = s;
  e->rate = declared_rate(en->type);
  if (!en->offset || (s && s->type == TABLE)) return;
  if (e->kind == IDENT) {
    // The name stands for a slice of a wider variable (an instance's share
    // of an opcode array's storage, or the caller's element or slice bound
    // to a formal): a reference of the name's own width starting at the
    // offset.
    e->kind = ARRAYREF;
    e->op1 = copy_keep(en->offset);
  } else if (e->kind == ARRAYREF) {
    e->op1 = plus_expr(copy_keep(en->offset), e->op1);
  }
}

// A call that was expanded becomes a read of its result variable: the
// whole variable, or inside opcode arrays the instance's W elements, which
// start at instance × W (W, the opcode's result width).
void Expander::to_result_reference(Context& k, Expr* e, Expr* index) {
  const char* name = e->return_name;
  Symbol* r = k.table->find(name);
  if (!index && k.index) index = copy_keep(k.index);
  const OpcodeDecl* op = user_opcode(e);
  const int values = op ? std::max(op->result_width, 0) : 1;
  const int width = r ? r->width : 0;
  e->terminal = new_terminal(IDENT, name);
  e->terminal->symbol = r;
  e->args = nullptr;
  e->core_opcode = nullptr;
  e->opcode_symbol = nullptr;
  e->oparray_symbol = nullptr;
  e->op2 = e->op3 = nullptr;
  e->rate = r ? declared_rate(r->type) : e->rate;
  if (index && width > 0 && values > 0) {
    e->kind = ARRAYREF;
    e->op1 = times_expr(values, index);
    e->width = values;
  } else {
    // No instance, or an opcode that returns nothing (reads as 0).
    e->kind = IDENT;
    e->op1 = nullptr;
    e->width = width;
  }
}

void Expander::rename(Context& k, const RenameMap* map, Expr* e) {
  if (!e) return;
  switch (e->kind) {
    case IDENT:
      rename_reference(k, map, e);
      break;
    case ARRAYREF:
      rename(k, map, e->op1);
      rename_reference(k, map, e);
      break;
    case NUMBER:
    case STRCONST:
      break;
    case OPCALL:
      if (user_opcode(e)) {
        if (e->return_name) to_result_reference(k, e, nullptr);
        return;
      }
      if (e->core_opcode && k.index) {
        // Inside an opcode array every instance keeps its own state for
        // this call site.
        e->oparray_symbol = site_array(k, map, e->core_opcode->name);
        e->kind = OPARRAY;
        e->op1 = copy_keep(k.index);
      }
      for (Expr* a : items(e->args)) rename(k, map, a);
      break;
    case OPARRAY: {
      Symbol* declared = e->oparray_symbol;
      rename(k, map, e->op1);
      if (k.index && declared)
        e->op1 = plus_expr(times_expr(declared->width, copy_keep(k.index)), e->op1);
      if (user_opcode(e)) {
        if (e->return_name) to_result_reference(k, e, e->op1);
        return;
      }
      for (Expr* a : items(e->args)) rename(k, map, a);
      std::string_view name = declared ? std::string_view(declared->name) : name_of(e);
      const RenameEntry* en = map ? map->find(name) : nullptr;
      Symbol* bound = en && en->renamed ? k.table->find(en->new_name) : k.table->find_last(name);
      if (bound && bound->type == OPARRAY) e->oparray_symbol = bound;
      break;
    }
    default:
      rename(k, map, e->op1);
      rename(k, map, e->op2);
      rename(k, map, e->op3);
      break;
  }
  if (e->rate == XSIG && k.xrate) e->rate = k.xrate;
}

void Expander::rename_statement(Context& k, Statement* s) {
  const RenameMap* map = k.map;
  for_each_statement_expr(s, [&](Expr* e) { rename(k, map, e); });
  for_each_nested_block(s, [&](Block*& b) { b = expand_block(k, b); });
}

// ---- returns ----

// A `return` becomes assignments to the call's result variable, the last of
// which jumps to the end of the copied body.  When the return is the last
// statement of the body its last assignment keeps the return's list node,
// so the body end stays the body's last node for every jump.
void Expander::convert_return(Context& k, Block* node, Splice& splice) {
  Statement* s = node->item;
  if (!k.result_name) {
    error_at(s->line, "'return' is allowed only inside an opcode.");
    s->kind = EQ;
    s->params = nullptr;
    return;
  }
  std::vector<Expr*> values;
  int total = 0;
  for (Expr* e : items(s->params)) {
    values.push_back(e);
    total += std::max(e->width, 0);
  }
  const int rate = s->rate;
  const int line = s->line;
  Block* target = k.body_end ? k.body_end : node;
  if (k.callee && k.callee->result_width >= 0 && total != k.callee->result_width)
    error_at(k.line, "Opcode '%s' returns %d value(s) here and %d elsewhere.",
             k.callee->name ? k.callee->name : "", total, k.callee->result_width);
  Symbol* result = k.table->find(k.result_name);
  auto result_element = [&](int i) -> Expr* {
    if (!k.index) return element_expr(k.result_name, result, number_expr(i));
    Expr* at = plus_expr(times_expr(total, copy_keep(k.index)), number_expr(i));
    return element_expr(k.result_name, result, at);
  };

  std::vector<Statement*> out;
  if (total == 1) {
    Expr* value = nullptr;
    for (Expr* e : values) {
      if (e->width == 1) {
        value = e;
        break;
      }
    }
    Expr* lvalue = k.index ? element_expr(k.result_name, result, copy_keep(k.index))
                           : ident_expr(k.result_name, result, 1);
    out.push_back(assignment(lvalue, value, rate, line));
  } else if (total > 1) {
    int start = 0;
    for (Expr* e : values) {
      const int w = std::max(e->width, 0);
      // A wide name is a whole variable, or inside opcode arrays a slice of
      // one (renamed into a reference with the slice's start as index).
      const bool name = e->kind == IDENT || (e->kind == ARRAYREF && e->op1);
      Expr* whole = e;
      if (w > 1 && !name) {
        // A wide value that is not an array name: computed once into a
        // variable whose elements are then returned.
        Symbol* tmp = k.table->add(fresh(k, (k.map ? k.map->prefix : std::string()) + "_ret"),
                                   rate);
        tmp->width = w;
        tmp->kind = SYM_DECLARED;
        tmp->referenced = true;
        out.push_back(assignment(ident_expr(tmp->name.c_str(), tmp, w), e, rate, line));
        whole = ident_expr(tmp->name.c_str(), tmp, w);
      }
      for (int j = 0; j < w; ++j) {
        Expr* value;
        if (w == 1) {
          value = j == 0 ? e : copy_expr(e);
        } else {
          Terminal* t = copy_terminal(whole->terminal);
          value = new_expr(nullptr, nullptr, nullptr, ARRAYREF);
          value->terminal = t;
          value->op1 = whole->kind == ARRAYREF ? plus_expr(copy_keep(whole->op1), number_expr(j))
                                               : number_expr(j);
          value->width = 1;
          value->rate = whole->rate;
        }
        out.push_back(assignment(result_element(start + j), value, rate, line));
      }
      start += w;
    }
  } else {
    out.push_back(assignment(nullptr, nullptr, rate, line));
  }
  for (size_t i = 0; i + 1 < out.size(); ++i) splice.insert(out[i]);
  node->item = out.back();
  node->item->jump = target;
}

// ---- calls ----

void collect_calls(Expr* e, std::vector<Expr*>& out) {
  if (!e) return;
  if (e->kind == OPCALL || e->kind == OPARRAY) {
    // Arguments first: a call inside an argument is expanded before the
    // call that takes its value.
    for (Expr* a : items(e->args)) collect_calls(a, out);
    if (e->kind == OPARRAY) collect_calls(e->op1, out);
    if (user_opcode(e)) out.push_back(e);
    return;
  }
  collect_calls(e->op1, out);
  collect_calls(e->op2, out);
  collect_calls(e->op3, out);
}

void collect_calls(Statement* s, std::vector<Expr*>& out) {
  // The calls of the statement itself; nested bodies are expanded (and
  // searched) as blocks of their own.
  for_each_statement_expr(s, [&](Expr* e) { collect_calls(e, out); });
}

// The name in the instrument of an opcode's standard name or imported or
// exported variable: shared with the instrument's symbol of that name, or
// linked to the same global under a name of its own when the instrument uses
// the name for something else.
std::string Expander::shared_name(Context& k, const std::string& prefix, const Symbol* s) {
  SymbolTable* table = k.table;
  Symbol* t = table->find(s->name);
  if (s->kind == SYM_STANDARD) {
    if (!t) {
      t = table->add(s->name, s->type);
      t->width = s->width;
      t->imported = s->imported;
      t->exported = s->exported;
      t->global = s->global;
      t->kind = SYM_STANDARD;
    }
    t->referenced = true;
    return t->name;
  }
  Symbol* g = s->global;
  if (t && t->kind != SYM_STANDARD && t->type == s->type && (t->imported || t->exported) &&
      t->global == g) {
    t->imported = t->imported || s->imported;
    t->exported = t->exported || s->exported;
    t->referenced = true;
    return t->name;
  }
  std::string name = t ? fresh(k, prefix + "_" + s->name) : s->name;
  t = table->add(name, s->type);
  t->width = g ? g->width : s->width;
  t->imported = s->imported;
  t->exported = s->exported;
  t->global = g;
  t->kind = SYM_DECLARED;
  t->referenced = true;
  return name;
}

RenameMap Expander::build_map(Context& k, Expr* call, OpcodeDecl* op, int counter,
                              int multiplier, Expr* index, int xrate, int s_rate,
                              const std::vector<ParamDecl*>& formals,
                              const std::vector<Expr*>& actuals,
                              std::vector<Symbol*>& new_tables) {
  RenameMap map;
  const std::string name = op->name ? op->name : "";
  const bool array_call = call->kind == OPARRAY;
  if (array_call && k.map)
    map.prefix = k.map->prefix + "_" + name + "_" + std::to_string(counter) + "_arr";
  else if (array_call)
    map.prefix = name + "_" + std::to_string(counter) + "_arr";
  else if (k.map)
    map.prefix = k.map->prefix + "_" + name + std::to_string(counter);
  else
    map.prefix = "__" + name + std::to_string(counter);

  SymbolTable* table = k.table;
  for (Symbol* s : *op->symbols) {
    RenameEntry en;
    en.old_name = s->name;
    en.type = s->type;
    en.width = s->width;
    Expr* actual = nullptr;
    if (s->kind == SYM_PARAMETER) {
      for (size_t i = 0; i < formals.size() && i < actuals.size(); ++i) {
        if (formals[i]->name && formals[i]->name->name && s->name == formals[i]->name->name) {
          actual = actuals[i];
          break;
        }
      }
      if (is_reference(actual)) {
        // Bound by reference: the body uses the caller's variable, renamed
        // as the caller sees it.
        Expr* c = copy_keep(actual);
        rename(k, k.map, c);
        en.new_name = name_of(c);
        en.renamed = true;
        if (c->kind == ARRAYREF) en.offset = c->op1;
        Symbol* bound = c->terminal ? c->terminal->symbol : nullptr;
        en.type = bound ? bound->type : value_rate(k, actual->rate, s_rate);
      }
    }
    if (s->kind == SYM_STANDARD || (s->kind == SYM_DECLARED && (s->imported || s->exported))) {
      en.new_name = shared_name(k, map.prefix, s);
      en.renamed = true;
      en.offset = nullptr;
    }
    if (s->type == OPARRAY) {
      Symbol* callee = global_ ? global_->find_opcode(s->name) : nullptr;
      const bool user_array = callee && !core_row_of(callee->opcode_decl());
      Symbol* a;
      if (user_array) {
        // Only marks the array; its size is read from the declaring table.
        // An array the instrument declares itself keeps its own size: its
        // calls take their multiplier from it.
        Symbol* own = table->find(s->name);
        a = own ? own : table->add(s->name, OPARRAY);
        if (!own) a->width = multiplier * s->width;
      } else {
        // A core-opcode array declared in the opcode: state slots of its own
        // for this copy.
        a = table->add(fresh(k, map.prefix + "_" + s->name), OPARRAY);
        a->width = multiplier * s->width;
      }
      a->kind = s->kind;
      a->referenced = true;
      en.new_name = a->name;
      en.renamed = true;
      en.offset = nullptr;
      en.type = OPARRAY;
    }
    if (!en.renamed) {
      int type = s->type;
      if (type == XSIG) type = s->kind == SYM_PARAMETER && actual
                                   ? value_rate(k, actual->rate, s_rate)
                                   : xrate;
      Symbol* t = table->add(fresh(k, map.prefix + "_" + s->name), type);
      t->width = multiplier * s->width;
      t->kind = SYM_DECLARED;
      t->referenced = true;
      t->imported = t->exported = false;
      t->global = nullptr;
      if (s->type == TABLE && s->table_definition) {
        t->table_definition = s->table_definition;
        new_tables.push_back(t);
      }
      en.new_name = t->name;
      en.renamed = true;
      en.type = type;
      if (index && s->type != TABLE) en.offset = times_expr(s->width, copy_keep(index));
    }
    map.entries.push_back(std::move(en));
  }
  map.finish();
  return map;
}

// Arguments that are not variables or elements are copied into their
// formals before the body runs.
void Expander::bind_by_value(Context& k, Context& inner, const std::vector<ParamDecl*>& formals,
                             const std::vector<Expr*>& actuals, int s_rate, Splice& out) {
  for (size_t i = 0; i < formals.size() && i < actuals.size(); ++i) {
    Expr* actual = actuals[i];
    if (is_reference(actual) || !formals[i]->name) continue;
    const int type = std::abs(formals[i]->kind);
    const int rate = type == XSIG ? value_rate(k, actual->rate, s_rate)
                                  : std::max(declared_rate(type), int{IVAR});
    const char* formal = formals[i]->name->name ? formals[i]->name->name : "";
    Expr* lvalue = ident_expr(formal, nullptr, resolve_width(formals[i]->name->width));
    rename(inner, inner.map, lvalue);
    Expr* value = copy_keep(actual);
    rename(k, k.map, value);
    out.insert(assignment(lvalue, value, rate, k.line));
  }
}

void Expander::expand_call(Context& k, Statement* s, int s_rate, Expr* call, Splice& splice,
                           std::vector<LoopTail>& tails) {
  OpcodeDecl* op = user_opcode(call);
  if (!op || !op->symbols) return;
  const bool array_call = call->kind == OPARRAY;
  Symbol* array = array_call ? call->oparray_symbol : nullptr;
  if (array_call && (!array || array->width < 1)) return;
  if (op->recursive) return;
  if (std::find(active_.begin(), active_.end(), op) != active_.end()) {
    // Caught before expansion by find_recursion; kept as a guard against
    // expanding without end.
    op->recursive = true;
    error_at(k.line, "Recursive opcode '%s'.", op->name ? op->name : "");
    return;
  }
  const int result_width = std::max(op->result_width, 0);

  std::vector<ParamDecl*> formals;
  for (ParamDecl* p : items(op->params)) formals.push_back(p);
  std::vector<Expr*> actuals;
  for (Expr* a : items(call->args)) actuals.push_back(a);

  // The instance index of the copy: the array element called, counted
  // across the enclosing arrays.
  Expr* index = k.index;
  if (array_call) {
    Expr* own = copy_keep(call->op1);
    rename(k, k.map, own);
    index = k.index ? plus_expr(times_expr(array->width, copy_keep(k.index)), own) : own;
  }
  const int multiplier = k.multiplier * (array ? array->width : 1);

  // The rate the copy's xsig code runs at: fast enough for every argument
  // bound (a formal's own type, an xsig formal's actual) and for the call.
  int bound_rate = 0;
  for (size_t i = 0; i < formals.size() && i < actuals.size(); ++i) {
    const int type = std::abs(formals[i]->kind);
    if (type == TABLE && is_reference(actuals[i])) continue;
    bound_rate = std::max(bound_rate, type == XSIG ? value_rate(k, actuals[i]->rate, s_rate)
                                                   : declared_rate(type));
  }
  const int xrate = std::max(bound_rate, value_rate(k, call->rate, s_rate));

  int result_rate = xrate;
  switch (op->kind) {
    case AOPCODE: result_rate = ASIG; break;
    case KOPCODE: result_rate = KSIG; break;
    case IOPCODE: result_rate = IVAR; break;
    case OPCODE: result_rate = xrate; break;
    default:
      rs_->console.print("Unknown type in macro_expand_block!");
      break;
  }

  const int number = counter_;
  std::string result_name = fresh(k, "__rtn" + std::to_string(number));
  call->return_name = tree_string(result_name);
  Symbol* result = k.table->add(result_name, result_rate);
  result->referenced = true;
  result->kind = SYM_DECLARED;
  result->imported = result->exported = false;
  result->global = nullptr;
  result->width = multiplier * result_width;

  std::vector<Symbol*> new_tables;
  RenameMap map = build_map(k, call, op, number, multiplier, index, xrate, s_rate, formals,
                            actuals, new_tables);
  Block* body = copy_block(op->code);
  Block* again = s->kind == WHILE ? copy_block(op->code) : nullptr;

  Context inner;
  inner.instrument = k.instrument;
  inner.table = k.table;
  inner.map = &map;
  inner.result_name = call->return_name;
  inner.index = index;
  inner.multiplier = multiplier;
  inner.xrate = xrate;
  inner.callee = op;
  inner.line = k.line;

  // Tables declared in the opcode are generated with arguments named as
  // the instrument knows them.
  for (Symbol* t : new_tables) {
    TableDecl* d = copy_table_decl(t->table_definition);
    for (Expr* a : items(d->args)) rename(inner, &map, a);
    t->table_definition = d;
  }

  bind_by_value(k, inner, formals, actuals, s_rate, splice);
  ++counter_;

  active_.push_back(op);
  inner.body_end = last_node(body);
  body = expand_block(inner, body);
  splice.insert(body, last_node(body));
  if (again) {
    // The guard is tested again after each pass through the loop body: the
    // arguments are bound anew and the body runs again.
    Splice tail;
    bind_by_value(k, inner, formals, actuals, s_rate, tail);
    inner.body_end = last_node(again);
    again = expand_block(inner, again);
    tail.insert(again, last_node(again));
    if (tail.head) tails.push_back({tail.head, last_node(tail.head)});
  }
  active_.pop_back();
}

Block* Expander::expand_block(Context& k, Block* block) {
  if (!block || !block->item) return block;
  Splice splice;
  splice.head = block;
  for (Block* node = block; node && node->item; node = node->next) {
    Statement* s = node->item;
    Context here = k;
    // Copied statements carry the line of the instrument statement they
    // were inlined for, so run-time reports point at the call.
    if (k.map)
      s->line = k.line;
    else
      here.line = s->line;
    const int rate = settled_rate(here, s);

    std::vector<Expr*> calls;
    collect_calls(s, calls);
    std::vector<LoopTail> tails;
    for (Expr* call : calls) expand_call(here, s, rate, call, splice, tails);

    rename_statement(here, s);
    s->rate = rate;
    for (const LoopTail& t : tails) append_nodes(s->block, t.first, t.last);
    if (s->kind == RETURN) convert_return(here, node, splice);
    splice.after = node;
  }
  return splice.head;
}

// ---- recursion ----

void collect_callees(Expr* e, std::vector<std::pair<OpcodeDecl*, int>>& out) {
  if (!e) return;
  if (OpcodeDecl* d = user_opcode(e)) out.push_back({d, e->line});
  collect_callees(e->op1, out);
  collect_callees(e->op2, out);
  collect_callees(e->op3, out);
  for (Expr* a : items(e->args)) collect_callees(a, out);
}

void collect_callees(Block* b, std::vector<std::pair<OpcodeDecl*, int>>& out) {
  for (Statement* s : items(b)) {
    collect_callees(s->lvalue, out);
    collect_callees(s->expr, out);
    for (Expr* e : items(s->params)) collect_callees(e, out);
    for (Expr* e : items(s->params2)) collect_callees(e, out);
    collect_callees(s->block, out);
    collect_callees(s->else_block, out);
  }
}

// Reports every opcode that calls itself, directly or through others, once,
// at the first call in its body that leads back to it; such opcodes are
// never inlined.  A callee leads back to its caller exactly when both lie in
// one strongly connected component of the call graph, found here by an
// iterative Tarjan walk: linear in the calls, whatever their depth.
void Expander::find_recursion() {
  Orchestra* orc = rs_->orchestra;
  std::vector<OpcodeDecl*> ops;
  std::unordered_map<const OpcodeDecl*, int> number;
  for (OpcodeDecl* op : items(orc->opcodes))
    if (number.emplace(op, static_cast<int>(ops.size())).second) ops.push_back(op);
  const size_t n = ops.size();
  calls_.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::pair<OpcodeDecl*, int>> found;
    collect_callees(ops[i]->code, found);
    for (auto& [callee, line] : found) {
      auto it = number.find(callee);
      if (it != number.end()) calls_[i].push_back({it->second, line});
    }
  }
  opcode_number_ = std::move(number);

  std::vector<int> index(n, -1), low(n, 0), component(n, -1);
  std::vector<char> on_stack(n, 0);
  std::vector<int> stack;
  std::vector<std::pair<int, size_t>> walk;  // opcode, next call to follow
  int counter = 0, components = 0;
  for (size_t root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    walk.push_back({static_cast<int>(root), 0});
    while (!walk.empty()) {
      auto& [v, next] = walk.back();
      const size_t vi = static_cast<size_t>(v);
      if (next == 0 && index[vi] < 0) {
        index[vi] = low[vi] = counter++;
        stack.push_back(v);
        on_stack[vi] = 1;
      }
      if (next < calls_[vi].size()) {
        const size_t w = static_cast<size_t>(calls_[vi][next++].first);
        if (index[w] < 0)
          walk.push_back({static_cast<int>(w), 0});
        else if (on_stack[w])
          low[vi] = std::min(low[vi], index[w]);
        continue;
      }
      if (low[vi] == index[vi]) {
        int w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[static_cast<size_t>(w)] = 0;
          component[static_cast<size_t>(w)] = components;
        } while (w != v);
        ++components;
      }
      const int finished_low = low[vi];
      walk.pop_back();
      if (!walk.empty()) {
        const size_t parent = static_cast<size_t>(walk.back().first);
        low[parent] = std::min(low[parent], finished_low);
      }
    }
  }

  for (size_t i = 0; i < n; ++i) {
    for (auto& [callee, line] : calls_[i]) {
      if (component[static_cast<size_t>(callee)] != component[i]) continue;
      OpcodeDecl* op = ops[i];
      if (!op->recursive) error_at(line, "Recursive opcode '%s'.", op->name ? op->name : "");
      op->recursive = true;
      break;
    }
  }
}

// ---- size of the expansion ----

namespace {

int64_t count_nodes(const Expr* e);

int64_t count_nodes(const ExprList* list) {
  int64_t n = 0;
  for (const Expr* e : items(list)) n += count_nodes(e);
  return n;
}

int64_t count_nodes(const Expr* e) {
  if (!e) return 0;
  return 1 + count_nodes(e->op1) + count_nodes(e->op2) + count_nodes(e->op3) +
         count_nodes(e->args);
}

// Statements and expressions of a block; a `return` also counts the
// assignment (about three nodes) it becomes for each element it returns.
int64_t count_nodes(const Block* b) {
  int64_t n = 0;
  for (const Statement* s : items(b)) {
    n += 1 + count_nodes(s->lvalue) + count_nodes(s->expr) + count_nodes(s->params) +
         count_nodes(s->params2) + count_nodes(s->block) + count_nodes(s->else_block);
    if (s->kind == RETURN)
      for (const Expr* e : items(s->params)) n += 3 * std::max(e->width, 0);
  }
  return n;
}

// What one inlined copy of an opcode makes before its inner calls: its code,
// a symbol for each of its names, and the arguments of its tables.
int64_t count_copy(const OpcodeDecl* op) {
  int64_t n = count_nodes(op->code) + (op->symbols ? op->symbols->size() : 0);
  for (const VarDecl* d : items(op->decls))
    if (d->table) n += count_nodes(d->table->args);
  return n;
}

// The calls of user opcodes in a block, each with the factor its inlined
// copy weighs: calls in the guard of a `while` are inlined twice (once
// before the loop, once at the end of its body), and inside a call of an
// opcode array every reference may carry a copy of the array index.
void count_calls(Block* b, int64_t times, std::vector<std::pair<Expr*, int64_t>>& out) {
  for (Statement* s : items(b)) {
    std::vector<Expr*> calls;
    collect_calls(s, calls);
    for (Expr* call : calls) {
      int64_t factor = s->kind == WHILE ? 2 * times : times;
      if (call->kind == OPARRAY) factor *= 1 + count_nodes(call->op1);
      out.push_back({call, factor});
    }
    count_calls(s->block, times, out);
    count_calls(s->else_block, times, out);
  }
}

}  // namespace

// Inlining copies an opcode's body once per call and then inlines the calls
// inside the copy, so a few lines whose opcodes each call the previous one
// twice ask for an exponential number of nodes, and a long chain of opcodes
// nests copies (and the names made for them) as deep as the chain.  Before
// anything is copied, the nodes and symbols every call would make and the
// depth of the nesting are worked out per opcode, callees first, and an
// orchestra past either limit is reported instead of expanded.
bool Expander::expansion_fits() {
  const size_t n = calls_.size();
  std::vector<const OpcodeDecl*> ops(n, nullptr);
  for (auto& [op, i] : opcode_number_) ops[static_cast<size_t>(i)] = op;
  const int64_t cap = int64_t{kMaxExpansionNodes} + 1;
  std::vector<int64_t> size(n, -1);
  std::vector<int> depth(n, 0);
  // Callees before callers: recursive opcodes are never inlined, so the
  // calls left form no loop.
  std::vector<std::pair<int, size_t>> walk;
  for (size_t root = 0; root < n; ++root) {
    if (size[root] >= 0 || ops[root]->recursive) continue;
    walk.push_back({static_cast<int>(root), 0});
    while (!walk.empty()) {
      auto& [v, next] = walk.back();
      const size_t vi = static_cast<size_t>(v);
      if (next < calls_[vi].size()) {
        const size_t w = static_cast<size_t>(calls_[vi][next++].first);
        if (size[w] < 0 && !ops[w]->recursive) walk.push_back({static_cast<int>(w), 0});
        continue;
      }
      const OpcodeDecl* op = ops[vi];
      int64_t total = count_copy(op);
      int deepest = 0;
      std::vector<std::pair<Expr*, int64_t>> inner;
      count_calls(op->code, 1, inner);
      for (auto& [call, times] : inner) {
        const OpcodeDecl* callee = user_opcode(call);
        auto it = callee ? opcode_number_.find(callee) : opcode_number_.end();
        if (it == opcode_number_.end() || callee->recursive) continue;
        const size_t c = static_cast<size_t>(it->second);
        total = std::min(cap, total + std::min(cap, size[c] * std::min(cap, times)));
        deepest = std::max(deepest, depth[c]);
      }
      size[vi] = total;
      depth[vi] = deepest + 1;
      walk.pop_back();
    }
  }

  int64_t made = 0;
  for (InstrDecl* in : items(rs_->orchestra->instruments)) {
    std::vector<std::pair<Expr*, int64_t>> inner;
    count_calls(in->code, 1, inner);
    for (auto& [call, times] : inner) {
      const OpcodeDecl* callee = user_opcode(call);
      auto it = callee ? opcode_number_.find(callee) : opcode_number_.end();
      if (it == opcode_number_.end() || callee->recursive) continue;
      const size_t c = static_cast<size_t>(it->second);
      if (depth[c] > kMaxOpcodeNesting) {
        error_at(call->line, "Opcode calls nested too deeply (more than %d levels).",
                 kMaxOpcodeNesting);
        return false;
      }
      made = std::min(cap, made + std::min(cap, size[c] * std::min(cap, times)));
      if (made > kMaxExpansionNodes) {
        error_at(call->line, "Opcode expansion too large (more than %d nodes).",
                 kMaxExpansionNodes);
        return false;
      }
    }
  }
  return true;
}

void Expander::run() {
  Orchestra* orc = rs_->orchestra;
  if (!orc) return;
  counter_ = 0;
  find_recursion();
  if (!expansion_fits()) return;
  for (InstrDecl* in : items(orc->instruments)) {
    if (!in->symbols) continue;
    if (rs_->verbose) {
      rs_->console.print("%s", kDashes);
      dump_block(rs_->console.out, in->code);
      rs_->console.print("%s", kDashes);
    }
    Context top;
    top.instrument = in;
    top.table = in->symbols;
    in->code = expand_block(top, in->code);
    layout_frame(rs_, in, in->symbols);
    number_call_slots(in, orc->global ? orc->global->symbols : nullptr);
    if (rs_->verbose) {
      dump_block(rs_->console.out, in->code);
      dump_symbols(rs_->console.out, in->symbols);
    }
  }
}

// ---- call slots ----

void number_expr(Expr* e, int& counter) {
  if (!e) return;
  if (e->kind == OPCALL) {
    if (e->core_opcode) e->call_slot = counter++;
    for (Expr* a : items(e->args)) number_expr(a, counter);
    return;
  }
  if (e->kind == OPARRAY) {
    number_expr(e->op1, counter);
    for (Expr* a : items(e->args)) number_expr(a, counter);
    return;
  }
  number_expr(e->op1, counter);
  number_expr(e->op2, counter);
  number_expr(e->op3, counter);
}

// Numbers the calls of the statements that own call slots, which is not every
// kind (an `extend` time is left out), so it switches on the kind.
void number_block(Block* b, int& counter) {
  for (Statement* s : items(b)) {
    switch (s->kind) {
      case IF:
      case ELSE:
      case WHILE:
        number_expr(s->expr, counter);
        number_block(s->block, counter);
        number_block(s->else_block, counter);
        break;
      case INSTR:
      case OUTPUT:
      case SPATIALIZE:
      case OUTBUS:
        for (Expr* e : items(s->params)) number_expr(e, counter);
        break;
      case SFSYNTH:
        for (Expr* e : items(s->params)) number_expr(e, counter);
        for (Expr* e : items(s->params2)) number_expr(e, counter);
        break;
      case EQ:
        number_expr(s->lvalue, counter);
        number_expr(s->expr, counter);
        break;
      case EXTEND:
        number_expr(s->expr, counter);
        break;
      case RETURN:
        internal_error("return() still left in code.");
      default:
        break;
    }
  }
}

}  // namespace

void number_call_slots(InstrDecl* instrument, SymbolTable* global) {
  if (!instrument || !instrument->symbols) return;
  auto user_array = [&](const Symbol* s) {
    if (s->type != OPARRAY || !global) return false;
    const Symbol* callee = global->find_opcode(s->name);
    return callee != nullptr && !core_row_of(callee->opcode_decl());
  };
  instrument->symbols->remove_if(user_array);
  int counter = 0;
  for (Symbol* s : *instrument->symbols) {
    if (s->type != OPARRAY) continue;
    s->offset = counter;
    counter += std::max(s->width, 0);
  }
  number_block(instrument->code, counter);
  instrument->call_slots = counter;
}

void expand_opcodes(Compilation* rs) {
  if (!rs) return;
  Expander(rs).run();
}
