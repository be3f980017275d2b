// The core-opcode table: every built-in opcode with its result kind, its
// formal parameters and its varargs type, as the checks see it.  Registering
// the table enters each opcode into the global symbol table as an ordinary
// opcode declaration, so the reference, width and rate checks treat core
// and user-defined opcodes alike.  The implementations are paired with the
// rows, in the same order, by opcodes/core_opcodes.h.
//
// Precedence.  Most rows own their names: an orchestra's opcode, instrument
// or global of the same name does not replace them.  The rows marked
// `yields` (the effects `chorus`, `flange` and `reverb`, added to the
// library later, whose names orchestras long used for their own opcodes and
// effect instruments) are entered after the orchestra's own global names
// and only under names still free, so such an orchestra reads as it always
// did.  Whether a call is a core-opcode call is therefore decided by the
// declaration its symbol leads to (`OpcodeDecl::core`), never by its name.
#pragma once

#include "frontend/tokens.h"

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
  // Gives way to a global name of the orchestra (see Precedence above).
  bool yields = false;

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

// Short names for the formal types in the table below; a negated code marks
// an optional formal.
namespace core_formal {
inline constexpr int I = IVAR;
inline constexpr int K = KSIG;
inline constexpr int A = ASIG;
inline constexpr int X = XSIG;
inline constexpr int T = TABLE;
inline constexpr int U = -1;  // unused slot
}  // namespace core_formal

// Number of opcode rows; the table holds one more row named "**END".
inline constexpr int core_opcode_count = 102;

namespace core_formal {
inline constexpr CoreOpcode core_opcode_rows[core_opcode_count + 1] = {
    {"int", OPCODE, {X, U, U, U, U, U}, 0},
    {"frac", OPCODE, {X, U, U, U, U, U}, 0},
    {"dbamp", OPCODE, {X, U, U, U, U, U}, 0},
    {"ampdb", OPCODE, {X, U, U, U, U, U}, 0},
    {"abs", OPCODE, {X, U, U, U, U, U}, 0},
    {"exp", OPCODE, {X, U, U, U, U, U}, 0},
    {"log", OPCODE, {X, U, U, U, U, U}, 0},
    {"sqrt", OPCODE, {X, U, U, U, U, U}, 0},
    {"sin", OPCODE, {X, U, U, U, U, U}, 0},
    {"cos", OPCODE, {X, U, U, U, U, U}, 0},
    {"atan", OPCODE, {X, U, U, U, U, U}, 0},
    {"pow", OPCODE, {X, X, U, U, U, U}, 0},
    {"log10", OPCODE, {X, U, U, U, U, U}, 0},
    {"asin", OPCODE, {X, U, U, U, U, U}, 0},
    {"acos", OPCODE, {X, U, U, U, U, U}, 0},
    {"floor", OPCODE, {X, U, U, U, U, U}, 0},
    {"ceil", OPCODE, {X, U, U, U, U, U}, 0},
    {"min", OPCODE, {X, U, U, U, U, U}, X},
    {"max", OPCODE, {X, U, U, U, U, U}, X},
    {"gettune", OPCODE, {U, U, U, U, U, U}, 0},
    {"settune", OPCODE, {X, U, U, U, U, U}, 0},
    {"pchoct", OPCODE, {X, U, U, U, U, U}, 0},
    {"octpch", OPCODE, {X, U, U, U, U, U}, 0},
    {"cpspch", OPCODE, {X, U, U, U, U, U}, 0},
    {"pchcps", OPCODE, {X, U, U, U, U, U}, 0},
    {"cpsoct", OPCODE, {X, U, U, U, U, U}, 0},
    {"octcps", OPCODE, {X, U, U, U, U, U}, 0},
    {"pchmidi", OPCODE, {X, U, U, U, U, U}, 0},
    {"midipch", OPCODE, {X, U, U, U, U, U}, 0},
    {"octmidi", OPCODE, {X, U, U, U, U, U}, 0},
    {"midioct", OPCODE, {X, U, U, U, U, U}, 0},
    {"cpsmidi", OPCODE, {X, U, U, U, U, U}, 0},
    {"midicps", OPCODE, {X, U, U, U, U, U}, 0},
    {"ftlen", OPCODE, {T, U, U, U, U, U}, 0},
    {"ftloop", OPCODE, {T, U, U, U, U, U}, 0},
    {"ftloopend", OPCODE, {T, U, U, U, U, U}, 0},
    {"ftsr", OPCODE, {T, U, U, U, U, U}, 0},
    {"ftbasecps", OPCODE, {T, U, U, U, U, U}, 0},
    {"ftsetend", KOPCODE, {T, K, U, U, U, U}, 0},
    {"ftsetbase", KOPCODE, {T, K, U, U, U, U}, 0},
    {"ftsetloop", KOPCODE, {T, K, U, U, U, U}, 0},
    {"tableread", OPCODE, {T, X, U, U, U, U}, 0},
    {"tablewrite", OPCODE, {T, X, X, U, U, U}, 0},
    {"oscil", AOPCODE, {T, X, -I, U, U, U}, 0},
    {"loscil", AOPCODE, {T, X, -I, -I, -I, U}, 0},
    {"doscil", AOPCODE, {T, U, U, U, U, U}, 0},
    {"koscil", KOPCODE, {T, K, -I, U, U, U}, 0},
    {"kline", KOPCODE, {I, I, I, U, U, U}, I},
    {"aline", AOPCODE, {I, I, I, U, U, U}, I},
    {"kexpon", KOPCODE, {I, I, I, U, U, U}, I},
    {"aexpon", AOPCODE, {I, I, I, U, U, U}, I},
    {"kphasor", KOPCODE, {K, U, U, U, U, U}, 0},
    {"aphasor", AOPCODE, {X, U, U, U, U, U}, 0},
    {"pluck", AOPCODE, {A, I, T, K, K, U}, 0},
    {"buzz", AOPCODE, {X, K, K, K, U, U}, 0},
    {"grain", AOPCODE, {T, T, K, K, K, K}, K},
    {"irand", IOPCODE, {I, U, U, U, U, U}, 0},
    {"krand", KOPCODE, {K, U, U, U, U, U}, 0},
    {"arand", AOPCODE, {A, U, U, U, U, U}, 0},
    {"ilinrand", IOPCODE, {I, I, U, U, U, U}, 0},
    {"klinrand", KOPCODE, {K, K, U, U, U, U}, 0},
    {"alinrand", AOPCODE, {A, A, U, U, U, U}, 0},
    {"iexprand", IOPCODE, {I, U, U, U, U, U}, 0},
    {"kexprand", KOPCODE, {K, U, U, U, U, U}, 0},
    {"aexprand", AOPCODE, {A, U, U, U, U, U}, 0},
    {"kpoissonrand", KOPCODE, {K, U, U, U, U, U}, 0},
    {"apoissonrand", AOPCODE, {A, U, U, U, U, U}, 0},
    {"igaussrand", IOPCODE, {I, I, U, U, U, U}, 0},
    {"kgaussrand", KOPCODE, {K, K, U, U, U, U}, 0},
    {"agaussrand", AOPCODE, {A, A, U, U, U, U}, 0},
    {"port", KOPCODE, {K, K, U, U, U, U}, 0},
    {"hipass", AOPCODE, {A, K, U, U, U, U}, 0},
    {"lopass", AOPCODE, {A, K, U, U, U, U}, 0},
    {"bandpass", AOPCODE, {A, K, K, U, U, U}, 0},
    {"bandstop", AOPCODE, {A, K, K, U, U, U}, 0},
    {"fft", SPECIALOP, {A, T, -I, -I, -I, -T}, 0},
    {"ifft", AOPCODE, {T, -I, -I, -I, -T, U}, 0},
    {"rms", SPECIALOP, {A, -I, U, U, U, U}, 0},
    {"gain", AOPCODE, {A, K, -I, U, U, U}, 0},
    {"balance", AOPCODE, {A, A, -I, U, U, U}, 0},
    {"sblock", SPECIALOP, {A, T, U, U, U, U}, 0},
    {"decimate", SPECIALOP, {A, U, U, U, U, U}, 0},
    {"upsamp", AOPCODE, {K, U, U, U, U, U}, 0},
    {"downsamp", SPECIALOP, {A, -T, U, U, U, U}, 0},
    {"samphold", OPCODE, {X, K, U, U, U, U}, 0},
    {"delay", AOPCODE, {A, I, U, U, U, U}, 0},
    {"delay1", AOPCODE, {A, U, U, U, U, U}, 0},
    {"biquad", AOPCODE, {A, I, I, I, I, I}, 0},
    {"fir", AOPCODE, {A, K, U, U, U, U}, K},
    {"firt", AOPCODE, {A, T, K, U, U, U}, 0},
    {"iir", AOPCODE, {A, K, U, U, U, U}, K},
    {"iirt", AOPCODE, {A, T, T, K, U, U}, 0},
    {"fracdelay", AOPCODE, {K, -X, -X, U, U, U}, 0},
    {"comb", AOPCODE, {A, I, I, U, U, U}, 0},
    {"allpass", AOPCODE, {A, I, I, U, U, U}, 0},
    {"kdump", KOPCODE, {K, U, U, U, U, U}, K},
    {"idump", IOPCODE, {I, U, U, U, U, U}, I},
    {"adump", AOPCODE, {A, U, U, U, U, U}, A},
    {"midicc", IOPCODE, {I, I, I, U, U, U}, 0},
    // The effects, beyond the original library.
    {"chorus", AOPCODE, {A, K, K, U, U, U}, 0, true},
    {"flange", AOPCODE, {A, K, K, U, U, U}, 0, true},
    {"reverb", AOPCODE, {A, I, U, U, U, U}, I, true},
    {"**END", 0, {U, U, U, U, U, U}, 0},
};
}  // namespace core_formal
inline constexpr const CoreOpcode (&core_opcode_table)[core_opcode_count + 1] =
    core_formal::core_opcode_rows;

// Position of a row in core_opcode_table.
inline int core_opcode_index(const CoreOpcode* row) {
  return static_cast<int>(row - core_opcode_table);
}

// The first row whose name equals `name` exactly, or none.  Whether a call
// of that name is a core-opcode call depends on the orchestra for the rows
// that yield: ask the declaration the call's symbol leads to.
const CoreOpcode* find_core_opcode(const char* name);

// The varargs type of the named opcode; 0 when it has none or is no core
// opcode.
int core_opcode_varargs(const char* name);

// The row an opcode declaration was made from, or none for an opcode of the
// orchestra (or no declaration).
const CoreOpcode* core_row_of(const OpcodeDecl* decl);

// The declaration made from a row: the row's name and result kind, result
// width 1, no local declarations or statements, and one ParamDecl per
// formal (kind as in the row, so an optional formal keeps its negated code;
// named "<builtin>", width 1, line 1), and `core` naming the row.  Its own
// symbol table is not made here (see register_core_opcodes).
OpcodeDecl* make_core_opcode_decl(const CoreOpcode& row);

// Enters every row that does not yield, in table order, into the global
// symbol table: the declaration of make_core_opcode_decl with its own symbol
// table holding the formals as parameters (offsets 0, 1, 2, ...), added to
// `global` with the result kind as its type.  Called once before any global
// declaration.
void register_core_opcodes(SymbolTable* global);

// Enters the rows that yield, in table order, each only when `global` has
// no symbol of its name yet.  Called once the orchestra's variables,
// tables, instruments and opcodes are in.
void register_yielding_core_opcodes(SymbolTable* global);
