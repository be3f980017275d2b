// Rate checking: gives every expression and statement of the orchestra its
// rate (IVAR, KSIG, ASIG, XSIG for "not known until the opcode is called",
// SPECIALOP for the special core opcodes), decides the rate and x_floor of
// every user opcode, and reports code whose rates cannot work.  The rates
// are compared by their code values: IVAR < KSIG < ASIG < XSIG < SPECIALOP.
#pragma once

#include "frontend/tree.h"

struct Compilation;

// The whole pass over the compilation's orchestra; runs after check_orchestra.
void rate_checking(Compilation* rs);

// The rate a declared type stands for: ivar, ksig, asig and xsig are their
// own rates; tables and everything else count as IVAR.
int declared_rate(int type);
