// Orchestra-wide settings: the one GlobalBlock of an orchestra, the bus
// list, and the first semantic pass over a parsed orchestra.
#pragma once

#include <string>
#include <vector>

#include "frontend/tree.h"

struct Compilation;
struct SymbolTable;

// One bus named by the sends.  The compile-time fields are filled here; the
// channel buffers belong to the engine, which sizes them at the start of the
// run.
struct Bus {
  std::string name;
  Bus* next = nullptr;
  int width = 0;  // number of channels; 0 = not yet known
  std::vector<std::vector<double>> channels;  // run time: width buffers of ksmps
  SendDef* send = nullptr;  // the send that first named the bus
};

// Upper limits of the orchestra-wide settings, far above any real orchestra.
// Buffers are sized from these values (channels times samples per control
// period, per instance and per bus), so a few characters of orchestra must
// not be able to ask for gigabytes.
constexpr int kMaxRate = 1000000;          // srate and krate, in Hz
constexpr int kMaxChannels = 256;          // inchannels and outchannels
constexpr int kMaxControlPeriod = 100000;  // ksmps = srate / krate, in samples

// Files one global block's definitions, in source order, into `global`;
// prints the -verbose report; stops the program when krate does not divide
// srate.  Called by the parser for each global block.
void sort_global_decls(Compilation* rs, GlobalBlock* global, List<GlobalDef>* defs);

// The -verbose report of the global block.
void dump_global_info(Compilation* rs);

// Completes the channel counts, builds the bus list, fills every symbol
// table, checks every reference and width, orders the instruments and lays
// out every frame.  Runs once after parsing, whatever the parse reported.
void check_orchestra(Compilation* rs);

// The bus list of the sends: each bus name once, in order of first
// appearance.  Sets the run's input bus and output-bus flag.
Bus* build_bus_list(Compilation* rs, List<SendDef>* sends);

// Routes the named instruments to a bus: each gets its own outchannels-wide
// block of the bus's channels, in the order they are named.
void route_instruments(Compilation* rs, SymbolTable* global_symbols, Bus* bus,
                       NameList* instruments);
