// Helpers shared by the generator files: the call record, error reports,
// size rounding and table allocation.
#pragma once

#include <cstdint>
#include <memory>

#include "tablegen/generators.h"
#include "ground/console.h"
#include "tablegen/wavetable.h"

struct GenCall {
  const char* generator;   // the generator's name, for messages
  const GenArg* args;      // args[0] is the size
  int count;               // at least 1
  const char* table_name;  // the declared table, for messages
  const SoundFilePlaces* places;  // where `soundfile` finds its file
  const Console* console;          // the run's messages
};

// Formats a message and stops the run with it as a run-time error.
[[noreturn]] void gen_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Invalid size for generator '%s'." for this call's generator.
[[noreturn]] void invalid_size(const GenCall& call);

// The size argument rounded as floor(size + 0.5), checked (see round_index).
int64_t size_arg(const GenCall& call);

// A zero-filled table of `length` samples; a negative length, or one beyond
// 32 bits or memory, stops the run with "Couldn't allocate space in
// new_table().".
std::unique_ptr<Wavetable> new_table(int64_t length);

// new_table() for generators whose size 0 is invalid.
std::unique_ptr<Wavetable> sized_table(const GenCall& call, int64_t length);

// Reads a sound file into a table; lives in its own file.
std::unique_ptr<Wavetable> gen_soundfile(const GenCall& call);
