// The orchestra parser: drives the grammar tables over the scanner's tokens,
// builds the syntax tree into the given orchestra and reports syntax errors.
#pragma once

#include <functional>
#include <vector>

#include "frontend/tree.h"

class Diagnostics;
class Lexer;

// What the parse hands on as soon as a piece is reduced (the semantic layer
// files global blocks and expands templates; the front end does not know
// those passes).  An empty hook is skipped.
struct ParseHooks {
  // A global block: `global` is the orchestra's merged block, `defs` the
  // block's declarations in source order.
  std::function<void(GlobalBlock* global, List<GlobalDef>* defs)> on_global_block;
  // A template declaration (it is not kept in the orchestra).
  std::function<void(TemplateDecl* declaration)> on_template;
};

// Parses the whole orchestra from the lexer's input into `orchestra`,
// making its records in `tree` (whose lists of global blocks and templates
// it fills, after clearing them) and reporting syntax errors through
// `diagnostics`; returns 0 when the parse was accepted.
int parse_orchestra(SyntaxTree& tree, Lexer& lexer, Diagnostics& diagnostics,
                    Orchestra* orchestra, const ParseHooks& hooks = {});

// The grammar as the tables know it: the text of rule n ("lhs : rhs ...",
// nullptr outside 0..parser_rule_count()-1) and the name of a token code
// ("end-of-file" for 0, "illegal-symbol" for a code without a name), as the
// YYDEBUG trace prints them.
int parser_rule_count();
const char* parser_rule_text(int rule);
const char* parser_token_name(int code);
