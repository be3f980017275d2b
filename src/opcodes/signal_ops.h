// Implementations of the signal-processing core opcodes: filters, delay
// lines, the spectral, block and rate-conversion opcodes, the effects, the
// dumps and `midicc`.  Each has the OpcodeImpl signature of
// opcodes/opcode_call.h and sits in its row of the core-opcode table; the
// filters, delay lines and effects have block kernels (<name>_block) beside
// them.  The helpers below are shared by those files (and by their unit
// tests).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "opcodes/opcode_call.h"

// ---- Filters (filter_ops.cpp) -------------------------------------------------
double op_hipass(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_lopass(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_bandpass(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_bandstop(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_biquad(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_fir(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_firt(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_iir(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_iirt(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void hipass_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void lopass_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void bandpass_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void bandstop_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void biquad_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// ---- Delay lines (delay_ops.cpp) ----------------------------------------------
double op_delay(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_delay1(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_comb(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_allpass(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_fracdelay(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void delay_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void delay1_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void comb_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void allpass_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void fracdelay_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// ---- Spectral, block and rate conversion (spectral_ops.cpp) -------------------
double op_fft(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ifft(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_rms(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_gain(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_balance(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_sblock(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_decimate(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_upsamp(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_downsamp(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_samphold(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);

// ---- Effects (effect_ops.cpp) ------------------------------------------------
double op_reverb(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_chorus(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_flange(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void reverb_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void chorus_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void flange_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// ---- Dumps and MIDI controllers (dump_ops.cpp) --------------------------------
double op_kdump(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_idump(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_adump(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_midicc(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);

namespace sigops {

// A zero-filled line of samples.  The memory comes from calloc, so a long
// delay line costs pages only as it is used; a failed allocation stops the
// program with the internal error naming the opcode.  It grows only when a
// longer line is asked for, so re-initialising a line of the same or a
// smaller length allocates nothing.
class SampleLine {
 public:
  // Makes the line `n` zero samples long (n >= 1).
  void reset(int64_t n, const char* opcode);
  double& operator[](int64_t i) { return data_.get()[i]; }
  double operator[](int64_t i) const { return data_.get()[i]; }
  int64_t size() const { return size_; }
  double* data() { return data_.get(); }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double, Free> data_;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
};

// Runs body(i, at) for i = 0 .. n-1 with `at` walking a circular line of
// `length` samples from `position`, which is left where the walk ends: in
// stretches that end where the line wraps, so no sample tests for the wrap.
template <class Body>
inline void walk_ring(int64_t& position, int64_t length, int n, Body&& body) {
  int64_t at = position;
  for (int i = 0; i < n;) {
    const int stretch = static_cast<int>(std::min<int64_t>(n - i, length - at));
    for (int j = 0; j < stretch; ++j) body(i + j, at + j);
    i += stretch;
    at += stretch;
    if (at == length) at = 0;
  }
  position = at;
}

// Number of samples in `seconds` at the sampling rate, rounded as sizes are
// (floor(x + 0.5)), saturated outside the 32-bit range (see round_index).
int64_t samples_in(const OpcodeEnv& env, double seconds);

// Stops the run unless 1 <= n fits in 32 bits: "Length of '%s' out of range
// (%lld samples)."  Guards every line that is indexed modulo its length.
void check_length(const OpcodeEnv& env, const char* opcode, int64_t n);

// The same for a filter order: "Order of '%s' out of range (%lld)."
void check_order(const OpcodeEnv& env, const char* opcode, int64_t n);

// Forward (inverse = false) or inverse unnormalised discrete Fourier
// transform of n complex values, n <= 8192.  The twiddle factors are made
// once per length from a single-precision angle, and every product of a
// twiddle and a value is rounded to single precision before it is summed, so
// results carry about seven significant digits.  Powers of two use a radix-2
// transform, other lengths the plain sum.
class Transform {
 public:
  // Prepares the twiddle table and the scratch arrays for length n (1 ..
  // 8192); false when the memory cannot be had.
  bool init(int n);
  int length() const { return n_; }
  // Transforms re/im (n values each) in place.
  void run(double* re, double* im, bool inverse);

 private:
  int n_ = 0;
  bool power_of_two_ = false;
  std::unique_ptr<float[]> cos_;    // cos(angle k)
  std::unique_ptr<float[]> sin_;    // sin(angle k)
  std::unique_ptr<double[]> out_re_, out_im_;  // scratch of the plain sum
};

}  // namespace sigops
