/*
 * Stores named symbols in insertion order, finds them through a name index, and assigns their
 * places in a frame. A table owns its symbols; the index maps a name to its first symbol, and a
 * second map holds the latest one for repeated names. Layout runs once references are marked,
 * since it drops unreferenced symbols before handing out offsets.
 */
#include "semantics/symbols.h"

#include <cstdio>

#include "frontend/tree.h"
#include "semantics/compilation.h"
#include "semantics/global.h"

const StandardName standard_names[standard_name_count] = {
    {"input", ASIG, 0},     {"s_rate", IVAR, 1},    {"k_rate", IVAR, 1},
    {"inchan", IVAR, 1},    {"outchan", IVAR, 1},   {"time", IVAR, 1},
    {"dur", IVAR, 1},       {"MIDIctrl", KSIG, 128}, {"MIDIbend", KSIG, 1},
    {"MIDItouch", KSIG, 1}, {"released", KSIG, 1},  {"stolen", KSIG, 1},
    {"cpuload", KSIG, 1},
};

// The kind test keeps a symbol that merely shares the name from matching.
bool is_input_symbol(const Symbol* s) {
  return s && s->kind == SYM_STANDARD && s->name == "input";
}

SymbolTable::~SymbolTable() {
  for (Symbol* s : symbols) delete s;
}

// A repeated name returns the existing symbol unchanged; the new type and definition are ignored.
Symbol* SymbolTable::add(std::string_view name, int type, void* definition) {
  if (Symbol* existing = find(name)) return existing;
  auto* s = new Symbol;
  s->name = std::string(name);
  s->type = type;
  s->definition = definition;
  s->table = this;
  symbols.push_back(s);
  // The key views the symbol's own string, not the argument, so it stays valid while the symbol
  // lives and its name is unchanged.
  index_.emplace(std::string_view(s->name), s);
  return s;
}

// Unlike add, this permits duplicates: after appending "x" twice, find returns the first and
// find_last the second.
Symbol* SymbolTable::append(std::string_view name, int type, void* definition) {
  auto* s = new Symbol;
  s->name = std::string(name);
  s->type = type;
  s->definition = definition;
  s->table = this;
  symbols.push_back(s);
  std::string_view key(s->name);
  if (index_.count(key))
    last_[key] = s;
  else
    index_.emplace(key, s);
  return s;
}

void SymbolTable::rebuild_index() {
  index_.clear();
  last_.clear();
  for (Symbol* s : symbols) {
    std::string_view key(s->name);
    if (index_.count(key))
      last_[key] = s;
    else
      index_.emplace(key, s);
  }
}

Symbol* SymbolTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

Symbol* SymbolTable::find_last(std::string_view name) const {
  // Only names held more than once are in last_; for others the first symbol is also the last.
  if (!last_.empty()) {
    auto it = last_.find(name);
    if (it != last_.end()) return it->second;
  }
  return find(name);
}

// This and the three lookups below test only the first symbol of the name, so a first match of
// another kind gives null even if a later duplicate would fit.
Symbol* SymbolTable::find_variable(std::string_view name) const {
  Symbol* s = find(name);
  return s && s->is_variable() ? s : nullptr;
}

Symbol* SymbolTable::find_opcode(std::string_view name) const {
  Symbol* s = find(name);
  return s && s->is_opcode() ? s : nullptr;
}

Symbol* SymbolTable::find_instrument(std::string_view name) const {
  Symbol* s = find(name);
  return s && s->is_instrument() ? s : nullptr;
}

Symbol* SymbolTable::find_table(std::string_view name) const {
  Symbol* s = find(name);
  return s && s->is_table() ? s : nullptr;
}

SymbolTable* new_symbol_table(bool with_standard_names) {
  auto* table = new SymbolTable;
  if (with_standard_names) {
    for (const StandardName& sn : standard_names) {
      Symbol* s = table->add(sn.name, sn.type);
      s->width = sn.width;
      s->kind = SYM_STANDARD;
    }
  }
  return table;
}

Bus* find_bus(Bus* list, std::string_view name) {
  for (Bus* b = list; b; b = b->next)
    if (b->name == name) return b;
  return nullptr;
}

// Offsets are running sums of widths: widths 1, 128 and 1 get offsets 0, 1 and 129, and the frame
// size is 130. A null instrument is allowed; the size is then just returned.
int layout_frame(Compilation* rs, InstrDecl* instrument, SymbolTable* table) {
  GlobalBlock* global = rs && rs->orchestra ? rs->orchestra->global : nullptr;
  const bool is_global = global && global->symbols == table;
  // The input standard name reads the instance's input buffers, not the
  // frame, so it takes no frame elements.
  for (Symbol* s : table->symbols)
    if (is_input_symbol(s)) s->width = 0;
  // Removal comes before numbering so dropped symbols leave no gaps. Parameters and globals stay
  // even when unreferenced.
  table->remove_if([&](const Symbol* s) {
    return !(s->referenced || is_global || s->kind == SYM_PARAMETER);
  });
  int offset = 0;
  for (Symbol* s : table->symbols) {
    // An oparray symbol takes no space here and its offset is left untouched.
    if (s->type == OPARRAY) continue;
    s->offset = offset;
    offset += s->width;
  }
  if (instrument) instrument->frame_size = offset;
  if (is_global) global->global_frame_size = offset;
  return offset;
}

void dump_symbols(FILE* out, const SymbolTable* table) {
  for (const Symbol* s : table->symbols) {
    const char* word = "";
    switch (s->type) {
      case IVAR: word = "ivar "; break;
      case TABLE: word = "table "; break;
      case KSIG: word = "ksig "; break;
      case ASIG: word = "asig "; break;
      case OPARRAY: word = "oparray "; break;
      case XSIG: word = "xsig "; break;
      default: break;
    }
    std::fprintf(out, "%s%s [%d] --> %d\n", word, s->name.c_str(), s->width, s->offset);
  }
}
