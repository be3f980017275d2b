#include "ground/random.h"

namespace {
uint32_t random_state = 1;
}

void seed_random(uint32_t seed) { random_state = seed; }

uint32_t saol_random() {
  random_state = random_state * 69069u + 5u;
  return (random_state >> 16) & SAOL_RANDOM_MAX;
}
