// The libFuzzer entry of one harness; FUZZ_TARGET names its function
// (fuzz/CMakeLists.txt builds one fuzzer per harness from this file).
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The orchestra harnesses must not pick up a parser trace or a
  // preprocessor from the environment.
  unsetenv("YYDEBUG");
  unsetenv("SAOL_CPP");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FUZZ_TARGET(data, size);
}
