// The core-opcode table, its lookups and the declarations made from it.
#include "opcodes/core_opcodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "opcodes/signal_ops.h"
#include "semantics/symbols.h"

void opcode_allocation_failed() {
  internal_error("Couldn't allocate space in co_opcode");
}

void opcode_error(const OpcodeEnv& env, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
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
    {"int", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<0>},
    {"frac", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<1>},
    {"dbamp", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<2>},
    {"ampdb", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<3>},
    {"abs", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<4>},
    {"exp", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<5>},
    {"log", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<6>},
    {"sqrt", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<7>},
    {"sin", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<8>},
    {"cos", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<9>},
    {"atan", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<10>},
    {"pow", OPCODE, {X, X, U, U, U, U}, 0, not_implemented<11>},
    {"log10", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<12>},
    {"asin", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<13>},
    {"acos", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<14>},
    {"floor", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<15>},
    {"ceil", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<16>},
    {"min", OPCODE, {X, U, U, U, U, U}, X, not_implemented<17>},
    {"max", OPCODE, {X, U, U, U, U, U}, X, not_implemented<18>},
    {"gettune", OPCODE, {U, U, U, U, U, U}, 0, not_implemented<19>},
    {"settune", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<20>},
    {"pchoct", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<21>},
    {"octpch", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<22>},
    {"cpspch", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<23>},
    {"pchcps", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<24>},
    {"cpsoct", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<25>},
    {"octcps", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<26>},
    {"pchmidi", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<27>},
    {"midipch", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<28>},
    {"octmidi", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<29>},
    {"midioct", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<30>},
    {"cpsmidi", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<31>},
    {"midicps", OPCODE, {X, U, U, U, U, U}, 0, not_implemented<32>},
    {"ftlen", OPCODE, {T, U, U, U, U, U}, 0, not_implemented<33>},
    {"ftloop", OPCODE, {T, U, U, U, U, U}, 0, not_implemented<34>},
    {"ftloopend", OPCODE, {T, U, U, U, U, U}, 0, not_implemented<35>},
    {"ftsr", OPCODE, {T, U, U, U, U, U}, 0, not_implemented<36>},
    {"ftbasecps", OPCODE, {T, U, U, U, U, U}, 0, not_implemented<37>},
    {"ftsetend", KOPCODE, {T, K, U, U, U, U}, 0, not_implemented<38>},
    {"ftsetbase", KOPCODE, {T, K, U, U, U, U}, 0, not_implemented<39>},
    {"ftsetloop", KOPCODE, {T, K, U, U, U, U}, 0, not_implemented<40>},
    {"tableread", OPCODE, {T, X, U, U, U, U}, 0, not_implemented<41>},
    {"tablewrite", OPCODE, {T, X, X, U, U, U}, 0, not_implemented<42>},
    {"oscil", AOPCODE, {T, X, -I, U, U, U}, 0, not_implemented<43>},
    {"loscil", AOPCODE, {T, X, -I, -I, -I, U}, 0, not_implemented<44>},
    {"doscil", AOPCODE, {T, U, U, U, U, U}, 0, not_implemented<45>},
    {"koscil", KOPCODE, {T, K, -I, U, U, U}, 0, not_implemented<46>},
    {"kline", KOPCODE, {I, I, I, U, U, U}, I, not_implemented<47>},
    {"aline", AOPCODE, {I, I, I, U, U, U}, I, not_implemented<48>},
    {"kexpon", KOPCODE, {I, I, I, U, U, U}, I, not_implemented<49>},
    {"aexpon", AOPCODE, {I, I, I, U, U, U}, I, not_implemented<50>},
    {"kphasor", KOPCODE, {K, U, U, U, U, U}, 0, not_implemented<51>},
    {"aphasor", AOPCODE, {X, U, U, U, U, U}, 0, not_implemented<52>},
    {"pluck", AOPCODE, {A, I, T, K, K, U}, 0, not_implemented<53>},
    {"buzz", AOPCODE, {X, K, K, K, U, U}, 0, not_implemented<54>},
    {"grain", AOPCODE, {T, T, K, K, K, K}, K, not_implemented<55>},
    {"irand", IOPCODE, {I, U, U, U, U, U}, 0, not_implemented<56>},
    {"krand", KOPCODE, {K, U, U, U, U, U}, 0, not_implemented<57>},
    {"arand", AOPCODE, {A, U, U, U, U, U}, 0, not_implemented<58>},
    {"ilinrand", IOPCODE, {I, I, U, U, U, U}, 0, not_implemented<59>},
    {"klinrand", KOPCODE, {K, K, U, U, U, U}, 0, not_implemented<60>},
    {"alinrand", AOPCODE, {A, A, U, U, U, U}, 0, not_implemented<61>},
    {"iexprand", IOPCODE, {I, U, U, U, U, U}, 0, not_implemented<62>},
    {"kexprand", KOPCODE, {K, U, U, U, U, U}, 0, not_implemented<63>},
    {"aexprand", AOPCODE, {A, U, U, U, U, U}, 0, not_implemented<64>},
    {"kpoissonrand", KOPCODE, {K, U, U, U, U, U}, 0, not_implemented<65>},
    {"apoissonrand", AOPCODE, {A, U, U, U, U, U}, 0, not_implemented<66>},
    {"igaussrand", IOPCODE, {I, I, U, U, U, U}, 0, not_implemented<67>},
    {"kgaussrand", KOPCODE, {K, K, U, U, U, U}, 0, not_implemented<68>},
    {"agaussrand", AOPCODE, {A, A, U, U, U, U}, 0, not_implemented<69>},
    {"port", KOPCODE, {K, K, U, U, U, U}, 0, not_implemented<70>},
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
    {"downsamp", SPECIALOP, {A, U, U, U, U, U}, 0, op_downsamp},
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
