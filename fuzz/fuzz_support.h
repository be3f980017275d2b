// What the harnesses share: the bytes as a stream or a file, a private run
// state for the duration of one input, and the one place where a run-time
// error that stops the run hands control back to the harness.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/run_state.h"

#if __has_include("ground/report.h")
#include "ground/report.h"
#define BREVIO_FUZZ_HAS_RUN_ERROR 1
#endif

// The bytes as a read-only stream (NUL bytes included); closed on
// destruction.
class MemoryInput {
 public:
  MemoryInput(const uint8_t* data, size_t size);
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
};

// A fresh directory under the temporary directory ($TMPDIR, else /tmp) for
// the files of one input; it is removed with everything in it on
// destruction, so a harness leaves nothing behind and writes nowhere else.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // "<dir>/<name>".
  std::string file(const char* name) const;
  // The bytes written to "<dir>/<name>"; returns its path.
  std::string write(const char* name, const uint8_t* data, size_t size) const;

 private:
  std::string path_;
};

// A fresh engine state for one input.  While it lives, the global run state
// pointer (which the parser and the diagnostics still reach the run
// through) points at it and the scanner starts from its initial state.
class FuzzRun {
 public:
  FuzzRun();
  ~FuzzRun();
  FuzzRun(const FuzzRun&) = delete;
  FuzzRun& operator=(const FuzzRun&) = delete;
  RunState& state() { return *state_; }

 private:
  RunState* state_;
  RunState* saved_;
};

#ifndef BREVIO_FUZZ_HAS_RUN_ERROR
// Until run-time errors unwind, a run-time error ends the process through
// exit().  The libFuzzer programs link exit_bridge.cpp, which wraps exit():
// while `exit_return_armed` is set, exit() jumps back to `exit_return`
// instead (the frames in between are abandoned; their memory is not
// reclaimed).  Elsewhere (the replay test runs each input in a child
// process) exit() ends the process as usual.
extern sigjmp_buf exit_return;
extern volatile bool exit_return_armed;
#endif

// Runs `body`; a run-time error that stops the run is an accepted outcome
// and returns control here.
template <class Body>
void run_guarded(Body&& body) {
#ifdef BREVIO_FUZZ_HAS_RUN_ERROR
  try {
    body();
  } catch (const RunError&) {
  }
#else
  if (sigsetjmp(exit_return, 0) == 0) {
    exit_return_armed = true;
    body();
  }
  exit_return_armed = false;
#endif
}
