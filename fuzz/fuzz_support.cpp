#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "frontend/lexer.h"

MemoryInput::MemoryInput(const uint8_t* data, size_t size) {
  // fmemopen cannot open an empty buffer everywhere; an anonymous file can.
  if (size > 0)
    stream_ = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  else
    stream_ = std::tmpfile();
  if (!stream_) std::abort();
}

MemoryInput::~MemoryInput() { std::fclose(stream_); }

ScratchDir::ScratchDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/brevio_fuzz_XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(const char* name) const { return path_ + "/" + name; }

std::string ScratchDir::write(const char* name, const uint8_t* data, size_t size) const {
  const std::string path = file(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// A `while` loop of a harness's orchestra stops after this many passes of
// one execution (the driver's default is far higher): more than any loop of
// the gallery makes (512), few enough that a loop that never ends is a
// run-time error well inside the fuzzer's time limit, nested ones too.
constexpr long long FUZZ_LOOP_LIMIT = 1000;

FuzzRun::FuzzRun() {
  lexer_reset();
  state_.loop_limit = FUZZ_LOOP_LIMIT;
}

// The tree, the tables and the instances of a run are not all released by
// the engine (a process makes one run); what the state owns directly goes.
FuzzRun::~FuzzRun() { lexer_reset(); }
