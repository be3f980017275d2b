// What the harnesses share: the bytes as a stream or a file, a private run
// state for the duration of one input, and the one place where a report
// that stops the run hands control back to the harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "engine/run_state.h"
#include "ground/report.h"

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

// A fresh engine state for one input, with a scanner and compile-error flag
// of its own; everything the input made is released with it.
class FuzzRun {
 public:
  FuzzRun();
  FuzzRun(const FuzzRun&) = delete;
  FuzzRun& operator=(const FuzzRun&) = delete;
  RunState& state() { return state_; }

 private:
  RunState state_;
};

// Runs `body`.  A report that stops the run (RunError) and an allocation
// failure, which the driver reports as "Out of memory.", are accepted
// outcomes and return control here.
template <class Body>
void run_guarded(Body&& body) {
  try {
    body();
  } catch (const RunError&) {
  } catch (const std::bad_alloc&) {
  }
}
