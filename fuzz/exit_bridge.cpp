// Linked into the libFuzzer programs with -Wl,--wrap=exit while run-time
// errors still end the process (see fuzz_support.h): an exit() inside a
// guarded harness body returns to the harness.
#include "fuzz_support.h"

#ifndef BREVIO_FUZZ_HAS_RUN_ERROR
extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (exit_return_armed) {
    exit_return_armed = false;
    siglongjmp(exit_return, 1);
  }
  __real_exit(status);
}
#endif
