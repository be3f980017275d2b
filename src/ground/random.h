// The pseudo-random sequence of a run, shared by every random opcode and the
// random table generator: one 32-bit state s; each draw sets
// s = s * 69069 + 5 (mod 2^32) and yields (s >> 16) & 32767.  Each run owns
// one (OpcodeRun::random), so runs side by side draw independently.
#pragma once

#include <cstdint>

constexpr uint32_t SAOL_RANDOM_MAX = 32767;

class RandomSequence {
 public:
  // Sets the state; the driver seeds it from the clock at start.
  void seed(uint32_t seed) { state_ = seed; }

  // The next draw, 0..SAOL_RANDOM_MAX.
  uint32_t draw() {
    state_ = state_ * 69069u + 5u;
    return (state_ >> 16) & SAOL_RANDOM_MAX;
  }

  // The next n draws, in order: what n calls of draw() would return.  The
  // state stays in a register for the whole batch.
  void draw(uint32_t* out, int n) {
    uint32_t s = state_;
    for (int i = 0; i < n; ++i) {
      s = s * 69069u + 5u;
      out[i] = (s >> 16) & SAOL_RANDOM_MAX;
    }
    state_ = s;
  }

 private:
  uint32_t state_ = 1;
};
