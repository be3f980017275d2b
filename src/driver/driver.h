// The program's top-level sequence and the shared run-time error report.
#pragma once

struct RunState;

// Runs brevio with the given command line; returns the exit status.
int driver_main(int argc, char** argv);

// Prints "Runtime error: %s" and ends the process (status 1, or abort with
// -segfault).  Never returns.
[[noreturn]] void runtime_error(RunState* rs, const char* message);
