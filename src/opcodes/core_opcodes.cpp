// The core-opcode table, its lookups and the declarations made from it.
#include "opcodes/core_opcodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "opcodes/basic_ops.h"
#include "opcodes/signal_ops.h"
#include "semantics/symbols.h"

void opcode_allocation_failed() {
  internal_error("Couldn't allocate space in co_opcode");
}

void opcode_error(const OpcodeEnv& env, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  runtime_error(env.rs, message.c_str());
}

namespace {

// Stands in for every opcode whose family is not written yet: the call is a
// run-time error naming the opcode.
template <int Row>
double not_implemented(const OpcodeEnv& env, OpcodeState&, const OpcodeArg*, int) {
  opcode_error(env, "Opcode '%s' not implemented.", core_opcode_table[Row].name);
}

// Short names for the formal types; a negated code marks an optional formal.
constexpr int I = IVAR;
constexpr int K = KSIG;
constexpr int A = ASIG;
constexpr int X = XSIG;
constexpr int T = TABLE;
constexpr int U = -1;  // unused slot

}  // namespace

// Family implementations replace the not_implemented entries of their rows.
const CoreOpcode core_opcode_table[core_opcode_count + 1] = {
    {"int", OPCODE, {X, U, U, U, U, U}, 0, op_int},
    {"frac", OPCODE, {X, U, U, U, U, U}, 0, op_frac},
    {"dbamp", OPCODE, {X, U, U, U, U, U}, 0, op_dbamp},
    {"ampdb", OPCODE, {X, U, U, U, U, U}, 0, op_ampdb},
    {"abs", OPCODE, {X, U, U, U, U, U}, 0, op_abs},
    {"exp", OPCODE, {X, U, U, U, U, U}, 0, op_exp},
    {"log", OPCODE, {X, U, U, U, U, U}, 0, op_log},
    {"sqrt", OPCODE, {X, U, U, U, U, U}, 0, op_sqrt},
    {"sin", OPCODE, {X, U, U, U, U, U}, 0, op_sin},
    {"cos", OPCODE, {X, U, U, U, U, U}, 0, op_cos},
    {"atan", OPCODE, {X, U, U, U, U, U}, 0, op_atan},
    {"pow", OPCODE, {X, X, U, U, U, U}, 0, op_pow},
    {"log10", OPCODE, {X, U, U, U, U, U}, 0, op_log10},
    {"asin", OPCODE, {X, U, U, U, U, U}, 0, op_asin},
    {"acos", OPCODE, {X, U, U, U, U, U}, 0, op_acos},
    {"floor", OPCODE, {X, U, U, U, U, U}, 0, op_floor},
    {"ceil", OPCODE, {X, U, U, U, U, U}, 0, op_ceil},
    {"min", OPCODE, {X, U, U, U, U, U}, X, op_min},
    {"max", OPCODE, {X, U, U, U, U, U}, X, op_max},
    {"gettune", OPCODE, {U, U, U, U, U, U}, 0, op_gettune},
    {"settune", OPCODE, {X, U, U, U, U, U}, 0, op_settune},
    {"pchoct", OPCODE, {X, U, U, U, U, U}, 0, op_pchoct},
    {"octpch", OPCODE, {X, U, U, U, U, U}, 0, op_octpch},
    {"cpspch", OPCODE, {X, U, U, U, U, U}, 0, op_cpspch},
    {"pchcps", OPCODE, {X, U, U, U, U, U}, 0, op_pchcps},
    {"cpsoct", OPCODE, {X, U, U, U, U, U}, 0, op_cpsoct},
    {"octcps", OPCODE, {X, U, U, U, U, U}, 0, op_octcps},
    {"pchmidi", OPCODE, {X, U, U, U, U, U}, 0, op_pchmidi},
    {"midipch", OPCODE, {X, U, U, U, U, U}, 0, op_midipch},
    {"octmidi", OPCODE, {X, U, U, U, U, U}, 0, op_octmidi},
    {"midioct", OPCODE, {X, U, U, U, U, U}, 0, op_midioct},
    {"cpsmidi", OPCODE, {X, U, U, U, U, U}, 0, op_cpsmidi},
    {"midicps", OPCODE, {X, U, U, U, U, U}, 0, op_midicps},
    {"ftlen", OPCODE, {T, U, U, U, U, U}, 0, op_ftlen},
    {"ftloop", OPCODE, {T, U, U, U, U, U}, 0, op_ftloop},
    {"ftloopend", OPCODE, {T, U, U, U, U, U}, 0, op_ftloopend},
    {"ftsr", OPCODE, {T, U, U, U, U, U}, 0, op_ftsr},
    {"ftbasecps", OPCODE, {T, U, U, U, U, U}, 0, op_ftbasecps},
    {"ftsetend", KOPCODE, {T, K, U, U, U, U}, 0, op_ftsetend},
    {"ftsetbase", KOPCODE, {T, K, U, U, U, U}, 0, op_ftsetbase},
    {"ftsetloop", KOPCODE, {T, K, U, U, U, U}, 0, op_ftsetloop},
    {"tableread", OPCODE, {T, X, U, U, U, U}, 0, op_tableread},
    {"tablewrite", OPCODE, {T, X, X, U, U, U}, 0, op_tablewrite},
    {"oscil", AOPCODE, {T, X, -I, U, U, U}, 0, op_oscil},
    {"loscil", AOPCODE, {T, X, -I, -I, -I, U}, 0, op_loscil},
    {"doscil", AOPCODE, {T, U, U, U, U, U}, 0, op_doscil},
    {"koscil", KOPCODE, {T, K, -I, U, U, U}, 0, op_koscil},
    {"kline", KOPCODE, {I, I, I, U, U, U}, I, op_kline},
    {"aline", AOPCODE, {I, I, I, U, U, U}, I, op_aline},
    {"kexpon", KOPCODE, {I, I, I, U, U, U}, I, op_kexpon},
    {"aexpon", AOPCODE, {I, I, I, U, U, U}, I, op_aexpon},
    {"kphasor", KOPCODE, {K, U, U, U, U, U}, 0, op_kphasor},
    {"aphasor", AOPCODE, {X, U, U, U, U, U}, 0, op_aphasor},
    {"pluck", AOPCODE, {A, I, T, K, K, U}, 0, op_pluck},
    {"buzz", AOPCODE, {X, K, K, K, U, U}, 0, op_buzz},
    {"grain", AOPCODE, {T, T, K, K, K, K}, K, op_grain},
    {"irand", IOPCODE, {I, U, U, U, U, U}, 0, op_irand},
    {"krand", KOPCODE, {K, U, U, U, U, U}, 0, op_krand},
    {"arand", AOPCODE, {A, U, U, U, U, U}, 0, op_arand},
    {"ilinrand", IOPCODE, {I, I, U, U, U, U}, 0, op_ilinrand},
    {"klinrand", KOPCODE, {K, K, U, U, U, U}, 0, op_klinrand},
    {"alinrand", AOPCODE, {A, A, U, U, U, U}, 0, op_alinrand},
    {"iexprand", IOPCODE, {I, U, U, U, U, U}, 0, op_iexprand},
    {"kexprand", KOPCODE, {K, U, U, U, U, U}, 0, op_kexprand},
    {"aexprand", AOPCODE, {A, U, U, U, U, U}, 0, op_aexprand},
    {"kpoissonrand", KOPCODE, {K, U, U, U, U, U}, 0, op_kpoissonrand},
    {"apoissonrand", AOPCODE, {A, U, U, U, U, U}, 0, op_apoissonrand},
    {"igaussrand", IOPCODE, {I, I, U, U, U, U}, 0, op_igaussrand},
    {"kgaussrand", KOPCODE, {K, K, U, U, U, U}, 0, op_kgaussrand},
    {"agaussrand", AOPCODE, {A, A, U, U, U, U}, 0, op_agaussrand},
    {"port", KOPCODE, {K, K, U, U, U, U}, 0, op_port},
    {"hipass", AOPCODE, {A, K, U, U, U, U}, 0, op_hipass},
    {"lopass", AOPCODE, {A, K, U, U, U, U}, 0, op_lopass},
    {"bandpass", AOPCODE, {A, K, K, U, U, U}, 0, op_bandpass},
    {"bandstop", AOPCODE, {A, K, K, U, U, U}, 0, op_bandstop},
    {"fft", SPECIALOP, {A, T, -I, -I, -I, -T}, 0, op_fft},
    {"ifft", AOPCODE, {T, -I, -I, -I, -T, U}, 0, op_ifft},
    {"rms", SPECIALOP, {A, -I, U, U, U, U}, 0, op_rms},
    {"gain", AOPCODE, {A, K, -I, U, U, U}, 0, op_gain},
    {"balance", AOPCODE, {A, A, -I, U, U, U}, 0, op_balance},
    {"sblock", SPECIALOP, {A, T, U, U, U, U}, 0, op_sblock},
    {"decimate", SPECIALOP, {A, U, U, U, U, U}, 0, op_decimate},
    {"upsamp", AOPCODE, {K, U, U, U, U, U}, 0, op_upsamp},
    {"downsamp", SPECIALOP, {A, -T, U, U, U, U}, 0, op_downsamp},
    {"samphold", OPCODE, {X, K, U, U, U, U}, 0, op_samphold},
    {"delay", AOPCODE, {A, I, U, U, U, U}, 0, op_delay},
    {"delay1", AOPCODE, {A, U, U, U, U, U}, 0, op_delay1},
    {"biquad", AOPCODE, {A, I, I, I, I, I}, 0, op_biquad},
    {"fir", AOPCODE, {A, K, U, U, U, U}, K, op_fir},
    {"firt", AOPCODE, {A, T, K, U, U, U}, 0, op_firt},
    {"iir", AOPCODE, {A, K, U, U, U, U}, K, op_iir},
    {"iirt", AOPCODE, {A, T, T, K, U, U}, 0, op_iirt},
    {"fracdelay", AOPCODE, {K, -X, -X, U, U, U}, 0, op_fracdelay},
    {"comb", AOPCODE, {A, I, I, U, U, U}, 0, op_comb},
    {"allpass", AOPCODE, {A, I, I, U, U, U}, 0, op_allpass},
    {"kdump", KOPCODE, {K, U, U, U, U, U}, K, op_kdump},
    {"idump", IOPCODE, {I, U, U, U, U, U}, I, op_idump},
    {"adump", AOPCODE, {A, U, U, U, U, U}, A, op_adump},
    {"midicc", IOPCODE, {I, I, I, U, U, U}, 0, op_midicc},
    {"**END", 0, {U, U, U, U, U, U}, 0, nullptr},
};

namespace {

bool is_end(const CoreOpcode* row) { return std::strcmp(row->name, "**END") == 0; }

}  // namespace

const CoreOpcode* find_core_opcode(const char* name) {
  for (const CoreOpcode* row = core_opcode_table; !is_end(row); ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

int core_opcode_varargs(const char* name) {
  const CoreOpcode* row = find_core_opcode(name);
  return row ? row->varargs : 0;
}

namespace {

char* copy_string(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

OpcodeDecl* make_core_opcode_decl(const CoreOpcode& row) {
  // Syntax-tree records live for the whole run, like the parser's.
  auto* decl = new OpcodeDecl;
  decl->kind = row.result_kind;
  decl->name = copy_string(row.name);
  decl->params = new List<ParamDecl>;
  for (int i = 0; i < row.formal_count(); ++i) {
    auto* param = new ParamDecl;
    param->kind = row.formals[i];
    param->name = new Name;
    param->name->name = copy_string("<builtin>");
    param->name->width = 1;
    param->line = 1;
    add_list(decl->params, param);
  }
  decl->decls = new List<VarDecl>;
  decl->code = new Block;
  decl->symbols = nullptr;
  decl->result_width = 1;
  return decl;
}

void register_core_opcodes(SymbolTable* global) {
  for (const CoreOpcode* row = core_opcode_table; !is_end(row); ++row) {
    OpcodeDecl* decl = make_core_opcode_decl(*row);
    // The opcode's own table holds its formals as parameters in order.  All
    // of them are named "<builtin>", so only the first is entered by name;
    // the others are appended after it, each with its own frame offset.
    decl->symbols = new_symbol_table(false);
    int offset = 0;
    for (List<ParamDecl>* node = decl->params; node && node->item; node = node->next) {
      ParamDecl* param = node->item;
      int type = param->kind < 0 ? -param->kind : param->kind;
      Symbol* formal;
      if (offset == 0) {
        formal = decl->symbols->add(param->name->name, type, param);
      } else {
        formal = new Symbol;
        formal->name = param->name->name;
        formal->type = type;
        formal->definition = param;
        formal->table = decl->symbols;
        decl->symbols->symbols.push_back(formal);
      }
      formal->kind = SYM_PARAMETER;
      formal->imported = true;
      formal->referenced = true;
      formal->width = param->name->width;
      formal->offset = offset++;
    }
    global->add(row->name, row->result_kind, decl);
  }
}
