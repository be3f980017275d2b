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

#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/templates.h"

namespace {

namespace tables {
#include "orchestra_tables.inc"
}  // namespace tables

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
    {7, "Expected 'global', 'opcode, 'template', or 'instr'."},
    {9, "'{' expected."},
    {10, "')' expected."},
    {11, "'(' expected."},
    {12, "Instrument name expected."},
    {18, "Bad MIDI tag."},
    {19, "Bad MIDI tag."},
    {21, "'{' expected."},
    {22, "'(' expected."},
    {23, "Opcode name expected."},
    {25, "'{' expected."},
    {27, "'{' expected."},
    {28, "'}' expected."},
    {29, "'{' expected."},
    {30, "'with' expected."},
    {31, "'}' expected."},
    {32, "'{' expected."},
    {33, "'map' expected."},
    {34, "')' expected."},
    {35, "'(' expected."},
    {36, "'>' expected."},
    {37, "'<' expected."},
    {41, "Bad list in mapblock."},
    {42, "Bad list in mapblock."},
    {43, "',' expected."},
    {46, "Expected another value."},
    {57, "Bad global declaration"},
    {62, "';' expected."},
    {63, "';' expected."},
    {64, "';' expected."},
    {65, "';' expected."},
    {66, "Sampling rate expected."},
    {67, "Control rate expected."},
    {68, "# input channels expected."},
    {69, "# output channels expected."},
    {71, "';' expected."},
    {72, "')' expected."},
    {73, "',' expected (instrument required)"},
    {74, "'(' expected."},
    {76, "')' expected."},
    {77, "';' expected."},
    {78, "';' expected."},
    {79, "Instrument expected."},
    {80, "'(' expected."},
    {82, "';' expected."},
    {83, "List of instruments expected."},
    {84, "'(' expected."},
    {88, "';' expected."},
    {90, "';' expected."},
    {92, "'{}' required for 'if'."},
    {93, "')' expected."},
    {94, "'(' expected."},
    {96, "'{}' required for 'else'."},
    {98, "'{}' required for 'while'."},
    {99, "')' expected."},
    {100, "'(' expected."},
    {102, "';' expected."},
    {103, "')' expected."},
    {104, "'(' expected."},
    {105, "Instrument name expected."},
    {107, "';' expected."},
    {108, "')' expected."},
    {109, "'(' expected."},
    {111, "';' expected."},
    {112, "')' expected."},
    {113, "';' expected."},
    {114, "';' expected."},
    {115, "'(' expected."},
    {117, "';' expected."},
    {118, "')' expected."},
    {119, "'(' expected."},
    {121, "';' expected."},
    {122, "')' expected."},
    {123, "',' expected."},
    {124, "Bus name expected."},
    {125, "'(' expected."},
    {127, "';' expected."},
    {128, "')' expected."},
    {129, "'(' expected."},
    {131, "';' expected."},
    {133, "';' expected."},
    {134, "')' expected."},
    {135, "'(' expected."},
    {136, "No matching '}' for previous block"},
    {137, "No matching '}' for previous block"},
    {138, "No matching '}' for previous block"},
    {139, "No matching '}' for previous block"},
    {140, "No matching '}' for previous block"},
    {143, "']' expected."},
    {144, "Bad lvalue in expression"},
    {148, "Expected another identifier."},
    {152, "Bad parameter in list."},
    {156, "';' expected."},
    {157, "Variable name(s) expected."},
    {158, "Type name expected."},
    {160, "';' expected."},
    {161, "Variable name(s) expected."},
    {163, "';' expected."},
    {165, "';' expected."},
    {166, "')' expected."},
    {167, "'(' expected."},
    {168, "Table map name expected."},
    {172, "';' expected."},
    {173, "Variable name(s) expected."},
    {174, "Type name expected."},
    {176, "';' expected."},
    {177, "Variable name(s) expected."},
    {179, "';' expected."},
    {181, "Parameter name expected."},
    {184, "Variable name expected."},
    {189, "']' expected."},
    {198, "')' expected."},
    {199, "',' expected."},
    {200, "Table generator expected."},
    {201, "'(' expected."},
    {213, "']' expected."},
    {214, "Expression expected."},
    {216, "Expression expected."},
    {218, "Expression expected."},
    {220, "Expression expected."},
    {221, "':' expected."},
    {222, "Expression expected."},
    {224, "Expression expected."},
    {226, "Expression expected."},
    {228, "Expression expected."},
    {230, "Expression expected."},
    {232, "Expression expected."},
    {234, "Expression expected."},
    {236, "Expression expected."},
    {238, "Expression expected."},
    {240, "Expression expected."},
    {242, "Expression expected."},
    {244, "Expression expected."},
    {246, "Expression expected."},
    {248, "Expression expected."},
    {250, "Expression expected."},
    {252, "')' expected."},
    {253, "Expression expected."},
    {255, "Expression expected."},
    {260, "Expression or string constant expected."},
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
    case 38: case 44: case 50: case 85: case 145: case 149: case 153:
    case 169: case 182: case 254: case 258: case 259:
      return true;
    default:
      return false;
  }
}

// ---- Parser state ----------------------------------------------------------

struct Value {
  int v = 0;
  bool present = true;
  bool preset_given = false;  // a MIDI tag that names a preset
};

constexpr Value kNoValue{0, false};

std::vector<List<GlobalDef>*> global_blocks;
std::vector<TemplateDecl*> templates;

const char* token_name(int code) {
  if (code == 0) return "end-of-file";
  if (code > 0 && code <= YYMAXTOKEN && tables::yyname[code]) return tables::yyname[code];
  return "illegal-symbol";
}

class Parser {
 public:
  int run();

 private:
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
    std::printf("yydebug: state %d, reading %d (%s)\n", state, lookahead_,
                token_name(lookahead_));
}

int Parser::run() {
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
          std::printf("yydebug: state %d, shifting to state %d\n", state, yytable[n]);
        state = yytable[n];
        if (!push(state, Value{token_value_, true})) return 1;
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
              std::printf("yydebug: state %d, error recovery shifting to state %d\n", s,
                          yytable[n]);
            state = yytable[n];
            if (!push(state, kNoValue)) return 1;
            break;
          }
          if (trace_) std::printf("yydebug: error recovery discarding state %d\n", s);
          if (top_ == 0) return 1;
          --top_;
        }
        continue;
      } else {
        // Still recovering: drop the offending token and try the next one.
        if (lookahead_ == 0) return 1;
        if (trace_)
          std::printf("yydebug: state %d, error recovery discards token %d (%s)\n", state,
                      lookahead_, token_name(lookahead_));
        lookahead_ = -1;
        continue;
      }
    }

    // Reduce by `rule`.
    if (trace_)
      std::printf("yydebug: state %d, reducing by rule %d (%s)\n", state, rule,
                  tables::yyrule[rule]);
    int length = yylen[rule];
    Value result = reduce(rule, &values_[top_ - length]);
    if (too_deep_) return 1;
    top_ -= length;
    state = states_[top_];
    int lhs = yylhs[rule];
    if (state == 0 && lhs == 0) {
      if (trace_)
        std::printf("yydebug: after reduction, shifting from state 0 to state %d\n", YYFINAL);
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
      std::printf("yydebug: after reduction, shifting from state %d to state %d\n", state, n);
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
  if (rule >= 2 && rule <= 5) {
    if (rhs[2].present) act(rule, rhs);
    return Value{};
  }
  if (!complete) {
    if (is_list_rule(rule) && rhs[1].present) return rhs[1];
    return kNoValue;
  }
  Value result = act(rule, rhs);
  if (result.present && yylhs[rule] == expression_symbol() &&
      !within_depth(static_cast<Expr*>(lookup_ptr_index(result.v))))
    return kNoValue;
  return result;
}

// int($n): the decimal value of an INTGR text.  A literal beyond the 32-bit
// range is reported rather than wrapped, and its rule then yields nothing.
bool Parser::integer(const Value& v, int* out) {
  const char* text = static_cast<const char*>(lookup_ptr_index(v.v));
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

template <class T>
T* ptr(const Value& v) {
  return static_cast<T*>(lookup_ptr_index(v.v));
}

char* str(const Value& v) { return static_cast<char*>(lookup_ptr_index(v.v)); }

Value handle(void* p) { return Value{add_ptr_index(p), true}; }
Value code(int c) { return Value{c, true}; }
Value preset_tag(int tag) { return Value{tag, true, true}; }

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
  Orchestra* orchestra = run_state->orchestra;
  switch (rule) {
    case 2: {
      InstrDecl* instr = ptr<InstrDecl>(v[2]);
      if (!orchestra->instruments)
        orchestra->instruments = new_list(instr);
      else
        add_list(orchestra->instruments, instr);
      std::printf("Read instr %s.\n", instr->name);
      return Value{};
    }
    case 3: {
      OpcodeDecl* op = ptr<OpcodeDecl>(v[2]);
      if (!orchestra->opcodes)
        orchestra->opcodes = new_list(op);
      else
        add_list(orchestra->opcodes, op);
      std::printf("Read opcode %s.\n", op->name);
      return Value{};
    }
    case 4:
      std::printf("Read global block.\n");
      return Value{};
    case 5:
      // The template itself is not kept in the orchestra: it becomes
      // instruments at once.
      templates.push_back(ptr<TemplateDecl>(v[2]));
      expand_template(run_state, templates.back());
      return Value{};
    case 6:
      return Value{};

    case 8: {
      InstrDecl* decl = new_instr_decl(str(v[2]), ptr<NameList>(v[4]), ptr<List<VarDecl>>(v[8]),
                                       ptr<Block>(v[9]), v[6].v);
      decl->midi_preset_given = v[6].preset_given;
      return handle(decl);
    }

    // MIDI tags: preset in the bits above the low eight, channel below,
    // composed without sign so that large numbers cannot overflow.
    case 13: {
      int channel;
      if (!integer(v[2], &channel)) return kNoValue;
      return code(channel);
    }
    case 14: {
      int preset;
      if (!integer(v[2], &preset)) return kNoValue;
      return preset_tag(static_cast<int>(static_cast<uint32_t>(preset) << 8));
    }
    case 15:
    case 16: {
      int preset, channel;
      const Value& p = rule == 15 ? v[2] : v[4];
      const Value& c = rule == 15 ? v[4] : v[2];
      if (!integer(p, &preset) || !integer(c, &channel)) return kNoValue;
      return preset_tag(static_cast<int>((static_cast<uint32_t>(preset) << 8) |
                                         static_cast<uint32_t>(channel)));
    }
    case 17:
      return code(0);

    case 20:
      return handle(new_opcode_decl(str(v[2]), ptr<List<ParamDecl>>(v[4]),
                                    ptr<List<VarDecl>>(v[7]), ptr<Block>(v[8]), v[1].v));

    case 24: {
      // The first block makes the orchestra's GlobalBlock; later blocks are
      // merged into it, so a later setting overrides an earlier one.
      if (!orchestra->global)
        orchestra->global = new_global_block();
      else
        report_warning("Using multiple global blocks.", lexer_line());
      global_blocks.push_back(ptr<List<GlobalDef>>(v[3]));
      sort_global_decls(run_state, orchestra->global, global_blocks.back());
      return v[3];
    }

    case 26:
      return handle(new_template_decl(ptr<NameList>(v[3]), ptr<NameList>(v[6]),
                                      ptr<NameList>(v[10]), ptr<List<List<Terminal>>>(v[14]),
                                      ptr<List<VarDecl>>(v[17]), ptr<Block>(v[18])));

    case 38:
      append_list(ptr<List<List<Terminal>>>(v[1]), ptr<List<Terminal>>(v[4]));
      return v[1];
    case 39:
      return handle(new_list(ptr<List<Terminal>>(v[2])));
    case 40:
      report_error("Empty map block not allowed.");
      return kNoValue;

    case 44:
      append_list(ptr<List<Terminal>>(v[1]), ptr<Terminal>(v[3]));
      return v[1];
    case 45:
      return handle(new_list(ptr<Terminal>(v[1])));
    case 47:
      return handle(new_terminal(IDENT, str(v[1])));
    case 48:
      return handle(new_terminal(NUMBER, str(v[1])));
    case 49:
      return handle(new_terminal(STRCONST, str(v[1])));

    case 50:
      add_list(ptr<List<GlobalDef>>(v[1]), ptr<GlobalDef>(v[2]));
      return v[1];
    case 51:
      return handle(new_list<GlobalDef>(nullptr));
    case 53: {
      GlobalDef* g = new_global_def(VARDECL);
      g->decl = ptr<VarDecl>(v[1]);
      return handle(g);
    }
    case 58:
    case 59:
    case 60:
    case 61: {
      static constexpr int kinds[] = {SRATE, KRATE, INCHANNELS, OUTCHANNELS};
      int value;
      if (!integer(v[2], &value)) return kNoValue;
      GlobalDef* g = new_global_def(kinds[rule - 58]);
      g->value = value;
      return handle(g);
    }
    case 70: {
      GlobalDef* g = new_global_def(ROUTE);
      g->route = new_route_def(str(v[3]), ptr<NameList>(v[5]));
      return handle(g);
    }
    case 75: {
      GlobalDef* g = new_global_def(SEND);
      g->send = new_send_def(str(v[3]), ptr<ExprList>(v[5]), ptr<NameList>(v[7]));
      return handle(g);
    }
    case 81: {
      GlobalDef* g = new_global_def(SEQUENCE);
      g->sequence = new_sequence_def(ptr<NameList>(v[3]));
      return handle(g);
    }

    case 85:
      add_block(ptr<Block>(v[1]), ptr<Statement>(v[2]));
      return v[1];
    case 86:
      return handle(new_block());
    case 87: {
      Statement* s = new_statement(EQ, ptr<Expr>(v[3]), nullptr);
      s->lvalue = ptr<Expr>(v[1]);
      return handle(s);
    }
    case 89:
      return handle(new_statement(EQ, ptr<Expr>(v[1]), nullptr));
    case 91:
      return handle(new_statement(IF, ptr<Expr>(v[3]), ptr<Block>(v[6])));
    case 95: {
      Statement* s = new_statement(ELSE, ptr<Expr>(v[3]), ptr<Block>(v[6]));
      s->else_block = ptr<Block>(v[10]);
      return handle(s);
    }
    case 97:
      return handle(new_statement(WHILE, ptr<Expr>(v[3]), ptr<Block>(v[6])));
    case 101: {
      Statement* s = list_statement(INSTR, ptr<ExprList>(v[4]));
      s->instrument = str(v[2]);
      return handle(s);
    }
    case 106:
      return handle(list_statement(OUTPUT, ptr<ExprList>(v[3])));
    case 110: {
      Statement* s = list_statement(SFSYNTH, ptr<ExprList>(v[3]));
      s->names = ptr<NameList>(v[5]);
      s->params2 = ptr<ExprList>(v[7]);
      return handle(s);
    }
    case 116:
      return handle(list_statement(SPATIALIZE, ptr<ExprList>(v[3])));
    case 120: {
      Statement* s = list_statement(OUTBUS, ptr<ExprList>(v[5]));
      s->bus = str(v[3]);
      return handle(s);
    }
    case 126:
      return handle(new_statement(EXTEND, ptr<Expr>(v[3]), nullptr));
    case 130:
      return handle(new_statement(TURNOFF, nullptr, nullptr));
    case 132:
      return handle(list_statement(RETURN, ptr<ExprList>(v[3])));

    case 141:
    case 210:
      return handle(named_expr(IDENT, str(v[1])));
    case 142:
    case 212:
      return handle(named_expr(ARRAYREF, str(v[1]), ptr<Expr>(v[3])));

    case 145:
      add_namelist(ptr<NameList>(v[1]), new_name(str(v[3]), 1));
      return v[1];
    case 146:
      return handle(new_namelist(new_name(str(v[1]), 1)));
    case 147:
      return handle(new_namelist(nullptr));

    case 149:
      add_list(ptr<List<ParamDecl>>(v[1]), ptr<ParamDecl>(v[3]));
      return v[1];
    case 150:
      return handle(new_list(ptr<ParamDecl>(v[1])));
    case 151:
      return handle(new_list<ParamDecl>(nullptr));

    case 153:
    case 169:
      add_list(ptr<List<VarDecl>>(v[1]), ptr<VarDecl>(v[2]));
      return v[1];
    case 154:
    case 170:
      return handle(new_list<VarDecl>(nullptr));

    case 155:
    case 171:
      return handle(new_var_decl(v[2].v, v[1].v, ptr<NameList>(v[3])));
    case 159:
    case 175:
      return handle(new_var_decl(v[1].v, NOTAG, ptr<NameList>(v[2])));
    case 162:
    case 178: {
      VarDecl* d = new_var_decl(TABLE, NOTAG, nullptr);
      d->table = ptr<TableDecl>(v[1]);
      return handle(d);
    }
    case 164: {
      VarDecl* d = new_var_decl(TABLEMAP, NOTAG, ptr<NameList>(v[4]));
      d->tablemap_name = str(v[2]);
      return handle(d);
    }

    case 180:
      return handle(new_param_decl(v[1].v, ptr<Name>(v[2])));
    case 182:
      add_namelist(ptr<NameList>(v[1]), ptr<Name>(v[3]));
      return v[1];
    case 183:
      return handle(new_namelist(ptr<Name>(v[1])));
    case 185:
      return handle(new_name(str(v[1]), 1));
    case 186: {
      int width;
      if (!integer(v[3], &width)) return kNoValue;
      return handle(new_name(str(v[1]), width));
    }
    case 187:
      return handle(new_name(str(v[1]), -1));
    case 188:
      return handle(new_name(str(v[1]), -2));

    case 190: return code(IVAR);
    case 191: return code(KSIG);
    case 192: return code(ASIG);
    case 193: return code(TABLE);
    case 194: return code(OPARRAY);
    case 195: return code(XSIG);

    case 197:
      return handle(new_table_decl(str(v[2]), str(v[4]), ptr<ExprList>(v[6])));

    case 202: return code(IMPORTS);
    case 203: return code(EXPORTS);
    case 204:
    case 205: return code(IMPEXP);
    case 206: return code(AOPCODE);
    case 207: return code(KOPCODE);
    case 208: return code(IOPCODE);
    case 209: return code(OPCODE);

    case 211:
      return handle(constant_expr(NUMBER, str(v[1])));
    case 215: {
      Expr* e = named_expr(OPCALL, str(v[1]));
      e->args = ptr<ExprList>(v[3]);
      return handle(e);
    }
    case 217: {
      Expr* e = named_expr(OPARRAY, str(v[1]), ptr<Expr>(v[3]));
      e->args = ptr<ExprList>(v[6]);
      return handle(e);
    }
    case 219:
      return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), ptr<Expr>(v[5]), Q));
    // Binary operators: the expression kind is the operator's token code.
    case 223: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, LEQ));
    case 225: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, GEQ));
    case 227: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, NEQ));
    case 229: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, EQEQ));
    case 231: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, GT));
    case 233: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, LT));
    case 235: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, AND));
    case 237: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, OR));
    case 239: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, PLUS));
    case 241: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, MINUS));
    case 243: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, STAR));
    case 245: return handle(new_expr(ptr<Expr>(v[1]), ptr<Expr>(v[3]), nullptr, SLASH));
    case 247: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, NOT));
    case 249: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, UMINUS));
    case 251: return handle(new_expr(ptr<Expr>(v[2]), nullptr, nullptr, LP));

    case 254:
    case 258:
      add_exprlist(ptr<ExprList>(v[1]), ptr<Expr>(v[3]));
      return v[1];
    case 256:
    case 262:
      return handle(new_exprlist(ptr<Expr>(v[1])));
    case 257:
      return handle(new_exprlist(nullptr));
    case 259:
      add_exprlist(ptr<ExprList>(v[1]), constant_expr(STRCONST, str(v[3])));
      return v[1];
    case 261:
      return handle(new_exprlist(constant_expr(STRCONST, str(v[1]))));

    default:
      // Rules without an action of their own pass their first value up
      // (1, 52, 54-56, 196, 263, 264).
      return yylen[rule] > 0 ? v[1] : Value{};
  }
}

// ---- -verbose dump ---------------------------------------------------------

const char* kind_text(int kind) {
  switch (kind) {
    case IVAR: return "ivar";
    case KSIG: return "ksig";
    case ASIG: return "asig";
    case TABLE: return "table";
    case OPARRAY: return "oparray";
    case XSIG: return "xsig";
    case TABLEMAP: return "tablemap";
    case AOPCODE: return "aopcode";
    case KOPCODE: return "kopcode";
    case IOPCODE: return "iopcode";
    case OPCODE: return "opcode";
    default: return "?";
  }
}

void dump_name(const Name* n) {
  if (!n) return;
  std::printf("%s", n->name);
  if (n->width == -1)
    std::printf("[inchannels]");
  else if (n->width == -2)
    std::printf("[outchannels]");
  else if (n->width != 1)
    std::printf("[%d]", n->width);
}

void dump_namelist(const NameList* list) {
  for (const NameList* node = list; node && node->item; node = node->next) {
    if (node != list) std::printf(", ");
    dump_name(node->item);
  }
}

void dump_decls(const List<VarDecl>* decls) {
  for (const List<VarDecl>* node = decls; node && node->item; node = node->next) {
    const VarDecl* d = node->item;
    std::printf("  ");
    if (d->imports) std::printf("imports ");
    if (d->exports) std::printf("exports ");
    if (d->kind == TABLE && d->table) {
      std::printf("table %s (%s, ", d->table->name, d->table->generator);
      dump_exprlist(d->table->args);
      std::printf(")\n");
    } else if (d->kind == TABLEMAP) {
      std::printf("tablemap %s (", d->tablemap_name);
      dump_namelist(d->names);
      std::printf(")\n");
    } else {
      std::printf("%s ", kind_text(d->kind));
      dump_namelist(d->names);
      std::printf("\n");
    }
  }
}

}  // namespace

int parse_orchestra() {
  global_blocks.clear();
  templates.clear();
  // The stacks are 1000 entries of state and value: keep them off the C
  // stack of the caller.
  static Parser parser;
  return parser.run();
}

std::vector<List<GlobalDef>*>& parsed_global_blocks() { return global_blocks; }
std::vector<TemplateDecl*>& parsed_templates() { return templates; }

int parser_rule_count() { return kRuleCount; }

const char* parser_rule_text(int rule) {
  return rule >= 0 && rule < kRuleCount ? tables::yyrule[rule] : nullptr;
}

const char* parser_token_name(int code) { return token_name(code); }

void dump_orchestra(const Orchestra* orchestra) {
  if (!orchestra) return;
  for (const List<InstrDecl>* node = orchestra->instruments; node && node->item;
       node = node->next) {
    const InstrDecl* instr = node->item;
    std::printf("instr %s (", instr->name);
    dump_namelist(instr->params);
    std::printf(") tag %d {\n", instr->midi_tag);
    dump_decls(instr->decls);
    dump_block(instr->code);
    std::printf("}\n");
  }
  for (const List<OpcodeDecl>* node = orchestra->opcodes; node && node->item;
       node = node->next) {
    const OpcodeDecl* op = node->item;
    std::printf("%s %s (", kind_text(op->kind), op->name);
    for (const List<ParamDecl>* p = op->params; p && p->item; p = p->next) {
      if (p != op->params) std::printf(", ");
      std::printf("%s ", kind_text(p->item->kind));
      dump_name(p->item->name);
    }
    std::printf(") {\n");
    dump_decls(op->decls);
    dump_block(op->code);
    std::printf("}\n");
  }
}
