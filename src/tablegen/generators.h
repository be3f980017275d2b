// The table generators: `generate` builds a new table from a generator name
// and its arguments (table declarations, score table lines, dynamic tables).
#pragma once

#include <memory>
#include <string>

#include "ground/console.h"
#include "tablegen/wavetable.h"

// Where the `soundfile` generator finds a file.  An absolute name is used as
// it stands; a relative one is looked up in the run's private directory
// first (the samples a stream unpacked, soundfile/temp_files.h), then in the
// temporary directory.  With `stream_only` (an orchestra decoded from a
// stream, which comes from elsewhere) a name must be a plain file name (no
// '/', not "." or "..") of a regular file in the run's directory; anything
// else stops the run with a run-time error naming the file.
struct SoundFilePlaces {
  std::string run_dir;  // "" when the run made none
  std::string temp_dir = ".";
  bool stream_only = false;
};

// Runs the generator `name` over args[0 .. count-1] (args[0] is the size) and
// returns the new table, already named `table_name`.  Every argument error
// stops the run with its run-time error; `table_name` also names the table in
// the bounds message of `concat`.  The `soundfile` generator finds its file
// through `places` (nullptr: the current directory) and reports what it
// read on `console`.  At most MAX_GEN_ARGS arguments.
std::unique_ptr<Wavetable> generate(const char* name, const GenArg* args, int count,
                                    const char* table_name = "",
                                    const SoundFilePlaces* places = nullptr,
                                    const Console& console = Console{});

// Frees a table handed out by generate() and detached from its unique_ptr
// (owners that keep raw pointers, such as frame slots); null is allowed.
void release_table(Wavetable* table);

// One draw of the shared pseudo-random sequence scaled to [0, 1], both ends
// included.
double unit_random();

// The next n draws of unit_random(), in order.
void unit_randoms(double* out, int n);
