/*
 * Links the semantic passes to parsing: the hooks file global blocks and expand templates, and the
 * later pass fills in a missing orchestra or global block before checking.
 */
#include "semantics/semantics.h"

#include "frontend/tree.h"
#include "semantics/compilation.h"
#include "semantics/global.h"
#include "semantics/templates.h"

void run_semantic_passes(Compilation* rs) {
  if (!rs->orchestra) rs->orchestra = new_orchestra(rs->tree);
  if (!rs->orchestra->global) rs->orchestra->global = new_global_block(rs->tree);
  check_orchestra(rs);
}

// Both hooks capture the compilation by reference, so it must outlive them.
ParseHooks semantic_parse_hooks(Compilation& compilation) {
  ParseHooks hooks;
  hooks.on_global_block = [&compilation](GlobalBlock* global, List<GlobalDef>* defs) {
    sort_global_decls(&compilation, global, defs);
  };
  hooks.on_template = [&compilation](TemplateDecl* t) { expand_template(&compilation, t); };
  return hooks;
}
