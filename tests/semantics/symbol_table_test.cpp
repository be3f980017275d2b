// The symbol table itself: order, index, standard names, kind-checked
// lookups, frame layout and the dump.
#include <gtest/gtest.h>

#include <string>

#include "engine/run_state.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/symbols.h"

namespace {

// Joins the names in table order with single blanks, so one string comparison checks content and
// order together. An empty table gives an empty string.
std::string names_of(const SymbolTable& t) {
  std::string out;
  for (const Symbol* s : t) out += (out.empty() ? "" : " ") + s->name;
  return out;
}

// The order matters beyond this list, because frame layout hands out offsets in table order. Each
// standard symbol must also point back to the table that holds it.
TEST(SymbolTable, StandardNamesComeFirstInTheirOrder) {
  SymbolTable* t = new_symbol_table(true);
  EXPECT_EQ(names_of(*t),
            "input s_rate k_rate inchan outchan time dur MIDIctrl MIDIbend MIDItouch released "
            "stolen cpuload");
  for (const Symbol* s : *t) {
    EXPECT_EQ(s->kind, SYM_STANDARD) << s->name;
    EXPECT_EQ(s->table, t);
  }
  EXPECT_EQ(t->find("input")->type, ASIG);
  // The input symbol starts with width 0, unlike the others checked here, which already have their
  // size.
  EXPECT_EQ(t->find("input")->width, 0);
  EXPECT_EQ(t->find("dur")->type, IVAR);
  EXPECT_EQ(t->find("MIDIctrl")->type, KSIG);
  EXPECT_EQ(t->find("MIDIctrl")->width, 128);
  EXPECT_EQ(t->find("cpuload")->width, 1);
  EXPECT_TRUE(is_input_symbol(t->find("input")));
  EXPECT_FALSE(is_input_symbol(t->find("dur")));
  // Without the flag the table starts empty; the global table in the layout test below is made
  // this way.
  EXPECT_EQ(new_symbol_table(false)->size(), 0);
}

// A second add() of a name hands back the existing symbol and ignores the new type. A caller
// cannot tell from a null result that the name was taken, because there is none.
TEST(SymbolTable, AddNeverEntersANameTwice) {
  SymbolTable t;
  // Just the address is used, as a stand-alone marker that the symbol must carry unchanged.
  int def = 0;
  Symbol* a = t.add("a", KSIG, &def);
  EXPECT_EQ(a->definition, &def);
  EXPECT_FALSE(a->referenced);
  EXPECT_EQ(a->width, 0);
  Symbol* again = t.add("a", IVAR);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->type, KSIG);  // unchanged
  EXPECT_EQ(t.size(), 1);
  EXPECT_EQ(t.find("b"), nullptr);
  // Names are compared exactly, case included.
  EXPECT_EQ(t.find("A"), nullptr);
}

TEST(SymbolTable, LookupsCheckTheKindOfWhatTheyFind) {
  SymbolTable t;
  // Each row gives a type and which of the four filtered lookups may return it. A tablemap counts
  // as a table, and an oparray is found by plain find() alone.
  const struct {
    const char* name;
    int type;
    bool variable, opcode, instrument, table;
  } rows[] = {
      {"iv", IVAR, true, false, false, false},     {"ks", KSIG, true, false, false, false},
      {"as", ASIG, true, false, false, false},     {"xs", XSIG, true, false, false, false},
      {"tb", TABLE, false, false, false, true},    {"tm", TABLEMAP, false, false, false, true},
      {"oa", OPARRAY, false, false, false, false}, {"in", INSTR, false, false, true, false},
      {"ao", AOPCODE, false, true, false, false},  {"ko", KOPCODE, false, true, false, false},
      {"io", IOPCODE, false, true, false, false},  {"po", OPCODE, false, true, false, false},
      {"sp", SPECIALOP, false, true, false, false},
  };
  for (const auto& r : rows) t.add(r.name, r.type);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NE(t.find(r.name), nullptr);
    EXPECT_EQ(t.find_variable(r.name) != nullptr, r.variable);
    EXPECT_EQ(t.find_opcode(r.name) != nullptr, r.opcode);
    EXPECT_EQ(t.find_instrument(r.name) != nullptr, r.instrument);
    EXPECT_EQ(t.find_table(r.name) != nullptr, r.table);
  }
}

// append() enters a name even if it is present, unlike add(). find() then keeps returning the
// first entry, and find_last() is the way to reach the newest.
TEST(SymbolTable, AppendKeepsFindOnTheFirstAndFindLastOnTheLast) {
  SymbolTable t;
  Symbol* first = t.append("<builtin>", XSIG);
  Symbol* second = t.append("<builtin>", TABLE);
  Symbol* third = t.append("<builtin>", IVAR);
  EXPECT_EQ(t.size(), 3);
  EXPECT_EQ(t.find("<builtin>"), first);
  EXPECT_EQ(t.find_last("<builtin>"), third);
  (void)second;
  // With a single entry, first and last are the same symbol, also when it came in through add().
  Symbol* only = t.add("k", KSIG);
  EXPECT_EQ(t.find_last("k"), only);
}

// Grows the table far enough to show that lookups and order survive it. Each width stores the
// insertion number, so a name that leads to the wrong symbol is noticed.
TEST(SymbolTable, ManySymbolsStayInOrderAndFindable) {
  SymbolTable t;
  const int n = 20000;
  for (int i = 0; i < n; ++i) t.add("v" + std::to_string(i), KSIG)->width = i;
  ASSERT_EQ(t.size(), n);
  // The stride samples 21 names, from v0 to v19940, instead of looking up all 20000.
  for (int i = 0; i < n; i += 997) {
    Symbol* s = t.find("v" + std::to_string(i));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, i);
    EXPECT_EQ(t.symbols[i], s);
  }
}

// Builds the orchestra and its global block by hand, without the parser, so the tests can set
// widths, kinds and marks directly.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.orchestra = new_orchestra();
    state_.orchestra->global = new_global_block();
  }
  RunState state_;
};

// Mixes symbols that are kept for different reasons with one that is dropped, then checks offsets,
// frame size and dump of the same table.
TEST_F(LayoutTest, KeepsReferencedAndParametersAndDropsTheRest) {
  SymbolTable* t = new_symbol_table(true);
  t->find("input")->width = 2;
  t->find("input")->referenced = true;
  t->find("MIDIctrl")->referenced = true;
  Symbol* p = t->add("p", IVAR);
  p->kind = SYM_PARAMETER;
  p->width = 1;  // unreferenced, kept as a parameter
  Symbol* unused = t->add("unused", IVAR);
  unused->kind = SYM_DECLARED;
  unused->width = 1;
  Symbol* arr = t->add("arr", KSIG);
  arr->kind = SYM_DECLARED;
  arr->width = 4;
  arr->referenced = true;
  // An oparray stays in the table when referenced but takes no frame elements: arr ends at 132 and
  // last follows at 133, as if ops had no width.
  Symbol* ops = t->add("ops", OPARRAY);
  ops->width = 3;
  ops->referenced = true;
  Symbol* last = t->add("last", ASIG);
  last->width = 1;
  last->referenced = true;

  InstrDecl instr;
  // MIDIctrl 128, p 1, arr 4 and last 1 add up to 134. The size is both returned and stored in the
  // declaration.
  EXPECT_EQ(layout_frame(&state_, &instr, t), 128 + 1 + 4 + 1);
  EXPECT_EQ(instr.frame_size, 134);
  EXPECT_EQ(names_of(*t), "input MIDIctrl p arr ops last");
  EXPECT_EQ(t->find("input")->width, 0);  // read from the input buffers
  EXPECT_EQ(t->find("input")->offset, 0);
  EXPECT_EQ(t->find("MIDIctrl")->offset, 0);
  EXPECT_EQ(t->find("p")->offset, 128);
  EXPECT_EQ(t->find("arr")->offset, 129);
  EXPECT_EQ(t->find("last")->offset, 133);
  EXPECT_EQ(t->find("unused"), nullptr);
  // Laying out an instrument must leave the recorded size of the global frame alone.
  EXPECT_EQ(state_.orchestra->global->global_frame_size, 0);

  ::testing::internal::CaptureStdout();
  dump_symbols(stdout, t);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "asig input [0] --> 0\n"
            "ksig MIDIctrl [128] --> 0\n"
            "ivar p [1] --> 128\n"
            "ksig arr [4] --> 129\n"
            "oparray ops [3] --> 0\n"
            "asig last [1] --> 133\n");
}

// A null instrument selects the global frame: unreferenced symbols stay, and the size goes into
// the global block. k takes 0 to 2, input 3 and 4, t 5, so the total is 6.
TEST_F(LayoutTest, GlobalTableKeepsEverythingAndRecordsItsSize) {
  GlobalBlock* g = state_.orchestra->global;
  g->symbols = new_symbol_table(false);
  Symbol* op = g->symbols->add("oscil", AOPCODE);
  op->width = 0;
  Symbol* k = g->symbols->add("k", KSIG);
  k->width = 3;
  // A global variable named like the input standard name is an ordinary
  // variable: it keeps its width and its frame elements.
  Symbol* in = g->symbols->add("input", ASIG);
  in->width = 2;
  Symbol* tb = g->symbols->add("t", TABLE);
  tb->width = 1;
  EXPECT_EQ(layout_frame(&state_, nullptr, g->symbols), 6);
  EXPECT_EQ(g->global_frame_size, 6);
  EXPECT_EQ(g->symbols->size(), 4);
  EXPECT_EQ(in->offset, 3);
  EXPECT_EQ(tb->offset, 5);
  // The name alone does not make a symbol the standard input; this one was entered by an ordinary
  // add().
  EXPECT_FALSE(is_input_symbol(in));

  ::testing::internal::CaptureStdout();
  // The dump prints no type word before an opcode, so its line begins with the name.
  dump_symbols(stdout, g->symbols);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "oscil [0] --> 0\nksig k [3] --> 0\nasig input [2] --> 3\ntable t [1] --> 5\n");
}

}  // namespace
