// The implementations of the core opcodes, paired row by row with the
// core-opcode table of the checks (semantics/opcode_table.h).
#pragma once

#include <array>

#include "opcodes/opcode_call.h"
#include "semantics/opcode_table.h"

// One implementation per row of core_opcode_table, at the row's index.
using CoreImplementations = std::array<OpcodeImpl, core_opcode_count>;

// The implementations of the core opcodes.  The engine binds each call to
// the entry of its row in the table its run state names (tests substitute
// stand-ins in a copy).
const CoreImplementations& core_opcode_implementations();
