// Declarations into symbol tables and the reference and width checks over
// declarations, statements and expressions.  check_orchestra drives them in
// a fixed order; each writes widths and symbol bindings into the tree.
#pragma once

#include "frontend/tree.h"

struct SymbolTable;
struct Symbol;
struct Compilation;

// The checks below work on the orchestra of the compilation named by the
// innermost live CheckScope (check_orchestra makes one for its pass).
class CheckScope {
 public:
  explicit CheckScope(const Compilation& compilation);
  ~CheckScope();
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  const Compilation* saved_;
};

// The largest array an expression may produce (the evaluator's limit).
inline constexpr int max_array_width = 1024;

// Declares one list of variable, table and tablemap declarations into a table
// (kind SYM_DECLARED), with the import/export links to the global table.
void declare_variables(SymbolTable* table, List<VarDecl>* decls);
// Declares an instrument's parameters: scalar ivars of kind SYM_PARAMETER.
void declare_instr_params(SymbolTable* table, NameList* params);
// Declares an opcode's formals: kind SYM_PARAMETER, imported, referenced.
void declare_opcode_formals(SymbolTable* table, List<ParamDecl>* formals);
// Checks table generator arguments and the table names of tablemaps.
void check_table_decls(SymbolTable* table, List<VarDecl>* decls);

// Checks one expression in a table and sets its width (and, recursively, the
// widths of its parts and the symbols they bind).
void check_sym_ref_expr(SymbolTable* table, Expr* e);
// Checks one statement; blocks inside it are checked recursively.
void check_sym_ref_statement(SymbolTable* table, Statement* s);
// Checks every statement of a block.
void check_sym_ref_block(SymbolTable* table, Block* block);
// Matches the actual arguments of a call against the formals of the opcode
// `decl` (optional formals, a core opcode's varargs) and returns the number
// of actuals.
int check_opcode_call_args(SymbolTable* table, ExprList* actuals, const OpcodeDecl* decl,
                           const char* name, int line);
// Width of a user opcode's result: the summed widths of its first return
// statement's expressions (0 without one); stored in the declaration.  An
// opcode whose result width depends on itself is reported as recursive.
int opcode_result_width(OpcodeDecl* op);

// Width a declared size stands for: -1 the orchestra's inchannels, -2 its
// outchannels, otherwise the size itself.
int resolve_width(int declared);

// Gives bus widths their final values before any instrument's input width is
// taken from them: sizes every bus named by outbus and sbsynth statements,
// repeating while an effects instrument's input width (and so the width of
// what it writes) still changes.  Then gives every instrument (and its
// `input` name) its input width: the summed widths of the buses of the first
// send that names it, 0 when no send does.  Reports nothing; the statement
// checks report mismatches afterwards.
void settle_bus_and_input_widths();
