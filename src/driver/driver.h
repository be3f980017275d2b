// The program's top-level sequence.
#pragma once

#include <string>

struct Compilation;
struct Console;
struct RunOptions;

// Runs brevio with the given command line; returns the exit status.
int driver_main(int argc, char** argv);

// The checks that run over the parsed orchestra before anything plays.
// Errors set the compile-error flag (frontend/diagnostics.h); the driver
// stops afterwards when it is set.
void compile_checks(Compilation& compilation);

// Puts the floating-point unit in its default state: every exception masked,
// so an invalid operation yields a quiet NaN instead of trapping.  Called at
// start and again after anything that may have changed the control word.
void fpu_quiet_nan();

// Stream mode: the orchestra, score and MIDI data come from the files the
// stream decoder unpacks into the run's private directory `dir`.
// set_stream_names points the three names at "<dir>/temp.sao", "temp.sas"
// and "temp.mid" (replacing any given on the command line); after decoding,
// drop_absent_stream_parts removes the score and MIDI names the stream had no
// data for, and names "<dir>/temp.sbf" as bank 0 when it carried a bank.
void set_stream_names(RunOptions& options, const std::string& dir);
void drop_absent_stream_parts(RunOptions& options, const std::string& dir);

// False, after printing why on standard output, when the output file named
// by -out already exists and is one of the run's inputs (the same device and
// inode, by whatever name): it would be destroyed before it is read.
bool output_is_not_an_input(const RunOptions& options, const Console& console);
