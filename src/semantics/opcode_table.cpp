// The core-opcode table's lookups and the declarations made from it.
#include "semantics/opcode_table.h"

#include <cstring>

#include "frontend/tree.h"
#include "semantics/symbols.h"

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

const CoreOpcode* core_row_of(const OpcodeDecl* decl) { return decl ? decl->core : nullptr; }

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
  decl->core = &row;
  return decl;
}

namespace {

void register_row(SymbolTable* global, const CoreOpcode* row) {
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

}  // namespace

void register_core_opcodes(SymbolTable* global) {
  for (const CoreOpcode* row = core_opcode_table; !is_end(row); ++row)
    if (!row->yields) register_row(global, row);
}

void register_yielding_core_opcodes(SymbolTable* global) {
  for (const CoreOpcode* row = core_opcode_table; !is_end(row); ++row)
    if (row->yields && !global->find(row->name)) register_row(global, row);
}
