/*
 * Runs the program without arguments and expects a status other than 127, which shells give for a
 * command not found.
 */
#include <gtest/gtest.h>

#include "support/run_brevio.h"

TEST(Smoke, BinaryRuns) {
  RunResult r = run_brevio({});
  EXPECT_NE(r.status, 127);
}
