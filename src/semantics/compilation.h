// What the semantic passes work on and hand to the engine: the parsed
// orchestra, the few facts of the run they need, and what they find out
// about the orchestra as a whole.  The driver makes one per run (the
// engine's run state extends it); tests make their own.
#pragma once

#include <vector>

#include "ground/console.h"

struct Orchestra;
struct Bus;

struct Compilation {
  Orchestra* orchestra = nullptr;
  bool verbose = false;     // -verbose: the passes print what they did
  Console console;          // where the passes' messages go
  int input_channels = 0;   // channels the run's input files supply
  // Filled by the passes.
  Bus* input_bus = nullptr;  // the bus named `input`, when a send names it
  // Execution position of each instrument, indexed by instrument index.
  std::vector<int> instrument_order;
  bool output_bus_flag = false;  // some send reads `output_bus`
};
