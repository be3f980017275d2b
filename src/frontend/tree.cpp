// Syntax-tree constructors, deep copies, -verbose dumps and the handle
// registry.  Records and their strings are allocated once and never freed.
#include "frontend/tree.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/lexer.h"

namespace {

// Shared by most constructors for names, declarations and lists, and by the orchestra record, so
// the text alone does not tell which of them ran out of memory.
constexpr const char* kNameFailure = "malloc() failure in name()\n";

// One record of type T, value-initialised; an allocation failure ends the
// program with the given message.
template <class T>
T* alloc_record(const char* failure) {
  // The nothrow form returns null instead of throwing, so a failed allocation reaches
  // internal_error with the caller's own message.
  T* p = new (std::nothrow) T();
  if (!p) internal_error(failure);
  return p;
}

// A private copy of s (none stays none).
char* dup_string(const char* s, const char* failure) {
  if (!s) return nullptr;
  // The extra byte is the terminator, which memcpy then copies along with the text: "abc" takes 4
  // bytes.
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (!p) internal_error(failure);
  std::memcpy(p, s, n);
  return p;
}

// A plain range test gives the same answer in every locale and accepts negative char values, which
// std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the dumps a printable string in every case, since passing a null pointer to a %s
// conversion is undefined.
const char* terminal_name(const Terminal* t) {
  return (t && t->name) ? t->name : "";
}

}  // namespace

// ---- Number reading -------------------------------------------------------

double read_number(const char* text) {
  // Scans by hand: optional blanks, sign, digits, fraction and exponent are split into pieces,
  // rebuilt as a canonical string and converted by std::from_chars. Reading stops at the first
  // character that does not fit, so "12abc" gives 12.
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;

  // The sign is kept apart and applied only at the return, because from_chars rejects a leading
  // plus. It also lets the range handling below work on magnitudes alone.
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  const char* int_begin = p;
  while (is_digit(*p)) ++p;
  std::string int_digits(int_begin, p);
  std::string frac_digits;
  // Either side of the point may be empty: ".5" leaves int_digits empty and "5." leaves
  // frac_digits empty.
  if (*p == '.') {
    const char* frac_begin = ++p;
    while (is_digit(*p)) ++p;
    frac_digits.assign(frac_begin, p);
  }
  // With no digit on either side of the point there is no number, so "", "-" and "." all give 0,
  // even if an exponent follows.
  if (int_digits.empty() && frac_digits.empty()) return 0;

  // The exponent counts only when at least one digit follows the e and its
  // optional sign; otherwise the number ends before the e.
  std::string exponent;
  bool exponent_negative = false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') {
      exponent_negative = (*q == '-');
      ++q;
    }
    // q looks ahead, so "3e+" leaves exponent empty and reads as 3, while "3e+2" stores "2" and
    // reads as 300.
    if (is_digit(*q)) {
      const char* exp_begin = q;
      while (is_digit(*q)) ++q;
      exponent.assign(exp_begin, q);
    }
  }

  // Canonical form for the correctly rounded, locale-independent conversion.
  std::string canon;
  canon.reserve(int_digits.size() + frac_digits.size() + exponent.size() + 4);
  // from_chars needs a plain form, so a missing integer part becomes "0" and a point is written
  // only when digits follow it. For example, ".5e-3" becomes "0.5e-3" and "5." becomes "5".
  canon += int_digits.empty() ? "0" : int_digits;
  if (!frac_digits.empty()) {
    canon += '.';
    canon += frac_digits;
  }
  if (!exponent.empty()) {
    canon += 'e';
    if (exponent_negative) canon += '-';
    canon += exponent;
  }

  double value = 0;
  auto result = std::from_chars(canon.data(), canon.data() + canon.size(), value,
                                std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so
  // the two have to be told apart here.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the decimal magnitude
    // of the first significant digit, as strtod does (HUGE_VAL or 0).
    std::string digits = int_digits + frac_digits;
    // Leading zeros carry no magnitude. The index of the first nonzero digit, counted across both
    // digit strings, tells how far they shift the number.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
      value = 0;
    } else {
      // The loop stops once exp passes 1000000000, so an exponent of any length cannot overflow
      // the long long.
      long long exp = 0;
      for (char c : exponent) {
        exp = exp * 10 + (c - '0');
        if (exp > 1000000000LL) break;
      }
      if (exponent_negative) exp = -exp;
      // This is the power of ten of the first nonzero digit. "1e400" gives 400 + 1 - 1 - 0 = 400,
      // hence HUGE_VAL; "0.001e-400" has digits "0001" and first 3, giving -400 + 1 - 1 - 3 =
      // -403, hence 0.
      long long magnitude =
          exp + static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first);
      value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
  } else if (result.ec != std::errc()) {
    value = 0;
  }
  // Negating at the end also keeps the sign of zero and of overflow: "-0" gives -0.0 and "-1e400"
  // gives -HUGE_VAL.
  return negative ? -value : value;
}

// ---- Constructors ---------------------------------------------------------

Orchestra* new_orchestra() { return alloc_record<Orchestra>(kNameFailure); }

// Returns a head node without a statement, which stands for an empty block. add_block fills this
// node before it appends any other.
Block* new_block() { return alloc_record<Block>("malloc() failure in new_block()\n"); }

// Pass the head of the block, since the new tail is recorded in its last field. The statement
// should not be null: copy_block and dump_block stop at the first node without an item, so
// anything after such a node would be skipped.
void add_block(Block* block, Statement* statement) {
  if (!block->item) {
    block->item = statement;
    return;
  }
  Block* node = list_end(block);
  node->next = alloc_record<Block>("malloc() failure in add_block()\n");
  node->next->item = statement;
  block->last = node->next;
}

// The first expression goes straight into the head, so there is no separate empty state to fill
// later as with new_block.
ExprList* new_exprlist(Expr* first) {
  ExprList* head = alloc_record<ExprList>("malloc() failure in new_exprlist");
  head->item = first;
  return head;
}

// Unlike add_block, this appends a node even when the head holds no item. Start the list with its
// first expression through new_exprlist, because dump_exprlist treats a head without an item as a
// null list.
void add_exprlist(ExprList* list, Expr* expr) {
  ExprList* node = list_end(list);
  node->next = alloc_record<ExprList>("malloc() failure in add_exprlist");
  node->next->item = expr;
  list->last = node->next;
}

NameList* new_namelist(Name* first) {
  NameList* head = alloc_record<NameList>(kNameFailure);
  head->item = first;
  // Records where the scanner stands when the node is made, which can be later than the line where
  // the name itself was read.
  head->line = lexer_line();
  return head;
}

// An empty head takes the first name and keeps the line it was created with; later names get their
// own node, each with its own line from new_namelist.
void add_namelist(NameList* list, Name* name) {
  if (!list->item) {
    list->item = name;
    return;
  }
  NameList* node = list_end(list);
  node->next = new_namelist(name);
  list->last = node->next;
}

// The text is copied, so the caller's buffer may be reused. A width of 1 is a plain name, and
// dump_name shows -1 as inchannels and -2 as outchannels.
Name* new_name(const char* name, int width) {
  Name* n = alloc_record<Name>(kNameFailure);
  n->name = dup_string(name, kNameFailure);
  n->width = width;
  return n;
}

// The kind decides which field receives the text: name for IDENT, value for NUMBER (converted by
// read_number), text for STRCONST. For any other kind the text is ignored.
Terminal* new_terminal(int kind, const char* text) {
  constexpr const char* failure = "malloc() failure in new_terminal()\n";
  Terminal* t = alloc_record<Terminal>(failure);
  t->kind = kind;
  switch (kind) {
    case IDENT:
      t->name = dup_string(text, failure);
      break;
    case NUMBER:
      t->value = read_number(text);
      break;
    case STRCONST:
      t->text = dup_string(text, failure);
      break;
    default:
      break;
  }
  return t;
}

// Links the operands without copying them and sets only kind and line besides. The terminal, the
// argument list and the rate and symbol fields are left for the caller to fill, as copy_expr does.
Expr* new_expr(Expr* op1, Expr* op2, Expr* op3, int kind) {
  Expr* e = alloc_record<Expr>("malloc() failure in new_expr()\n");
  e->op1 = op1;
  e->op2 = op2;
  e->op3 = op3;
  e->kind = kind;
  e->line = lexer_line();
  return e;
}

// Only the expression and the main block are passed in. Kinds that need more, such as an else
// block, an lvalue, parameter lists or a bus name, have those fields set by the caller afterwards.
Statement* new_statement(int kind, Expr* expr, Block* block) {
  Statement* s = alloc_record<Statement>("malloc() failure in add_block()\n");
  s->kind = kind;
  s->expr = expr;
  s->block = block;
  s->line = lexer_line();
  return s;
}

VarDecl* new_var_decl(int kind, int tag, NameList* names) {
  VarDecl* d = alloc_record<VarDecl>(kNameFailure);
  d->kind = kind;
  d->names = names;
  // The single tag is split into two independent flags: IMPEXP sets both, and a tag such as NOTAG
  // sets neither. copy_var_decl performs the reverse mapping.
  d->imports = (tag == IMPORTS || tag == IMPEXP) ? 1 : 0;
  d->exports = (tag == EXPORTS || tag == IMPEXP) ? 1 : 0;
  d->line = lexer_line();
  return d;
}

// Both strings are duplicated, but the argument list is linked as given; copy_table_decl copies
// the list before calling here.
TableDecl* new_table_decl(const char* name, const char* generator, ExprList* args) {
  TableDecl* t = alloc_record<TableDecl>(kNameFailure);
  t->name = dup_string(name, kNameFailure);
  t->generator = dup_string(generator, kNameFailure);
  t->args = args;
  return t;
}

// Makes only the tagged shell; the content that belongs to the kind has to be attached by the
// caller.
GlobalDef* new_global_def(int kind) {
  GlobalDef* g = alloc_record<GlobalDef>(kNameFailure);
  g->kind = kind;
  g->line = lexer_line();
  return g;
}

RouteDef* new_route_def(const char* bus, NameList* instruments) {
  RouteDef* r = alloc_record<RouteDef>(kNameFailure);
  r->bus = dup_string(bus, kNameFailure);
  r->instruments = instruments;
  return r;
}

// The instrument name is duplicated, while params and buses are linked, so later changes to those
// lists show through this record.
SendDef* new_send_def(const char* instrument, ExprList* params, NameList* buses) {
  SendDef* s = alloc_record<SendDef>(kNameFailure);
  s->instrument = dup_string(instrument, kNameFailure);
  s->params = params;
  s->buses = buses;
  return s;
}

SequenceDef* new_sequence_def(NameList* instruments) {
  SequenceDef* s = alloc_record<SequenceDef>(kNameFailure);
  s->instruments = instruments;
  return s;
}

// Only the name is duplicated. The parameters, declarations and code become part of this record by
// pointer, so two instruments that must differ later need separate copies from the copy functions
// below.
InstrDecl* new_instr_decl(const char* name, NameList* params, List<VarDecl>* decls,
                          Block* code, int midi_tag) {
  InstrDecl* d = alloc_record<InstrDecl>(kNameFailure);
  d->name = dup_string(name, kNameFailure);
  d->params = params;
  d->decls = decls;
  d->code = code;
  d->midi_tag = midi_tag;
  return d;
}

// Ownership is as in new_instr_decl; kind holds the opcode flavour that kind_text can print, such
// as AOPCODE or KOPCODE.
OpcodeDecl* new_opcode_decl(const char* name, List<ParamDecl>* params,
                            List<VarDecl>* decls, Block* code, int kind) {
  OpcodeDecl* d = alloc_record<OpcodeDecl>(kNameFailure);
  d->kind = kind;
  d->name = dup_string(name, kNameFailure);
  d->params = params;
  d->decls = decls;
  d->code = code;
  d->result_width = -1;
  return d;
}

ParamDecl* new_param_decl(int kind, Name* name) {
  ParamDecl* p = alloc_record<ParamDecl>(kNameFailure);
  p->kind = kind;
  p->name = name;
  p->line = lexer_line();
  return p;
}

// Every argument is linked as it stands, including the names and the map rows. Code that expands
// one template several times must therefore copy the body before changing it.
TemplateDecl* new_template_decl(NameList* names, NameList* params, NameList* map_names,
                                List<List<Terminal>>* map_rows, List<VarDecl>* decls,
                                Block* code) {
  TemplateDecl* t = alloc_record<TemplateDecl>(kNameFailure);
  t->names = names;
  t->params = params;
  t->map_names = map_names;
  t->map_rows = map_rows;
  t->decls = decls;
  t->code = code;
  return t;
}

// ---- Deep copies ----------------------------------------------------------

Terminal* copy_terminal(const Terminal* t) {
  if (!t) return nullptr;
  constexpr const char* failure = "malloc() failure in new_terminal()\n";
  Terminal* c = alloc_record<Terminal>(failure);
  c->kind = t->kind;
  // The symbol is carried over as it stands, not deep-copied, so original and copy refer to the
  // same one.
  c->symbol = t->symbol;
  switch (t->kind) {
    case IDENT:
      c->name = dup_string(t->name, failure);
      break;
    case STRCONST:
      c->text = dup_string(t->text, failure);
      break;
    case NUMBER:
      // Infinities and NaN skip the text round trip, because read_number finds no digits in "inf"
      // or "nan" and would return 0.
      if (std::isfinite(t->value)) {
        // The copy keeps the value rounded to 16 digits after the point.
        char buf[400];
        // The largest double has 309 integer digits, so with sign, point and 16 decimals it needs
        // 327 characters and always fits. One byte is held back because to_chars writes no
        // terminator. A value of 1e-17 prints as all zeros and so is copied as 0.
        auto r = std::to_chars(buf, buf + sizeof buf - 1, t->value,
                               std::chars_format::fixed, 16);
        *r.ptr = '\0';
        c->value = read_number(buf);
      } else {
        c->value = t->value;
      }
      break;
    default:
      break;
  }
  return c;
}

// Walks to the end of the chain rather than stopping at a null item, so the copy has as many nodes
// as the original. It recurses with copy_expr, since arguments are expressions themselves.
ExprList* copy_exprlist(const ExprList* list) {
  if (!list) return nullptr;
  ExprList* head = new_exprlist(copy_expr(list->item));
  for (const ExprList* node = list->next; node; node = node->next)
    add_exprlist(head, copy_expr(node->item));
  return head;
}

Expr* copy_expr(const Expr* e) {
  if (!e) return nullptr;
  // The operands are copied first, depth first, and then joined. new_expr stamps the copy with the
  // scanner's current line; the original's line is not carried over.
  Expr* c = new_expr(copy_expr(e->op1), copy_expr(e->op2), copy_expr(e->op3), e->kind);
  c->terminal = copy_terminal(e->terminal);
  c->args = copy_exprlist(e->args);
  c->rate = e->rate;
  c->arg_count = e->arg_count;
  // The results of analysis are copied field by field without following them, so the opcode and
  // oparray symbols stay shared with the original.
  c->core_opcode = e->core_opcode;
  c->opcode_symbol = e->opcode_symbol;
  c->oparray_symbol = e->oparray_symbol;
  c->call_slot = e->call_slot;
  c->width = e->width;
  c->depth = e->depth;
  // The return name belongs to the original expression, so a copy starts without one.
  c->return_name = nullptr;
  return c;
}

// An empty block yields an empty block, not null, so callers can still tell "no block" from "block
// without statements".
Block* copy_block(const Block* b) {
  if (!b) return nullptr;
  Block* head = new_block();
  for (const Block* node = b; node && node->item; node = node->next)
    add_block(head, copy_statement(node->item));
  return head;
}

// Copies every child for any kind of statement; the copy functions pass null through, so fields
// that a kind does not use stay null.
Statement* copy_statement(const Statement* s) {
  if (!s) return nullptr;
  Statement* c = new_statement(s->kind, copy_expr(s->expr), copy_block(s->block));
  c->rate = s->rate;
  c->else_block = copy_block(s->else_block);
  c->lvalue = copy_expr(s->lvalue);
  c->params = copy_exprlist(s->params);
  c->params2 = copy_exprlist(s->params2);
  c->names = copy_namelist(s->names);
  c->instrument = dup_string(s->instrument, "malloc() failure in add_block()\n");
  c->bus = dup_string(s->bus, "malloc() failure in add_block()\n");
  // A jump is a link to something outside the statement's own children. Copying it would tie the
  // copy to the original's target, so it is cleared and must be set again for the copy.
  c->jump = nullptr;
  return c;
}

Name* copy_name(const Name* n) {
  if (!n) return nullptr;
  return new_name(n->name, n->width);
}

NameList* copy_namelist(const NameList* list) {
  if (!list) return nullptr;
  NameList* head = new_namelist(copy_name(list->item));
  // An empty head copies to an empty head; later nodes are looked at only when the first one holds
  // a name.
  if (!list->item) return head;
  for (const NameList* node = list->next; node && node->item; node = node->next)
    add_namelist(head, copy_name(node->item));
  return head;
}

TableDecl* copy_table_decl(const TableDecl* t) {
  if (!t) return nullptr;
  return new_table_decl(t->name, t->generator, copy_exprlist(t->args));
}

VarDecl* copy_var_decl(const VarDecl* d) {
  if (!d) return nullptr;
  // new_var_decl takes a tag rather than flags, so the tag is rebuilt here. The combined case must
  // be tested first: with both flags set, testing exports alone would choose EXPORTS and lose the
  // import.
  int tag = NOTAG;
  if (d->imports && d->exports)
    tag = IMPEXP;
  else if (d->exports)
    tag = EXPORTS;
  else if (d->imports)
    tag = IMPORTS;
  VarDecl* c = new_var_decl(d->kind, tag, copy_namelist(d->names));
  c->table = copy_table_decl(d->table);
  c->tablemap_name = dup_string(d->tablemap_name, kNameFailure);
  return c;
}

// An empty list stays an empty list and null stays null; copying ends at the first node without a
// declaration.
List<VarDecl>* copy_var_decls(const List<VarDecl>* decls) {
  if (!decls) return nullptr;
  List<VarDecl>* head = new_list<VarDecl>(nullptr);
  for (const List<VarDecl>* node = decls; node && node->item; node = node->next)
    add_list(head, copy_var_decl(node->item));
  return head;
}

// ---- Dumps ----------------------------------------------------------------

namespace {

// Null means "not a binary operator", which dump_expr uses as its test. The trailing blank is part
// of the text, as the operands follow directly.
const char* operator_text(int kind) {
  switch (kind) {
    case AND: return "&& ";
    case OR: return "|| ";
    case GEQ: return ">= ";
    case LEQ: return "<= ";
    case NEQ: return "!= ";
    case EQEQ: return "== ";
    case GT: return "> ";
    case LT: return "< ";
    case PLUS: return "+ ";
    case MINUS: return "- ";
    case STAR: return "* ";
    case SLASH: return "/ ";
    default: return nullptr;
  }
}

}  // namespace

void dump_expr(FILE* out, const Expr* e) {
  if (!e) {
    std::fprintf(out, "<NULL> ");
    return;
  }
  // Binary operators print in prefix order, so no brackets are needed: 1 + 2 * 3 appears as "+
  // 1.00 * 2.00 3.00 ".
  if (const char* op = operator_text(e->kind)) {
    std::fprintf(out, "%s", op);
    dump_expr(out, e->op1);
    dump_expr(out, e->op2);
    return;
  }
  switch (e->kind) {
    case IDENT:
      std::fprintf(out, "%s (%d) ", terminal_name(e->terminal), e->width);
      break;
    case NUMBER:
      // Two decimals keep the dump short but hide small values: 0.001 prints as 0.00.
      std::fprintf(out, "%.2f ", e->terminal ? e->terminal->value : 0.0);
      break;
    case STRCONST:
      std::fprintf(out, "%s ", (e->terminal && e->terminal->text) ? e->terminal->text : "");
      break;
    case ARRAYREF:
      std::fprintf(out, "%s[", terminal_name(e->terminal));
      dump_expr(out, e->op1);
      std::fprintf(out, "] (%d) ", e->width);
      break;
    case OPCALL:
      std::fprintf(out, "%s(", terminal_name(e->terminal));
      dump_exprlist(out, e->args);
      std::fprintf(out, ") ");
      break;
    case OPARRAY:
      std::fprintf(out, "%s[", terminal_name(e->terminal));
      dump_expr(out, e->op1);
      std::fprintf(out, "] (");
      dump_exprlist(out, e->args);
      std::fprintf(out, ") ");
      break;
    case Q:
      std::fprintf(out, "(");
      dump_expr(out, e->op1);
      std::fprintf(out, " ? ");
      dump_expr(out, e->op2);
      std::fprintf(out, " : ");
      dump_expr(out, e->op3);
      std::fprintf(out, ") ");
      break;
    // A parenthesised expression prints as its content alone, because prefix order already shows
    // the grouping.
    case LP:
      dump_expr(out, e->op1);
      break;
    case NOT:
      std::fprintf(out, "!");
      dump_expr(out, e->op1);
      break;
    case UMINUS:
      // The "u" distinguishes negation, with one operand, from the binary minus, with two.
      std::fprintf(out, "u- ");
      dump_expr(out, e->op1);
      break;
    default:
      std::fprintf(out, "<unknown expression> ");
      break;
  }
}

void dump_exprlist(FILE* out, const ExprList* list) {
  // A null list and a head without an item print alike, so the dump does not tell them apart.
  if (!list || !list->item) {
    std::fprintf(out, "<null list> ");
    return;
  }
  for (const ExprList* node = list; node && node->item; node = node->next) {
    if (node != list) std::fprintf(out, ", ");
    dump_expr(out, node->item);
  }
}

void dump_block(FILE* out, const Block* b) {
  if (!b || !b->item) {
    std::fprintf(out, "<null block>\n");
    return;
  }
  for (const Block* node = b; node && node->item; node = node->next)
    dump_statement(out, node->item);
}

// Prints each kind in its own source form, so it switches on the kind.
void dump_statement(FILE* out, const Statement* s) {
  if (!s) {
    std::fprintf(out, "<NULL> ");
    return;
  }
  switch (s->kind) {
    case EQ:
      dump_expr(out, s->lvalue);
      std::fprintf(out, ":= ");
      dump_expr(out, s->expr);
      break;
    case IF:
      std::fprintf(out, "if ( ");
      dump_expr(out, s->expr);
      std::fprintf(out, ") { \n");
      dump_block(out, s->block);
      std::fprintf(out, "}");
      break;
    // This kind is a whole if-else statement, with the true branch in block and the false branch
    // in else_block; an if without else has kind IF.
    case ELSE:
      std::fprintf(out, "if-else ( ");
      dump_expr(out, s->expr);
      std::fprintf(out, ") { \n");
      dump_block(out, s->block);
      std::fprintf(out, "} else {\n");
      dump_block(out, s->else_block);
      std::fprintf(out, "}");
      break;
    case WHILE:
      std::fprintf(out, "while ( ");
      dump_expr(out, s->expr);
      std::fprintf(out, ") { \n");
      dump_block(out, s->block);
      std::fprintf(out, "}");
      break;
    case INSTR:
      std::fprintf(out, "start instr [%s] (", s->instrument ? s->instrument : "");
      dump_exprlist(out, s->params);
      std::fprintf(out, ")");
      break;
    case OUTPUT:
      std::fprintf(out, "output ( ");
      dump_exprlist(out, s->params);
      std::fprintf(out, ")");
      break;
    case SPATIALIZE:
      std::fprintf(out, "spatialize ( ");
      dump_exprlist(out, s->params);
      std::fprintf(out, ")");
      break;
    case OUTBUS:
      std::fprintf(out, "outbus [%s] ( ", s->bus ? s->bus : "");
      dump_exprlist(out, s->params);
      std::fprintf(out, ")");
      break;
    case SFSYNTH:
      std::fprintf(out, "sfsynth (");
      dump_exprlist(out, s->params);
      std::fprintf(out, " ; ");
      // Only the bare names are printed here, without the widths that dump_name would add.
      for (const NameList* node = s->names; node && node->item; node = node->next) {
        if (node != s->names) std::fprintf(out, ", ");
        std::fprintf(out, "%s", node->item->name ? node->item->name : "");
      }
      std::fprintf(out, " ; ");
      dump_exprlist(out, s->params2);
      std::fprintf(out, ")");
      break;
    case EXTEND:
      std::fprintf(out, "extend (");
      dump_expr(out, s->expr);
      std::fprintf(out, ")");
      break;
    case RETURN:
      std::fprintf(out, "return ( ");
      dump_exprlist(out, s->params);
      std::fprintf(out, ")");
      break;
    case TURNOFF:
      std::fprintf(out, "turnoff");
      break;
    default:
      // An unknown statement kind is treated as an internal error, whereas dump_expr prints a
      // placeholder for an unknown expression and goes on.
      internal_error("<unknown statement>");
  }
  if (s->jump) std::fprintf(out, " (then JUMP)");
  std::fprintf(out, "\n");
}

GlobalBlock* new_global_block() { return new GlobalBlock; }

// ---- Handle registry --------------------------------------------------------

namespace {

// A handle is simply an index into this vector. The registry does not own the pointers, and
// clearing it frees nothing they point to.
std::vector<void*> handle_registry;

}  // namespace

// Handles count up from 0 in order of registration. There is no search for an existing entry, so
// registering the same pointer twice gives two different handles.
int add_ptr_index(void* p) {
  try {
    handle_registry.push_back(p);
  } catch (const std::bad_alloc&) {
    internal_error("malloc() failure in add_ptr_index()\n");
  }
  return static_cast<int>(handle_registry.size() - 1);
}

void* lookup_ptr_index(int handle) {
  // The negative test comes first, because a negative handle cast to size_t would turn into a huge
  // index. A null that was registered comes back as null, so a null result does not mean an
  // unknown handle.
  if (handle < 0 || static_cast<size_t>(handle) >= handle_registry.size())
    internal_error("Pointer index not found!");
  return handle_registry[static_cast<size_t>(handle)];
}

// All handles given out so far become invalid, and numbering restarts at 0. Drop old handles
// before calling this, since an old number may later find a different pointer.
void reset_handle_registry() { handle_registry.clear(); }

size_t handle_registry_size() { return handle_registry.size(); }

// ---- The -verbose dump of the parsed orchestra ---------------------------

namespace {

// Covers both variable kinds and opcode kinds, so declarations, parameters and opcode headers
// share it; the "?" keeps the result printable for other kinds.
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

void dump_name(FILE* out, const Name* n) {
  if (!n) return;
  std::fprintf(out, "%s", n->name);
  // Negative widths stand for channel counts not given as a number. Width 1 prints nothing extra,
  // so x stays "x", while width 4 gives "x[4]".
  if (n->width == -1)
    std::fprintf(out, "[inchannels]");
  else if (n->width == -2)
    std::fprintf(out, "[outchannels]");
  else if (n->width != 1)
    std::fprintf(out, "[%d]", n->width);
}

void dump_namelist(FILE* out, const NameList* list) {
  for (const NameList* node = list; node && node->item; node = node->next) {
    if (node != list) std::fprintf(out, ", ");
    dump_name(out, node->item);
  }
}

void dump_decls(FILE* out, const List<VarDecl>* decls) {
  for (const List<VarDecl>* node = decls; node && node->item; node = node->next) {
    const VarDecl* d = node->item;
    std::fprintf(out, "  ");
    if (d->imports) std::fprintf(out, "imports ");
    if (d->exports) std::fprintf(out, "exports ");
    // The table form needs the table record; a TABLE declaration without one falls through to the
    // general form and prints as "table" followed by its names.
    if (d->kind == TABLE && d->table) {
      std::fprintf(out, "table %s (%s, ", d->table->name, d->table->generator);
      dump_exprlist(out, d->table->args);
      std::fprintf(out, ")\n");
    } else if (d->kind == TABLEMAP) {
      std::fprintf(out, "tablemap %s (", d->tablemap_name);
      dump_namelist(out, d->names);
      std::fprintf(out, ")\n");
    } else {
      std::fprintf(out, "%s ", kind_text(d->kind));
      dump_namelist(out, d->names);
      std::fprintf(out, "\n");
    }
  }
}

}  // namespace

// Prints all instruments first and then all opcodes, whatever their order in the source. Each loop
// ends at the first node without an item, so an empty list prints nothing.
void dump_orchestra(FILE* out, const Orchestra* orchestra) {
  if (!orchestra) return;
  for (const List<InstrDecl>* node = orchestra->instruments; node && node->item;
       node = node->next) {
    const InstrDecl* instr = node->item;
    std::fprintf(out, "instr %s (", instr->name);
    dump_namelist(out, instr->params);
    std::fprintf(out, ") tag %d {\n", instr->midi_tag);
    dump_decls(out, instr->decls);
    dump_block(out, instr->code);
    std::fprintf(out, "}\n");
  }
  for (const List<OpcodeDecl>* node = orchestra->opcodes; node && node->item;
       node = node->next) {
    const OpcodeDecl* op = node->item;
    std::fprintf(out, "%s %s (", kind_text(op->kind), op->name);
    // Parameters carry their own kind, so each is printed as kind and name, for example "ksig x",
    // unlike the instrument parameters above, which are names only.
    for (const List<ParamDecl>* p = op->params; p && p->item; p = p->next) {
      if (p != op->params) std::fprintf(out, ", ");
      std::fprintf(out, "%s ", kind_text(p->item->kind));
      dump_name(out, p->item->name);
    }
    std::fprintf(out, ") {\n");
    dump_decls(out, op->decls);
    dump_block(out, op->code);
    std::fprintf(out, "}\n");
  }
}
