// The orchestra parser: a table-driven LALR(1) engine over the tables byacc
// generates from orchestra.y, with yacc-style error-token recovery, the
// YYDEBUG trace, and the rule actions that build the syntax tree.
//
// Values travel on an int stack as registry handles (records, lists, token
// texts) or plain codes (type codes, MIDI tags).  Beside each value the
// engine keeps whether it exists: an error rule yields no value, and a rule
// whose right-hand side lacks a value yields none either, except that a list
// rule keeps its list and drops the missing element.  So a failed piece
// vanishes up to the nearest list that contains it.
#include "frontend/parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"

namespace {

namespace tables {
#include "orchestra_tables.inc"
}  // namespace tables

// The rules by name (lhs__rhs_symbols, lhs__empty for an empty right-hand
// side), generated from the rule texts; the values are the tables' rule
// numbers, which the YYDEBUG trace prints.
namespace rule = tables::rule;

using tables::yycheck;
using tables::yydefred;
using tables::yydgoto;
using tables::yygindex;
using tables::yylen;
using tables::yylhs;
using tables::yyrindex;
using tables::yysindex;
using tables::yytable;
using tables::YYERRCODE;
using tables::YYFINAL;
using tables::YYMAXTOKEN;
using tables::YYTABLESIZE;

constexpr int kRuleCount = static_cast<int>(sizeof tables::yylen / sizeof tables::yylen[0]);
static_assert(YYERRCODE == ERROR_TOKEN, "grammar and tokens.h disagree on the error token");
static_assert(YYMAXTOKEN == HIGHEST, "grammar and tokens.h disagree on the token codes");

// Both stacks hold this many entries, the initial state included.
constexpr int kStackLimit = 500;

// Deepest expression tree the parser builds.  The stack limit bounds nesting
// that stays open on the stack (parentheses, unary operators, `?:`), but a
// left-leaning chain such as a + b + c + ... reduces as it goes and builds a
// tree as deep as it is long.  Every pass walks expressions recursively, so
// the depth is bounded here instead, far above anything written by hand and
// low enough for each walk, in every build, to stay well within the stack.
constexpr int kMaxExpressionDepth = 2000;

// ---- Error rules ----------------------------------------------------------

struct ErrorRule {
  int rule;
  const char* message;
};

// Every rule that ends in the error token reports one of these when it is
// reduced, i.e. as soon as recovery has shifted the error token.
constexpr ErrorRule kErrorRules[] = {
    {rule::proclist__error, "Expected 'global', 'opcode, 'template', or 'instr'."},
    {rule::instrdecl__INSTR_IDENT_LP_identlist_RP_miditag_error, "'{' expected."},
    {rule::instrdecl__INSTR_IDENT_LP_identlist_error, "')' expected."},
    {rule::instrdecl__INSTR_IDENT_error, "'(' expected."},
    {rule::instrdecl__INSTR_error, "Instrument name expected."},
    {rule::miditag__PRESET_error, "Bad MIDI tag."},
    {rule::miditag__CHANNEL_error, "Bad MIDI tag."},
    {rule::opcodedecl__optype_IDENT_LP_paramlist_RP_error, "'{' expected."},
    {rule::opcodedecl__optype_IDENT_error, "'(' expected."},
    {rule::opcodedecl__optype_error, "Opcode name expected."},
    {rule::globaldecl__GLOBAL_error, "'{' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_RC_WITH_LC_mapblock_RC_error, "'{' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_RC_WITH_LC_mapblock_error, "'}' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_RC_WITH_error, "'{' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_RC_error, "'with' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_error, "'}' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_error, "'{' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_error, "'map' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_error, "')' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_GT_error, "'(' expected."},
    {rule::templatedecl__TEMPLATE_LT_identlist_error, "'>' expected."},
    {rule::templatedecl__TEMPLATE_error, "'<' expected."},
    {rule::mapblock__mapblock_COM_LT_error, "Bad list in mapblock."},
    {rule::mapblock__mapblock_COM_LT_terminal_list_error, "Bad list in mapblock."},
    {rule::mapblock__mapblock_error, "',' expected."},
    {rule::terminal_list__terminal_list_COM_error, "Expected another value."},
    {rule::globaldef__error, "Bad global declaration"},
    {rule::rtparam__SRATE_INTGR_error, "';' expected."},
    {rule::rtparam__KRATE_INTGR_error, "';' expected."},
    {rule::rtparam__INCHANNELS_INTGR_error, "';' expected."},
    {rule::rtparam__OUTCHANNELS_INTGR_error, "';' expected."},
    {rule::rtparam__SRATE_error, "Sampling rate expected."},
    {rule::rtparam__KRATE_error, "Control rate expected."},
    {rule::rtparam__INCHANNELS_error, "# input channels expected."},
    {rule::rtparam__OUTCHANNELS_error, "# output channels expected."},
    {rule::routedef__ROUTE_LP_IDENT_COM_identlist_RP_error, "';' expected."},
    {rule::routedef__ROUTE_LP_IDENT_COM_identlist_error, "')' expected."},
    {rule::routedef__ROUTE_LP_IDENT_error, "',' expected (instrument required)"},
    {rule::routedef__ROUTE_error, "'(' expected."},
    {rule::senddef__SEND_LP_IDENT_SEM_exprlist_SEM_identlist_error, "')' expected."},
    {rule::senddef__SEND_LP_IDENT_SEM_exprlist_error, "';' expected."},
    {rule::senddef__SEND_LP_IDENT_error, "';' expected."},
    {rule::senddef__SEND_LP_error, "Instrument expected."},
    {rule::senddef__SEND_error, "'(' expected."},
    {rule::seqdef__SEQUENCE_LP_identlist_RP_error, "';' expected."},
    {rule::seqdef__SEQUENCE_LP_error, "List of instruments expected."},
    {rule::seqdef__SEQUENCE_error, "'(' expected."},
    {rule::statement__lvalue_EQ_expr_error, "';' expected."},
    {rule::statement__expr_error, "';' expected."},
    {rule::statement__IF_LP_expr_RP_error, "'{}' required for 'if'."},
    {rule::statement__IF_LP_expr_error, "')' expected."},
    {rule::statement__IF_error, "'(' expected."},
    {rule::statement__IF_LP_expr_RP_LC_block_RC_ELSE_error, "'{}' required for 'else'."},
    {rule::statement__WHILE_LP_expr_RP_error, "'{}' required for 'while'."},
    {rule::statement__WHILE_LP_expr_error, "')' expected."},
    {rule::statement__WHILE_error, "'(' expected."},
    {rule::statement__INSTR_IDENT_LP_exprlist_RP_error, "';' expected."},
    {rule::statement__INSTR_IDENT_LP_exprlist_error, "')' expected."},
    {rule::statement__INSTR_IDENT_error, "'(' expected."},
    {rule::statement__INSTR_error, "Instrument name expected."},
    {rule::statement__OUTPUT_LP_exprlist_RP_error, "';' expected."},
    {rule::statement__OUTPUT_LP_exprlist_error, "')' expected."},
    {rule::statement__OUTPUT_error, "'(' expected."},
    {rule::statement__SFSYNTH_LP_exprlist_SEM_identlist_SEM_exprlist_RP_error, "';' expected."},
    {rule::statement__SFSYNTH_LP_exprlist_SEM_identlist_SEM_exprlist_error, "')' expected."},
    {rule::statement__SFSYNTH_LP_exprlist_SEM_identlist_error, "';' expected."},
    {rule::statement__SFSYNTH_LP_exprlist_error, "';' expected."},
    {rule::statement__SFSYNTH_error, "'(' expected."},
    {rule::statement__SPATIALIZE_LP_exprlist_RP_error, "';' expected."},
    {rule::statement__SPATIALIZE_LP_exprlist_error, "')' expected."},
    {rule::statement__SPATIALIZE_error, "'(' expected."},
    {rule::statement__OUTBUS_LP_IDENT_COM_exprlist_RP_error, "';' expected."},
    {rule::statement__OUTBUS_LP_IDENT_COM_exprlist_error, "')' expected."},
    {rule::statement__OUTBUS_LP_IDENT_error, "',' expected."},
    {rule::statement__OUTBUS_LP_error, "Bus name expected."},
    {rule::statement__OUTBUS_error, "'(' expected."},
    {rule::statement__EXTEND_LP_expr_RP_error, "';' expected."},
    {rule::statement__EXTEND_LP_expr_error, "')' expected."},
    {rule::statement__EXTEND_error, "'(' expected."},
    {rule::statement__TURNOFF_error, "';' expected."},
    {rule::statement__RETURN_LP_exprlist_RP_error, "';' expected."},
    {rule::statement__RETURN_LP_exprlist_error, "')' expected."},
    {rule::statement__RETURN_error, "'(' expected."},
    {rule::statement__AOPCODE_error, "No matching '}' for previous block"},
    {rule::statement__IOPCODE_error, "No matching '}' for previous block"},
    {rule::statement__OPCODE_error, "No matching '}' for previous block"},
    {rule::statement__KOPCODE_error, "No matching '}' for previous block"},
    {rule::statement__GLOBAL_error, "No matching '}' for previous block"},
    {rule::lvalue__IDENT_LB_expr_error, "']' expected."},
    {rule::lvalue__error, "Bad lvalue in expression"},
    {rule::identlist__identlist_COM_error, "Expected another identifier."},
    {rule::paramlist__paramlist_COM_error, "Bad parameter in list."},
    {rule::vardecl__taglist_stype_namelist_error, "';' expected."},
    {rule::vardecl__taglist_stype_error, "Variable name(s) expected."},
    {rule::vardecl__taglist_error, "Type name expected."},
    {rule::vardecl__stype_namelist_error, "';' expected."},
    {rule::vardecl__stype_error, "Variable name(s) expected."},
    {rule::vardecl__tabledecl_error, "';' expected."},
    {rule::vardecl__TABLEMAP_IDENT_LP_identlist_RP_error, "';' expected."},
    {rule::vardecl__TABLEMAP_IDENT_LP_identlist_error, "')' expected."},
    {rule::vardecl__TABLEMAP_IDENT_error, "'(' expected."},
    {rule::vardecl__TABLEMAP_error, "Table map name expected."},
    {rule::opvardecl__taglist_otype_namelist_error, "';' expected."},
    {rule::opvardecl__taglist_otype_error, "Variable name(s) expected."},
    {rule::opvardecl__taglist_error, "Type name expected."},
    {rule::opvardecl__otype_namelist_error, "';' expected."},
    {rule::opvardecl__otype_error, "Variable name(s) expected."},
    {rule::opvardecl__tabledecl_error, "';' expected."},
    {rule::paramdecl__otype_error, "Parameter name expected."},
    {rule::namelist__namelist_COM_error, "Variable name expected."},
    {rule::name__IDENT_LB_expr_error, "']' expected."},
    {rule::tabledecl__TABLE_IDENT_LP_IDENT_COM_exprstrlist_error, "')' expected."},
    {rule::tabledecl__TABLE_IDENT_LP_IDENT_error, "',' expected."},
    {rule::tabledecl__TABLE_IDENT_LP_error, "Table generator expected."},
    {rule::tabledecl__TABLE_IDENT_error, "'(' expected."},
    {rule::expr__IDENT_LB_expr_error, "']' expected."},
    {rule::expr__IDENT_LB_error, "Expression expected."},
    {rule::expr__IDENT_LP_error, "Expression expected."},
    {rule::expr__IDENT_LB_expr_RB_LP_error, "Expression expected."},
    {rule::expr__expr_Q_expr_COL_error, "Expression expected."},
    {rule::expr__expr_Q_expr_error, "':' expected."},
    {rule::expr__expr_Q_error, "Expression expected."},
    {rule::expr__expr_LEQ_error, "Expression expected."},
    {rule::expr__expr_GEQ_error, "Expression expected."},
    {rule::expr__expr_NEQ_error, "Expression expected."},
    {rule::expr__expr_EQEQ_error, "Expression expected."},
    {rule::expr__expr_GT_error, "Expression expected."},
    {rule::expr__expr_LT_error, "Expression expected."},
    {rule::expr__expr_AND_error, "Expression expected."},
    {rule::expr__expr_OR_error, "Expression expected."},
    {rule::expr__expr_PLUS_error, "Expression expected."},
    {rule::expr__expr_MINUS_error, "Expression expected."},
    {rule::expr__expr_STAR_error, "Expression expected."},
    {rule::expr__expr_SLASH_error, "Expression expected."},
    {rule::expr__NOT_error, "Expression expected."},
    {rule::expr__MINUS_error, "Expression expected."},
    {rule::expr__LP_expr_error, "')' expected."},
    {rule::expr__LP_error, "Expression expected."},
    {rule::exprlist__exprlist_COM_error, "Expression expected."},
    {rule::exprstrlist__exprstrlist_COM_error, "Expression or string constant expected."},
};

// Message of each rule by number; nullptr for rules that are not error rules.
struct ErrorMessages {
  const char* by_rule[kRuleCount] = {};
  constexpr ErrorMessages() {
    for (const ErrorRule& e : kErrorRules) by_rule[e.rule] = e.message;
  }
};
constexpr ErrorMessages kErrorMessages;

// Rules of the form `list : list <separator...> element` that add one element
// to the list in $1.  When the element failed they keep the list as it was.
bool is_list_rule(int rule) {
  switch (rule) {
    case rule::mapblock__mapblock_COM_LT_terminal_list_GT:
    case rule::terminal_list__terminal_list_COM_terminal:
    case rule::globalblock__globalblock_globaldef:
    case rule::block__block_statement:
    case rule::identlist__identlist_COM_IDENT:
    case rule::paramlist__paramlist_COM_paramdecl:
    case rule::vardecls__vardecls_vardecl:
    case rule::opvardecls__opvardecls_opvardecl:
    case rule::namelist__namelist_COM_name:
    case rule::exprlist__exprlist_COM_expr:
    case rule::exprstrlist__exprstrlist_COM_expr:
    case rule::exprstrlist__exprstrlist_COM_STRCONST:
      return true;
    default:
      return false;
  }
}

// ---- Parser state ----------------------------------------------------------

// What a grammar symbol on the value stack stands for.  A token with text
// (IDENT, INTGR, NUMBER, STRCONST) carries the lexer's copy of its text, a
// rule that builds part of the tree carries that part with its type, and a
// rule that computes a number (a type code, a MIDI tag) carries it in `v`.
// Reading a value as another type than the one stored is an internal error.
using Node = std::variant<std::monostate, char*, InstrDecl*, OpcodeDecl*, TemplateDecl*,
                          GlobalDef*, List<GlobalDef>*, VarDecl*, List<VarDecl>*, ParamDecl*,
                          List<ParamDecl>*, TableDecl*, Name*, NameList*, Terminal*,
                          List<Terminal>*, List<List<Terminal>>*, Statement*, Block*, Expr*,
                          ExprList*>;

struct Value {
  int v = 0;
  bool present = true;
  bool preset_given = false;  // a MIDI tag that names a preset
  Node node;
};

Value absent() {
  Value value;
  value.present = false;
  return value;
}
const Value kNoValue = absent();

template <class T>
T* ptr(const Value& v) {
  if (T* const* p = std::get_if<T*>(&v.node)) return *p;
  internal_error("Parser value of the wrong kind.");
}

char* str(const Value& v) { return ptr<char>(v); }

template <class T>
Value handle(T* p) {
  Value value;
  value.node = p;
  return value;
}
Value code(int c) {
  Value value;
  value.v = c;
  return value;
}
Value preset_tag(int tag) {
  Value value = code(tag);
  value.preset_given = true;
  return value;
}

std::vector<List<GlobalDef>*> global_blocks;
std::vector<TemplateDecl*> templates;

const char* token_name(int code) {
  if (code == 0) return "end-of-file";
  if (code > 0 && code <= YYMAXTOKEN && tables::yyname[code]) return tables::yyname[code];
  return "illegal-symbol";
}

// The value a shifted token carries: the tokens with text carry it, looked
// up once from the lexer's handle.
Value token_value(int token, int lexer_value) {
  Value value = code(lexer_value);
  if (token == IDENT || token == INTGR || token == NUMBER || token == STRCONST)
    value.node = static_cast<char*>(lookup_ptr_index(lexer_value));
  return value;
}

class Parser {
 public:
  int run(Orchestra* orchestra, const ParseHooks& hooks);

 private:
  Orchestra* orchestra_ = nullptr;       // what the actions build
  const ParseHooks* hooks_ = nullptr;
  // One stack entry: a state and the value of the symbol that led to it.
  short states_[kStackLimit] = {};
  Value values_[kStackLimit] = {};
  int top_ = 0;
  int lookahead_ = -1;  // -1: no token read ahead
  int token_value_ = 0;
  int recovering_ = 0;
  int trace_ = 0;
  bool too_deep_ = false;  // an expression passed kMaxExpressionDepth

  bool push(int state, Value value);
  bool within_depth(Expr* e);
  void read_token(int state);
  Value reduce(int rule, const Value* rhs);
  Value act(int rule, const Value* rhs);
  bool integer(const Value& v, int* out);
};

// Pushes a state and its value; false (after reporting) when the stacks are
// full.  A full stack ends the parse: nesting that deep is not a real
// orchestra, and reporting it makes the run fail instead of silently losing
// the rest of the input.
// The nonterminal that every expression rule reduces to.
int expression_symbol() {
  static const int symbol = [] {
    for (int rule = 0; rule < kRuleCount; ++rule)
      if (std::strncmp(tables::yyrule[rule], "expr :", 6) == 0) return static_cast<int>(yylhs[rule]);
    return -1;
  }();
  return symbol;
}

// Records the depth of an expression just built from its operands and
// arguments; false (after reporting) when it is deeper than the limit.  Like
// a full stack this ends the parse.
bool Parser::within_depth(Expr* e) {
  int deepest = 0;
  for (const Expr* op : {e->op1, e->op2, e->op3})
    if (op && op->depth > deepest) deepest = op->depth;
  for (const ExprList* node = e->args; node; node = node->next)
    if (node->item && node->item->depth > deepest) deepest = node->item->depth;
  e->depth = deepest + 1;
  if (e->depth <= kMaxExpressionDepth) return true;
  report_error("Orchestra too deeply nested.");
  too_deep_ = true;
  return false;
}

bool Parser::push(int state, Value value) {
  if (top_ + 1 >= kStackLimit) {
    report_error("Orchestra too deeply nested.");
    return false;
  }
  ++top_;
  states_[top_] = static_cast<short>(state);
  values_[top_] = value;
  return true;
}

void Parser::read_token(int state) {
  lookahead_ = next_token(&token_value_);
  if (lookahead_ < 0) lookahead_ = 0;
  if (trace_)
    lexer_console().print("yydebug: state %d, reading %d (%s)\n", state, lookahead_,
                token_name(lookahead_));
}

int Parser::run(Orchestra* orchestra, const ParseHooks& hooks) {
  orchestra_ = orchestra;
  hooks_ = &hooks;
  const char* level = std::getenv("YYDEBUG");
  trace_ = (level && *level >= '0' && *level <= '9') ? *level - '0' : 0;
  top_ = 0;
  states_[0] = 0;
  values_[0] = Value{};
  lookahead_ = -1;
  recovering_ = 0;
  too_deep_ = false;
  int state = 0;

  for (;;) {
    int n;
    int rule = yydefred[state];
    if (rule == 0) {
      if (lookahead_ < 0) read_token(state);
      if ((n = yysindex[state]) != 0 && (n += lookahead_) >= 0 && n <= YYTABLESIZE &&
          yycheck[n] == lookahead_) {
        if (trace_)
          lexer_console().print("yydebug: state %d, shifting to state %d\n", state, yytable[n]);
        state = yytable[n];
        if (!push(state, token_value(lookahead_, token_value_))) return 1;
        lookahead_ = -1;
        if (recovering_ > 0) --recovering_;
        continue;
      }
      if ((n = yyrindex[state]) != 0 && (n += lookahead_) >= 0 && n <= YYTABLESIZE &&
          yycheck[n] == lookahead_) {
        rule = yytable[n];
      } else if (recovering_ < 3) {
        // Syntax error: pop until a state can shift the error token.  The
        // error rule reduced right after that shift reports the message.
        recovering_ = 3;
        for (;;) {
          int s = states_[top_];
          if ((n = yysindex[s]) != 0 && (n += YYERRCODE) >= 0 && n <= YYTABLESIZE &&
              yycheck[n] == YYERRCODE) {
            if (trace_)
              lexer_console().print("yydebug: state %d, error recovery shifting to state %d\n", s,
                          yytable[n]);
            state = yytable[n];
            if (!push(state, kNoValue)) return 1;
            break;
          }
          if (trace_) lexer_console().print("yydebug: error recovery discarding state %d\n", s);
          if (top_ == 0) return 1;
          --top_;
        }
        continue;
      } else {
        // Still recovering: drop the offending token and try the next one.
        if (lookahead_ == 0) return 1;
        if (trace_)
          lexer_console().print("yydebug: state %d, error recovery discards token %d (%s)\n", state,
                      lookahead_, token_name(lookahead_));
        lookahead_ = -1;
        continue;
      }
    }

    // Reduce by `rule`.
    if (trace_)
      lexer_console().print("yydebug: state %d, reducing by rule %d (%s)\n", state, rule,
                  tables::yyrule[rule]);
    int length = yylen[rule];
    Value result = reduce(rule, &values_[top_ - length]);
    if (too_deep_) return 1;
    top_ -= length;
    state = states_[top_];
    int lhs = yylhs[rule];
    if (state == 0 && lhs == 0) {
      if (trace_)
        lexer_console().print("yydebug: after reduction, shifting from state 0 to state %d\n", YYFINAL);
      state = YYFINAL;
      if (!push(state, result)) return 1;
      if (lookahead_ < 0) read_token(YYFINAL);
      if (lookahead_ == 0) return 0;
      continue;
    }
    if ((n = yygindex[lhs]) != 0 && (n += state) >= 0 && n <= YYTABLESIZE &&
        yycheck[n] == state)
      n = yytable[n];
    else
      n = yydgoto[lhs];
    if (trace_)
      lexer_console().print("yydebug: after reduction, shifting from state %d to state %d\n", state, n);
    state = n;
    if (!push(state, result)) return 1;
  }
}

// The value of a reduction.  rhs[1..length] are the right-hand values.
Value Parser::reduce(int rule, const Value* rhs) {
  if (const char* message = kErrorMessages.by_rule[rule]) {
    report_error(message);
    return kNoValue;
  }
  int length = yylen[rule];
  bool complete = true;
  for (int i = 1; i <= length; ++i)
    if (!rhs[i].present) complete = false;

  // proclist keeps going whatever happened before; a declaration that
  // failed is simply not added.
  if (rule == rule::proclist__proclist_instrdecl || rule == rule::proclist__proclist_opcodedecl ||
      rule == rule::proclist__proclist_globaldecl ||
      rule == rule::proclist__proclist_templatedecl) {
    if (rhs[2].present) act(rule, rhs);
    return Value{};
  }
  if (!complete) {
    if (is_list_rule(rule) && rhs[1].present) return rhs[1];
    return kNoValue;
  }
  Value result = act(rule, rhs);
  if (result.present && yylhs[rule] == expression_symbol() &&
      !within_depth(ptr<Expr>(result)))
    return kNoValue;
  return result;
}

// int($n): the decimal value of an INTGR text.  A literal beyond the 32-bit
// range is reported rather than wrapped, and its rule then yields nothing.
bool Parser::integer(const Value& v, int* out) {
  const char* text = str(v);
  int64_t n = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > INT32_MAX) {
      report_error("Integer constant too large.");
      return false;
    }
  }
  *out = static_cast<int>(n);
  return true;
}


// An expression named by an identifier (IDENT, ARRAYREF, OPCALL, OPARRAY).
Expr* named_expr(int kind, const char* name, Expr* op1 = nullptr) {
  Expr* e = new_expr(op1, nullptr, nullptr, kind);
  e->terminal = new_terminal(IDENT, name);
  return e;
}

Expr* constant_expr(int kind, const char* text) {
  Expr* e = new_expr(nullptr, nullptr, nullptr, kind);
  e->terminal = new_terminal(kind, text);
  return e;
}

Statement* list_statement(int kind, ExprList* params) {
  Statement* s = new_statement(kind, nullptr, nullptr);
  s->params = params;
  return s;
}

Value Parser::act(int rule, const Value* v) {
  // v[n] is the value of the n-th right-hand symbol.
  Orchestra* orchestra = orchestra_;
  switch (rule) {
    case rule::proclist__proclist_instrdecl: {
      InstrDecl* instr = ptr<InstrDecl>(v[2]);
      if (!orchestra->instruments)
        orchestra->instruments = new_list(instr);
      else
        add_list(orchestra->instruments, instr);
      lexer_console().print("Read instr %s.\n", instr->name);
      return Value{};
    }
    case rule::proclist__proclist_opcodedecl: {
      OpcodeDecl* op = ptr<OpcodeDecl>(v[2]);
      if (!orchestra->opcodes)
        orchestra->opcodes = new_list(op);
      else
        add_list(orchestra->opcodes, op);
      lexer_console().print("Read opcode %s.\n", op->name);
      return Value{};
    }
    case rule::proclist__proclist_globaldecl:
      lexer_console().print("Read global block.\n");
      return Value{};
    case rule::proclist__proclist_templatedecl:
      // The template itself is not kept in the orchestra: it becomes
      // instruments at once.
      templates.push_back(ptr<TemplateDecl>(v[2]));
      if (hooks_->on_template) hooks_->on_template(templates.back());
      return Value{};
    case rule::proclist__empty:
      return Value{};

    case rule::instrdecl__INSTR_IDENT_LP_identlist_RP_miditag_LC_vardecls_block_RC: {
      InstrDecl* decl = new_instr_decl(str(v[2]), ptr<NameList>(v[4]), ptr<List<VarDecl>>(v[8]),
                                       ptr<Block>(v[9]), v[6].v);
      decl->midi_preset_given = v[6].preset_given;
      return handle(decl);
    }

    // MIDI tags: preset in the bits above the low eight, channel below,
    // composed without sign so that large numbers cannot overflow.
    case rule::miditag__CHANNEL_INTGR: {
      int channel;
      if (!integer(v[2], &channel)) return kNoValue;
      return code(channel);
    }
    case rule::miditag__PRESET_INTGR: {
      int preset;
      if (!integer(v[2], &preset)) return kNoValue;
      return preset_tag(static_cast<int>(static_cast<uint32_t>(preset) << 8));
    }
    case rule::miditag__PRESET_INTGR_CHANNEL_INTGR:
    case rule::miditag__CHANNEL_INTGR_PRESET_INTGR: {
      int preset, channel;
      const Value& p = rule == rule::miditag__PRESET_INTGR_CHANNEL_INTGR ? v[2] : v[4];
      const Value& c = rule == rule::miditag__PRESET_INTGR_CHANNEL_INTGR ? v[4] : v[2];
      if (!integer(p, &preset) || !integer(c, &channel)) return kNoValue;
      return preset_tag(static_cast<int>((static_cast<uint32_t>(preset) << 8) |
                                         static_cast<uint32_t>(channel)));
    }
    case rule::miditag__empty:
      return code(0);

    case rule::opcodedecl__optype_IDENT_LP_paramlist_RP_LC_opvardecls_block_RC:
      return handle(new_opcode_decl(str(v[2]), ptr<List<ParamDecl>>(v[4]),
                                    ptr<List<VarDecl>>(v[7]), ptr<Block>(v[8]), v[1].v));

    case rule::globaldecl__GLOBAL_LC_globalblock_RC: {
      // The first block makes the orchestra's GlobalBlock; later blocks are
      // merged into it, so a later setting overrides an earlier one.
      if (!orchestra->global)
        orchestra->global = new_global_block();
      else
        report_warning("Using multiple global blocks.", lexer_line());
      global_blocks.push_back(ptr<List<GlobalDef>>(v[3]));
      if (hooks_->on_global_block) hooks_->on_global_block(orchestra->global, global_blocks.back());
      return v[3];
    }

    case rule::templatedecl__TEMPLATE_LT_identlist_GT_LP_identlist_RP_MAP_LC_identlist_RC_WITH_LC_mapblock_RC_LC_vardecls_block_RC:
      return handle(new_template_decl(ptr<NameList>(v[3]), ptr<NameList>(v[6]),
                                      ptr<NameList>(v[10]), ptr<List<List<Terminal>>>(v[14]),
                                      ptr<List<VarDecl>>(v[17]), ptr<Block>(v[18])));

    case rule::mapblock__mapblock_COM_LT_terminal_list_GT:
      append_list(ptr<List<List<Terminal>>>(v[1]), ptr<List<Terminal>>(v[4]));
      return v[1];
    case rule::mapblock__LT_terminal_list_GT:
      return handle(new_list(ptr<List<Terminal>>(v[2])));
    case rule::mapblock__empty:
      report_error("Empty map block not allowed.");
      return kNoValue;

    case rule::terminal_list__terminal_list_COM_terminal:
      append_list(ptr<List<Terminal>>(v[1]), ptr<Terminal>(v[3]));
      return v[1];
    case rule::terminal_list__terminal:
      return handle(new_list(ptr<Terminal>(v[1])));
    case rule::terminal__IDENT:
      return handle(new_terminal(IDENT, str(v[1])));
    case rule::terminal__const:
      return handle(new_terminal(NUMBER, str(v[1])));
    case rule::terminal__STRCONST:
      return handle(new_terminal(STRCONST, str(v[1])));

    case rule::globalblock__globalblock_globaldef:
      add_list(ptr<List<GlobalDef>>(v[1]), ptr<GlobalDef>(v[2]));
      return v[1];
    case rule::globalblock__empty:
      return handle(new_list<GlobalDef>(nullptr));
    case rule::globaldef__vardecl: {
      GlobalDef* g = new_global_def(VARDECL);
      g->decl = ptr<VarDecl>(v[1]);
      return handle(g);
    }
    case rule::rtparam__SRATE_INTGR_SEM:
    case rule::rtparam__KRATE_INTGR_SEM:
    case rule::rtparam__INCHANNELS_INTGR_SEM:
    case rule::rtparam__OUTCHANNELS_INTGR_SEM: {
      static constexpr int kinds[] = {SRATE, KRATE, INCHANNELS, OUTCHANNELS};
      int value;
      if (!integer(v[2], &value)) return kNoValue;
      GlobalDef* g = new_global_def(kinds[rule - 58]);
      g->value = value;
      return handle(g);
    }
    case rule::routedef__ROUTE_LP_IDENT_COM_identlist_RP_SEM: {
      GlobalDef* g = new_global_def(ROUTE);
      g->route = new_route_def(str(v[3]), ptr<NameList>(v[5]));
      return handle(g);
    }
    case rule::senddef__SEND_LP_IDENT_SEM_exprlist_SEM_identlist_RP_SEM: {
      GlobalDef* g = new_global_def(SEND);
      g->send = new_send_def(str(v[3]), ptr<ExprList>(v[5]), ptr<NameList>(v[7]));
      return handle(g);
    }
    case rule::seqdef__SEQUENCE_LP_identlist_RP_SEM: {
      GlobalDef* g = new_global_def(SEQUENCE);
      g->sequence = new_sequence_def(ptr<NameList>(v[3]));
      return handle(g);
    }

    case rule::block__block_statement:
      add_block(ptr<Block>(v[1]), ptr<Statement>(v[2]));
      return v[1];
    case rule::block__empty:
      return handle(new_block());
    case rule::statement__lvalue_EQ_expr_SEM: {
      Statement* s = new_statement(EQ, ptr<Expr>(v[3]), nullptr);
      s->lvalue = ptr<Expr>(v[1]);
      return handle(s);
    }
    case rule::statement__expr_SEM:
      return handle(new_statement(EQ, ptr<Expr>(v[1]), nullptr));
    case rule::statement__IF_LP_expr_RP_LC_block_RC:
      return handle(new_statement(IF, ptr<Expr>(v[3]), ptr<Block>(v[6])));
    case rule::statement__IF_LP_expr_RP_LC_block_RC_ELSE_LC_block_RC: {
      Statement* s = new_statement(ELSE, ptr<Expr>(v[3]), ptr<Block>(v[6]));
      s->else_block = ptr<Block>(v[10]);
      return handle(s);
    }
    case rule::statement__WHILE_LP_expr_RP_LC_block_RC:
      return handle(new_statement(WHILE, ptr<Expr>(v[3]), ptr<Block>(v[6])));
    case rule::statement__INSTR_IDENT_LP_exprlist_RP_SEM: {
      Statement* s = list_statement(INSTR, ptr<ExprList>(v[4]));
      s->instrument = str(v[2]);
      return handle(s);
    }
    case rule::statement__OUTPUT_LP_exprlist_RP_SEM:
      return handle(list_statement(OUTPUT, ptr<ExprList>(v[3])));
    case rule::statement__SFSYNTH_LP_exprlist_SEM_identlist_SEM_exprlist_RP_SEM: {
      Statement* s = list_statement(SFSYNTH, ptr<ExprList>(v[3]));
      s->names = ptr<NameList>(v[5]);
      s->params2 = ptr<ExprList>(v[7]);
      return handle(s);
    }
    case rule::statement__SPATIALIZE_LP_exprlist_RP_SEM:
      return handle(list_statement(SPATIALIZE, ptr<ExprList>(v[3])));
    case rule::statement__OUTBUS_LP_IDENT_COM_exprlist_RP_SEM: {
      Statement* s = list_statement(OUTBUS, ptr<ExprList>(v[5]));
      s->bus = str(v[3]);
      return handle(s);
    }
    case rule::statement__EXTEND_LP_expr_RP_SEM:
      return handle(new_statement(EXTEND, ptr<Expr>(v[3]), nullptr));
    case rule::statement__TURNOFF_SEM:
      return handle(new_statement(TURNOFF, nullptr, nullptr));
    case rule::statement__RETURN_LP_exprlist_RP_SEM:
      return handle(list_statement(RETURN, ptr<ExprList>(v[3])));

    case rule::lvalue__IDENT:
    case rule::expr__IDENT:
      return handle(named_expr(IDENT, str(v[1])));
    case rule::lvalue__IDENT_LB_expr_RB:
    case rule::expr__IDENT_LB_expr_RB:
      return handle(named_expr(ARRAYREF, str(v[1]), ptr<Expr>(v[3])));

    case rule::identlist__identlist_COM_IDENT:
      add_namelist(ptr<NameList>(v[1]), new_name(str(v[3]), 1));
      return v[1];
    case rule::identlist__IDENT:
      return handle(new_namelist(new_name(str(v[1]), 1)));
    case rule::identlist__empty:
      return handle(new_namelist(nullptr));

    case rule::paramlist__paramlist_COM_paramdecl:
      add_list(ptr<List<ParamDecl>>(v[1]), ptr<ParamDecl>(v[3]));
      return v[1];
    case rule::paramlist__paramdecl:
      return handle(new_list(ptr<ParamDecl>(v[1])));
    case rule::paramlist__empty:
      return handle(new_list<ParamDecl>(nullptr));

    case rule::vardecls__vardecls_vardecl:
    case rule::opvardecls__opvardecls_opvardecl:
      add_list(ptr<List<VarDecl>>(v[1]), ptr<VarDecl>(v[2]));
      return v[1];
    case rule::vardecls__empty:
    case rule::opvardecls__empty:
      return handle(new_list<VarDecl>(nullptr));

    case rule::vardecl__taglist_stype_namelist_SEM:
    case rule::opvardecl__taglist_otype_namelist_SEM:
      return handle(new_var_decl(v[2].v, v[1].v, ptr<NameList>(v[3])));
    case rule::vardecl__stype_namelist_SEM:
    case rule::opvardecl__otype_namelist_SEM:
      return handle(new_var_decl(v[1].v, NOTAG, ptr<NameList>(v[2])));
    case rule::vardecl__tabledecl_SEM:
    case rule::opvardecl__tabledecl_SEM: {
      VarDecl* d = new_var_decl(TABLE, NOTAG, nullptr);
      d->table = ptr<TableDecl>(v[1]);
      return handle(d);
    }
    case rule::vardecl__TABLEMAP_IDENT_LP_identlist_RP_SEM: {
      VarDecl* d = new_var_decl(TABLEMAP, NOTAG, ptr<NameList>(v[4]));
      d->tablemap_name = str(v[2]);
      return handle(d);
    }

    case rule::paramdecl__otype_name:
      return handle(new_param_decl(v[1].v, ptr<Name>(v[2])));
    case rule::namelist__namelist_COM_name:
      add_namelist(ptr<NameList>(v[1]), ptr<Name>(v[3]));
      return v[1];
    case rule::namelist__name:
      return handle(new_namelist(ptr<Name>(v[1])));
    case rule::name__IDENT:
      return handle(new_name(str(v[1]), 1));
    case rule::name__IDENT_LB_INTGR_RB: {
      int width;
      if (!integer(v[3], &width)) return kNoValue;
      return handle(new_name(str(v[1]), width));
    }
    case rule::name__IDENT_LB_INCHANNELS_RB:
      return handle(new_name(str(v[1]), -1));
    case rule::name__IDENT_LB_OUTCHANNELS_RB:
      return handle(new_name(str(v[1]), -2));

    case rule::stype__IVAR: return code(IVAR);
    case rule::stype__KSIG: return code(KSIG);
    case rule::stype__ASIG: return code(ASIG);
    case rule::stype__TABLE: return code(TABLE);
    case rule::stype__OPARRAY: return code(OPARRAY);
    case rule::otype__XSIG: return code(XSIG);

    case rule::tabledecl__TABLE_IDENT_LP_IDENT_COM_exprstrlist_RP:
      return handle(new_table_decl(str(v[2]), str(v[4]), ptr<ExprList>(v[6])));

    case rule::taglist__IMPORTS: return code(IMPORTS);
    case rule::taglist__EXPORTS: return code(EXPORTS);
    case rule::taglist__IMPORTS_EXPORTS:
    case rule::taglist__EXPORTS_IMPORTS: return code(IMPEXP);
    case rule::optype__AOPCODE: return code(AOPCODE);
    case rule::optype__KOPCODE: return code(KOPCODE);
    case rule::optype__IOPCODE: return code(IOPCODE);
    case rule::optype__OPCODE: return code(OPCODE);

    case rule::expr__const:
      return handle(constant_expr(NUMBER, str(v[1])));
    case rule::expr__IDENT_LP_exprlist_RP: {
      Expr* e = named_expr(OPCALL, str(v[1]));
      e->args = ptr<ExprList>(v[3]);
      return handle(e);
    }
    case rule::expr__IDENT_LB_expr_RB_LP_exprlist_RP: {
      Expr* e = named_expr(OPARRAY, str(v[1]), ptr<Expr>(v[3]));
      e->args = ptr<ExprList>(v[6]);
      return handle(e);
    }
    case rule::expr__expr_Q_expr_COL_expr:
      return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), ptr<Expr>(v[5]), Q));
    // Binary operators: the expression kind is the operator's token code.
    case rule::expr__expr_LEQ_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, LEQ));
    case rule::expr__expr_GEQ_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, GEQ));
    case rule::expr__expr_NEQ_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, NEQ));
    case rule::expr__expr_EQEQ_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, EQEQ));
    case rule::expr__expr_GT_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, GT));
    case rule::expr__expr_LT_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, LT));
    case rule::expr__expr_AND_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, AND));
    case rule::expr__expr_OR_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, OR));
    case rule::expr__expr_PLUS_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, PLUS));
    case rule::expr__expr_MINUS_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, MINUS));
    case rule::expr__expr_STAR_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, STAR));
    case rule::expr__expr_SLASH_expr: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, SLASH));
    case rule::expr__NOT_expr: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, NOT));
    case rule::expr__MINUS_expr: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, UMINUS));
    case rule::expr__LP_expr_RP: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, LP));

    case rule::exprlist__exprlist_COM_expr:
    case rule::exprstrlist__exprstrlist_COM_expr:
      add_exprlist(ptr<ExprList>(v[1]), ptr<Expr>(v[3]));
      return v[1];
    case rule::exprlist__expr:
    case rule::exprstrlist__expr:
      return handle(new_exprlist(ptr<Expr>(v[1])));
    case rule::exprlist__empty:
      return handle(new_exprlist(nullptr));
    case rule::exprstrlist__exprstrlist_COM_STRCONST:
      add_exprlist(ptr<ExprList>(v[1]), constant_expr(STRCONST, str(v[3])));
      return v[1];
    case rule::exprstrlist__STRCONST:
      return handle(new_exprlist(constant_expr(STRCONST, str(v[1]))));

    default:
      // Rules without an action of their own pass their first value up
      // (1, 52, 54-56, 196, 263, 264).
      return yylen[rule] > 0 ? v[1] : Value{};
  }
}

}  // namespace

int parse_orchestra(Orchestra* orchestra, const ParseHooks& hooks) {
  global_blocks.clear();
  templates.clear();
  // The stacks are 1000 entries of state and value: keep them off the C
  // stack of the caller.
  static Parser parser;
  return parser.run(orchestra, hooks);
}

std::vector<List<GlobalDef>*>& parsed_global_blocks() { return global_blocks; }
std::vector<TemplateDecl*>& parsed_templates() { return templates; }

int parser_rule_count() { return kRuleCount; }

const char* parser_rule_text(int rule) {
  return rule >= 0 && rule < kRuleCount ? tables::yyrule[rule] : nullptr;
}

const char* parser_token_name(int code) { return token_name(code); }

