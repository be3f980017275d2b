// The syntax tree: the one representation of an orchestra.  The parser
// builds it, the semantic passes annotate and rewrite it in place, and the
// engine interprets it.  Records are plain heap records that live for the
// whole run and are never released.
#pragma once

#include <cstddef>
#include <cstdio>

#include "frontend/tokens.h"

struct SymbolTable;
struct Symbol;
struct Bus;
struct CoreOpcode;
struct GlobalBlock;

struct Statement;
struct Expr;
struct Name;

// A list reached through its head node.  An empty list is a head whose item
// is none; every walker stops at the first node whose item is none.
//
// `last` is kept on the head only: the node most recently appended by the
// list operations below, where the next append starts looking for the end.
// Nodes are inserted into lists but never removed, so the end is always at
// or after it, and appending costs O(1) however long the list grows.
template <class T>
struct List {
  T* item = nullptr;
  List* next = nullptr;
  List* last = nullptr;
};

using Block = List<Statement>;
using ExprList = List<Expr>;

struct NameList {
  Name* item = nullptr;
  NameList* next = nullptr;
  int line = 0;
  NameList* last = nullptr;  // head only: see List
};

struct Name {
  char* name = nullptr;
  int width = 1;  // declared array size; -1 inchannels, -2 outchannels
};

struct Terminal {
  int kind = 0;            // IDENT, NUMBER or STRCONST
  char* name = nullptr;    // IDENT
  double value = 0;        // NUMBER
  char* text = nullptr;    // STRCONST, without quotes, escapes as written
  Symbol* symbol = nullptr;
};

struct Expr {
  Expr* op1 = nullptr;
  Expr* op2 = nullptr;
  Expr* op3 = nullptr;
  int rate = 0;
  ExprList* args = nullptr;
  Terminal* terminal = nullptr;
  int kind = 0;
  int line = 0;
  int arg_count = 0;
  const CoreOpcode* core_opcode = nullptr;
  Symbol* opcode_symbol = nullptr;
  Symbol* oparray_symbol = nullptr;
  int call_slot = 0;
  char* return_name = nullptr;
  int width = 0;
  // Levels of expression from this node down to its deepest leaf, as the
  // parser built it (a leaf is 1).  The parser bounds it so that every
  // recursive walk over an expression stays well within the stack.
  int depth = 0;
};

struct Statement {
  int kind = 0;
  int rate = 0;
  Block* block = nullptr;
  Block* else_block = nullptr;
  Expr* lvalue = nullptr;
  Expr* expr = nullptr;
  ExprList* params = nullptr;
  NameList* names = nullptr;
  ExprList* params2 = nullptr;
  Block* jump = nullptr;  // statement-list node to skip to after a former return
  char* instrument = nullptr;
  char* bus = nullptr;
  int line = 0;
};

struct TableDecl {
  char* name = nullptr;
  char* generator = nullptr;
  ExprList* args = nullptr;
};

struct VarDecl {
  int kind = 0;  // IVAR, KSIG, ASIG, TABLE, OPARRAY, XSIG or TABLEMAP
  NameList* names = nullptr;
  TableDecl* table = nullptr;
  char* tablemap_name = nullptr;
  int line = 0;
  int imports = 0;
  int exports = 0;
};

struct ParamDecl {
  int kind = 0;
  Name* name = nullptr;
  int line = 0;
};

struct RouteDef {
  char* bus = nullptr;
  NameList* instruments = nullptr;
};

struct SendDef {
  char* instrument = nullptr;
  ExprList* params = nullptr;
  NameList* buses = nullptr;
};

struct SequenceDef {
  NameList* instruments = nullptr;
};

struct GlobalDef {
  int kind = 0;
  int value = 0;
  int line = 0;
  VarDecl* decl = nullptr;
  RouteDef* route = nullptr;
  SendDef* send = nullptr;
  char* input_modifier = nullptr;
  SequenceDef* sequence = nullptr;
};

struct InstrDecl {
  char* name = nullptr;
  NameList* params = nullptr;
  List<VarDecl>* decls = nullptr;
  Block* code = nullptr;
  SymbolTable* symbols = nullptr;
  Bus* output_bus = nullptr;
  // First channel of the output bus that this instrument writes (a route of
  // several instruments gives each its own outchannels-wide block).
  int output_bus_channel = 0;
  int frame_size = 0;
  int call_slots = 0;
  int input_width = 0;
  int index = 0;
  int midi_tag = 0;
  int midi_channel = 0;
  int midi_preset = 0;
  // The tag named a preset (`preset 0` and no preset both give preset 0;
  // only the first is selected by a program change).
  bool midi_preset_given = false;
};

struct OpcodeDecl {
  int kind = 0;  // AOPCODE, KOPCODE, IOPCODE or OPCODE
  char* name = nullptr;
  List<ParamDecl>* params = nullptr;
  List<VarDecl>* decls = nullptr;
  Block* code = nullptr;
  SymbolTable* symbols = nullptr;
  int result_width = -1;
  // Rate checking: the opcode's rate (ASIG, KSIG, IVAR, or for `opcode`
  // the fastest formal type, XSIG when a formal is xsig) and its x_floor
  // (the fastest formal that is not xsig; 0 when all are).
  int rate = 0;
  int x_floor = 0;
  // Set once the opcode has been reported as calling itself (directly or
  // through other opcodes); its calls are then never inlined.
  bool recursive = false;
  // The core-opcode row a built-in declaration was made from; none for the
  // orchestra's own opcodes.
  const CoreOpcode* core = nullptr;
};

struct TemplateDecl {
  NameList* names = nullptr;
  NameList* params = nullptr;
  NameList* map_names = nullptr;
  List<List<Terminal>>* map_rows = nullptr;
  List<VarDecl>* decls = nullptr;
  Block* code = nullptr;
};

struct Orchestra {
  GlobalBlock* global = nullptr;
  List<InstrDecl>* instruments = nullptr;
  List<OpcodeDecl>* opcodes = nullptr;
};

// ---- Constructors ---------------------------------------------------------
// Each allocates one record, sets the given fields, leaves the rest none or
// zero and stamps the line field with the lexer's current line counter.

Orchestra* new_orchestra();

// Generic lists: new_list makes a head (empty when item is none), add_list
// fills an empty head or appends at the tail, append_list always appends.
// Appends take constant time (the head keeps its last node).
template <class T> List<T>* new_list(T* item);
template <class T> void add_list(List<T>* head, T* item);
template <class T> void append_list(List<T>* head, T* item);

Block* new_block();
void add_block(Block* block, Statement* statement);             // fill-or-append
ExprList* new_exprlist(Expr* first);
void add_exprlist(ExprList* list, Expr* expr);                  // append
NameList* new_namelist(Name* first);
void add_namelist(NameList* list, Name* name);                  // fill-or-append
Name* new_name(const char* name, int width);
Terminal* new_terminal(int kind, const char* text);
Expr* new_expr(Expr* op1, Expr* op2, Expr* op3, int kind);
Statement* new_statement(int kind, Expr* expr, Block* block);
VarDecl* new_var_decl(int kind, int tag, NameList* names);
TableDecl* new_table_decl(const char* name, const char* generator, ExprList* args);
GlobalDef* new_global_def(int kind);
RouteDef* new_route_def(const char* bus, NameList* instruments);
SendDef* new_send_def(const char* instrument, ExprList* params, NameList* buses);
SequenceDef* new_sequence_def(NameList* instruments);
InstrDecl* new_instr_decl(const char* name, NameList* params, List<VarDecl>* decls,
                          Block* code, int midi_tag);
OpcodeDecl* new_opcode_decl(const char* name, List<ParamDecl>* params,
                            List<VarDecl>* decls, Block* code, int kind);
ParamDecl* new_param_decl(int kind, Name* name);
TemplateDecl* new_template_decl(NameList* names, NameList* params, NameList* map_names,
                                List<List<Terminal>>* map_rows, List<VarDecl>* decls,
                                Block* code);

// Reads the longest leading decimal number of text (sign, digits, fraction,
// exponent with e or E), independent of the locale and correctly rounded;
// leading white space is skipped; 0 when the mantissa has no digit; out of
// range gives +-HUGE_VAL or 0 as strtod would.
double read_number(const char* text);

// ---- Deep copies (none in gives none out) ---------------------------------
Expr* copy_expr(const Expr* e);
ExprList* copy_exprlist(const ExprList* list);
Terminal* copy_terminal(const Terminal* t);
Statement* copy_statement(const Statement* s);
Block* copy_block(const Block* b);
NameList* copy_namelist(const NameList* list);
Name* copy_name(const Name* n);
List<VarDecl>* copy_var_decls(const List<VarDecl>* decls);
VarDecl* copy_var_decl(const VarDecl* d);
TableDecl* copy_table_decl(const TableDecl* t);

// ---- The orchestra-wide settings -------------------------------------------
// The one global block of an orchestra: what its global blocks set, filed by
// the semantic passes (semantics/global.h), with the bus list and the global
// symbol table they build.
struct GlobalBlock {
  int srate = 0;        // 0 = not given
  int krate = 0;        // 0 = not given
  int inchannels = 0;   // 0 = not given; completed by check_orchestra
  int outchannels = 0;  // 0 = not given; completed by check_orchestra
  int max_call_args = 0;      // most actual arguments of any opcode call
  int global_frame_size = 0;  // total width of the global variables
  List<VarDecl>* vars = nullptr;         // variable, table, tablemap declarations
  List<RouteDef>* routes = nullptr;
  List<SendDef>* sends = nullptr;
  char* input_mod = nullptr;  // no grammar rule produces one
  List<SequenceDef>* sequences = nullptr;
  SymbolTable* symbols = nullptr;  // the global symbol table
  Bus* buses = nullptr;            // in order of first appearance in the sends
};

// An empty global block (the parser makes one at the first global block, the
// semantic passes when the orchestra had none).
GlobalBlock* new_global_block();

// ---- Walking a statement's children -----------------------------------------
// The one place that knows where a statement keeps its children.  The
// expressions come in source order: the assigned lvalue, the statement's
// expression (guard, assigned value, extend time), then `params` and
// `params2`; the nested statement lists are the body and the else body.
// Passes that descend through statements use these unless the statement's
// kind decides what is visited (they then say so where they switch).

template <class F>
void for_each_statement_expr(Statement* s, F&& visit) {
  if (s->lvalue) visit(s->lvalue);
  if (s->expr) visit(s->expr);
  for (ExprList* n = s->params; n && n->item; n = n->next) visit(n->item);
  for (ExprList* n = s->params2; n && n->item; n = n->next) visit(n->item);
}

// `visit` receives each nested list by reference, so a pass may replace it.
template <class F>
void for_each_nested_block(Statement* s, F&& visit) {
  if (s->block) visit(s->block);
  if (s->else_block) visit(s->else_block);
}

// ---- -verbose dumps -------------------------------------------------------
// The parsed instruments and opcodes: each declaration header, its local
// declarations and its statements (dump_block), written to `out` (the run's
// standard-output class).
void dump_orchestra(FILE* out, const Orchestra* orchestra);
void dump_block(FILE* out, const Block* b);
void dump_statement(FILE* out, const Statement* s);
void dump_expr(FILE* out, const Expr* e);
void dump_exprlist(FILE* out, const ExprList* list);

// ---- Handle registry --------------------------------------------------------
// The parser's value stack holds ints; pointers travel through it as handles,
// consecutive from 0 in order of registration.  lexer_reset empties it.
int add_ptr_index(void* p);
void* lookup_ptr_index(int handle);
void reset_handle_registry();
size_t handle_registry_size();

#include "frontend/tree_lists.h"
