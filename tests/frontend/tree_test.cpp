// Syntax tree: number reading, constructors and lists, deep copies, dumps and
// the handle registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "scan_fixture.h"
#include "support/run_error.h"

namespace {

// ---- Builders ---------------------------------------------------------------

Expr* terminal_expr(int kind, const char* text) {
  // The text goes to new_terminal, which keeps it in the form the kind calls for: a name, a number
  // or a string. The width is set by hand because an identifier's dump prints it, which is where
  // the "(1)" in the expected texts comes from.
  Expr* e = new_expr(nullptr, nullptr, nullptr, kind);
  e->terminal = new_terminal(kind, text);
  e->width = 1;
  return e;
}
Expr* id(const char* name) { return terminal_expr(IDENT, name); }
Expr* num(const char* text) { return terminal_expr(NUMBER, text); }
Expr* str(const char* text) { return terminal_expr(STRCONST, text); }
Expr* bin(int kind, Expr* a, Expr* b) { return new_expr(a, b, nullptr, kind); }

// Builds an argument list whose first item sits in the head. The first item is stored directly
// because add_exprlist appends even after an empty head: using it for every item would give an
// empty head followed by the items, which dumps as "<null list> ". With no items the result is a
// lone empty head, not a null pointer.
ExprList* exprs(std::initializer_list<Expr*> items) {
  ExprList* list = new_exprlist(nullptr);
  bool first = true;
  for (Expr* e : items) {
    if (first)
      list->item = e;
    else
      add_exprlist(list, e);
    first = false;
  }
  return list;
}

// The called name goes in the terminal and the arguments in args, leaving the three operands null.
// For an OPARRAY the caller puts the index expression in op1 afterwards.
Expr* call(const char* name, ExprList* args, int kind = OPCALL) {
  Expr* e = new_expr(nullptr, nullptr, nullptr, kind);
  e->terminal = new_terminal(IDENT, name);
  e->args = args;
  return e;
}

// Assignments are EQ statements with the target in lvalue, which the constructor does not take. A
// null lvalue makes an expression statement, dumped as "<NULL> := ...".
Statement* assign(Expr* lvalue, Expr* value) {
  Statement* s = new_statement(EQ, value, nullptr);
  s->lvalue = lvalue;
  return s;
}

// Unlike exprs, this needs no special first step: add_block fills an empty head before it appends.
// With no statements the result is a head with a null item.
Block* block(std::initializer_list<Statement*> statements) {
  Block* b = new_block();
  for (Statement* s : statements) add_block(b, s);
  return b;
}

// add_namelist also fills the empty head first, so "p", "q" gives exactly two nodes. Every name
// gets width 1; a test that needs another width changes it afterwards.
NameList* names(std::initializer_list<const char*> list) {
  NameList* head = new_namelist(nullptr);
  for (const char* n : list) add_namelist(head, new_name(n, 1));
  return head;
}

// Returns what f prints on standard output. GoogleTest allows one capture of standard output at a
// time, so f must not start its own, and no capture may be open when this is called.
std::string output_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

using TreeTest = ScanFixture;

// ---- Number reading ---------------------------------------------------------

TEST(ReadNumber, ReadsTheLongestLeadingDecimalNumberCorrectlyRounded) {
  // Expected value for input too large for a double, such as 1e400, which must read as infinity
  // with the sign kept.
  const double inf = std::numeric_limits<double>::infinity();
  // The last two rows have exponents too large for a 64-bit integer, so the digits must decide: a
  // zero mantissa stays 0 and a mantissa of 1 becomes infinity. In the row before them, small
  // digits and e-300 are each representable, but their product lies below the smallest subnormal
  // double and reads as 0.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0.1},
      {"1e-20", 1e-20},
      {"1.5", 1.5},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e5", 1e5},
      {"1.5e-3", 1.5e-3},
      {"0e+0", 0.0},
      {"+2.5", 2.5},
      {"-.5", -0.5},
      {"-.5e--3", -0.5},  // e--3 is no exponent
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1.5E3", 1500.0},
      {"12abc", 12.0},
      {" \t7.5", 7.5},
      {"1E-2", 0.01},
      {".", 0.0},
      {"-.", 0.0},
      {".e5", 0.0},
      {"abc", 0.0},
      {"", 0.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"3.14159265358979323846264338327950288", 3.141592653589793},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"0.000000000000000000000000000001e-300", 0.0},
      {"0e99999999999999999999", 0.0},
      {"1e99999999999999999999", inf},
  };
  // EXPECT_EQ compares doubles exactly, so a result wrong only in its last bit fails. Zero and
  // negative zero compare equal, so the sign of the result for "-." is not checked.
  for (const Case& c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
  // A null pointer reads as 0, the same as text without digits.
  EXPECT_EQ(read_number(nullptr), 0.0);
}

// ---- Constructors and lists -----------------------------------------------

TEST_F(TreeTest, TerminalKeepsWhatItsKindNeeds) {
  // A local array gives the input an address of its own. The pointer comparison below then shows
  // that the terminal holds a copy and does not point into the caller's buffer.
  char text[] = "freq";
  Terminal* ident = new_terminal(IDENT, text);
  EXPECT_EQ(ident->kind, IDENT);
  EXPECT_STREQ(ident->name, "freq");
  EXPECT_NE(ident->name, text);
  EXPECT_EQ(ident->text, nullptr);
  EXPECT_EQ(ident->symbol, nullptr);

  // The text follows the same rule as read_number: "e--3" is no exponent, so only "-.5" counts.
  // The text itself is not kept, and both string fields stay null.
  Terminal* number = new_terminal(NUMBER, "-.5e--3");
  EXPECT_EQ(number->value, -0.5);
  EXPECT_EQ(number->name, nullptr);
  EXPECT_EQ(number->text, nullptr);

  // The characters are a, backslash, quote, b. The backslash must still be there afterwards: the
  // terminal stores the text as given and does not resolve escapes.
  Terminal* string = new_terminal(STRCONST, "a\\\"b");
  EXPECT_STREQ(string->text, "a\\\"b");
  EXPECT_EQ(string->name, nullptr);

  // For a kind that is neither identifier, number nor string, the text passed in is dropped and no
  // field receives it.
  Terminal* other = new_terminal(SEM, "x");
  EXPECT_EQ(other->kind, SEM);
  EXPECT_EQ(other->name, nullptr);
  EXPECT_EQ(other->text, nullptr);
  EXPECT_EQ(other->value, 0.0);
}

TEST_F(TreeTest, RecordsAreStampedWithTheCurrentLine) {
  feed("a\nb\nc");
  int v = 0;
  next_token(&v);
  next_token(&v);
  ASSERT_EQ(lexer_line(), 2);
  EXPECT_EQ(new_expr(nullptr, nullptr, nullptr, PLUS)->line, 2);
  EXPECT_EQ(new_statement(TURNOFF, nullptr, nullptr)->line, 2);
  EXPECT_EQ(new_var_decl(KSIG, NOTAG, nullptr)->line, 2);
  EXPECT_EQ(new_global_def(SRATE)->line, 2);
  EXPECT_EQ(new_param_decl(ASIG, new_name("x", 1))->line, 2);
  NameList* list = new_namelist(new_name("x", 1));
  scan_to_end();
  add_namelist(list, new_name("y", 1));
  EXPECT_EQ(list->line, 2);
  EXPECT_EQ(list->next->line, 3);
}

// The tag becomes two independent flags: IMPEXP sets both and NOTAG neither. The remaining checks
// cover arguments stored unchanged and the starting values of fields that the constructors do not
// take.
TEST_F(TreeTest, DeclarationRecordsTakeTheirArguments) {
  struct {
    int tag, imports, exports;
  } tags[] = {{IMPORTS, 1, 0}, {EXPORTS, 0, 1}, {IMPEXP, 1, 1}, {NOTAG, 0, 0}};
  for (const auto& t : tags) {
    VarDecl* d = new_var_decl(KSIG, t.tag, nullptr);
    EXPECT_EQ(d->imports, t.imports) << t.tag;
    EXPECT_EQ(d->exports, t.exports) << t.tag;
  }
  OpcodeDecl* op = new_opcode_decl("f", nullptr, nullptr, nullptr, KOPCODE);
  // The constructor takes no width for the result; a new record starts with -1 here, while
  // frame_size of a new instrument starts with 0.
  EXPECT_EQ(op->result_width, -1);
  EXPECT_EQ(op->kind, KOPCODE);
  EXPECT_STREQ(op->name, "f");
  // The tag is stored as passed: 5 * 256 + 2 = 1282.
  InstrDecl* in = new_instr_decl("bell", nullptr, nullptr, nullptr, 5 * 256 + 2);
  EXPECT_STREQ(in->name, "bell");
  EXPECT_EQ(in->midi_tag, 1282);
  EXPECT_EQ(in->frame_size, 0);
  // A negative width must survive as it is, neither rejected nor clamped.
  Name* n = new_name("buf", -2);
  EXPECT_STREQ(n->name, "buf");
  EXPECT_EQ(n->width, -2);
  TableDecl* t = new_table_decl("t", "harm", exprs({num("1")}));
  EXPECT_STREQ(t->generator, "harm");
  EXPECT_STREQ(new_route_def("bus1", nullptr)->bus, "bus1");
  EXPECT_STREQ(new_send_def("rev", nullptr, nullptr)->instrument, "rev");
  Orchestra* o = new_orchestra();
  EXPECT_EQ(o->instruments, nullptr);
  EXPECT_EQ(o->global, nullptr);
}

TEST_F(TreeTest, FillOrAppendAndAppendLists) {
  Statement* s1 = new_statement(TURNOFF, nullptr, nullptr);
  Statement* s2 = new_statement(TURNOFF, nullptr, nullptr);
  // The first add_block fills the head and the second adds a node, so two statements give two
  // nodes and no empty one.
  Block* b = new_block();
  EXPECT_EQ(b->item, nullptr);
  add_block(b, s1);
  add_block(b, s2);
  EXPECT_EQ(b->item, s1);
  ASSERT_NE(b->next, nullptr);
  EXPECT_EQ(b->next->item, s2);
  EXPECT_EQ(b->next->next, nullptr);

  // Expression lists always append, even after an empty head.
  Expr* x = id("x");
  ExprList* args = new_exprlist(nullptr);
  add_exprlist(args, x);
  EXPECT_EQ(args->item, nullptr);
  ASSERT_NE(args->next, nullptr);
  EXPECT_EQ(args->next->item, x);

  // List holds pointers to its items, so addresses of local integers serve here. add_list fills an
  // empty head first, while append_list always adds a node and leaves the head empty.
  int a = 1, c = 2, d = 3;
  List<int>* filled = new_list<int>(nullptr);
  add_list(filled, &a);
  add_list(filled, &c);
  EXPECT_EQ(filled->item, &a);
  EXPECT_EQ(filled->next->item, &c);
  List<int>* appended = new_list<int>(nullptr);
  append_list(appended, &d);
  EXPECT_EQ(appended->item, nullptr);
  EXPECT_EQ(appended->next->item, &d);

  NameList* nl = names({"p", "q"});
  EXPECT_STREQ(nl->item->name, "p");
  EXPECT_STREQ(nl->next->item->name, "q");
  EXPECT_EQ(nl->next->next, nullptr);
}

// Appends start from the last node the head remembers; nodes spliced in by
// hand (as opcode expansion does), even after that node, do not lose their
// place: every append still lands at the real end.
TEST_F(TreeTest, AppendsFindTheEndAfterNodesAreSplicedIn) {
  std::vector<Statement*> s;
  for (int i = 0; i < 5; ++i) s.push_back(new_statement(TURNOFF, nullptr, nullptr));
  Block* b = new_block();
  add_block(b, s[0]);
  add_block(b, s[1]);
  // After this splice the order is s0, s2, s1. The node remembered from the last append still
  // holds s1, so it is still the end of the list.
  Block* middle = new_list<Statement>(s[2]);  // spliced between the two
  middle->next = b->next;
  b->next = middle;
  Block* tail = new_list<Statement>(s[3]);  // spliced after the last append
  // Here b->next->next is the node of s1, the last one appended. With s3 behind it, the remembered
  // node is no longer the end, and the next append has to walk on from there; linking s4 straight
  // to it would lose s3.
  b->next->next->next = tail;
  add_block(b, s[4]);
  std::vector<Statement*> order;
  for (Block* n = b; n; n = n->next) order.push_back(n->item);
  EXPECT_EQ(order, (std::vector<Statement*>{s[0], s[2], s[1], s[3], s[4]}));

  // Guards the cost of appending as well as the result: walking from the head each time would take
  // about 100000 * 100000 / 2 = 5 billion steps. Counting starts at args->next because the head
  // stays empty.
  ExprList* args = new_exprlist(nullptr);
  for (int i = 0; i < 100000; ++i) add_exprlist(args, id("x"));
  int count = 0;
  for (ExprList* n = args->next; n; n = n->next) ++count;
  EXPECT_EQ(count, 100000);
}

// ---- Copies -------------------------------------------------------------------

TEST_F(TreeTest, NumberCopyKeepsSixteenDecimals) {
  // The copied value is the original rounded to 16 places after the point, so small numbers lose
  // digits or vanish: 1.2e-16 becomes 1e-16, and 1.5e-17 becomes 0. Large values such as 1e300 are
  // unaffected.
  struct {
    const char* text;
    double copied;
  } cases[] = {
      {"0.1", 0.1},
      {"1e-20", 0.0},
      {"123.456", 123.456},
      {"0.6666666666666666", 0.6666666666666666},
      {"1.5e-17", 0.0},
      {"0.00000000000000012", 0.0000000000000001},
      {"1e300", 1e300},
      {"-2.5", -2.5},
  };
  for (const auto& c : cases) {
    Terminal* t = new_terminal(NUMBER, c.text);
    EXPECT_EQ(copy_terminal(t)->value, c.copied) << c.text;
  }
  // Values that have no decimal form stay as they are.
  Terminal* t = new_terminal(NUMBER, "1e999");
  // 1e999 overflows to infinity on reading. The assertion makes sure the copy below is really
  // tested with an infinite value.
  ASSERT_TRUE(std::isinf(t->value));
  EXPECT_TRUE(std::isinf(copy_terminal(t)->value));
}

TEST_F(TreeTest, TerminalCopyDuplicatesTextAndSharesTheSymbol) {
  // Any non-null address will do, since the test only compares it. The object behind it is not a
  // Symbol, so nothing may read through this pointer.
  Symbol* sym = reinterpret_cast<Symbol*>(&state_);
  Terminal* t = new_terminal(IDENT, "amp");
  t->symbol = sym;
  Terminal* c = copy_terminal(t);
  EXPECT_NE(c, t);
  // The copy has string storage of its own, while the symbol pointer is carried over, so both
  // terminals refer to one symbol.
  EXPECT_NE(c->name, t->name);
  EXPECT_STREQ(c->name, "amp");
  EXPECT_EQ(c->symbol, sym);
  Terminal* s = copy_terminal(new_terminal(STRCONST, "file.aif"));
  EXPECT_STREQ(s->text, "file.aif");
  EXPECT_EQ(copy_terminal(nullptr), nullptr);
}

TEST_F(TreeTest, ExpressionCopyIsDeepAndTakesTheCurrentLine) {
  Expr* e = bin(PLUS, id("a"), call("oscil", exprs({id("t"), num("440")})));
  // These fields get values that differ from one another, so a copy that mixed them up would show.
  // return_name is set for the opposite reason: the copy must come back with null there.
  e->rate = KSIG;
  e->width = 1;
  e->call_slot = 4;
  e->arg_count = 2;
  e->return_name = new_name("r", 1)->name;
  e->op2->opcode_symbol = reinterpret_cast<Symbol*>(&state_);
  feed("\n\n\n");
  scan_to_end();
  ASSERT_EQ(lexer_line(), 4);

  Expr* c = copy_expr(e);
  ASSERT_NE(c, e);
  EXPECT_EQ(c->kind, PLUS);
  EXPECT_EQ(c->rate, KSIG);
  EXPECT_EQ(c->call_slot, 4);
  EXPECT_EQ(c->arg_count, 2);
  EXPECT_EQ(c->return_name, nullptr);
  EXPECT_EQ(c->line, 4);
  EXPECT_EQ(e->line, 1);
  ASSERT_NE(c->op1, e->op1);
  EXPECT_NE(c->op1->terminal, e->op1->terminal);
  EXPECT_EQ(c->op1->line, 4);
  ASSERT_NE(c->op2->args, e->op2->args);
  EXPECT_EQ(c->op2->opcode_symbol, e->op2->opcode_symbol);
  // Equal dumps show that the whole tree has the same shape, names, numbers and widths. Lines,
  // rates and call slots are not printed, which is why they are checked one by one above.
  EXPECT_EQ(output_of([&] { dump_expr(stdout, c); }), output_of([&] { dump_expr(stdout, e); }));
  EXPECT_EQ(copy_expr(nullptr), nullptr);
}

TEST_F(TreeTest, ExprListCopyKeepsAnEmptyHead) {
  ExprList* empty = new_exprlist(nullptr);
  ExprList* c = copy_exprlist(empty);
  EXPECT_EQ(c->item, nullptr);
  EXPECT_EQ(c->next, nullptr);

  // "(, x)": an empty head followed by x stays that shape.
  ExprList* comma_first = new_exprlist(nullptr);
  // add_exprlist leaves the empty head in place and puts x in the second node.
  add_exprlist(comma_first, id("x"));
  ExprList* c2 = copy_exprlist(comma_first);
  EXPECT_EQ(c2->item, nullptr);
  ASSERT_NE(c2->next, nullptr);
  EXPECT_STREQ(c2->next->item->terminal->name, "x");
  // The dump stops at the empty head and never prints x, so it cannot show whether the copy kept
  // the second node. The pointer checks above do that.
  EXPECT_EQ(output_of([&] { dump_exprlist(stdout, c2); }), "<null list> ");
}

TEST_F(TreeTest, StatementCopyRebuildsBlocksAndClearsTheJump) {
  Statement* inner = assign(id("a"), num("1"));
  Statement* s = new_statement(IF, id("c"), block({inner, new_statement(TURNOFF, nullptr, nullptr)}));
  s->rate = KSIG;
  // The jump is set so that the null expected in the copy proves it was cleared, not merely never
  // filled.
  s->jump = new_block();
  Statement* c = copy_statement(s);
  EXPECT_EQ(c->kind, IF);
  EXPECT_EQ(c->rate, KSIG);
  EXPECT_EQ(c->jump, nullptr);
  EXPECT_EQ(c->else_block, nullptr);
  ASSERT_NE(c->block, s->block);
  ASSERT_NE(c->block->item, inner);
  EXPECT_EQ(c->block->item->kind, EQ);
  EXPECT_STREQ(c->block->item->lvalue->terminal->name, "a");
  ASSERT_NE(c->block->next, nullptr);
  EXPECT_EQ(c->block->next->item->kind, TURNOFF);

  // One statement with several optional fields set tests their copies together. The dump for this
  // kind prints params, names and params2 but not the instrument, which therefore gets its own
  // checks.
  Statement* sf = new_statement(SFSYNTH, nullptr, nullptr);
  sf->params = exprs({num("1")});
  sf->names = names({"b1", "b2"});
  sf->params2 = exprs({});
  sf->instrument = new_name("i", 1)->name;
  Statement* sc = copy_statement(sf);
  EXPECT_EQ(output_of([&] { dump_statement(stdout, sc); }), output_of([&] { dump_statement(stdout, sf); }));
  EXPECT_NE(sc->names, sf->names);
  EXPECT_STREQ(sc->instrument, "i");
  EXPECT_NE(sc->instrument, sf->instrument);
  EXPECT_EQ(copy_statement(nullptr), nullptr);
  EXPECT_EQ(copy_block(nullptr), nullptr);
  // An empty block copies to a head with a null item, whereas a null block copies to null.
  Block* empty = copy_block(new_block());
  EXPECT_EQ(empty->item, nullptr);
}

TEST_F(TreeTest, DeclarationCopiesKeepNamesTablesAndTags) {
  VarDecl* map = new_var_decl(TABLEMAP, IMPEXP, names({"t1", "t2"}));
  map->tablemap_name = new_name("tm", 1)->name;
  VarDecl* table = new_var_decl(TABLE, EXPORTS, nullptr);
  table->table = new_table_decl("wave", "sample", exprs({num("-1"), str("bell.aif")}));
  VarDecl* plain = new_var_decl(KSIG, NOTAG, names({"k"}));
  // The width is changed from the 1 that names() gives, so that a copy falling back to that value
  // would be noticed.
  plain->names->item->width = 4;
  List<VarDecl>* decls = new_list<VarDecl>(nullptr);
  add_list(decls, map);
  add_list(decls, table);
  add_list(decls, plain);

  feed("\n\n");
  scan_to_end();
  List<VarDecl>* c = copy_var_decls(decls);
  ASSERT_NE(c, decls);
  VarDecl* m = c->item;
  EXPECT_EQ(m->kind, TABLEMAP);
  EXPECT_STREQ(m->tablemap_name, "tm");
  EXPECT_NE(m->tablemap_name, map->tablemap_name);
  EXPECT_STREQ(m->names->item->name, "t1");
  EXPECT_STREQ(m->names->next->item->name, "t2");
  EXPECT_EQ(m->names->line, 3);
  EXPECT_EQ(m->names->next->line, 3);
  EXPECT_EQ(m->line, 3);
  EXPECT_EQ(m->imports, 1);
  EXPECT_EQ(m->exports, 1);

  VarDecl* t = c->next->item;
  EXPECT_EQ(t->imports, 0);
  EXPECT_EQ(t->exports, 1);
  EXPECT_EQ(t->names, nullptr);
  // The table record is copied too, along with its arguments down to the string in the second one.
  // The absent name list stays null and does not turn into an empty list.
  ASSERT_NE(t->table, table->table);
  EXPECT_STREQ(t->table->name, "wave");
  EXPECT_STREQ(t->table->generator, "sample");
  EXPECT_STREQ(t->table->args->next->item->terminal->text, "bell.aif");

  VarDecl* k = c->next->next->item;
  EXPECT_EQ(k->kind, KSIG);
  EXPECT_EQ(k->names->item->width, 4);
  EXPECT_EQ(c->next->next->next, nullptr);

  EXPECT_EQ(copy_var_decl(nullptr), nullptr);
  EXPECT_EQ(copy_table_decl(nullptr), nullptr);
  EXPECT_EQ(copy_namelist(nullptr), nullptr);
  EXPECT_EQ(copy_name(nullptr), nullptr);
  EXPECT_EQ(copy_var_decls(nullptr), nullptr);
}

// ---- Dumps ------------------------------------------------------------------

struct DumpCase {
  const char* what;
  // Runs only inside output_of, so the tree is built and printed while standard output is being
  // captured.
  std::function<void()> dump;
  // Compared character by character, including the trailing space or newline.
  std::string expected;
};

TEST_F(TreeTest, ExpressionDumps) {
  // An array reference keeps its name in the terminal and its index in op1, as the "x[2.00 ] (1) "
  // dump shows.
  auto arrayref = [] {
    Expr* e = new_expr(num("2"), nullptr, nullptr, ARRAYREF);
    e->terminal = new_terminal(IDENT, "x");
    e->width = 1;
    return e;
  };
  auto oparray = [] {
    Expr* e = call("ops", exprs({id("a")}), OPARRAY);
    e->op1 = id("i");
    return e;
  };
  // Numbers print with two decimals, and identifiers with their width in parentheses. Operators
  // print before their operands without grouping, while parentheses in the source leave no trace:
  // an LP node prints just its operand.
  std::vector<DumpCase> cases = {
      {"none", [] { dump_expr(stdout, nullptr); }, "<NULL> "},
      {"ident", [] { Expr* e = id("v"); e->width = 3; dump_expr(stdout, e); }, "v (3) "},
      {"number", [] { dump_expr(stdout, num("3.14159")); }, "3.14 "},
      {"string", [] { dump_expr(stdout, str("a\\n")); }, "a\\n "},
      {"arrayref", [&] { dump_expr(stdout, arrayref()); }, "x[2.00 ] (1) "},
      {"opcall", [] { dump_expr(stdout, call("oscil", exprs({id("t"), num("440")}))); },
       "oscil(t (1) , 440.00 ) "},
      {"empty call", [] { dump_expr(stdout, call("kline", exprs({}))); }, "kline(<null list> ) "},
      {"oparray", [&] { dump_expr(stdout, oparray()); }, "ops[i (1) ] (a (1) ) "},
      {"prefix order",
       [] { dump_expr(stdout, bin(PLUS, id("a"), bin(STAR, id("b"), id("c")))); },
       "+ a (1) * b (1) c (1) "},
      {"conditional",
       [] { dump_expr(stdout, new_expr(id("c"), id("a"), id("b"), Q)); },
       "(c (1)  ? a (1)  : b (1) ) "},
      {"parentheses", [] { dump_expr(stdout, new_expr(id("a"), nullptr, nullptr, LP)); }, "a (1) "},
      {"not", [] { dump_expr(stdout, new_expr(id("a"), nullptr, nullptr, NOT)); }, "!a (1) "},
      {"unary minus", [] { dump_expr(stdout, new_expr(num("1"), nullptr, nullptr, UMINUS)); },
       "u- 1.00 "},
      {"unknown", [] { dump_expr(stdout, new_expr(nullptr, nullptr, nullptr, SEM)); },
       "<unknown expression> "},
      {"empty list", [] { dump_exprlist(stdout, exprs({})); }, "<null list> "},
      {"no list", [] { dump_exprlist(stdout, nullptr); }, "<null list> "},
  };
  const std::pair<int, const char*> operators[] = {
      {AND, "&& "}, {OR, "|| "}, {GEQ, ">= "}, {LEQ, "<= "}, {NEQ, "!= "}, {EQEQ, "== "},
      {GT, "> "},   {LT, "< "},  {PLUS, "+ "}, {MINUS, "- "}, {STAR, "* "}, {SLASH, "/ "}};
  // The case name and the expected prefix come from the same text. The kind is copied into the
  // lambda by name because C++17 does not allow a structured binding to be captured directly.
  for (const auto& [kind, text] : operators)
    cases.push_back({text, [kind = kind] { dump_expr(stdout, bin(kind, id("a"), id("b"))); },
                     std::string(text) + "a (1) b (1) "});
  for (const DumpCase& c : cases) EXPECT_EQ(output_of(c.dump), c.expected) << c.what;
}

TEST_F(TreeTest, StatementAndBlockDumps) {
  // Applies set to the statement and hands it back, so that fields the constructor does not take
  // can be filled within the dump call.
  auto with = [](Statement* s, auto set) {
    set(s);
    return s;
  };
  std::vector<DumpCase> cases = {
      {"none", [] { dump_statement(stdout, nullptr); }, "<NULL> "},
      {"assignment", [] { dump_statement(stdout, assign(id("a"), num("1"))); }, "a (1) := 1.00 \n"},
      {"expression statement",
       [] { dump_statement(stdout, assign(nullptr, call("f", exprs({})))); },
       "<NULL> := f(<null list> ) \n"},
      {"if",
       [] { dump_statement(stdout, new_statement(IF, id("c"), block({assign(id("a"), num("1"))}))); },
       "if ( c (1) ) { \na (1) := 1.00 \n}\n"},
      {"if-else",
       [&] {
         // The constructor takes the first branch; the second goes in else_block. An empty second
         // branch still prints its braces, with "<null block>" between them.
         dump_statement(stdout, with(new_statement(ELSE, id("c"), block({new_statement(TURNOFF, nullptr, nullptr)})),
                             [](Statement* s) { s->else_block = new_block(); }));
       },
       "if-else ( c (1) ) { \nturnoff\n} else {\n<null block>\n}\n"},
      {"while", [] { dump_statement(stdout, new_statement(WHILE, id("c"), new_block())); },
       "while ( c (1) ) { \n<null block>\n}\n"},
      {"instr",
       [&] {
         dump_statement(stdout, with(new_statement(INSTR, nullptr, nullptr), [](Statement* s) {
           s->instrument = new_name("bell", 1)->name;
           s->params = exprs({num("1"), num("2")});
         }));
       },
       "start instr [bell] (1.00 , 2.00 )\n"},
      {"output",
       [&] {
         dump_statement(stdout, with(new_statement(OUTPUT, nullptr, nullptr),
                             [](Statement* s) { s->params = exprs({id("a")}); }));
       },
       "output ( a (1) )\n"},
      {"spatialize",
       [&] {
         dump_statement(stdout, with(new_statement(SPATIALIZE, nullptr, nullptr),
                             [](Statement* s) { s->params = exprs({id("a"), id("b")}); }));
       },
       "spatialize ( a (1) , b (1) )\n"},
      {"outbus",
       [&] {
         dump_statement(stdout, with(new_statement(OUTBUS, nullptr, nullptr), [](Statement* s) {
           s->bus = new_name("rev", 1)->name;
           s->params = exprs({id("a")});
         }));
       },
       "outbus [rev] ( a (1) )\n"},
      {"sbsynth",
       [&] {
         // Three lists separated by semicolons: expressions, names, expressions. The empty last
         // list prints "<null list>" in its place, so the separators stay.
         dump_statement(stdout, with(new_statement(SFSYNTH, nullptr, nullptr), [](Statement* s) {
           s->params = exprs({num("1")});
           s->names = names({"b1", "b2"});
           s->params2 = exprs({});
         }));
       },
       "sfsynth (1.00  ; b1, b2 ; <null list> )\n"},
      {"extend", [] { dump_statement(stdout, new_statement(EXTEND, num("0.5"), nullptr)); },
       "extend (0.50 )\n"},
      {"return",
       [&] {
         dump_statement(stdout, with(new_statement(RETURN, nullptr, nullptr),
                             [](Statement* s) { s->params = exprs({id("a")}); }));
       },
       "return ( a (1) )\n"},
      {"turnoff", [] { dump_statement(stdout, new_statement(TURNOFF, nullptr, nullptr)); }, "turnoff\n"},
      {"jump",
       [&] {
         // A non-null jump adds "(then JUMP)" after the statement. Only its presence shows; the
         // target block is not printed.
         dump_statement(stdout, with(new_statement(TURNOFF, nullptr, nullptr),
                             [](Statement* s) { s->jump = new_block(); }));
       },
       "turnoff (then JUMP)\n"},
      {"block",
       [] {
         dump_block(stdout, block({assign(id("a"), num("1")), new_statement(TURNOFF, nullptr, nullptr)}));
       },
       "a (1) := 1.00 \nturnoff\n"},
      {"empty block", [] { dump_block(stdout, new_block()); }, "<null block>\n"},
      {"no block", [] { dump_block(stdout, nullptr); }, "<null block>\n"},
  };
  for (const DumpCase& c : cases) EXPECT_EQ(output_of(c.dump), c.expected) << c.what;
}

// ---- Handle registry --------------------------------------------------------

TEST_F(TreeTest, HandlesAreConsecutiveFromZero) {
  int a = 0, b = 0;
  EXPECT_EQ(add_ptr_index(&a), 0);
  EXPECT_EQ(add_ptr_index(&b), 1);
  // A null pointer gets a handle like any other, so null from lookup_ptr_index can be a stored
  // value and does not signal an unknown handle. The numbers expected here need a registry that is
  // empty when the test begins.
  EXPECT_EQ(add_ptr_index(nullptr), 2);
  EXPECT_EQ(lookup_ptr_index(0), &a);
  EXPECT_EQ(lookup_ptr_index(1), &b);
  EXPECT_EQ(lookup_ptr_index(2), nullptr);
}

using TreeStops = ScanFixture;

TEST_F(TreeStops, UnknownHandleAndUnknownStatementAreInternalErrors) {
  int a = 0;
  add_ptr_index(&a);
  // With one entry, only handle 0 exists. The loop tries the first handle past the end, a negative
  // one and one far out of range.
  for (int handle : {1, -1, 1000}) {
    EXPECT_STOPS_WITH({ lookup_ptr_index(handle); }, "^\nInternal compiler error: Pointer index not found!\n$")
        << handle;
  }
  // new_statement accepts any kind, so the error comes from the dump. This differs from dump_expr,
  // which prints "<unknown expression> " for a kind it does not know and carries on.
  EXPECT_STOPS_WITH({ dump_statement(stdout, new_statement(SEM, nullptr, nullptr)); }, "^\nInternal compiler error: <unknown statement>\n$");
}

}  // namespace
