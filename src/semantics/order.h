// Execution order of the instruments within a control period.
#pragma once

struct Compilation;

// Computes the execution position of every instrument from the sequences,
// the `startup` instrument and the routes feeding sends, and stores it in
// the run state's instrument order (indexed by instrument index).  Reports a
// loop among the sequences; prints the order under -verbose.
void order_instruments(Compilation* rs);
