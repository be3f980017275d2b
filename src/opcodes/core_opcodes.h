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

// What the block form of the audio pass (engine/program.h) must know of an
// opcode besides its implementation: the order of its effects against
// other statements within a sample matters for all but the pure ones.
namespace OpcodeTrait {
enum : unsigned {
  pure = 1u << 0,           // its value depends on its arguments (and the tuning) alone:
                            // no state, no error
  draws_random = 1u << 1,   // draws from the shared random generator
  writes_tables = 1u << 2,  // changes a table
  retunes = 1u << 3,        // changes the tuning
  prints = 1u << 4,         // prints (in some pass)
};
}  // namespace OpcodeTrait

struct OpcodeBlockInfo {
  BlockKernel kernel = nullptr;  // none: the implementation once per sample
  unsigned traits = 0;           // OpcodeTrait bits
};

// The kernel and traits of a core opcode's implementation; none for any
// other function (a test's stand-in, say).
OpcodeBlockInfo opcode_block_info(OpcodeImpl implementation);
