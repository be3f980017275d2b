// The core-opcode table: its shape, selected rows, lookups and the opcode
// declarations made from rows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frontend/tree.h"
#include "opcodes/core_opcodes.h"
#include "semantics/symbols.h"

namespace {

// Knows the positive codes alone, so callers strip the minus sign of an optional formal first.
bool is_formal_type(int code) {
  return code == IVAR || code == KSIG || code == ASIG || code == XSIG || code == TABLE;
}

TEST(CoreOpcodeTable, HasTheNinetyNineRowsThenTheEffectsThenEnd) {
  EXPECT_STREQ(core_opcode_table[0].name, "int");
  // Index 98 is the 99th row, the last before the effects, which take indexes 99 to 101.
  EXPECT_STREQ(core_opcode_table[98].name, "midicc");
  EXPECT_STREQ(core_opcode_table[core_opcode_count - 1].name, "reverb");
  EXPECT_STREQ(core_opcode_table[core_opcode_count].name, "**END");
  int rows = 0;
  while (std::strcmp(core_opcode_table[rows].name, "**END") != 0) ++rows;
  // The literal is deliberate in effect: core_opcode_count could grow along with the table and
  // still agree with it, but this number has to be changed by hand when a row is added.
  EXPECT_EQ(rows, 102);
  // Only the effects give way to an orchestra's own names.
  for (int r = 0; r < core_opcode_count; ++r)
    EXPECT_EQ(core_opcode_table[r].yields, r >= 99) << core_opcode_table[r].name;
}

// Every row must be well formed: a known result kind, formals as required
// types, then optional ones, then unused slots; a usable varargs type; an
// implementation; and a name no earlier row has (a lookup finds the first).
TEST(CoreOpcodeTable, EveryRowIsWellFormed) {
  // insert reports false in second for a name already in the set, which is how a duplicate shows.
  std::set<std::string> names;
  for (int r = 0; r < core_opcode_count; ++r) {
    const CoreOpcode& row = core_opcode_table[r];
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name";
    EXPECT_TRUE(row.result_kind == AOPCODE || row.result_kind == KOPCODE ||
                row.result_kind == IOPCODE || row.result_kind == OPCODE ||
                row.result_kind == SPECIALOP);
    int stage = 0;  // 0 required, 1 optional, 2 unused
    for (int i = 0; i < core_max_formals; ++i) {
      int code = row.formals[i];
      // -1 marks an unused slot, so it has to be tested before the sign; any other negative code
      // is an optional type. For oscil the slots TABLE, XSIG, -IVAR, -1 give the stages 0, 0, 1,
      // 2.
      int s = code == -1 ? 2 : code < 0 ? 1 : 0;
      // The stage may stay or rise but not fall: a required formal after an optional one gives 0
      // against a stage of 1 and fails, as does any formal after an unused slot.
      EXPECT_GE(s, stage) << "formal " << i << " out of order";
      stage = s;
      if (code != -1) {
        EXPECT_TRUE(is_formal_type(code < 0 ? -code : code)) << i;
      }
    }
    // 0 stands for a row without varargs. Unlike the formals, this type is not negated, so it is
    // checked as it is.
    EXPECT_TRUE(row.varargs == 0 || is_formal_type(row.varargs));
    // The implementations sit in an array of their own, matched to the rows by index, so a row
    // added to one and not to the other would be paired wrongly or find null.
    EXPECT_NE(core_opcode_implementations()[static_cast<size_t>(core_opcode_index(&row))], nullptr);
  }
}

struct RowCase {
  // Counting from 1 means the row is core_opcode_table[number - 1]: oscil, number 44, is at index
  // 43. Inserting a row shifts the number of each later case.
  int number;  // 1-based position in the table
  const char* name;
  int result;
  // Lists just the formals in use; SelectedRows expects -1 in the slots after them.
  std::vector<int> formals;  // negated code: optional
  int varargs;
};

const RowCase row_cases[] = {
    {1, "int", OPCODE, {XSIG}, 0},
    {12, "pow", OPCODE, {XSIG, XSIG}, 0},
    {18, "min", OPCODE, {XSIG}, XSIG},
    {19, "max", OPCODE, {XSIG}, XSIG},
    {20, "gettune", OPCODE, {}, 0},
    {34, "ftlen", OPCODE, {TABLE}, 0},
    {39, "ftsetend", KOPCODE, {TABLE, KSIG}, 0},
    {43, "tablewrite", OPCODE, {TABLE, XSIG, XSIG}, 0},
    {44, "oscil", AOPCODE, {TABLE, XSIG, -IVAR}, 0},
    {45, "loscil", AOPCODE, {TABLE, XSIG, -IVAR, -IVAR, -IVAR}, 0},
    {47, "koscil", KOPCODE, {TABLE, KSIG, -IVAR}, 0},
    {48, "kline", KOPCODE, {IVAR, IVAR, IVAR}, IVAR},
    {51, "aexpon", AOPCODE, {IVAR, IVAR, IVAR}, IVAR},
    {54, "pluck", AOPCODE, {ASIG, IVAR, TABLE, KSIG, KSIG}, 0},
    {56, "grain", AOPCODE, {TABLE, TABLE, KSIG, KSIG, KSIG, KSIG}, KSIG},
    {57, "irand", IOPCODE, {IVAR}, 0},
    {67, "apoissonrand", AOPCODE, {ASIG}, 0},
    {76, "fft", SPECIALOP, {ASIG, TABLE, -IVAR, -IVAR, -IVAR, -TABLE}, 0},
    {77, "ifft", AOPCODE, {TABLE, -IVAR, -IVAR, -IVAR, -TABLE}, 0},
    {78, "rms", SPECIALOP, {ASIG, -IVAR}, 0},
    {81, "sblock", SPECIALOP, {ASIG, TABLE}, 0},
    {84, "downsamp", SPECIALOP, {ASIG, -TABLE}, 0},
    {85, "samphold", OPCODE, {XSIG, KSIG}, 0},
    {88, "biquad", AOPCODE, {ASIG, IVAR, IVAR, IVAR, IVAR, IVAR}, 0},
    {91, "iir", AOPCODE, {ASIG, KSIG}, KSIG},
    {93, "fracdelay", AOPCODE, {KSIG, -XSIG, -XSIG}, 0},
    {96, "kdump", KOPCODE, {KSIG}, KSIG},
    {97, "idump", IOPCODE, {IVAR}, IVAR},
    {98, "adump", AOPCODE, {ASIG}, ASIG},
    {99, "midicc", IOPCODE, {IVAR, IVAR, IVAR}, 0},
    {100, "chorus", AOPCODE, {ASIG, KSIG, KSIG}, 0},
    {101, "flange", AOPCODE, {ASIG, KSIG, KSIG}, 0},
    {102, "reverb", AOPCODE, {ASIG, IVAR}, IVAR},
};

TEST(CoreOpcodeTable, SelectedRows) {
  for (const RowCase& c : row_cases) {
    SCOPED_TRACE(c.name);
    const CoreOpcode& row = core_opcode_table[c.number - 1];
    EXPECT_STREQ(row.name, c.name);
    EXPECT_EQ(row.result_kind, c.result);
    int n = static_cast<int>(c.formals.size());
    EXPECT_EQ(row.formal_count(), n);
    // Counts the leading positive codes, which is enough because optional formals follow the
    // required ones. loscil, with TABLE, XSIG and three times -IVAR, gives 2 of 5.
    int required = 0;
    while (required < n && c.formals[required] > 0) ++required;
    EXPECT_EQ(row.required_count(), required);
    for (int i = 0; i < core_max_formals; ++i) {
      EXPECT_EQ(row.formals[i], i < n ? c.formals[i] : -1) << "formal " << i;
      if (i < n) {
        EXPECT_EQ(row.formal_optional(i), c.formals[i] < 0) << i;
        EXPECT_EQ(row.formal_type(i), c.formals[i] < 0 ? -c.formals[i] : c.formals[i]) << i;
      }
    }
    EXPECT_EQ(row.varargs, c.varargs);
  }
}

TEST(CoreOpcodeLookup, FindsRowsByExactName) {
  for (const RowCase& c : row_cases) {
    // Compares addresses, so the lookup must return the table's own row and not a copy;
    // core_opcode_index and core_row_of work with such row pointers.
    EXPECT_EQ(find_core_opcode(c.name), &core_opcode_table[c.number - 1]) << c.name;
  }
  // Names close to real ones, a name only the stream tokens know, and the
  // end marker are no core opcodes.
  for (const char* name : {"Oscil", "osc", "oscil ", "oscill", "", "fof", "Reverb", "**END",
                           "<builtin>"}) {
    EXPECT_EQ(find_core_opcode(name), nullptr) << '"' << name << '"';
  }
}

// 0 is the answer both for a known opcode without varargs and for an unknown name, so a caller
// can't use it to find out whether an opcode exists.
TEST(CoreOpcodeLookup, VarargsTypeByName) {
  struct { const char* name; int varargs; } cases[] = {
      {"max", XSIG}, {"min", XSIG}, {"kline", IVAR}, {"aline", IVAR}, {"kexpon", IVAR},
      {"grain", KSIG}, {"fir", KSIG}, {"iir", KSIG}, {"kdump", KSIG}, {"idump", IVAR},
      {"adump", ASIG}, {"reverb", IVAR}, {"chorus", 0}, {"oscil", 0}, {"gettune", 0},
      {"no_such_opcode", 0}, {"**END", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(core_opcode_varargs(c.name), c.varargs) << c.name;
}

std::vector<ParamDecl*> params_of(const OpcodeDecl* decl) {
  std::vector<ParamDecl*> params;
  // A list without elements is a head node whose item is null, so the walk stops at a null item as
  // well as at the end of the chain. A missing list gives an empty vector too, which is why the
  // tests check params for null separately.
  for (const List<ParamDecl>* node = decl->params; node && node->item; node = node->next) {
    params.push_back(node->item);
  }
  return params;
}

TEST(CoreOpcodeDecl, MadeFromEachRow) {
  for (int r = 0; r < core_opcode_count; ++r) {
    const CoreOpcode& row = core_opcode_table[r];
    SCOPED_TRACE(row.name);
    OpcodeDecl* decl = make_core_opcode_decl(row);
    EXPECT_STREQ(decl->name, row.name);
    EXPECT_EQ(decl->kind, row.result_kind);
    EXPECT_EQ(decl->result_width, 1);
    ASSERT_NE(decl->decls, nullptr);
    // An empty list here too: the head must exist while its item is null, so code walking the
    // declaration needs no null check on the list.
    EXPECT_EQ(decl->decls->item, nullptr);
    ASSERT_NE(decl->code, nullptr);
    EXPECT_EQ(decl->code->item, nullptr);
    ASSERT_NE(decl->params, nullptr);
    std::vector<ParamDecl*> params = params_of(decl);
    // Has to hold before the loop, which uses i to index row.formals.
    ASSERT_EQ(static_cast<int>(params.size()), row.formal_count());
    for (size_t i = 0; i < params.size(); ++i) {
      // The declaration keeps the sign, so the optional third formal of oscil has kind -IVAR here,
      // while its symbol, made at registration, has the plain type IVAR.
      EXPECT_EQ(params[i]->kind, row.formals[i]) << i;
      EXPECT_STREQ(params[i]->name->name, "<builtin>");
      EXPECT_EQ(params[i]->name->width, 1);
      EXPECT_EQ(params[i]->line, 1);
    }
  }
}

TEST(CoreOpcodeDecl, OptionalFormalsKeepNegatedCodes) {
  OpcodeDecl* loscil = make_core_opcode_decl(*find_core_opcode("loscil"));
  std::vector<int> kinds;
  for (ParamDecl* p : params_of(loscil)) kinds.push_back(p->kind);
  EXPECT_EQ(kinds, (std::vector<int>{TABLE, XSIG, -IVAR, -IVAR, -IVAR}));

  // No formals: an empty list head, not a missing list.
  OpcodeDecl* gettune = make_core_opcode_decl(*find_core_opcode("gettune"));
  ASSERT_NE(gettune->params, nullptr);
  EXPECT_EQ(gettune->params->item, nullptr);
  EXPECT_EQ(gettune->kind, OPCODE);
}

// Registration enters every row, in table order, as an opcode symbol whose
// declaration has its own table of formals and names its row; the rows
// that yield come after, once the orchestra's names are in.
TEST(CoreOpcodeRegistration, EntersEveryRowInOrder) {
  SymbolTable* global = new_symbol_table(false);
  register_core_opcodes(global);
  // The effects must still be absent at this point, so that an orchestra can claim their names
  // between the two registrations.
  ASSERT_EQ(global->size(), 99);
  EXPECT_EQ(global->find_opcode("chorus"), nullptr);
  register_yielding_core_opcodes(global);
  // With the size settled, symbols[r] below is in range for each row; 99 plus the three effects
  // makes 102.
  ASSERT_EQ(global->size(), core_opcode_count);
  for (int r = 0; r < core_opcode_count; ++r) {
    const CoreOpcode& row = core_opcode_table[r];
    SCOPED_TRACE(row.name);
    Symbol* s = global->symbols[r];
    EXPECT_EQ(s->name, row.name);
    EXPECT_EQ(s->type, row.result_kind);
    EXPECT_EQ(global->find_opcode(row.name), s);
    EXPECT_EQ(s->width, 0);  // opcodes take no room in the global frame
    OpcodeDecl* decl = s->opcode_decl();
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->name, row.name);
    // Ties the declaration back to its row by address, which is more than sharing the name.
    EXPECT_EQ(core_row_of(decl), &row);
    EXPECT_EQ(decl->result_width, 1);
    ASSERT_NE(decl->symbols, nullptr);
    std::vector<ParamDecl*> params = params_of(decl);
    // The opcode's table holds its formals and nothing else, so a formal's index in it is also its
    // index in params.
    ASSERT_EQ(decl->symbols->size(), row.formal_count());
    for (int i = 0; i < row.formal_count(); ++i) {
      Symbol* formal = decl->symbols->symbols[i];
      EXPECT_EQ(formal->name, "<builtin>");
      EXPECT_EQ(formal->type, row.formal_type(i)) << i;
      EXPECT_EQ(formal->kind, SYM_PARAMETER);
      EXPECT_TRUE(formal->imported);
      EXPECT_TRUE(formal->referenced);
      EXPECT_EQ(formal->width, 1);
      // Each formal is one wide, so the offsets in the opcode's frame run 0, 1, 2 in the order of
      // the formals.
      EXPECT_EQ(formal->offset, i);
      EXPECT_EQ(formal->definition, params[i]);
      EXPECT_EQ(formal->table, decl->symbols);
    }
  }
  // The opcode tables hold no standard names.
  EXPECT_EQ(global->find_opcode("oscil")->opcode_decl()->symbols->find("input"), nullptr);
}

TEST(CoreOpcodeRegistration, TheEffectsTakeOnlyNamesStillFree) {
  SymbolTable* global = new_symbol_table(false);
  register_core_opcodes(global);
  // Added between the two registrations, the place where an orchestra's own names come in.
  Symbol* own = global->add("reverb", AOPCODE, nullptr);  // the orchestra's opcode
  Symbol* instrument = global->add("chorus", INSTR, nullptr);
  register_yielding_core_opcodes(global);
  EXPECT_EQ(global->find_opcode("reverb"), own);
  // An instrument blocks the effect as well, though the names are of different kinds: find gives
  // the instrument, and find_opcode finds nothing because no chorus opcode was entered. flange,
  // left free, is registered.
  EXPECT_EQ(global->find("chorus"), instrument);
  EXPECT_EQ(global->find_opcode("chorus"), nullptr);
  ASSERT_NE(global->find_opcode("flange"), nullptr);
  EXPECT_EQ(core_row_of(global->find_opcode("flange")->opcode_decl()), find_core_opcode("flange"));
  // A declaration of the orchestra is no core opcode, whatever its name.
  OpcodeDecl mine;
  mine.name = const_cast<char*>("reverb");
  // The name equals that of a row, so a core_row_of that looked rows up by name would fail here.
  EXPECT_EQ(core_row_of(&mine), nullptr);
}

}  // namespace
