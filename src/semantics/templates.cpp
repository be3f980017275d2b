#include "semantics/templates.h"

#include <cstdio>
#include <cstring>

#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "semantics/compilation.h"

namespace {

void substitute_expr(SyntaxTree& t, Expr* e, const char* map_name, const Terminal* term);

void substitute_list(SyntaxTree& t, ExprList* list, const char* map_name, const Terminal* term) {
  for (Expr* e : items(list)) substitute_expr(t, e, map_name, term);
}

// Replaces every expression node named map_name by the term.  A name with an
// index or arguments (array element, opcode call) becomes the plain term.
void substitute_expr(SyntaxTree& t, Expr* e, const char* map_name, const Terminal* term) {
  if (!e) return;
  if (e->terminal && e->terminal->name && std::strcmp(e->terminal->name, map_name) == 0 &&
      (e->kind == IDENT || e->kind == ARRAYREF || e->kind == OPCALL || e->kind == OPARRAY)) {
    e->terminal = copy_terminal(t, term);
    e->kind = term->kind;
    return;
  }
  substitute_expr(t, e->op1, map_name, term);
  substitute_expr(t, e->op2, map_name, term);
  substitute_expr(t, e->op3, map_name, term);
  substitute_list(t, e->args, map_name, term);
}

void substitute_block(SyntaxTree& t, Block* block, const char* map_name, const Terminal* term) {
  for (Statement* s : items(block)) {
    substitute_expr(t, s->lvalue, map_name, term);
    substitute_expr(t, s->expr, map_name, term);
    substitute_list(t, s->params, map_name, term);
    substitute_list(t, s->params2, map_name, term);
    substitute_block(t, s->block, map_name, term);
    substitute_block(t, s->else_block, map_name, term);
  }
}

void append_instrument(SyntaxTree& t, Orchestra* orc, InstrDecl* in) {
  if (!orc->instruments)
    orc->instruments = new_list(t, in);
  else
    add_list(t, orc->instruments, in);
}

}  // namespace

void expand_template(Compilation* rs, TemplateDecl* decl) {
  if (!decl) return;
  SyntaxTree& t = rs->tree;
  List<List<Terminal>>* row = decl->map_rows && decl->map_rows->item ? decl->map_rows : nullptr;
  for (NameList* n = decl->names; n && n->item; n = n->next) {
    if (!row) {
      rs->diagnostics.report_error("Not enough mapwith blocks for template.");
      return;
    }
    NameList* params = copy_namelist(t, decl->params);
    List<VarDecl>* decls = copy_var_decls(t, decl->decls);
    Block* code = copy_block(t, decl->code);
    List<Terminal>* term = row->item && row->item->item ? row->item : nullptr;
    for (NameList* m = decl->map_names; m && m->item; m = m->next) {
      if (!term) {
        rs->diagnostics.report_error("Not enough mapwidth values in block.");
        return;
      }
      substitute_block(t, code, m->item->name, term->item);
      term = term->next && term->next->item ? term->next : nullptr;
    }
    InstrDecl* in = new_instr_decl(t, n->item->name, params, decls, code, 0);
    append_instrument(t, rs->orchestra, in);
    if (rs->verbose) {
      rs->console.print("Made instrument '%s' from template:\n", in->name);
      dump_block(rs->console.out, in->code);
    }
    row = row->next && row->next->item ? row->next : nullptr;
  }
}
