#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>

#include "engine/run_state.h"

RunState* run_state = nullptr;

int driver_main(int, char**) { return 0; }

void runtime_error(RunState*, const char* message) {
  std::printf("Runtime error: %s\n", message);
  std::fflush(stdout);
  std::exit(1);
}
