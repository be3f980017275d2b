// Runs the brevio binary for end-to-end tests and captures what it prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs brevio with args in working directory dir (the current one when
// empty) and environment additions env ("NAME=value"); "NAME=" with nothing
// after it removes NAME.  in_child, when given, runs in the child process
// just before brevio starts (to set resource limits, say).
RunResult run_brevio(const std::vector<std::string>& args, const std::string& dir = "",
                     const std::vector<std::string>& env = {},
                     const std::function<void()>& in_child = {});

// The same in two steps, for runs that go on side by side or that the test
// signals while they run: start_brevio starts the process, finish_brevio
// waits for it and collects what it printed.
struct StartedBrevio {
  int pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
};
StartedBrevio start_brevio(const std::vector<std::string>& args, const std::string& dir = "",
                           const std::vector<std::string>& env = {},
                           const std::function<void()>& in_child = {});
RunResult finish_brevio(StartedBrevio& run);

// Path of a fixture under tests/data.
std::string data_path(const std::string& name);

// A fresh empty directory for one test, removed by nobody (under the build tree).
std::string scratch_dir(const std::string& name);

// Writes text to path (creating or replacing the file).
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
