// The pseudo-random generator shared by every random opcode and the random
// table generator: one 32-bit state s; each draw sets s = s * 69069 + 5
// (mod 2^32) and yields (s >> 16) & 32767.
#pragma once

#include <cstdint>

constexpr uint32_t SAOL_RANDOM_MAX = 32767;

// Sets the state; the driver seeds it from the clock at start.
void seed_random(uint32_t seed);

// The next draw, 0..SAOL_RANDOM_MAX.
uint32_t saol_random();

// The next n draws, in order: what n calls of saol_random() would return.
void saol_randoms(uint32_t* out, int n);
