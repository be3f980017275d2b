// The program's top-level sequence and the shared run-time error report.
#pragma once

#include <cstdarg>
#include <string>

struct RunState;
struct RunOptions;

// Runs brevio with the given command line; returns the exit status.
int driver_main(int argc, char** argv);

// Prints "Runtime error: %s" with message on standard output and ends the
// process: status 1, or, when rs is given and has fault_on_error (-segfault),
// abort() after flushing standard output (with extra_fault_line, -southpark,
// one more line first), so a debugger or core dump catches the state.
[[noreturn]] void runtime_error(RunState* rs, const char* message);

// runtime_error with a printf-style message.
[[noreturn]] void runtime_errorf(RunState* rs, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The message formatted as vsnprintf would, in a string of its own length
// (empty when the format cannot be expanded).  args is consumed.
std::string vformat(const char* format, va_list args);

// The checks that run over the parsed orchestra before anything plays.
// Errors are counted in run_state->error_flag; the driver stops afterwards
// when it is set.
void compile_checks();

// Puts the floating-point unit in its default state: every exception masked,
// so an invalid operation yields a quiet NaN instead of trapping.  Called at
// start and again after anything that may have changed the control word.
void fpu_quiet_nan();

// Stream mode: the orchestra, score and MIDI data come from the files the
// stream decoder unpacks into the temporary directory.  set_stream_names
// points the three names at "<temp>/temp.sao", "temp.sas" and "temp.mid"
// (replacing any given on the command line); after decoding,
// drop_absent_stream_parts removes the score and MIDI names the stream had no
// data for, and names "<temp>/temp.sbf" as bank 0 when it carried a bank.
void set_stream_names(RunOptions& options);
void drop_absent_stream_parts(RunOptions& options);
