/*
 * Turns one parsed template into ordinary instruments. Instrument names and map rows are taken in
 * step, and for each pair the parameters, declarations and code are copied, the map identifiers in
 * the copied code are replaced by the row's terms, and the result is appended to the orchestra.
 * The replacement is a recursive walk over nested blocks, expression lists and expressions. It
 * edits the copy in place, so the template keeps its map identifiers for the next name.
 */
#include "semantics/templates.h"

#include <cstdio>
#include <cstring>

#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "semantics/compilation.h"

namespace {

void substitute_expr(Expr* e, const char* map_name, const Terminal* term);

void substitute_list(ExprList* list, const char* map_name, const Terminal* term) {
  for (Expr* e : items(list)) substitute_expr(e, map_name, term);
}

// Replaces every expression node named map_name by the term.  A name with an
// index or arguments (array element, opcode call) becomes the plain term.
void substitute_expr(Expr* e, const char* map_name, const Terminal* term) {
  if (!e) return;
  if (e->terminal && e->terminal->name && std::strcmp(e->terminal->name, map_name) == 0 &&
      (e->kind == IDENT || e->kind == ARRAYREF || e->kind == OPCALL || e->kind == OPARRAY)) {
    e->terminal = copy_terminal(term);
    e->kind = term->kind;
    // The walk stops here, so the old operands and arguments are not visited and the inserted term
    // is not searched again for the same name.
    return;
  }
  substitute_expr(e->op1, map_name, term);
  substitute_expr(e->op2, map_name, term);
  substitute_expr(e->op3, map_name, term);
  substitute_list(e->args, map_name, term);
}

void substitute_block(Block* block, const char* map_name, const Terminal* term) {
  for (Statement* s : items(block)) {
    substitute_expr(s->lvalue, map_name, term);
    substitute_expr(s->expr, map_name, term);
    substitute_list(s->params, map_name, term);
    substitute_list(s->params2, map_name, term);
    substitute_block(s->block, map_name, term);
    substitute_block(s->else_block, map_name, term);
  }
}

void append_instrument(Orchestra* orc, InstrDecl* in) {
  if (!orc->instruments)
    orc->instruments = new_list(in);
  else
    add_list(orc->instruments, in);
}

}  // namespace

void expand_template(Compilation* rs, TemplateDecl* t) {
  if (!t) return;
  // A list can also be empty by having a first node without an item, so the pointer and the item
  // are both tested, here and at each later step.
  List<List<Terminal>>* row = t->map_rows && t->map_rows->item ? t->map_rows : nullptr;
  for (NameList* n = t->names; n && n->item; n = n->next) {
    // With three names and two rows, two instruments are made before this report, and they stay in
    // the orchestra. Rows left over after the last name are ignored.
    if (!row) {
      report_error("Not enough mapwith blocks for template.");
      return;
    }
    NameList* params = copy_namelist(t->params);
    List<VarDecl>* decls = copy_var_decls(t->decls);
    Block* code = copy_block(t->code);
    List<Terminal>* term = row->item && row->item->item ? row->item : nullptr;
    for (NameList* m = t->map_names; m && m->item; m = m->next) {
      // Leaving here drops the copy before an instrument is made from it, and the remaining names
      // get none either.
      if (!term) {
        report_error("Not enough mapwidth values in block.");
        return;
      }
      substitute_block(code, m->item->name, term->item);
      term = term->next && term->next->item ? term->next : nullptr;
    }
    InstrDecl* in = new_instr_decl(n->item->name, params, decls, code, 0);
    append_instrument(rs->orchestra, in);
    if (rs->verbose) {
      rs->console.print("Made instrument '%s' from template:\n", in->name);
      dump_block(rs->console.out, in->code);
    }
    row = row->next && row->next->item ? row->next : nullptr;
  }
}
