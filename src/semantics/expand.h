// User-opcode expansion: every call of a user-defined opcode in an
// instrument is replaced by an inline copy of the opcode's body.  Arguments
// that are variables or array elements are bound by reference (the body
// uses them under their own names); other arguments are copied into the
// formal by an assignment placed before the body.  The opcode's variables
// become variables of the instrument under generated names, each `return`
// becomes an assignment to the call's result variable followed by a jump to
// the end of the copy, and the call itself reads the result variable.
// Opcode arrays multiply the storage of the copied variables by their size
// and index it by the instance.  Afterwards the core-opcode calls of each
// instrument are numbered into state slots and its frame is laid out again.
//
// When the pass is done no statement of an instrument has rate 0 or XSIG:
// polymorphic code runs at the rate its call was resolved to.
#pragma once

struct Compilation;
struct InstrDecl;
struct SymbolTable;

// Deepest nesting of user-opcode calls inlined into an instrument (an opcode
// whose body calls an opcode whose body calls ...); deeper orchestras are
// reported instead of expanded.
constexpr int kMaxOpcodeNesting = 64;

// The pass over every instrument of the compilation's orchestra, in list order;
// with -verbose, dumps the code before and after.  Safe on a tree in which
// earlier passes reported errors (what is missing is not expanded).
void expand_opcodes(Compilation* rs);

// Gives the core-opcode calls of an instrument's (expanded) code their
// state slots: first each core opcode array, one slot per element, then one
// slot per call in code order.  Opcode arrays of user opcodes (opcodes of
// `global_symbols` that are no core opcodes) are removed from the
// instrument's table.  Sets the instrument's call-slot count.
void number_call_slots(InstrDecl* instrument, SymbolTable* global_symbols);
