// Implementations of the core opcodes that compute values from their
// arguments and from tables: arithmetic, pitch conversion and tuning, table
// access and oscillators, envelopes, random sources and the synthesis
// generators.  Each function has the OpcodeImpl signature; the core-opcode
// table refers to them by row.  The audio-rate ones have block kernels
// (<name>_block, the BlockKernel signature of opcode_call.h) beside them.
// Also the band-limited table interpolator shared by `tableread`, `loscil`
// and `grain`.
#pragma once

#include <cstdint>
#include <vector>

#include "opcodes/opcode_call.h"

struct Wavetable;

// Windowed-sinc interpolation of `table` at position x with half-width n:
// with i = floor(x + 0.5) and d = x - i, sample i when d is 0, otherwise
// the Hamming-windowed sinc sum of samples i-n .. i+n (indices wrapped
// around the table) divided by the sum of its weights.  A table of length 0
// and a position whose nearest index does not fit in 32 bits stop the run
// with the table-index message.
double interpolate(const Wavetable& table, double x, int n);

// The same interpolator with the points of its window made once: what an
// opcode keeps in its state to interpolate at every sample.  interpolate()
// gives exactly its values.
class SincWindow {
 public:
  // Readies the window for half-width n (nothing to do when it is ready).
  void prepare(int n);
  // interpolate(table, x, n) for the n it was prepared for.
  double interpolate(const Wavetable& table, double x) const;
  // interpolate() at the positions x[0 .. n) into out, stopping before the
  // first position where interpolate() would stop the run: returns the
  // number of positions read.
  int interpolate_many(const Wavetable& table, const double* x, double* out, int n) const;

 private:
  // The window's point m: its tap j = m - n, (-1)^(j+1), cos(m a), sin(m a).
  struct Point {
    double tap;
    double sign;
    double cos;
    double sin;
  };
  Point point(int64_t m) const;

  int n_ = 0;
  bool prepared_ = false;
  double step_ = 0;  // a = 2 pi / (2n + 1)
  // The points m = 0 .. 2n, field by field (taps, signs, cosines, sines),
  // unless n is very large.
  std::vector<double> points_;
};

// Arithmetic.
double op_int(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_frac(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_dbamp(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ampdb(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_abs(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_exp(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_log(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_sqrt(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_sin(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_cos(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_atan(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_pow(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_log10(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_asin(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_acos(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_floor(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ceil(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_min(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_max(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);

// Tuning and pitch conversion.
double op_gettune(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_settune(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_pchoct(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_octpch(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_cpspch(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_pchcps(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_cpsoct(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_octcps(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_pchmidi(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_midipch(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_octmidi(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_midioct(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_cpsmidi(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_midicps(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);

// Table queries and setters, table access, oscillators and phasors.
double op_ftlen(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftloop(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftloopend(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftsr(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftbasecps(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftsetend(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftsetbase(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ftsetloop(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_tableread(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_tablewrite(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_oscil(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_loscil(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_doscil(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_koscil(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_kphasor(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_aphasor(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void tableread_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void oscil_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void loscil_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void doscil_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void koscil_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void aphasor_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// Segment envelopes.
double op_kline(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_aline(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_kexpon(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_aexpon(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void aline_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void aexpon_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// Random sources on the shared generator.
double op_irand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_krand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_arand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_ilinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_klinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_alinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_iexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_kexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_aexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_kpoissonrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_apoissonrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_igaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_kgaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_agaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void arand_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void alinrand_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void aexprand_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void apoissonrand_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void agaussrand_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);

// Portamento, plucked string, pulse train, grains.
double op_port(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_pluck(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_buzz(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
double op_grain(const OpcodeEnv&, OpcodeState&, const OpcodeArg*, int);
void pluck_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void buzz_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
void grain_block(const OpcodeEnv&, OpcodeState&, const BlockArg*, int, double*, int);
