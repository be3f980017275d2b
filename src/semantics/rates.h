// Rate checking: gives every expression and statement of the orchestra its
// rate (IVAR, KSIG, ASIG, XSIG for "not known until the opcode is called",
// SPECIALOP for the special core opcodes), decides the rate and x_floor of
// every user opcode, and reports code whose rates cannot work.  The rates
// are compared by their code values: IVAR < KSIG < ASIG < XSIG < SPECIALOP.
#pragma once

#include "frontend/tree.h"

struct Compilation;
struct SymbolTable;

// The whole pass over the compilation's orchestra; runs after check_orchestra.
void rate_checking(Compilation* rs);

// Rate of one statement (blocks inside it are checked as lists), with the
// rate R and x_floor F of the opcode it is in (ASIG for instruments) and the
// rate G of the enclosing guard (0 for none).  Stores nothing in s; the list
// check stores it.
int statement_rate(SymbolTable* table, Statement* s, int opcode_rate, int x_floor, int guard);

// Checks a statement list: stores each statement's rate, reports statements
// too fast for the opcode or too slow for the guard, and returns the list's
// rate (0 for an empty list).
int block_rate(SymbolTable* table, Block* block, int opcode_rate, int x_floor, int guard);

// Rate of an expression, stored in it (and in every part of it).  Opcode
// calls get their opcode symbol and are checked against their formals and
// the enclosing guard.
int expr_rate(SymbolTable* table, Expr* e, int x_floor, int guard);

// Rate of one call of `decl` with these actual arguments: the result kind's
// rate, or for `opcode` the fastest of the guard and the actuals.
int opcode_call_rate(SymbolTable* table, ExprList* actuals, Symbol* opcode, int line, int x_floor,
                     int guard);

// The rate a declared type stands for: ivar, ksig, asig and xsig are their
// own rates; tables and everything else count as IVAR.
int declared_rate(int type);
