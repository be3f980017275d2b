// The core-opcode table: every built-in opcode with its result kind, its
// formal parameters, its varargs type and its implementation.  Registering
// the table enters each opcode into the global symbol table as an ordinary
// opcode declaration, so the reference, width and rate checks treat core
// and user-defined opcodes alike.
#pragma once

#include "frontend/tokens.h"
#include "opcodes/opcode_call.h"

struct OpcodeDecl;
struct SymbolTable;

inline constexpr int core_max_formals = 6;

// One row of `core_opcode_table`.
struct CoreOpcode {
  const char* name;
  // AOPCODE, KOPCODE, IOPCODE, OPCODE (rate follows the call) or SPECIALOP
  // (audio input, control-rate result).
  int result_kind;
  // Each formal's type as its keyword's token code (IVAR, KSIG, ASIG, XSIG,
  // TABLE), negated when the formal is optional; -1 marks an unused slot.
  // Optional formals follow the required ones; unused slots come last.
  int formals[core_max_formals];
  // The type every argument after the formals must have, or 0 for none.
  int varargs;
  OpcodeImpl implementation;

  // Number of formals (used slots).
  constexpr int formal_count() const {
    int n = 0;
    while (n < core_max_formals && formals[n] != -1) ++n;
    return n;
  }
  // Number of formals that are not optional.
  constexpr int required_count() const {
    int n = 0;
    while (n < core_max_formals && formals[n] > 0) ++n;
    return n;
  }
  // Type of formal i without its optional mark.
  constexpr int formal_type(int i) const {
    return formals[i] < 0 ? -formals[i] : formals[i];
  }
  constexpr bool formal_optional(int i) const {
    return formals[i] < -1;
  }
};

// Number of opcode rows; the table holds one more row named "**END".
inline constexpr int core_opcode_count = 99;
extern const CoreOpcode core_opcode_table[core_opcode_count + 1];

// The first row whose name equals `name` exactly, or none.
const CoreOpcode* find_core_opcode(const char* name);

// The varargs type of the named opcode; 0 when it has none or is no core
// opcode.
int core_opcode_varargs(const char* name);

// The declaration made from a row: the row's name and result kind, result
// width 1, no local declarations or statements, and one ParamDecl per
// formal (kind as in the row, so an optional formal keeps its negated code;
// named "<builtin>", width 1, line 1).  Its own symbol table is not made
// here (see register_core_opcodes).
OpcodeDecl* make_core_opcode_decl(const CoreOpcode& row);

// Enters every row, in table order, into the global symbol table: the
// declaration of make_core_opcode_decl with its own symbol table holding the
// formals as parameters (offsets 0, 1, 2, ...), added to `global` with the
// result kind as its type.  Called once before any global declaration.
void register_core_opcodes(SymbolTable* global);
