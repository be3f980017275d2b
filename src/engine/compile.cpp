// Compiles an instrument's checked and expanded code into the Program that
// its instances run (see program.h for the form and the reasons).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/program.h"
#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "frontend/tokens.h"
#include "ground/list_items.h"
#include "opcodes/basic_ops.h"
#include "opcodes/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/symbols.h"

// Turns instrument code or a single expression from trees into a Program made of flat arrays of
// nodes, calls, statements and blocks. While these arrays grow, everything refers to everything
// else by index; the finishing step then turns the indices into pointers, so nothing may be added
// to the arrays after it. For each statement it also decides in which of the three passes
// (initialisation, control, audio) it acts, and each block gets one run list per pass. An
// instrument additionally gets a plan of the values copied in and out of its frame and of the
// tables its instances can share. Instrument programs are kept in a cache on the run state and are
// compiled on first request.
int pass_index(int rate) {
  switch (rate) {
    case IVAR: return 0;
    case KSIG: return 1;
    case ASIG: return 2;
    default: return -1;
  }
}

namespace {

// Position of a standard name in standard_names, or -1.
int standard_index(const Symbol* s) {
  // The kind is tested before the name, so a symbol of another kind that happens to bear a
  // standard name is not taken for the standard one.
  if (!s || s->kind != SYM_STANDARD) return -1;
  for (int i = 0; i < standard_name_count; ++i)
    if (s->name == standard_names[i].name) return i;
  return -1;
}

bool is_special_call(const Expr* e) {
  return (e->kind == OPCALL || e->kind == OPARRAY) && e->core_opcode &&
         e->core_opcode->result_kind == SPECIALOP;
}

// True when an expression calls one of the special opcodes (the ones that
// collect audio and deliver at control rate).
bool contains_special(const Expr* e) {
  if (!e) return false;
  // Either sign is enough: the rate marked on the node or the result kind of the opcode it calls.
  // The operands and the argument list are searched as well, so a special call nested inside an
  // ordinary one is found.
  if (e->rate == SPECIALOP || is_special_call(e)) return true;
  if (contains_special(e->op1) || contains_special(e->op2) || contains_special(e->op3))
    return true;
  for (const Expr* a : items(e->args))
    if (contains_special(a)) return true;
  return false;
}

bool block_contains_special(const Block* b);

// Looks inside assignments and conditionals, descending into both branches. For the other kinds,
// loops included, just the statement's own rate counts.
bool statement_contains_special(const Statement* s) {
  if (!s) return false;
  if (s->rate == SPECIALOP) return true;
  switch (s->kind) {
    case EQ:
      return contains_special(s->lvalue) || contains_special(s->expr);
    case IF:
    case ELSE:
      return contains_special(s->expr) || block_contains_special(s->block) ||
             block_contains_special(s->else_block);
    default:
      return false;
  }
}

bool block_contains_special(const Block* b) {
  for (const Statement* s : items(b))
    if (statement_contains_special(s)) return true;
  return false;
}

// Writes into a Program owned by the caller. Children are compiled before the node, call or
// statement that holds them, whereas a block takes its number before its contents.
class Compiler {
 public:
  Compiler(RunState* rs, InstrDecl* instrument, Program& p, bool own_states)
      : rs_(rs), in_(instrument), p_(p), own_states_(own_states) {
    // Without an instrument the global block supplies the symbols and the frame size, and there
    // are no call slots. host_plan reads the instrument directly and so needs one.
    g_ = rs->orchestra->global;
    symbols_ = in_ ? in_->symbols : g_->symbols;
    p_.instrument = in_;
    p_.frame_size = in_ ? in_->frame_size : g_->global_frame_size;
    p_.call_slots = in_ ? in_->call_slots : 0;
  }

  int expr(const Expr* e);
  int block(const Block* b);
  void host_plan();
  void finish();

 private:
  // Hands back an index because push_back may move the nodes; a reference into p_.nodes must not
  // be held across a call that can add another node.
  int add(const Node& n) {
    p_.nodes.push_back(n);
    return static_cast<int>(p_.nodes.size()) - 1;
  }
  // Reserves a range of the shared scratch array as an offset, since the array itself is allocated
  // in finish. Ranges are not reused: after requests for 4 and 2 elements, the next range starts
  // at 6.
  int scratch(int count) {
    const int at = scratch_size_;
    scratch_size_ += count;
    return at;
  }
  int input_width() const { return in_ ? in_->input_width : 0; }
  // The element a constant index node selects when it lies inside 0 ..
  // limit-1, else -1 (the index is then evaluated and checked at run time).
  int constant_element(int index_node, int limit) const {
    const Node& i = p_.nodes[static_cast<size_t>(index_node)];
    if (i.op != NodeOp::Number) return -1;
    // Rounds to the nearest element: 2.4 gives 2 and 2.5 gives 3. A limit of 0 or less, as when a
    // slice is wider than its array, accepts no index and gives -1.
    const double e = std::trunc(i.value + 0.5);
    return e >= 0 && e < limit ? static_cast<int>(e) : -1;
  }
  const char* context_name() const { return in_ && in_->name ? in_->name : "global"; }
  void check_frame(const Symbol* s, int offset, int width, int frame_size);
  int ident(const Expr* e);
  int element(const Expr* e);
  int call(const Expr* e, bool array);
  CallArg argument(const Expr* a, int k, const CoreOpcode* row);
  const TablemapRef* tablemap(const Symbol* s);
  int statement(const Statement* s);
  void assignment(const Statement* s, Stmt& st);
  void collect(const ExprList* list, Stmt& st, bool all_elements);
  void decide_passes(const Statement* s, Stmt& st);
  void resolve_jump(const Statement* s, Stmt& st);

  RunState* rs_;
  InstrDecl* in_;
  Program& p_;
  // When set, ordinary opcode calls keep their state in the Program's own_states instead of in the
  // call slots of an instance.
  bool own_states_;
  GlobalBlock* g_ = nullptr;
  SymbolTable* symbols_ = nullptr;
  int scratch_size_ = 0;
  int record_count_ = 0;
  int own_state_count_ = 0;
  std::unordered_map<const Symbol*, const TablemapRef*> tablemaps_;

  // The blocks being compiled, innermost last, each with the list nodes of
  // its statements and the position of the statement being compiled.
  struct Level {
    std::vector<const Block*> nodes;
    int block = 0;
    int position = 0;
  };
  // These point at Level objects that live on the stack of the active block calls, so each entry
  // has to be popped before its block call returns.
  std::vector<Level*> levels_;
};

void Compiler::check_frame(const Symbol* s, int offset, int width, int frame_size) {
  // The end may touch the frame size: in a frame of 10 elements, offset 6 with width 4 passes and
  // offset 7 with width 4 does not.
  if (offset < 0 || width < 0 || offset + width > frame_size) {
    internal_error(format_message("Variable '%s' lies outside the frame of '%s'.",
                                  s->name.c_str(), context_name())
                       .c_str());
  }
}

// Compiles the operands first and then adds the node itself, so an operand has a lower index than
// its user. A null expression yields a default node, the same as an unknown kind, so callers get a
// valid index in every case.
int Compiler::expr(const Expr* e) {
  Node n;
  if (!e) return add(n);
  switch (e->kind) {
    case NUMBER:
      n.op = NodeOp::Number;
      n.value = e->terminal ? e->terminal->value : 0.0;
      return add(n);
    case STRCONST:
      n.op = NodeOp::String;
      return add(n);
    case IDENT:
      return ident(e);
    case ARRAYREF:
      return element(e);
    case LP:
      // Parentheses leave no node of their own; the index of the inner expression is passed up.
      return expr(e->op1);
    case UMINUS:
    case NOT: {
      n.op = e->kind == UMINUS ? NodeOp::Neg : NodeOp::Not;
      n.ia = expr(e->op1);
      n.width = p_.nodes[n.ia].width;
      // A result of several elements needs scratch space to be written to, while a single value
      // does without.
      if (n.width > 1) n.iout = scratch(n.width);
      return add(n);
    }
    case PLUS: n.op = NodeOp::Add; break;
    case MINUS: n.op = NodeOp::Sub; break;
    case STAR: n.op = NodeOp::Mul; break;
    case SLASH: n.op = NodeOp::Div; break;
    case GT: n.op = NodeOp::Gt; break;
    case LT: n.op = NodeOp::Lt; break;
    case GEQ: n.op = NodeOp::Ge; break;
    case LEQ: n.op = NodeOp::Le; break;
    case EQEQ: n.op = NodeOp::Eq; break;
    case NEQ: n.op = NodeOp::Ne; break;
    case AND: n.op = NodeOp::And; break;
    case OR: n.op = NodeOp::Or; break;
    case Q: n.op = NodeOp::Cond; break;
    case OPCALL:
      return call(e, false);
    case OPARRAY:
      return call(e, true);
    default:
      return add(n);  // Zero
  }
  // Binary operators and the conditional: operands of width 1 broadcast,
  // wider ones must all have the result's width (the checks ensure it).
  n.ia = expr(e->op1);
  n.ib = expr(e->op2);
  if (n.op == NodeOp::Cond) n.ic = expr(e->op3);
  // Widths 1 and 4 give a result of width 4 with four scratch elements; widths 2 and 4 stop at the
  // error below. An operand of width 0 passes this test too.
  int w = std::max(p_.nodes[n.ia].width, p_.nodes[n.ib].width);
  if (n.ic >= 0) w = std::max(w, p_.nodes[n.ic].width);
  for (int i : {n.ia, n.ib, n.ic}) {
    if (i >= 0 && p_.nodes[i].width > 1 && p_.nodes[i].width != w)
      internal_error("Operands of different widths left in an expression.");
  }
  n.width = w;
  if (w > 1) n.iout = scratch(w);
  return add(n);
}

int Compiler::ident(const Expr* e) {
  Node n;
  Symbol* s = e->terminal ? e->terminal->symbol : nullptr;
  n.name = e->terminal && e->terminal->name ? e->terminal->name : "";
  // An unbound name is not rejected here. It becomes a node of its own kind that carries the name
  // along.
  if (!s) {
    n.op = NodeOp::Undeclared;
    return add(n);
  }
  if (is_input_symbol(s)) {
    // The width can be 0 when the instrument has no input or there is no instrument. The node is
    // then Input1 with width 0, and as a call argument it is classed as Nothing and adds no
    // values.
    n.width = input_width();
    n.op = n.width > 1 ? NodeOp::InputN : NodeOp::Input1;
    if (n.width > 1) n.iout = scratch(n.width);
    return add(n);
  }
  if (s->width <= 0 || !(s->is_variable() || s->type == TABLE)) {
    // Names that take no frame elements (tablemaps, opcode arrays) read 0.
    n.op = NodeOp::Number;
    return add(n);
  }
  check_frame(s, s->offset, s->width, p_.frame_size);
  n.offset = s->offset;
  n.width = s->width;
  n.op = n.width == 1 ? NodeOp::Frame1 : NodeOp::FrameN;
  if (n.width > 1) n.iout = scratch(n.width);
  return add(n);
}

int Compiler::element(const Expr* e) {
  Node n;
  Symbol* s = e->terminal ? e->terminal->symbol : nullptr;
  n.name = e->terminal && e->terminal->name ? e->terminal->name : "";
  // The index is compiled before the name is looked at, so its nodes are in the program even when
  // the element turns out to be undeclared or directly addressable.
  n.ia = expr(e->op1);
  if (!s) {
    n.op = NodeOp::Undeclared;
    return add(n);
  }
  if (is_input_symbol(s)) {
    n.op = NodeOp::InputElement;
    n.limit = input_width();
    // A reference without a width of its own counts as one element.
    n.width = std::max(e->width, 1);
    if (n.width > 1) n.iout = scratch(n.width);
    return add(n);
  }
  n.op = NodeOp::Element;
  n.offset = s->offset;
  // Names without frame elements (a tablemap read as a value) fail every
  // bounds check.
  n.limit = s->is_variable() || s->type == TABLE ? std::max(s->width, 0) : 0;
  if (n.limit > 0) check_frame(s, n.offset, n.limit, p_.frame_size);
  // A wider element reference (an opcode-array instance's slice of a
  // variable) reads `width` elements from the index on.
  n.width = std::max(e->width, 1);
  // A constant index with all elements inside the array reads them directly.
  if (const int k = constant_element(n.ia, n.limit - n.width + 1); k >= 0) {
    // Take an array of 8 elements at offset 10 and a slice of width 2. Index 3 lies below the
    // limit 8 - 2 + 1 = 7, so the slice is read directly from offset 13. Index 7 would run past
    // the end; it stays an Element node and is checked when it runs.
    Node direct;
    direct.op = n.width == 1 ? NodeOp::Frame1 : NodeOp::FrameN;
    direct.offset = n.offset + k;
    direct.width = n.width;
    direct.name = n.name;
    if (n.width > 1) direct.iout = scratch(n.width);
    return add(direct);
  }
  if (n.width > 1) n.iout = scratch(n.width);
  return add(n);
}

const TablemapRef* Compiler::tablemap(const Symbol* s) {
  // Each tablemap is translated once per program, and later uses of the same symbol share the
  // result.
  auto it = tablemaps_.find(s);
  if (it != tablemaps_.end()) return it->second;
  auto map = std::make_unique<TablemapRef>();
  map->name = s->name;
  for (NameList* n = s->tablemap_list; n && n->item; n = n->next) {
    const char* name = n->item->name ? n->item->name : "";
    Symbol* t = symbols_->find(name);
    // A name that is no table keeps its place with offset -1. Dropping it would shift the later
    // entries away from the indices that select them.
    int offset = -1;
    if (t && t->type == TABLE) {
      check_frame(t, t->offset, 1, p_.frame_size);
      offset = t->offset;
    }
    map->offsets.push_back(offset);
    map->table_names.push_back(name);
  }
  // The plain pointer is taken before the move empties `map`. It stays good because the object
  // remains on the heap while ownership passes to the program.
  const TablemapRef* raw = map.get();
  p_.tablemaps.push_back(std::move(map));
  tablemaps_.emplace(s, raw);
  return raw;
}

CallArg Compiler::argument(const Expr* a, int k, const CoreOpcode* row) {
  CallArg arg;
  arg.position = k + 1;
  // Arguments beyond the formal parameters, as in calls with a variable number of them, are not
  // required to be tables.
  arg.needs_table = k < row->formal_count() && row->formal_type(k) == TABLE;
  Symbol* s = a && a->terminal ? a->terminal->symbol : nullptr;
  // A table named directly is passed by its frame offset and gets no expression node, whether or
  // not the opcode asks for a table in this position.
  if (a && a->kind == IDENT && s && s->type == TABLE && s->width != 0) {
    check_frame(s, s->offset, 1, p_.frame_size);
    arg.kind = ArgKind::Table;
    arg.offset = s->offset;
    return arg;
  }
  // The index into the tablemap is compiled as an ordinary expression, and which table it selects
  // is left until the call runs.
  if (a && a->kind == ARRAYREF && s && s->type == TABLEMAP) {
    arg.kind = ArgKind::TablemapEntry;
    arg.inode = expr(a->op1);
    arg.map = tablemap(s);
    return arg;
  }
  arg.inode = expr(a);
  arg.width = p_.nodes[arg.inode].width;
  arg.kind = arg.width == 0 ? ArgKind::Nothing : arg.width == 1 ? ArgKind::Value : ArgKind::Values;
  return arg;
}

int Compiler::call(const Expr* e, bool array) {
  Node n;
  n.name = e->terminal && e->terminal->name ? e->terminal->name : "";
  const CoreOpcode* row = e->core_opcode;
  // A call without a core opcode ends here as a node with just its name; its arguments are not
  // compiled.
  if (!row) {
    n.op = NodeOp::UserCall;
    return add(n);
  }
  CallSite cs;
  cs.impl = (*rs_->implementations)[static_cast<size_t>(core_opcode_index(row))];
  cs.name = row->name;
  if (array) {
    n.op = NodeOp::ArrayCall;
    // An opcode array owns a run of neighbouring slots, one per element, and this index picks
    // among them at run time. The whole run must therefore fit into the instrument's call slots.
    n.ia = expr(e->op1);
    const Symbol* arr = e->oparray_symbol;
    if (!arr || own_states_) internal_error("Opcode array call outside instrument code.");
    cs.array_name = arr->name.c_str();
    cs.slot = arr->offset;
    cs.slot_count = arr->width;
    if (cs.slot < 0 || cs.slot_count < 0 || cs.slot + cs.slot_count > p_.call_slots)
      internal_error(format_message("Opcode array '%s' lies outside the call slots of '%s'.",
                                    arr->name.c_str(), context_name())
                         .c_str());
  } else {
    n.op = NodeOp::Call;
    if (own_states_) {
      // States are numbered here and become pointers in finish, once their total is known.
      cs.iown = own_state_count_++;
    } else {
      cs.slot = e->call_slot;
      if (cs.slot < 0 || cs.slot >= p_.call_slots)
        internal_error(format_message("Call of '%s' lies outside the call slots of '%s'.",
                                      row->name, context_name())
                           .c_str());
    }
  }
  int k = 0;
  for (const Expr* a : items(e->args)) {
    CallArg arg = argument(a, k++, row);
    // Counts values rather than written arguments: arguments of widths 1, 3 and 0 make 4 values.
    // The limit below applies to this expanded count.
    cs.count += arg.kind == ArgKind::Values ? arg.width
                : arg.kind == ArgKind::Nothing ? 0
                                                : 1;
    cs.args.push_back(arg);
  }
  if (cs.count > max_opcode_args)
    runtime_errorf("Too many arguments for opcode '%s' (%d; at most %d).", row->name,
                 cs.count, max_opcode_args);
  // Every call gets its own range of argument records. Arguments were compiled above, so inner
  // calls reserve theirs first: in f(g(a, b), c) with single values, g holds records 0 and 1 and f
  // holds 2 and 3. The outer call thus cannot overwrite the inner one's records.
  cs.ibuffer = record_count_;
  record_count_ += cs.count;
  p_.calls.push_back(std::move(cs));
  n.icall = static_cast<int>(p_.calls.size()) - 1;
  return add(n);
}

// ---- statements ----

void Compiler::collect(const ExprList* list, Stmt& st, bool all_elements) {
  // With all_elements, parameters of widths 2 and 1 give three values; without it each parameter
  // counts as one, giving two. The scratch range reserved at the end has exactly that many
  // elements.
  int values = 0;
  for (const Expr* e : items(list)) {
    const int i = expr(e);
    const int w = all_elements ? p_.nodes[i].width : 1;
    st.iparams.push_back(i);
    st.param_elements.push_back(w);
    values += w;
  }
  st.value_count = values;
  st.ivalues = scratch(values);
}

void Compiler::assignment(const Statement* s, Stmt& st) {
  // An expression standing alone is evaluated and has no target, so the offset, width and limit of
  // the target are left unset.
  if (!s->lvalue) {
    st.op = StmtOp::Eval;
    st.iexpr = expr(s->expr);
    return;
  }
  const Expr* lv = s->lvalue;
  Symbol* sym = lv->terminal ? lv->terminal->symbol : nullptr;
  if (!sym) internal_error("Assignment to an unbound name left in code.");
  st.lv_name = sym->name.c_str();
  st.lv_offset = sym->offset;
  const int sym_width = std::max(sym->width, 0);
  if (lv->kind == ARRAYREF) {
    // Elements start .. start + width - 1: one, or an opcode-array
    // instance's slice of the variable.
    st.iindex = expr(lv->op1);
    st.lv_width = std::max(lv->width, 1);
    st.lv_limit = sym_width;
    // A constant index with all elements inside the array names them.
    if (const int k = constant_element(st.iindex, sym_width - st.lv_width + 1); k >= 0) {
      // For a variable of 8 elements at offset 20, assigning to index 3 gives offset 23 and limit
      // 1 with no run-time index. Index 8 is out of range, so it keeps its index node and the full
      // limit of 8.
      st.iindex = -1;
      st.lv_offset += k;
      st.lv_limit = st.lv_width;
    }
  } else {
    st.lv_width = sym_width;
    st.lv_limit = sym_width;
  }
  // With a run-time index this covers the whole variable, since the index may select any part of
  // it; with a constant one it covers the chosen elements.
  if (st.lv_limit > 0) check_frame(sym, st.lv_offset, st.lv_limit, p_.frame_size);
  st.iexpr = expr(s->expr);
  // The short form needs all three: no run-time index, one target element and a value of at most
  // one element. Everything else takes the general assignment.
  const bool scalar_value = p_.nodes[st.iexpr].width <= 1;
  st.op = st.iindex < 0 && st.lv_width == 1 && scalar_value ? StmtOp::AssignScalar
                                                             : StmtOp::Assign;
}

void Compiler::decide_passes(const Statement* s, Stmt& st) {
  const int rate = s->rate;
  // Entries 0, 1 and 2 stand for the initialisation, control and audio pass, the same numbering as
  // in pass_index. The two must agree, because the import and export lists are indexed by that
  // function.
  for (int p = 0; p < 3; ++p) {
    const int pass = p == 0 ? IVAR : p == 1 ? KSIG : ASIG;
    const bool control_or_audio = pass == KSIG || pass == ASIG;
    bool acts = false;
    switch (s->kind) {
      case EQ:
        // Statements with a special opcode act in the control pass (to
        // deliver) and the audio pass (to collect); in a pass other than
        // its own rate an assignment evaluates without storing.
        acts = rate == pass || (statement_contains_special(s) && control_or_audio);
        // A control-rate assignment with a special opcode acts in passes 1 and 2 but stores in
        // pass 1 alone, so collecting audio does not overwrite the target.
        st.stores[p] = acts && s->lvalue && rate == pass;
        break;
      case IF:
      case ELSE:
        // The comparison relies on the rate constants rising from IVAR through KSIG to ASIG. A
        // control-rate conditional is then entered in the initialisation and control passes, where
        // the slower statements inside it get their turn.
        acts = (rate != 0 && rate >= pass) ||
               (statement_contains_special(s) && control_or_audio);
        break;
      case WHILE:
        acts = rate == pass;
        break;
      case INSTR:
        acts = rate == pass || (rate == SPECIALOP && control_or_audio);
        break;
      case EXTEND:
      case TURNOFF:
        // The statement's own rate plays no part here.
        acts = pass == KSIG;
        break;
      case OUTPUT:
      case SPATIALIZE:
        acts = rate == ASIG && pass == ASIG;
        break;
      case OUTBUS:
        acts = pass == ASIG;
        break;
      case SFSYNTH:
      case RETURN:
        acts = true;
        break;
      default:
        acts = false;
        break;
    }
    st.acts[p] = acts;
  }
}

void Compiler::resolve_jump(const Statement* s, Stmt& st) {
  // A statement without a jump keeps the default jump, which finish tells apart by its negative
  // level count.
  if (!s->jump) return;
  // The target is searched in this block from this statement on, then in
  // each enclosing block from the statement that holds the inner block on.
  const int depth = static_cast<int>(levels_.size());
  for (int up = 0; up < depth; ++up) {
    // `up` counts the blocks to leave, 0 being the block that holds the statement.
    const Level& level = *levels_[depth - 1 - up];
    for (size_t j = static_cast<size_t>(level.position); j < level.nodes.size(); ++j) {
      if (level.nodes[j] == s->jump) {
        st.jump.levels = up;
        st.jump.block = level.block;
        // Execution resumes after the target, hence the one added. From a block nested once, a
        // jump to node 4 of the enclosing block gives levels 1 and position 5.
        st.jump.position = static_cast<int>(j) + 1;
        return;
      }
    }
  }
  // Not found anywhere: the code ends there.
  st.jump.levels = depth;
}

// Translates one statement by its kind (each kind becomes its own operation),
// so it switches on the kind instead of walking the children generically.
int Compiler::statement(const Statement* s) {
  // Built as a local and added at the end, because compiling the nested blocks adds statements of
  // their own and may move the array.
  Stmt st;
  st.line = s->line;
  switch (s->kind) {
    case EQ:
      assignment(s, st);
      break;
    case IF:
      st.op = StmtOp::If;
      st.iexpr = expr(s->expr);
      st.block = block(s->block);
      break;
    case ELSE:
      st.op = StmtOp::IfElse;
      st.iexpr = expr(s->expr);
      st.block = block(s->block);
      st.else_block = block(s->else_block);
      break;
    case WHILE:
      st.op = StmtOp::While;
      st.iexpr = expr(s->expr);
      st.block = block(s->block);
      // A statement's line is where it ends; a loop is named by its head.
      if (s->expr && s->expr->line > 0) st.line = s->expr->line;
      break;
    case INSTR:
      st.op = StmtOp::Instr;
      st.instrument = s->instrument ? s->instrument : "";
      collect(s->params, st, false);
      break;
    case EXTEND:
      st.op = StmtOp::Extend;
      st.iexpr = expr(s->expr);
      break;
    case TURNOFF:
      st.op = StmtOp::Turnoff;
      break;
    case OUTPUT:
      st.op = StmtOp::Output;
      // Every element of a wide expression is sent out as a value of its own; the parameters of
      // instr, spatialize and sfsynth count as one value each.
      collect(s->params, st, true);
      st.output_bus = find_bus(g_->buses, "output_bus");
      break;
    case OUTBUS:
      st.op = StmtOp::Outbus;
      collect(s->params, st, true);
      st.bus = find_bus(g_->buses, s->bus ? s->bus : "");
      break;
    case SPATIALIZE:
      st.op = StmtOp::Spatialize;
      collect(s->params, st, false);
      break;
    case SFSYNTH: {
      st.op = StmtOp::Sbsynth;
      // Each such statement takes the next voice slot of the program, so two of them in one
      // instrument do not share a slot.
      st.voice_slot = p_.voice_slots++;
      collect(s->params, st, false);
      // At most three bus names and three options are taken, and further ones are ignored. The
      // same counter serves both lists, which is why it is reset in between.
      int k = 0;
      for (NameList* n = s->names; n && n->item && k < 3; n = n->next, ++k)
        st.buses[k] = find_bus(g_->buses, n->item->name ? n->item->name : "");
      k = 0;
      for (const Expr* e : items(s->params2)) {
        if (k == 3) break;
        st.ioptions[k++] = expr(e);
      }
      // Having no options at all is noted for the program as a whole, so one such statement is
      // enough to set the flag.
      if (k == 0) p_.sbsynth_plays_program = true;
      break;
    }
    case RETURN:
      st.op = StmtOp::Return;
      break;
    default:
      st.op = StmtOp::Nothing;
      break;
  }
  decide_passes(s, st);
  // The nested blocks have been popped from levels_ by now, so the innermost level is again the
  // block that holds this statement.
  resolve_jump(s, st);
  p_.stmts.push_back(std::move(st));
  return static_cast<int>(p_.stmts.size()) - 1;
}

int Compiler::block(const Block* b) {
  // The number is claimed before any statement is compiled, so an outer block comes before its
  // inner ones and an instrument's main code is block 0. A null or empty list still gives a valid,
  // empty block.
  const int id = static_cast<int>(p_.blocks.size());
  p_.blocks.emplace_back();
  Level level;
  level.block = id;
  for (const Block* n = b; n && n->item; n = n->next) level.nodes.push_back(n);
  levels_.push_back(&level);
  for (size_t i = 0; i < level.nodes.size(); ++i) {
    // resolve_jump reads this position, also from inside nested blocks, so it must be set before
    // the statement is compiled.
    level.position = static_cast<int>(i);
    const int sid = statement(level.nodes[i]->item);
    // The block is looked up anew each time, since compiling a nested block may have moved the
    // array and left an earlier reference dangling.
    p_.blocks[static_cast<size_t>(id)].stmts.push_back(sid);
  }
  levels_.pop_back();
  return id;
}

// ---- imports, exports, parameters and tables of an instrument ----

void Compiler::host_plan() {
  const int gsize = g_->global_frame_size;
  for (Symbol* s : *in_->symbols) {
    const int std_index = standard_index(s);
    if (std_index >= 0) {
      p_.standard_symbols[std_index] = s;
      const int r = pass_index(s->type);
      // The input variable is recorded as a standard symbol but gets no frame copy. Symbols whose
      // type is none of the three rates are left out as well.
      if (std_index != SV_INPUT && r >= 0 && s->width > 0) {
        check_frame(s, s->offset, s->width, p_.frame_size);
        FrameCopy c;
        c.local = s->offset;
        c.host = std_index;
        // Inlined opcode arrays may widen a standard name's symbol; only the
        // host variable's own elements exist.
        c.width = std::min(s->width, standard_names[std_index].width);
        p_.import_standard[r].push_back(c);
      }
      continue;
    }
    if (s->kind == SYM_PARAMETER) {
      check_frame(s, s->offset, 1, p_.frame_size);
      p_.param_offsets.push_back(s->offset);
      continue;
    }
    if (s->type == OPARRAY || s->width <= 0) continue;
    const bool table = s->type == TABLE;
    // A table that is exported still counts as local here; it is plan_shared_tables that leaves
    // exported ones out.
    if (table && s->table_definition && !s->imported) p_.local_tables.push_back(s);
    if (!s->imported && !s->exported) continue;
    check_frame(s, s->offset, s->width, p_.frame_size);
    const int r = pass_index(s->type);
    FrameCopy c;
    c.local = s->offset;
    c.width = s->width;
    c.table = table;
    // With a global of the same name, values are copied straight between the two frames, so both
    // ranges have to fit.
    if (s->global) {
      c.global = s->global->offset;
      if (c.global < 0 || c.global + c.width > gsize)
        internal_error(format_message("Global '%s' lies outside the global frame.",
                                      s->name.c_str())
                           .c_str());
      // A table is imported in all three passes, a variable in the pass of its own rate: a control
      // variable lands in list 1 alone. Tables are not copied back on export.
      if (s->imported) {
        for (int p = 0; p < 3; ++p)
          if (table || p == r) p_.import_linked[p].push_back(c);
      }
      if (s->exported && !table && r >= 0) p_.export_linked[r].push_back(c);
      continue;
    }
    // No global of that name: a host variable carries the value (labelled
    // score controls reach it).  A table takes the global table of its name.
    HostVarSpec spec;
    spec.name = s->name;
    spec.symbol = s;
    spec.width = s->width;
    spec.rate = s->type;
    spec.imported = s->imported;
    // Extra host variables are numbered on from the standard names: with 20 of those, the first
    // extra one is 20 and the next 21. The index has to be taken before the push_back that
    // follows.
    c.host = standard_name_count + static_cast<int>(p_.extra_host_vars.size());
    p_.extra_host_vars.push_back(spec);
    if (table) {
      c.global = -1;
      if (Symbol* gt = g_->symbols->find_table(s->name); gt && gt->type == TABLE &&
                                                         gt->offset >= 0 && gt->offset < gsize)
        c.global = gt->offset;
    }
    if (s->imported) {
      for (int p = 0; p < 3; ++p)
        if (table || p == r) p_.import_hosted[p].push_back(c);
    }
    if (s->exported && !table && r >= 0) p_.export_hosted[r].push_back(c);
  }
}

void Compiler::finish() {
  // The arrays get their final size before any pointer into them is taken; growing one later would
  // leave those pointers dangling.
  p_.scratch.assign(static_cast<size_t>(scratch_size_), 0.0);
  p_.records.assign(static_cast<size_t>(record_count_), OpcodeArg{});
  p_.own_states.resize(static_cast<size_t>(own_state_count_));
  auto node = [&](int i) -> const Node* { return i >= 0 ? &p_.nodes[static_cast<size_t>(i)] : nullptr; };
  double* scratch = p_.scratch.data();
  for (Node& n : p_.nodes) {
    n.a = node(n.ia);
    n.b = node(n.ib);
    n.c = node(n.ic);
    n.out = n.iout >= 0 ? scratch + n.iout : nullptr;
    n.call = n.icall >= 0 ? &p_.calls[static_cast<size_t>(n.icall)] : nullptr;
  }
  for (CallSite& cs : p_.calls) {
    cs.buffer = p_.records.data() + cs.ibuffer;
    cs.own_state = cs.iown >= 0 ? &p_.own_states[static_cast<size_t>(cs.iown)] : nullptr;
    for (CallArg& a : cs.args) a.node = node(a.inode);
  }
  for (Stmt& st : p_.stmts) {
    st.expr = node(st.iexpr);
    st.index = node(st.iindex);
    st.values = st.ivalues >= 0 ? scratch + st.ivalues : nullptr;
    // Pointers are appended here, so running finish twice on a program would double the
    // parameters.
    for (int i : st.iparams) st.params.push_back(node(i));
    for (int k = 0; k < 3; ++k) st.options[k] = node(st.ioptions[k]);
  }
  for (CodeBlock& b : p_.blocks) {
    for (size_t k = 0; k < b.stmts.size(); ++k) {
      const Stmt& st = p_.stmts[static_cast<size_t>(b.stmts[k])];
      for (int p = 0; p < 3; ++p) {
        // A statement with a jump is listed even in passes where it does not act, because control
        // still has to leave by it.
        if (st.acts[p] || st.jump.levels >= 0) {
          b.run[p].push_back(&st);
          b.run_position[p].push_back(static_cast<int>(k));
        }
      }
    }
  }
  // A separate loop, because a jump may lead into any block and needs that block's run lists
  // complete.
  for (Stmt& st : p_.stmts) {
    if (st.jump.levels < 0 || st.jump.block < 0) continue;
    const CodeBlock& target = p_.blocks[static_cast<size_t>(st.jump.block)];
    for (int p = 0; p < 3; ++p) {
      // Turns a position in the block into one in the shorter run list. If a pass runs statements
      // 0, 2 and 5, a jump to position 3 resumes at entry 2, which is statement 5; position 6
      // gives 3, the end of the list.
      const auto& pos = target.run_position[p];
      st.jump.resume[p] = static_cast<int>(
          std::lower_bound(pos.begin(), pos.end(), st.jump.position) - pos.begin());
    }
  }
  p_.root = node(p_.iroot);
  bind_node_handlers(p_);
}

// The generators whose table depends on nothing but their arguments.
bool deterministic_generator(const char* name) {
  // A generator not listed here, or a null name, just means that the table is not shared. A name
  // may be added if equal arguments yield equal contents in every instance.
  static const char* const pure[] = {"data", "step", "lineseg", "expseg", "window",
                                     "harm", "harm_phase", "harm_dc", "empty"};
  for (const char* g : pure)
    if (name && std::strcmp(name, g) == 0) return true;
  return false;
}

void plan_shared_tables(Program& p) {
  // One call of these opcodes anywhere in the instrument rules out sharing for all its tables,
  // since a change made by one instance would show up in the others.
  for (const CallSite& cs : p.calls)
    if (cs.impl == op_tablewrite || cs.impl == op_ftsetloop || cs.impl == op_ftsetend ||
        cs.impl == op_ftsetbase)
      return;
  for (Symbol* s : p.local_tables) {
    const TableDecl* decl = s->table_definition;
    if (s->exported || !decl || !deterministic_generator(decl->generator)) continue;
    // Every argument must be a plain number. A negated one is an operator node and prevents
    // sharing, while a table without arguments qualifies.
    bool literal = true;
    for (const Expr* e : items(decl->args))
      literal = literal && e->kind == NUMBER && e->terminal;
    if (literal) p.shared_table_symbols.push_back(s);
  }
}

}  // namespace

std::unique_ptr<Program> compile_instrument(RunState* rs, InstrDecl* instrument) {
  auto p = std::make_unique<Program>();
  Compiler c(rs, instrument, *p, false);
  c.block(instrument->code);
  c.host_plan();
  c.finish();
  // A block length of 0 is passed when the run state asks for the audio walk only. The planning
  // comes after finish, when the nodes and statements are linked.
  plan_audio_block(*p, rs->audio_walk_only ? 0 : rs->ksmps,
                   rs->output_bus_flag || instrument->output_bus);
  plan_shared_tables(*p);
  return p;
}

std::unique_ptr<Program> compile_expression(RunState* rs, InstrDecl* instrument,
                                            const Expr* expr) {
  auto p = std::make_unique<Program>();
  // The expression keeps its opcode states in its own program, so it needs no call slots of an
  // instance. No import or export plan is made, and an opcode array call is refused.
  Compiler c(rs, instrument, *p, true);
  p->iroot = c.expr(expr);
  c.finish();
  return p;
}

const Program& program_for(RunState* rs, InstrDecl* instrument) {
  if (!rs->engine_cache) rs->engine_cache = new EngineCache;
  auto& programs = rs->engine_cache->programs;
  // Asking for index 4 when two programs are held extends the list to five, with empty entries
  // until their instruments are requested. An entry is reused if it was compiled for this very
  // instrument; otherwise it is replaced, which ends the life of the old program and of references
  // to it.
  const size_t index = static_cast<size_t>(std::max(instrument->index, 0));
  if (programs.size() <= index) programs.resize(index + 1);
  if (!programs[index] || programs[index]->instrument != instrument)
    programs[index] = compile_instrument(rs, instrument);
  return *programs[index];
}
