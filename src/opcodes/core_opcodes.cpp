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

void opcode_allocation_failed() {
  internal_error("Couldn't allocate space in co_opcode");
}

void opcode_error(const OpcodeEnv&, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  runtime_error(message.c_str());
}

namespace {

struct ImplementationRow {
  const char* name;
  OpcodeImpl implementation;
};

// One row per row of core_opcode_table, in the same order.
constexpr ImplementationRow implementations[core_opcode_count] = {
    {"int", op_int},
    {"frac", op_frac},
    {"dbamp", op_dbamp},
    {"ampdb", op_ampdb},
    {"abs", op_abs},
    {"exp", op_exp},
    {"log", op_log},
    {"sqrt", op_sqrt},
    {"sin", op_sin},
    {"cos", op_cos},
    {"atan", op_atan},
    {"pow", op_pow},
    {"log10", op_log10},
    {"asin", op_asin},
    {"acos", op_acos},
    {"floor", op_floor},
    {"ceil", op_ceil},
    {"min", op_min},
    {"max", op_max},
    {"gettune", op_gettune},
    {"settune", op_settune},
    {"pchoct", op_pchoct},
    {"octpch", op_octpch},
    {"cpspch", op_cpspch},
    {"pchcps", op_pchcps},
    {"cpsoct", op_cpsoct},
    {"octcps", op_octcps},
    {"pchmidi", op_pchmidi},
    {"midipch", op_midipch},
    {"octmidi", op_octmidi},
    {"midioct", op_midioct},
    {"cpsmidi", op_cpsmidi},
    {"midicps", op_midicps},
    {"ftlen", op_ftlen},
    {"ftloop", op_ftloop},
    {"ftloopend", op_ftloopend},
    {"ftsr", op_ftsr},
    {"ftbasecps", op_ftbasecps},
    {"ftsetend", op_ftsetend},
    {"ftsetbase", op_ftsetbase},
    {"ftsetloop", op_ftsetloop},
    {"tableread", op_tableread},
    {"tablewrite", op_tablewrite},
    {"oscil", op_oscil},
    {"loscil", op_loscil},
    {"doscil", op_doscil},
    {"koscil", op_koscil},
    {"kline", op_kline},
    {"aline", op_aline},
    {"kexpon", op_kexpon},
    {"aexpon", op_aexpon},
    {"kphasor", op_kphasor},
    {"aphasor", op_aphasor},
    {"pluck", op_pluck},
    {"buzz", op_buzz},
    {"grain", op_grain},
    {"irand", op_irand},
    {"krand", op_krand},
    {"arand", op_arand},
    {"ilinrand", op_ilinrand},
    {"klinrand", op_klinrand},
    {"alinrand", op_alinrand},
    {"iexprand", op_iexprand},
    {"kexprand", op_kexprand},
    {"aexprand", op_aexprand},
    {"kpoissonrand", op_kpoissonrand},
    {"apoissonrand", op_apoissonrand},
    {"igaussrand", op_igaussrand},
    {"kgaussrand", op_kgaussrand},
    {"agaussrand", op_agaussrand},
    {"port", op_port},
    {"hipass", op_hipass},
    {"lopass", op_lopass},
    {"bandpass", op_bandpass},
    {"bandstop", op_bandstop},
    {"fft", op_fft},
    {"ifft", op_ifft},
    {"rms", op_rms},
    {"gain", op_gain},
    {"balance", op_balance},
    {"sblock", op_sblock},
    {"decimate", op_decimate},
    {"upsamp", op_upsamp},
    {"downsamp", op_downsamp},
    {"samphold", op_samphold},
    {"delay", op_delay},
    {"delay1", op_delay1},
    {"biquad", op_biquad},
    {"fir", op_fir},
    {"firt", op_firt},
    {"iir", op_iir},
    {"iirt", op_iirt},
    {"fracdelay", op_fracdelay},
    {"comb", op_comb},
    {"allpass", op_allpass},
    {"kdump", op_kdump},
    {"idump", op_idump},
    {"adump", op_adump},
    {"midicc", op_midicc},
    {"chorus", op_chorus},
    {"flange", op_flange},
    {"reverb", op_reverb},
};

constexpr bool rows_match() {
  for (int i = 0; i < core_opcode_count; ++i)
    if (std::string_view(implementations[i].name) != core_opcode_table[i].name) return false;
  return true;
}
static_assert(rows_match(), "implementations must follow core_opcode_table row by row");

}  // namespace

const CoreImplementations& core_opcode_implementations() {
  static const CoreImplementations table = [] {
    CoreImplementations t{};
    for (int i = 0; i < core_opcode_count; ++i) t[static_cast<size_t>(i)] = implementations[i].implementation;
    return t;
  }();
  return table;
}
