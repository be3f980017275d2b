// The semantic passes run by the driver after parsing.
#pragma once

#include "frontend/parser.h"

struct Compilation;

// The parser's hooks for a compilation: each global block is filed into the
// orchestra's global block as it is reduced (sort_global_decls), each
// template expanded into instruments (expand_template).
ParseHooks semantic_parse_hooks(Compilation& compilation);

// Supplies an empty global block when the orchestra had none, then runs the
// orchestra setup and its checks (check_orchestra) on the compilation's
// orchestra.  Errors set the compile-error flag; the driver stops after the
// passes.
void run_semantic_passes(Compilation* compilation);
