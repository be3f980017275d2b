// Replays every stored fuzz input through its harness: the regressions (each
// once crashed, hung or tripped a sanitizer) and the seed corpora.  Every
// input must either be handled or be rejected with the program's message
// and status 1; under the sanitizer tree a memory or undefined-behaviour
// fault fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace fs = std::filesystem;

namespace {

struct StoredInput {
  std::string harness;
  fs::path path;
};

// Every file under fuzz/<kind>/<harness>/, in name order.
std::vector<StoredInput> stored_inputs(const char* kind) {
  std::vector<StoredInput> out;
  for (int h = 0; h < fuzz_harness_count; ++h) {
    const fs::path dir = fs::path(BREVIO_SOURCE_DIR) / "fuzz" / kind / fuzz_harnesses[h].name;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) out.push_back({fuzz_harnesses[h].name, p});
  }
  return out;
}

int (*harness_named(const std::string& name))(const uint8_t*, size_t) {
  for (int h = 0; h < fuzz_harness_count; ++h)
    if (name == fuzz_harnesses[h].name) return fuzz_harnesses[h].run;
  return nullptr;
}

// What became of one replayed input.
struct Outcome {
  bool finished = false;  // the child ended by itself (no signal)
  int status = 0;         // its exit status
  std::string errors;     // what it printed on standard error
};

// Runs one input in a child process, its standard output sent to /dev/null
// and its standard error kept.  A child of its own keeps the state one input
// leaves behind (and a crash) away from the next input.
Outcome replay(const StoredInput& input) {
  std::ifstream in(input.path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::FILE* err = std::tmpfile();
  if (!err) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(fileno(err), 2);
    const int status = harness_named(input.harness)(bytes.data(), bytes.size());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  Outcome out;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    out.finished = WIFEXITED(status);
    out.status = out.finished ? WEXITSTATUS(status) : WTERMSIG(status);
  }
  std::rewind(err);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) out.errors.append(buf, n);
  std::fclose(err);
  return out;
}

// An input passes when its child ended by itself, either normally or with
// the status 1 of a rejected input, and no sanitizer reported anything.
void expect_clean(const StoredInput& input) {
  const Outcome out = replay(input);
  EXPECT_TRUE(out.finished) << input.path << ": killed by signal " << out.status << "\n"
                            << out.errors;
  EXPECT_LE(out.status, 1) << input.path << "\n" << out.errors;
  EXPECT_EQ(out.errors.find("Sanitizer"), std::string::npos) << input.path << "\n" << out.errors;
  EXPECT_EQ(out.errors.find(": runtime error:"), std::string::npos)
      << input.path << "\n" << out.errors;
}

std::string test_name(const ::testing::TestParamInfo<StoredInput>& info) {
  std::string name = info.param.harness + "_" + info.param.path.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + "_" + std::to_string(info.index);
}

class FuzzRegression : public ::testing::TestWithParam<StoredInput> {};
class FuzzSeed : public ::testing::TestWithParam<StoredInput> {};

TEST_P(FuzzRegression, ReplaysCleanly) { expect_clean(GetParam()); }
TEST_P(FuzzSeed, ReplaysCleanly) { expect_clean(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stored, FuzzRegression, ::testing::ValuesIn(stored_inputs("regressions")),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Stored, FuzzSeed, ::testing::ValuesIn(stored_inputs("corpus")),
                         test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzSeed);

}  // namespace
