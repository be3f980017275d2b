// The core-opcode table, its lookups and the declarations made from it.
#include "opcodes/core_opcodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ground/report.h"
#include "opcodes/basic_ops.h"
#include "opcodes/signal_ops.h"

// Pairs each core opcode with the function that computes it, its optional block kernel and its
// trait bits, and passes opcode failures on to the error reporters. One constant array holds the
// pairing, and a compile-time check ties its order to core_opcode_table, so a row index means the
// same opcode in both. From that array come a table of bare function pointers, indexed by row, and
// a reverse lookup that starts from a function pointer and finds its kernel and traits. Both
// lookups only read constant data, so they need no setup call.
void opcode_allocation_failed() {
  internal_error("Couldn't allocate space in co_opcode");
}

// The format is printf-style, so each argument must match its conversion exactly; callers print
// int64_t values with PRId64, for example. Callers also go straight on to use the value they have
// just checked, as fracdelay_step does with its tap position, so they count on this call not
// returning.
void opcode_error(const OpcodeEnv&, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  // The text is already in its own string here, so the argument list can be closed before
  // runtime_error, which may not come back to do it.
  va_end(args);
  runtime_error(message.c_str());
}

namespace {

// The name serves only the compile-time order check; the lookups go by index or by function
// pointer. Kernel and traits are independent of each other: arand has a kernel and draws random
// numbers, while kline has neither kernel nor traits.
struct ImplementationRow {
  const char* name;
  OpcodeImpl implementation;
  BlockKernel kernel;  // none: the block form calls the implementation per sample
  unsigned traits;     // OpcodeTrait bits
};

// One row per row of core_opcode_table, in the same order.
constexpr ImplementationRow implementations[core_opcode_count] = {
    {"int", op_int, nullptr, OpcodeTrait::pure},
    {"frac", op_frac, nullptr, OpcodeTrait::pure},
    {"dbamp", op_dbamp, nullptr, OpcodeTrait::pure},
    {"ampdb", op_ampdb, nullptr, OpcodeTrait::pure},
    {"abs", op_abs, nullptr, OpcodeTrait::pure},
    {"exp", op_exp, nullptr, OpcodeTrait::pure},
    {"log", op_log, nullptr, OpcodeTrait::pure},
    {"sqrt", op_sqrt, nullptr, OpcodeTrait::pure},
    {"sin", op_sin, nullptr, OpcodeTrait::pure},
    {"cos", op_cos, nullptr, OpcodeTrait::pure},
    {"atan", op_atan, nullptr, OpcodeTrait::pure},
    {"pow", op_pow, nullptr, OpcodeTrait::pure},
    {"log10", op_log10, nullptr, OpcodeTrait::pure},
    {"asin", op_asin, nullptr, OpcodeTrait::pure},
    {"acos", op_acos, nullptr, OpcodeTrait::pure},
    {"floor", op_floor, nullptr, OpcodeTrait::pure},
    {"ceil", op_ceil, nullptr, OpcodeTrait::pure},
    {"min", op_min, nullptr, OpcodeTrait::pure},
    {"max", op_max, nullptr, OpcodeTrait::pure},
    {"gettune", op_gettune, nullptr, OpcodeTrait::pure},
    {"settune", op_settune, nullptr, OpcodeTrait::retunes},
    {"pchoct", op_pchoct, nullptr, OpcodeTrait::pure},
    {"octpch", op_octpch, nullptr, OpcodeTrait::pure},
    {"cpspch", op_cpspch, nullptr, OpcodeTrait::pure},
    {"pchcps", op_pchcps, nullptr, OpcodeTrait::pure},
    {"cpsoct", op_cpsoct, nullptr, OpcodeTrait::pure},
    {"octcps", op_octcps, nullptr, OpcodeTrait::pure},
    {"pchmidi", op_pchmidi, nullptr, OpcodeTrait::pure},
    {"midipch", op_midipch, nullptr, OpcodeTrait::pure},
    {"octmidi", op_octmidi, nullptr, OpcodeTrait::pure},
    {"midioct", op_midioct, nullptr, OpcodeTrait::pure},
    {"cpsmidi", op_cpsmidi, nullptr, OpcodeTrait::pure},
    {"midicps", op_midicps, nullptr, OpcodeTrait::pure},
    {"ftlen", op_ftlen, nullptr, 0},
    {"ftloop", op_ftloop, nullptr, 0},
    {"ftloopend", op_ftloopend, nullptr, 0},
    {"ftsr", op_ftsr, nullptr, 0},
    {"ftbasecps", op_ftbasecps, nullptr, 0},
    {"ftsetend", op_ftsetend, nullptr, OpcodeTrait::writes_tables},
    {"ftsetbase", op_ftsetbase, nullptr, OpcodeTrait::writes_tables},
    {"ftsetloop", op_ftsetloop, nullptr, OpcodeTrait::writes_tables},
    {"tableread", op_tableread, tableread_block, 0},
    {"tablewrite", op_tablewrite, nullptr, OpcodeTrait::writes_tables},
    {"oscil", op_oscil, oscil_block, 0},
    {"loscil", op_loscil, loscil_block, 0},
    {"doscil", op_doscil, doscil_block, 0},
    {"koscil", op_koscil, koscil_block, 0},
    {"kline", op_kline, nullptr, 0},
    {"aline", op_aline, aline_block, 0},
    {"kexpon", op_kexpon, nullptr, 0},
    {"aexpon", op_aexpon, aexpon_block, 0},
    {"kphasor", op_kphasor, nullptr, 0},
    {"aphasor", op_aphasor, aphasor_block, 0},
    {"pluck", op_pluck, pluck_block, 0},
    {"buzz", op_buzz, buzz_block, 0},
    {"grain", op_grain, grain_block, OpcodeTrait::draws_random},
    {"irand", op_irand, nullptr, OpcodeTrait::draws_random},
    {"krand", op_krand, nullptr, OpcodeTrait::draws_random},
    {"arand", op_arand, arand_block, OpcodeTrait::draws_random},
    {"ilinrand", op_ilinrand, nullptr, OpcodeTrait::draws_random},
    {"klinrand", op_klinrand, nullptr, OpcodeTrait::draws_random},
    {"alinrand", op_alinrand, alinrand_block, OpcodeTrait::draws_random},
    {"iexprand", op_iexprand, nullptr, OpcodeTrait::draws_random},
    {"kexprand", op_kexprand, nullptr, OpcodeTrait::draws_random},
    {"aexprand", op_aexprand, aexprand_block, OpcodeTrait::draws_random},
    {"kpoissonrand", op_kpoissonrand, nullptr, OpcodeTrait::draws_random},
    {"apoissonrand", op_apoissonrand, apoissonrand_block, OpcodeTrait::draws_random},
    {"igaussrand", op_igaussrand, nullptr, OpcodeTrait::draws_random},
    {"kgaussrand", op_kgaussrand, nullptr, OpcodeTrait::draws_random},
    {"agaussrand", op_agaussrand, agaussrand_block, OpcodeTrait::draws_random},
    {"port", op_port, nullptr, 0},
    {"hipass", op_hipass, hipass_block, 0},
    {"lopass", op_lopass, lopass_block, 0},
    {"bandpass", op_bandpass, bandpass_block, 0},
    {"bandstop", op_bandstop, bandstop_block, 0},
    {"fft", op_fft, nullptr, OpcodeTrait::writes_tables},
    {"ifft", op_ifft, nullptr, 0},
    {"rms", op_rms, nullptr, 0},
    {"gain", op_gain, nullptr, 0},
    {"balance", op_balance, nullptr, 0},
    {"sblock", op_sblock, nullptr, OpcodeTrait::writes_tables},
    {"decimate", op_decimate, nullptr, 0},
    {"upsamp", op_upsamp, nullptr, 0},
    {"downsamp", op_downsamp, nullptr, OpcodeTrait::writes_tables},
    {"samphold", op_samphold, nullptr, 0},
    {"delay", op_delay, delay_block, 0},
    {"delay1", op_delay1, delay1_block, 0},
    {"biquad", op_biquad, biquad_block, 0},
    {"fir", op_fir, nullptr, 0},
    {"firt", op_firt, nullptr, 0},
    {"iir", op_iir, nullptr, 0},
    {"iirt", op_iirt, nullptr, 0},
    {"fracdelay", op_fracdelay, fracdelay_block, 0},
    {"comb", op_comb, comb_block, 0},
    {"allpass", op_allpass, allpass_block, 0},
    {"kdump", op_kdump, nullptr, OpcodeTrait::prints},
    {"idump", op_idump, nullptr, OpcodeTrait::prints},
    {"adump", op_adump, nullptr, OpcodeTrait::prints},
    {"midicc", op_midicc, nullptr, 0},
    {"chorus", op_chorus, chorus_block, 0},
    {"flange", op_flange, flange_block, 0},
    {"reverb", op_reverb, reverb_block, 0},
};

// Compares the names as text through string_view, which works at compile time.
constexpr bool rows_match() {
  // Too few rows also stop the build: the array would be filled up with null names, and a
  // string_view cannot be made from a null pointer in a constant expression.
  for (int i = 0; i < core_opcode_count; ++i)
    if (std::string_view(implementations[i].name) != core_opcode_table[i].name) return false;
  return true;
}
// If two rows changed places, calls to one opcode would be bound to the other's function. Only
// names are compared, so the function, kernel and traits beside a name must be matched by hand
// when a row is added.
static_assert(rows_match(), "implementations must follow core_opcode_table row by row");

}  // namespace

const CoreImplementations& core_opcode_implementations() {
  // Built once, on the first call, and shared by all later callers through the const reference. To
  // substitute an entry, copy the table first.
  static const CoreImplementations table = [] {
    CoreImplementations t{};
    // The index carries over unchanged: int is row 0 and frac row 1 in this table too.
    for (int i = 0; i < core_opcode_count; ++i) t[static_cast<size_t>(i)] = implementations[i].implementation;
    return t;
  }();
  return table;
}

// Searches by function address, row by row. For op_oscil it gives oscil_block and no traits; for
// op_abs, no kernel and the pure trait.
OpcodeBlockInfo opcode_block_info(OpcodeImpl implementation) {
  for (const ImplementationRow& row : implementations)
    if (row.implementation == implementation) return {row.kernel, row.traits};
  // An unknown function gets a null kernel and no traits. As the pure bit is missing, its order
  // against other statements counts as significant. The result equals that of op_kline, so it does
  // not show whether the function was found.
  return {};
}
