// Declarations into symbol tables and the reference and width checks over
// declarations, statements and expressions.  check_orchestra drives them in
// a fixed order; each writes widths and symbol bindings into the tree.
#pragma once

#include <unordered_set>

#include "frontend/tree.h"
#include "semantics/symbols.h"

struct SymbolTable;
struct Symbol;
struct Compilation;
class Diagnostics;

// The largest array an expression may produce (the evaluator's limit).
inline constexpr int max_array_width = 1024;

// Width a declared size stands for: -1 the orchestra's inchannels, -2 its
// outchannels, otherwise the size itself.
int resolve_width(const GlobalBlock* global, int declared);

// The checks of one compilation's orchestra.  check_orchestra makes one for
// its pass; every check reaches the compilation's orchestra, global table,
// buses and diagnostics through it.
class SymbolChecks {
 public:
  explicit SymbolChecks(Compilation& compilation);
  SymbolChecks(const SymbolChecks&) = delete;
  SymbolChecks& operator=(const SymbolChecks&) = delete;

  // Declares one list of variable, table and tablemap declarations into a
  // table (kind SYM_DECLARED), with the import/export links to the global
  // table.
  void declare_variables(SymbolTable* table, List<VarDecl>* decls);

  // Declares an instrument's parameters: scalar ivars of kind SYM_PARAMETER.
  void declare_instr_params(SymbolTable* table, NameList* params);

  // Declares an opcode's formals: kind SYM_PARAMETER, imported, referenced.
  void declare_opcode_formals(SymbolTable* table, List<ParamDecl>* formals);

  // Checks table generator arguments and the table names of tablemaps.
  void check_table_decls(SymbolTable* table, List<VarDecl>* decls);

  // Checks one expression in a table and sets its width (and, recursively,
  // the widths of its parts and the symbols they bind).
  void check_sym_ref_expr(SymbolTable* table, Expr* e);

  // Checks one statement; blocks inside it are checked recursively.
  void check_sym_ref_statement(SymbolTable* table, Statement* s);

  // Checks every statement of a block.
  void check_sym_ref_block(SymbolTable* table, Block* block);

  // Matches the actual arguments of a call against the formals of the
  // opcode `decl` (optional formals, a core opcode's varargs) and returns
  // the number of actuals.
  int check_opcode_call_args(SymbolTable* table, ExprList* actuals, const OpcodeDecl* decl,
                             const char* name, int line);

  // Width of a user opcode's result: the summed widths of its first return
  // statement's expressions (0 without one); stored in the declaration.  An
  // opcode whose result width depends on itself is reported as recursive.
  int opcode_result_width(OpcodeDecl* op);

  // Gives bus widths their final values before any instrument's input width
  // is taken from them: sizes every bus named by outbus and sbsynth
  // statements, repeating while an effects instrument's input width (and so
  // the width of what it writes) still changes.  Then gives every instrument
  // (and its `input` name) its input width: the summed widths of the buses
  // of the first send that names it, 0 when no send does.  Reports nothing;
  // the statement checks report mismatches afterwards.
  void settle_bus_and_input_widths();

 private:
  GlobalBlock* global_block() const;
  SymbolTable* global_table() const;
  int checked_width(const Name* n, int line);
  void link_import(Symbol* s, int line);
  void declare_names(SymbolTable* table, NameList* names, int type, bool imports, bool exports,
                     SymbolKind kind);
  void check_call(SymbolTable* table, Expr* e);
  void require_scalar(const Expr* e, int line, const char* message);
  bool is_input_bus(const Bus* b) const;
  bool apply_outbus_width(Bus* b, int n, int line, bool report);
  bool grow_bus(Bus* b, int w);
  void check_sbsynth(SymbolTable* table, Statement* s);
  int quiet_result_width(OpcodeDecl* decl, std::unordered_set<const OpcodeDecl*>& seen);
  int quiet_width(SymbolTable* table, const Expr* e, std::unordered_set<const OpcodeDecl*>& seen);
  bool settle_block(SymbolTable* table, Block* block);
  void set_input_widths();

  Compilation& compilation_;
  Diagnostics& diagnostics_;
  // Opcodes whose result width is being computed (to catch recursion).
  std::unordered_set<const OpcodeDecl*> widths_in_progress_;
};
