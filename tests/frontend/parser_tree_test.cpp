// What the parser builds from correct orchestras: operator precedence and
// grouping, every declaration and statement form, MIDI tags, the progress
// messages, global blocks and templates.
#include <ostream>
#include <string>

#include "parser_fixture.h"
#include "support/case_name.h"
#include "semantics/global.h"

namespace {

// ---- Precedence and associativity ------------------------------------------

struct PrecedenceCase {
  // Only the right-hand side; the test wraps it in "instr t () { x = ...; }". The operands are
  // never declared, which the parser accepts without setting the error flag.
  const char* expr;
  // An operator stands before its operands, so grouping shows without brackets: "- - a (0) b (0) c
  // (0) " is (a - b) - c, while a - (b - c) would read "- a (0) - b (0) c (0) ". Unary minus
  // prints as "u-" to keep it apart from the binary one, and conditionals are bracketed instead.
  // The trailing space belongs to the text.
  const char* dump;  // the assigned expression in prefix form
};

void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.expr; }

// (Chains of comparisons such as a < b < c are syntax errors; they are in the
// syntax-error table.)
const PrecedenceCase kPrecedence[] = {
    // logical and and or share one level and group to the left
    {"a || b && c", "&& || a (0) b (0) c (0) "},
    {"a && b || c", "|| && a (0) b (0) c (0) "},
    // unary minus binds like binary minus, below * and /
    {"-a * b", "u- * a (0) b (0) "},
    {"-a + b", "+ u- a (0) b (0) "},
    {"a * -b", "* a (0) u- b (0) "},
    {"a - -b", "- a (0) u- b (0) "},
    // ! binds tightest
    {"!a * b", "* !a (0) b (0) "},
    {"!a < b", "< !a (0) b (0) "},
    // the conditional groups to the left and binds loosest
    {"a ? b : c ? d : e", "((a (0)  ? b (0)  : c (0) )  ? d (0)  : e (0) ) "},
    {"a ? b ? c : d : e", "(a (0)  ? (b (0)  ? c (0)  : d (0) )  : e (0) ) "},
    {"a ? b : c || d", "(a (0)  ? b (0)  : || c (0) d (0) ) "},
    // arithmetic levels and left grouping
    {"a - b - c", "- - a (0) b (0) c (0) "},
    {"a / b * c", "* / a (0) b (0) c (0) "},
    {"a + b * c", "+ a (0) * b (0) c (0) "},
    {"a < b + c", "< a (0) + b (0) c (0) "},
    {"a == b && c != d", "&& == a (0) b (0) != c (0) d (0) "},
    {"a >= b || c <= d", "|| >= a (0) b (0) <= c (0) d (0) "},
    {"(a + b) * c", "* + a (0) b (0) c (0) "},
    // operands: constants, array elements, calls, opcode arrays
    {"1 + 2.5", "+ 1.00 2.50 "},
    {"f(a, b[2]) + t[1](c)", "+ f(a (0) , b[2.00 ] (0) ) t[1.00 ] (c (0) ) "},
    {"f()", "f(<null list> ) "},
};

class Precedence : public ParserFixture,
                   public ::testing::WithParamInterface<PrecedenceCase> {};

// Each expression is checked through the dump of the whole instrument, so a wrongly grouped tree
// fails even though it was parsed without a message.
TEST_P(Precedence, GroupsByLevelAndAssociativity) {
  const PrecedenceCase& c = GetParam();
  // The std::string conversion is needed: a literal and a const char* can't be joined with +.
  EXPECT_EQ(parse("instr t () { x = " + std::string(c.expr) + "; }\n"), "Read instr t.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  EXPECT_EQ(dump(), "instr t () tag 0 {\nx (0) := " + std::string(c.dump) + "\n}\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Precedence, ::testing::ValuesIn(kPrecedence),
                         [](const ::testing::TestParamInfo<PrecedenceCase>& info) {
                           // Expressions consist largely of characters that gtest refuses in a
                           // test name, so the name is made from the index and the text.
                           return case_name(info.index, info.param.expr);
                         });

// ---- Declarations and statements -------------------------------------------

TEST_F(ParserFixture, BuildsEveryDeclarationForm) {
  // The dump has a fixed form that differs from the source. Three declarations written on one line
  // come out on three, "exports imports" prints as "imports exports", and a body without
  // statements prints as "<null block>".
  EXPECT_EQ(parse("instr a (p, q) {\n"
                  "  ivar i; ksig k[3]; asig s[inchannels], o[outchannels];\n"
                  "  table t (harm, 128, 1, \"file\");\n"
                  "  imports table u, v;\n"
                  "  imports exports ksig g;\n"
                  "  exports imports ksig h;\n"
                  "  exports oparray op[2];\n"
                  "  tablemap m (t, u);\n"
                  "}\n"
                  "aopcode f (xsig x, table w, ksig y[2]) {\n"
                  "  xsig z;\n"
                  "  imports ivar n;\n"
                  "  table e (empty, 4);\n"
                  "}\n"),
            "Read instr a.\nRead opcode f.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  EXPECT_EQ(dump(),
            "instr a (p, q) tag 0 {\n"
            "  ivar i\n"
            "  ksig k[3]\n"
            "  asig s[inchannels], o[outchannels]\n"
            "  table t (harm, 128.00 , 1.00 , file )\n"
            "  imports table u, v\n"
            "  imports exports ksig g\n"
            "  imports exports ksig h\n"
            "  exports oparray op[2]\n"
            "  tablemap m (t, u)\n"
            "<null block>\n"
            "}\n"
            "aopcode f (xsig x, table w, ksig y[2]) {\n"
            "  xsig z\n"
            "  imports ivar n\n"
            "  table e (empty, 4.00 )\n"
            "<null block>\n"
            "}\n");

  // A few fields the dump does not show.
  const List<VarDecl>* decls = instrument(0)->decls;
  // The fourth declaration is "table t": ivar i, ksig k[3] and the asig line come before it, and
  // the asig line is one declaration although it names both s and o.
  const VarDecl* table = decls->next->next->next->item;
  // Stops the test here if the table is missing, because the checks below read through this
  // pointer.
  ASSERT_NE(table->table, nullptr);
  EXPECT_EQ(table->names, nullptr);
  // The generator name harm isn't part of the arguments, so the third one is "file". The dump
  // prints it without quotes, like an identifier, so its kind has to be checked here.
  EXPECT_EQ(table->table->args->next->next->item->kind, STRCONST);
  const OpcodeDecl* f = state_.orchestra->opcodes->item;
  EXPECT_EQ(f->kind, AOPCODE);
  // Parsing alone leaves -1 here, even for an opcode with parameters and a body.
  EXPECT_EQ(f->result_width, -1);
  EXPECT_EQ(f->params->next->item->kind, TABLE);
}

TEST_F(ParserFixture, BuildsEveryStatementForm) {
  // The two sbsynth calls cover filled and empty lists: in "sbsynth(1; ; )" the second and third
  // may be left out, but both semicolons stay.
  EXPECT_EQ(parse("instr a () {\n"
                  "  x = 1; y[2] = x; f(x);\n"
                  "  if (x) { x = 2; }\n"
                  "  if (x) { } else { turnoff; }\n"
                  "  while (x < 3) { extend(0.5); }\n"
                  "  instr b (1, 2);\n"
                  "  output(x, y); spatialize(x, 1, 2, 3); outbus(bus, x);\n"
                  "  sbsynth(1, 2; b1, b2; 3); sbsynth(1; ; );\n"
                  "}\n"
                  "opcode o () { return(1); }\n"),
            "Read instr a.\nRead opcode o.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  // A bare call such as f(x) is held as an assignment without a target and prints as "<NULL> := ".
  // In the short sbsynth, the empty bus list prints as nothing and the empty last list as "<null
  // list>".
  EXPECT_EQ(dump(),
            "instr a () tag 0 {\n"
            "x (0) := 1.00 \n"
            "y[2.00 ] (0) := x (0) \n"
            "<NULL> := f(x (0) ) \n"
            "if ( x (0) ) { \n"
            "x (0) := 2.00 \n"
            "}\n"
            "if-else ( x (0) ) { \n"
            "<null block>\n"
            "} else {\n"
            "turnoff\n"
            "}\n"
            "while ( < x (0) 3.00 ) { \n"
            "extend (0.50 )\n"
            "}\n"
            "start instr [b] (1.00 , 2.00 )\n"
            "output ( x (0) , y (0) )\n"
            "spatialize ( x (0) , 1.00 , 2.00 , 3.00 )\n"
            "outbus [bus] ( x (0) )\n"
            "sfsynth (1.00 , 2.00  ; b1, b2 ; 3.00 )\n"
            "sfsynth (1.00  ;  ; <null list> )\n"
            "}\n"
            "opcode o () {\n"
            "return ( 1.00 )\n"
            "}\n");
}

TEST_F(ParserFixture, ArgumentListMayBeginWithAComma) {
  EXPECT_EQ(parse("instr a () { x = f(, y); }\n"), "Read instr a.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  const Expr* call = instrument(0)->code->item->expr;
  ASSERT_EQ(call->kind, OPCALL);
  // The empty place before the comma keeps its own node with a null item, so y is the second
  // argument and not the first. Code that walks an argument list has to expect such a node.
  EXPECT_EQ(call->args->item, nullptr);
  ASSERT_NE(call->args->next, nullptr);
  EXPECT_EQ(call->args->next->item->kind, IDENT);
}

TEST_F(ParserFixture, NumbersKeepTheirValueAndLine) {
  parse("instr a () {\n\n  x = 1.5e-3;\n}\n");
  const Statement* s = instrument(0)->code->item;
  EXPECT_EQ(s->line, 3);
  EXPECT_EQ(s->expr->kind, NUMBER);
  // The value is read from the terminal because the dump prints two decimals, and 0.0015 would be
  // lost there.
  EXPECT_DOUBLE_EQ(s->expr->terminal->value, 1.5e-3);
}

// ---- MIDI tags ---------------------------------------------------------------

struct MidiTagCase {
  const char* tag;
  // The preset times 256 plus the channel: "preset 3 channel 2" gives 3 * 256 + 2 = 770, in either
  // order of the two words.
  int value;
  // Tells "preset 0" from no tag at all, since both give the value 0.
  bool preset_given;
};

void PrintTo(const MidiTagCase& c, std::ostream* os) { *os << c.tag; }

const MidiTagCase kMidiTags[] = {
    {"", 0, false},
    {"channel 5", 5, false},
    {"preset 0", 0, true},
    {"preset 3", 768, true},
    {"preset 3 channel 2", 770, true},
    {"channel 2 preset 3", 770, true},
    {"preset 8388607 channel 255", 2147483647, true},  // the largest tag that fits
};

class MidiTags : public ParserFixture, public ::testing::WithParamInterface<MidiTagCase> {};

TEST_P(MidiTags, PresetAboveTheLowEightBitsChannelBelow) {
  parse("instr a () " + std::string(GetParam().tag) + " { }\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  // instrument(0) returns null when there is no instrument, so the test must stop before reading
  // through it.
  ASSERT_EQ(instrument_count(), 1);
  EXPECT_EQ(instrument(0)->midi_tag, GetParam().value);
  EXPECT_EQ(instrument(0)->midi_preset_given, GetParam().preset_given);
}

// Case names from the tags themselves: "channel 5" becomes channel_5.
INSTANTIATE_TEST_SUITE_P(Table, MidiTags, ::testing::ValuesIn(kMidiTags),
                         [](const ::testing::TestParamInfo<MidiTagCase>& info) {
                           // gtest rejects an empty name, so the row without a tag needs one of
                           // its own.
                           std::string name = *info.param.tag ? info.param.tag : "no_tag";
                           // Replacing spaces is enough as long as tags hold nothing else but
                           // letters and digits.
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// ---- Whole orchestras -----------------------------------------------------------

TEST_F(ParserFixture, EmptyOrchestraIsAccepted) {
  // Both texts run in one fixture, so the second parse works on the orchestra the first one left;
  // the checks hold for both because neither adds anything.
  for (const char* text : {"", "// nothing but a comment\n\n"}) {
    EXPECT_EQ(parse(text), "");
    // status_ starts at -1, so 0 can only come from a parse that ran.
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(diagnostics().compile_error_flag(), 0);
    EXPECT_EQ(state_.orchestra->instruments, nullptr);
    EXPECT_EQ(state_.orchestra->opcodes, nullptr);
    EXPECT_TRUE(tree().global_blocks.empty());
    EXPECT_TRUE(tree().templates.empty());
  }
}

TEST_F(ParserFixture, AnnouncesDeclarationsInSourceOrder) {
  // Instruments and opcodes are mixed on purpose: the messages follow the source, while the two
  // kinds end up in separate lists that each keep their own order. A kopcode is announced as
  // "opcode".
  EXPECT_EQ(parse("instr a () { }\n"
                  "kopcode o () { }\n"
                  "instr b () { }\n"
                  "global { }\n"
                  "instr c () { }\n"),
            "Read instr a.\nRead opcode o.\nRead instr b.\nRead global block.\nRead instr c.\n");
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(instrument_count(), 3);
  EXPECT_STREQ(instrument(0)->name, "a");
  EXPECT_STREQ(instrument(1)->name, "b");
  EXPECT_STREQ(instrument(2)->name, "c");
  ASSERT_NE(state_.orchestra->opcodes, nullptr);
  EXPECT_STREQ(state_.orchestra->opcodes->item->name, "o");
  EXPECT_EQ(state_.orchestra->opcodes->next, nullptr);
}

TEST_F(ParserFixture, KeepsEachGlobalBlockAndWarnsFromTheSecond) {
  EXPECT_EQ(parse("global {\n"
                  "  srate 32000; inchannels 2;\n"
                  "  route (bus, a, b);\n"
                  "  send (fx; 0.5, 1; bus, input);\n"
                  "  sequence (a, fx);\n"
                  "  ksig g;\n"
                  "}\n"
                  "global { krate 100; outchannels 1; }\n"),
            "Read global block.\n"
            "Warning: Line 8: Using multiple global blocks.\n"
            "   global { krate 100; outchannels 1; }\n"
            "\n"
            "Read global block.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  ASSERT_EQ(tree().global_blocks.size(), 2u);

  const List<GlobalDef>* first = tree().global_blocks[0];
  // One entry per statement, not per source line: "srate 32000; inchannels 2;" makes two nodes.
  // The ksig declaration is wrapped as VARDECL, with its own type inside decl.
  const int kinds[] = {SRATE, INCHANNELS, ROUTE, SEND, SEQUENCE, VARDECL};
  const List<GlobalDef>* node = first;
  for (int kind : kinds) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->item->kind, kind);
    node = node->next;
  }
  // With all six kinds matched, a null here shows that the list holds nothing more.
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(first->item->value, 32000);
  EXPECT_EQ(first->item->line, 2);
  const RouteDef* route = first->next->next->item->route;
  EXPECT_STREQ(route->bus, "bus");
  EXPECT_STREQ(route->instruments->next->item->name, "b");
  const SendDef* send = first->next->next->next->item->send;
  EXPECT_STREQ(send->instrument, "fx");
  EXPECT_DOUBLE_EQ(send->params->next->item->terminal->value, 1);
  EXPECT_STREQ(send->buses->next->item->name, "input");
  EXPECT_STREQ(first->next->next->next->next->item->sequence->instruments->item->name, "a");
  EXPECT_EQ(first->next->next->next->next->next->item->decl->kind, KSIG);

  const List<GlobalDef>* second = tree().global_blocks[1];
  EXPECT_EQ(second->item->kind, KRATE);
  EXPECT_EQ(second->item->value, 100);
  EXPECT_EQ(second->next->item->kind, OUTCHANNELS);
  // Both blocks were filed into the one GlobalBlock.
  const GlobalBlock* global = state_.orchestra->global;
  ASSERT_NE(global, nullptr);
  // The first block's values must still be there after the second block, which doesn't mention
  // them.
  EXPECT_EQ(global->srate, 32000);
  EXPECT_EQ(global->inchannels, 2);
  EXPECT_EQ(global->krate, 100);
  EXPECT_EQ(global->outchannels, 1);
}

TEST_F(ParserFixture, EmptyGlobalBlockIsAnEmptyList) {
  EXPECT_EQ(parse("global { }\n"), "Read global block.\n");
  ASSERT_EQ(tree().global_blocks.size(), 1u);
  // An empty block is one node with a null item, not a null list, so loops over it have to test
  // the item as well as the node.
  EXPECT_EQ(tree().global_blocks[0]->item, nullptr);
}

TEST_F(ParserFixture, ReadsTemplatesSilently) {
  EXPECT_EQ(parse("template <a, b> (p, q) map { v, w }\n"
                  "  with { <1, x, \"s\">, <2.5, y, \"t\"> }\n"
                  "{ ksig k; k = v * p; }\n"),
            "");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  ASSERT_EQ(tree().templates.size(), 1u);
  const TemplateDecl* t = tree().templates[0];
  EXPECT_STREQ(t->names->next->item->name, "b");
  EXPECT_STREQ(t->params->next->item->name, "q");
  EXPECT_STREQ(t->map_names->next->item->name, "w");
  // A list of lists: the outer one has a node per <...> row, the inner one a node per value in
  // that row.
  const List<List<Terminal>>* rows = t->map_rows;
  ASSERT_NE(rows->next, nullptr);
  EXPECT_EQ(rows->next->next, nullptr);
  const List<Terminal>* second = rows->next->item;
  // The second row holds one value of each kind: a number in value, an identifier in name and a
  // string in text, stored without its quotes.
  EXPECT_EQ(second->item->kind, NUMBER);
  EXPECT_DOUBLE_EQ(second->item->value, 2.5);
  EXPECT_EQ(second->next->item->kind, IDENT);
  EXPECT_STREQ(second->next->item->name, "y");
  EXPECT_EQ(second->next->next->item->kind, STRCONST);
  EXPECT_STREQ(second->next->next->item->text, "t");
  EXPECT_EQ(t->decls->item->kind, KSIG);
  EXPECT_EQ(t->code->item->kind, EQ);
}

}  // namespace
