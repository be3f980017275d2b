/*
 * A linear congruential generator over one process-wide state; from the initial state 1 the first
 * draw is 69074 >> 16 = 1.
 */
#include "ground/random.h"

namespace {
uint32_t random_state = 1;
}

void seed_random(uint32_t seed) { random_state = seed; }

uint32_t saol_random() {
  random_state = random_state * 69069u + 5u;
  return (random_state >> 16) & SAOL_RANDOM_MAX;
}

void saol_randoms(uint32_t* out, int n) {
  uint32_t s = random_state;
  for (int i = 0; i < n; ++i) {
    s = s * 69069u + 5u;
    out[i] = (s >> 16) & SAOL_RANDOM_MAX;
  }
  random_state = s;
}
