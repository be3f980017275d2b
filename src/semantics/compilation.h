// What the semantic passes work on and hand to the engine: the parsed
// orchestra, the few facts of the run they need, and what they find out
// about the orchestra as a whole.  The driver makes one per run (the
// engine's run state extends it); tests make their own.
//
// A compilation owns everything its orchestra is made of: the syntax tree's
// records and strings, the symbol tables and buses the passes hang on it
// (all in `tree`), the scanner with its line table (`lexer`, which the
// diagnostics quote from after the parse) and the compile-error flag
// (`diagnostics`).  They are released when the compilation is destroyed.
#pragma once

#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tree.h"
#include "ground/console.h"

struct Orchestra;
struct Bus;

struct Compilation {
  Compilation() { tree.stamp_lines_from(&lexer); }
  Compilation(const Compilation&) = delete;
  Compilation& operator=(const Compilation&) = delete;

  Console console;          // where the passes' messages go
  SyntaxTree tree;          // the orchestra's records
  Lexer lexer{tree, console};
  Diagnostics diagnostics{lexer};

  Orchestra* orchestra = nullptr;
  bool verbose = false;     // -verbose: the passes print what they did
  int input_channels = 0;   // channels the run's input files supply
  // Filled by the passes.
  Bus* input_bus = nullptr;  // the bus named `input`, when a send names it
  // Execution position of each instrument, indexed by instrument index.
  std::vector<int> instrument_order;
  bool output_bus_flag = false;  // some send reads `output_bus`
};
