// Symbol tables: one for the global block, one per instrument and one per
// user-defined opcode.  A table keeps its symbols in order of entry (the
// order the frame layout, the dumps and the engine walk) and a hash index
// beside that order, so a lookup by name costs one hash probe.
//
// Lookups never fall back from a local table to the global one: a global
// variable is visible in an instrument only through imports/exports.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/tokens.h"

struct SymbolTable;
struct TableDecl;
struct NameList;
struct InstrDecl;
struct OpcodeDecl;
struct VarDecl;
struct Bus;
struct Compilation;

// How a symbol came to be.
enum SymbolKind : int {
  SYM_OTHER = 0,      // instruments, opcodes, tablemaps
  SYM_DECLARED = 1,   // declared variable or table
  SYM_PARAMETER = 2,  // instrument parameter or opcode formal
  SYM_STANDARD = 3,   // one of the 13 standard names
  SYM_DYNAMIC = 4,    // global table assumed dynamic (imported, never declared)
};

struct Symbol {
  std::string name;
  // IVAR, KSIG, ASIG, XSIG, TABLE, TABLEMAP, OPARRAY, INSTR, or an opcode
  // result kind: AOPCODE, KOPCODE, IOPCODE, OPCODE or SPECIALOP.
  int type = 0;
  bool referenced = false;
  int width = 0;  // number of elements; 1 for a scalar; tables count 1
  SymbolKind kind = SYM_OTHER;
  bool imported = false;  // also set for opcode formals
  bool exported = false;
  int offset = 0;  // position in its frame, in elements (layout_frame)
  SymbolTable* table = nullptr;  // the owning table
  // The declaring record: the NameList entry of a variable or instrument
  // parameter, the ParamDecl of an opcode formal, the VarDecl of a table or
  // tablemap, the InstrDecl of an instrument, the OpcodeDecl of an opcode;
  // none for standard names.  Use the typed accessors below.
  void* definition = nullptr;
  Symbol* global = nullptr;  // imported/exported local: the global of that name
  TableDecl* table_definition = nullptr;  // table: its declaration
  NameList* tablemap_list = nullptr;      // tablemap: its table names

  bool is_variable() const {
    return type == IVAR || type == KSIG || type == ASIG || type == XSIG;
  }
  bool is_opcode() const {
    return type == AOPCODE || type == KOPCODE || type == IOPCODE || type == OPCODE ||
           type == SPECIALOP;
  }
  bool is_instrument() const { return type == INSTR; }
  bool is_table() const { return type == TABLE || type == TABLEMAP; }
  InstrDecl* instr_decl() const {
    return is_instrument() ? static_cast<InstrDecl*>(definition) : nullptr;
  }
  OpcodeDecl* opcode_decl() const {
    return is_opcode() ? static_cast<OpcodeDecl*>(definition) : nullptr;
  }
};

// True only for the `input` standard name of an instrument or opcode table:
// the one symbol read from the instance's input buffers instead of its frame.
bool is_input_symbol(const Symbol* s);

struct SymbolTable {
  // Symbols in order of entry; the table owns them.
  std::vector<Symbol*> symbols;

  SymbolTable() = default;
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;
  ~SymbolTable();

  // Returns the symbol of that name unchanged when there is one; otherwise
  // appends a new symbol with that name, type and definition and every other
  // field cleared.
  Symbol* add(std::string_view name, int type, void* definition = nullptr);

  // Appends a new symbol even when the name is already there (a core
  // opcode's formals all share one name).  find keeps returning the first
  // symbol of the name, find_last returns this one.
  Symbol* append(std::string_view name, int type, void* definition = nullptr);

  // Symbol of that name, or none.
  Symbol* find(std::string_view name) const;
  // Last symbol of that name (differs from find only after append).
  Symbol* find_last(std::string_view name) const;
  // As find, restricted to ivar/ksig/asig/xsig symbols.
  Symbol* find_variable(std::string_view name) const;
  // Restricted to the five opcode result kinds.
  Symbol* find_opcode(std::string_view name) const;
  // Restricted to instruments.
  Symbol* find_instrument(std::string_view name) const;
  // Restricted to tables and tablemaps.
  Symbol* find_table(std::string_view name) const;

  // Removes (and releases) every symbol for which drop(symbol) is true,
  // keeping the order of the rest.
  template <class Pred>
  void remove_if(Pred drop);

  int size() const { return static_cast<int>(symbols.size()); }
  auto begin() const { return symbols.begin(); }
  auto end() const { return symbols.end(); }

 private:
  void rebuild_index();

  // Keys view Symbol::name, which never changes after entry.
  std::unordered_map<std::string_view, Symbol*> index_;  // first of each name
  std::unordered_map<std::string_view, Symbol*> last_;   // names entered twice
};

// A new empty table; with standard_names, filled with the 13 standard names
// (kind SYM_STANDARD) in their fixed order.  Tables live for the whole run.
SymbolTable* new_symbol_table(bool standard_names);

// Number of standard names and their (name, type, width) in order.
inline constexpr int standard_name_count = 13;
struct StandardName {
  const char* name;
  int type;
  int width;
};
extern const StandardName standard_names[standard_name_count];

// The bus of that name in a bus list, or none.
Bus* find_bus(Bus* list, std::string_view name);

// Lays out a frame: walks the table in order giving every kept symbol its
// offset (oparray symbols get none) and removing the rest (unreferenced
// locals, standard names and imports).  Returns the frame size and stores it
// in the instrument when one is given, and in the global block's
// global_frame_size when the table is the global table.
int layout_frame(Compilation* rs, InstrDecl* instrument, SymbolTable* table);

// Prints each symbol as "<type word>name [width] --> offset" (-verbose).
void dump_symbols(FILE* out, const SymbolTable* table);

// ---- template definitions ----

template <class Pred>
void SymbolTable::remove_if(Pred drop) {
  size_t kept = 0;
  bool removed = false;
  for (size_t i = 0; i < symbols.size(); ++i) {
    Symbol* s = symbols[i];
    if (drop(s)) {
      removed = true;
      delete s;
    } else {
      symbols[kept++] = s;
    }
  }
  symbols.resize(kept);
  if (removed) rebuild_index();
}
