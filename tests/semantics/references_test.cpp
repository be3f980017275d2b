// Declarations, reference checks, width checks and opcode-call matching:
// small orchestras and the exact reports they produce.
#include <string>
#include <vector>

#include "opcodes/core_opcodes.h"
#include "sem_fixture.h"
#include "semantics/checks.h"
#include "support/run_error.h"

namespace {

using Messages = std::vector<std::string>;

// One row of the table that drives the parameterized suite: an orchestra text and the full list of
// report lines it must give. Line numbers in the reports count the newlines inside the text from
// 1, so moving a \n in a row changes the expected "Line N" too.
struct Case {
  // Becomes the last part of the test's name through case_name(), so it must be a plain identifier
  // and unique within its INSTANTIATE block.
  const char* name;
  const char* orchestra;
  // Compared as a whole: order, repeats and trailing blanks count, and an empty list demands a
  // silent compile. A report of several lines contributes just its first, because messages() drops
  // continuation lines; hence the rows that end in "bad call: ".
  Messages messages;
};

// Joins the semantic fixture with a Case parameter. GoogleTest builds a new object per row and
// SetUp() gives it a new orchestra, so no row sees another's symbols or errors.
class References : public SemFixture, public ::testing::WithParamInterface<Case> {};

// Checks a row twice over: the printed reports must match exactly, and the error flag must agree
// with the kind of reports expected.
TEST_P(References, ExactReports) {
  const Case& c = GetParam();
  // Has to run before the flag is read below, since messages() is what parses the text and runs
  // the passes.
  EXPECT_EQ(messages(c.orchestra), c.messages);
  bool has_error = false;
  for (const auto& m : c.messages) has_error = has_error || m.rfind("Line ", 0) == 0;
  EXPECT_EQ(compile_error_flag(), has_error ? 1 : 0);
}

// Replaces GoogleTest's default numeric suffixes, so a failing row is reported under its own name
// instead of its position, which shifts when rows are inserted.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// ---- Declarations, imports and exports ----

INSTANTIATE_TEST_SUITE_P(
    Declarations, References,
    ::testing::Values(
        Case{"GlobalNeedsImport",
             "global { ksig g; }\ninstr a() { ksig x;\nx = g; }\n",
             {"Line 3: Unknown symbol 'g'."}},
        Case{"ImportedGlobalIsVisible",
             "global { ksig g; }\ninstr a() { imports ksig g; ksig x;\nx = g; }\n", {}},
        Case{"ImportedKsigWithoutGlobal", "instr a() { imports ksig k; exports asig s; }\n", {}},
        Case{"ImportedIvarWithoutGlobal", "instr a() {\nimports ivar i; }\n",
             {"Line 2: No global declaration for ivar 'i'."}},
        Case{"ImportedTableWithoutGlobal", "instr a() {\nimports table t; }\n",
             {"Warning: Line 2: No global declaration for table placeholder 't', assumed "
              "dynamic:"}},
        Case{"ImportOfAnotherType", "global { asig g; }\ninstr a() {\nimports ksig g; }\n",
             {"Line 3: Imports/exports definition of 'g' doesn't match global type."}},
        Case{"ImportOfAnotherWidth",
             "global { ksig g[4]; }\ninstr a() {\nimports ksig g[2]; }\n",
             {"Line 3: Imports/exports definition of 'g' doesn't match global width."}},
        Case{"GlobalIvarOrTableShared",
             "global {\nexports ivar i;\nimports table t;\nexports ksig k; }\n",
             {"Line 2: Only ksigs and asigs may be shared with host.",
              "Line 3: Only ksigs and asigs may be shared with host."}},
        Case{"RepeatDeclaration", "instr a() { ksig k;\nksig k; }\n",
             {"Line 2: Repeat declaration of 'k'"}},
        Case{"ParameterRepeatsStandardName", "instr a(dur) { }\n",
             {"Line 1: Repeat declaration of 'dur'"}},
        Case{"RepeatTable",
             "global { table t(harm, 8, 1);\ntable t(harm, 8, 1); }\n",
             {"Line 3: Repeat declaration of table t."}},
        Case{"ArraySizes",
             "global { ksig ok[1024]; ksig chans[inchannels]; }\ninstr a() {\nksig z[0];\n"
             "asig big[1025]; }\n",
             {"Line 3: Array 'z' must have 1 to 1024 elements.",
              "Line 4: Array 'big' must have 1 to 1024 elements."}},
        Case{"TablemapOfNonTables",
             "instr a() { table t(harm, 8, 1); ksig k;\ntablemap m(t, k, nothing); }\n",
             {"Line 2: 'k' is not a wavetable.", "Line 2: 'nothing' is not a wavetable."}},
        Case{"TableGeneratorArgumentsChecked",
             "instr a() {\ntable t(harm, n, 1); }\n", {"Line 2: Unknown symbol 'n'."}}),
    case_name);

// ---- Expressions and statements ----

INSTANTIATE_TEST_SUITE_P(
    Statements, References,
    ::testing::Values(
        Case{"ArrayWidths",
             "instr a() { ksig a2[2], a3[3], s;\n"
             "a2 = a3;\n"
             "a2 = s;\n"
             "a2 = a2 + s;\n"
             "a2 = a2 + a3;\n"
             "a2 = s ? a2 : a3;\n"
             "a2 = s ? a2 : s; }\n",
             {"Line 2: Lvalue and expression must have equal width.",
              "Line 5: Both subexpressions must be same width, or scalar.",
              "Line 5: Lvalue and expression must have equal width.",
              "Line 6: All subexpressions must be same width, or scalar.",
              "Line 6: Lvalue and expression must have equal width."}},
        Case{"Lvalues",
             "global { ksig g; }\ninstr a() { table t(harm, 8, 1);\n"
             "nothing = 1;\n"
             "t = 1;\n"
             "oscil = 2; }\n",
             {"Line 3: Unknown symbol or illegal lvalue 'nothing'",
              "Line 4: Unknown symbol or illegal lvalue 't'",
              "Line 5: Unknown symbol or illegal lvalue 'oscil'"}},
        Case{"ArrayElements",
             "instr a() { ksig arr[3], i2[2], x;\n"
             "x = arr[i2];\n"
             "x = nope[1];\n"
             "arr[x] = 1; }\n",
             {"Line 2: Index expression must be single-valued.",
              "Line 3: Unknown array or tablemap 'nope'."}},
        Case{"Guards",
             "instr a() { ksig v[2], x;\n"
             "if (v) { x = 1; }\n"
             "while (x) { x = y; }\n"
             "if (x) { } else { x = v; } }\n",
             // A compound statement is stamped with the line of the token
             // after its closing brace.
             {"Line 3: Guard expression must be single-valued.",
              "Line 3: Unknown symbol 'y'.",
              "Line 4: Lvalue and expression must have equal width."}},
        Case{"InstrStatement",
             "instr a() { ksig v[2];\n"
             "instr b(1, v);\n"
             "instr oscil(1);\n"
             "instr a(); }\ninstr b(p, q) { }\n",
             {"Line 2: Instr expressions must be single-valued.",
              "Line 3: Undeclared instrument 'oscil'."}},
        Case{"ExtendSpatializeOutput",
             "instr a() { ksig v[2]; asig s;\n"
             "extend(v);\n"
             "spatialize(s, 1, 2);\n"
             "spatialize(s, v, 1, 2);\n"
             "output(s, v, zz);\n"
             "turnoff; }\n",
             {"Line 2: Extend expression must be single-valued.",
              "Line 3: bad call: spatialize(aexp, azim, elev, dist)",
              "Line 4: Spatialize expressions must be single-valued.",
              "Line 5: Unknown symbol 'zz'."}}),
    case_name);

// ---- Opcode calls ----

INSTANTIATE_TEST_SUITE_P(
    Calls, References,
    ::testing::Values(
        Case{"TooManyArguments",
             "instr a() { table t(harm, 8, 1); asig s;\ns = oscil(t, 440, 1, 2, 3); }\n",
             {"Line 2: Opcode 'oscil' expects only 3 parameters.",
              "Line 2: Opcode 'oscil' expects only 3 parameters."}},
        Case{"VarargsAcceptAnyNumber",
             "instr a() { ksig k; k = max(1, 2, 3, 4); kdump(1, 2, 3, 4, 5, 6, 7); "
             "k = gettune(); }\n",
             {}},
        Case{"TooFewCountsOptionalFormals",
             "instr a() { table t(harm, 8, 1); asig s;\ns = oscil(t);\ns = oscil(t, 1); }\n",
             {"Line 2: Call to opcode 'oscil' with only 1 parameters (3 expected)."}},
        Case{"ArrayArgumentWidth",
             "instr a() { table t(harm, 8, 1); ksig f[2], k;\nk = oscil(t, f);\n"
             "k = max(1, f); }\n",
             {"Line 2: Mismatch in array width for opcode call."}},
        Case{"DynamicWavetableAndUnknownIdentifier",
             "instr a() { asig s;\ns = oscil(dyn, 440);\ns = oscil(t, nope); }\n",
             {"Warning: Line 2: Unknown identifier 'dyn' assumed dynamic wavetable.",
              "Line 2: Unknown symbol 'dyn'.",
              "Warning: Line 3: Unknown identifier 't' assumed dynamic wavetable.",
              "Line 3: 'nope': Unknown identifier.",
              "Line 3: Unknown symbol 't'.", "Line 3: Unknown symbol 'nope'."}},
        Case{"ErrorInsideAnArgumentIsReportedTwice",
             "instr a() { ksig k;\nk = abs(1 + nope); }\n",
             {"Line 2: Unknown symbol 'nope'.", "Line 2: Unknown symbol 'nope'."}},
        Case{"UnknownOpcodes",
             "instr a() { asig s;\ns = fof(s, 1);\ns = nope(zz); }\n",
             {"Line 2: Unknown opcode 'fof'.", "Line 3: Unknown opcode 'nope'."}},
        // The effects check like any core opcode; reverb's parameters are
        // varargs.
        Case{"EffectsArguments",
             "instr a() { asig s;\ns = chorus(s, 1);\ns = reverb(s, 100, 1, 2000, 0.5);\n"
             "s = flange(s, 1, 1, 1); }\n",
             {"Line 2: Call to opcode 'chorus' with only 2 parameters (3 expected).",
              "Line 4: Opcode 'flange' expects only 3 parameters."}},
        Case{"UserOpcodeArguments",
             "kopcode f(ksig x, ksig y[2]) { return(x); }\n"
             "instr a() { ksig k, v[2];\nk = f(1);\nk = f(1, 2);\nk = f(1, v, 3); }\n",
             {"Line 3: Call to opcode 'f' with only 1 parameters (2 expected).",
              "Line 4: Mismatch in array width for opcode call.",
              "Line 5: Opcode 'f' expects only 2 parameters."}},
        Case{"UserOpcodeResultWidth",
             "kopcode pair(ksig x) { ksig r[2]; if (x) { return(x, x); } return(r); }\n"
             "kopcode none(ksig x) { x = 1; }\n"
             "instr a() { ksig k, v[2];\nv = pair(1);\nk = pair(1);\nk = none(1); }\n",
             {"Line 5: Lvalue and expression must have equal width.",
              "Line 6: Lvalue and expression must have equal width."}},
        Case{"RecursiveOpcodes",
             "kopcode f(ksig x) {\nreturn(f(x)); }\n"
             "kopcode g(ksig x) {\nreturn(h(x)); }\n"
             "kopcode h(ksig x) {\nreturn(g(x)); }\n"
             "instr a() { ksig k;\nk = f(1) + g(1); }\n",
             {"Line 2: Recursive opcode 'f'.", "Line 4: Recursive opcode 'g'."}},
        Case{"OpcodeArrays",
             "kopcode f(ksig x) { return(x); }\n"
             "instr a() { oparray f[3]; ksig k, v[2];\nk = f[1](2);\nk = f[v](2);\n"
             "k = g[1](2); }\n",
             {"Line 4: Index expression must be single-valued.",
              "Line 5: Opcode array 'g' requires definition.", "Line 5: Unknown opcode 'g'."}}),
    case_name);

// ---- Buses in statements ----

INSTANTIATE_TEST_SUITE_P(
    Buses, References,
    ::testing::Values(Case{"Sbsynth",
                           "global { send(fx; ; b, r, c, d); }\ninstr fx() { }\n"
                           "instr a() { ksig v[2];\n"
                           "sbsynth(1, 2; b; );\n"
                           "sbsynth(1, 2, 3; b, r, c, d; );\n"
                           "sbsynth(1, 2, 3; b, zz; 1, 2, 3, 4);\n"
                           "sbsynth(1, 2, v; b; ); }\n",
                           {"Line 4: bad call: ", "Line 5: bad call: ",
                            "Line 6: Unknown bus: 'zz'.", "Line 6: bad call: ",
                            "Line 7: Sbsynth expressions must be single-valued."}},
                      // The input bus holds the channels the run supplies
                      // (none here); outbus cannot widen it.
                      Case{"OutbusToInputKeepsItsWidth",
                           "global { send(fx; ; input); }\ninstr fx() { }\n"
                           "instr a() { asig x, y;\noutbus(input, x);\noutbus(input, x, y); }\n",
                           {"Line 5: Number of channels in bus 'input' routings don't match."}}),
    case_name);

// The three sbsynth usage texts differ in their blanks; each is printed
// byte for byte.
TEST_F(SemFixture, SbsynthUsageTexts) {
  // Uses check() and not messages(), because the usage text continues on lines that begin with a
  // blank and messages() would discard them. The three calls fail for different reasons: two
  // leading expressions instead of three, four buses, and four expressions in the last group.
  std::string out = check(
      "global { send(fx; ; b, r, c, d); }\ninstr fx() { }\n"
      "instr a() {\nsbsynth(1, 2; b; );\nsbsynth(1, 2, 3; b, r, c, d; );\n"
      "sbsynth(1, 2, 3; b; 1, 2, 3, 4); }\n");
  // Nine blanks before the bracket and none after "channel,": this spacing belongs to the call
  // with too few leading expressions.
  EXPECT_NE(out.find("Line 4: bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
                     "         [; preset, channel,midibank])\n"),
            std::string::npos)
      << out;
  // Ten blanks before the bracket here, with a blank after "channel,"; this is the text for a call
  // with too many buses.
  EXPECT_NE(out.find("Line 5: bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
                     "          [; preset, channel, midibank])\n"),
            std::string::npos)
      << out;
  // Nine blanks as in the first text, but with the blank after "channel,"; this one answers a
  // wrong count in the last group.
  EXPECT_NE(out.find("Line 6: bad call: \n sbsynth(bank, note, vel; outbus[, revbus, chorbus]\n"
                     "         [; preset, channel, midibank])\n"),
            std::string::npos)
      << out;
}

// ---- Results written into the tree ----

TEST_F(SemFixture, BindingsWidthsAndCallRecords) {
  // The two calls cover both kinds of opcode: oscil is built in, f is the orchestra's own. f
  // returns two values, so it can be assigned to v[2] without a width report.
  std::string out = check(
      "kopcode f(ksig x) { return(x, x); }\n"
      "instr a() { table t(harm, 8, 1); asig s; ksig v[2];\n"
      "s = oscil(t, 440);\n"
      "v = f(1); }\n");
  InstrDecl* a = instrument("a");
  // Declarations are not statements of the block: its first item is already the oscil assignment,
  // and the next one is the call of f.
  Statement* first = a->code->item;
  Statement* second = a->code->next->item;
  // An assertion that ends the test, because the call fields read below have a meaning just for an
  // OPCALL node.
  ASSERT_EQ(first->expr->kind, OPCALL);
  // Counts the arguments written in the call, not the opcode's formals: oscil has three formals,
  // the last of them optional, and gets two here.
  EXPECT_EQ(first->expr->arg_count, 2);
  ASSERT_NE(first->expr->core_opcode, nullptr);
  EXPECT_STREQ(first->expr->core_opcode->name, "oscil");
  // Compares pointers: the call must hold the very symbol of the global table, so a built-in
  // opcode that is used has an entry there as well.
  EXPECT_EQ(first->expr->opcode_symbol, global()->symbols->find("oscil"));
  EXPECT_EQ(first->expr->width, 1);
  Expr* t = first->expr->args->item;
  // The table argument is bound to the instrument's local symbol. The terminal keeps a pointer to
  // it, so the symbol must live as long as the tree does.
  EXPECT_EQ(t->terminal->symbol, a->symbols->find("t"));
  EXPECT_EQ(first->lvalue->terminal->symbol, a->symbols->find("s"));
  // A null core_opcode is how a call of an orchestra opcode differs from a call of a built-in one;
  // code that reads the field has to test it first.
  EXPECT_EQ(second->expr->core_opcode, nullptr);
  EXPECT_EQ(second->expr->width, 2);
  // The width comes from return(x, x), which yields two values. The call expression above takes
  // the same width, 2, and that is what lets it match v.
  EXPECT_EQ(opcode("f")->result_width, 2);
  // The largest argument count over the calls of the orchestra: oscil passes 2 and f passes 1, so
  // the result is 2.
  EXPECT_EQ(global()->max_call_args, 2);
  EXPECT_EQ(global()->symbols->find_opcode("f")->type, KOPCODE);
}

// reverb, chorus and flange give way to an opcode, instrument or global of
// the orchestra's own of that name: the calls reach the orchestra's opcode
// with its own formals, and a name taken otherwise is no opcode at all.
// The older core names keep winning over the orchestra's opcodes.
TEST_F(SemFixture, TheEffectsGiveWayToTheOrchestrasOwnNames) {
  // Each effect name is taken in a different way: reverb by an opcode, chorus by an instrument,
  // flange by a global ksig. The opcode named oscil is the counterexample, since a built-in of
  // that name exists too.
  Messages m = messages(
      "global { ksig flange; send(chorus; ; b); }\n"
      "aopcode reverb(asig x, ivar t) { return(x * t); }\n"
      "kopcode oscil(ksig x) { return(x); }\n"
      "instr chorus() { }\n"
      "instr a() { table w(harm, 8, 1); asig s;\n"
      "s = reverb(s, 0.5);\n"
      "s = reverb(s, 0.5, 1);\n"
      "s = chorus(s, 1, 1) + flange(s, 1, 1);\n"
      "s = oscil(w, 440); }\n");
  EXPECT_EQ(m, (Messages{"Line 7: Opcode 'reverb' expects only 2 parameters.",
                         "Line 8: Unknown opcode 'chorus'.", "Line 8: Unknown opcode 'flange'."}));
  Block* code = instrument("a")->code;
  Expr* own = code->item->expr;
  EXPECT_EQ(own->core_opcode, nullptr);
  // The symbol leads to the same declaration node that the orchestra's opcode list holds, not to a
  // copy.
  EXPECT_EQ(own->opcode_symbol->opcode_decl(), opcode("reverb"));
  // The names that displaced the effects must still be found as what they were declared to be, an
  // instrument here and a ksig variable below.
  EXPECT_EQ(global()->symbols->find_instrument("chorus")->instr_decl(), instrument("chorus"));
  EXPECT_EQ(global()->symbols->find_variable("flange")->type, KSIG);
  // Three steps along the block reach the fourth statement, s = oscil(w, 440). Adding a statement
  // to the orchestra above means adjusting this chain.
  Expr* core = code->next->next->next->item->expr;
  ASSERT_NE(core->core_opcode, nullptr);
  EXPECT_STREQ(core->core_opcode->name, "oscil");
}

// Follows frame layout from source text to offsets. In instrument a the kept symbols are packed in
// table order: MIDIctrl takes 0 to 127, p1 is 128, p2 is 129 and used is 130, which makes 131
// elements.
TEST_F(SemFixture, FramesKeepReferencedSymbolsAndParameters) {
  // The import of g is never used in a, so it disappears from that frame like an unused local,
  // while the global g itself stays in the global table.
  check("global { ksig g; table gt(harm, 8, 1); }\n"
        "instr a(p1, p2) { ivar unused; ksig used; imports ksig g;\n"
        "used = MIDIctrl[3] + p1; }\n"
        "instr b() { ksig k; k = 1; }\n");
  InstrDecl* a = instrument("a");
  std::vector<std::string> names;
  // Walks the table in its own order, so the comparison below checks the order of the symbols as
  // well as which of them are left.
  for (Symbol* s : *a->symbols) names.push_back(s->name);
  // Unreferenced standard names (input among them) and locals are dropped;
  // parameters stay even when unused.
  EXPECT_EQ(names, (std::vector<std::string>{"MIDIctrl", "p1", "p2", "used"}));
  // Reading the single element MIDIctrl[3] keeps the whole array of 128, which is why the first
  // parameter starts at 128 and not at 1.
  EXPECT_EQ(a->symbols->find("MIDIctrl")->offset, 0);
  EXPECT_EQ(a->symbols->find("p1")->offset, 128);
  EXPECT_EQ(a->symbols->find("p1")->kind, SYM_PARAMETER);
  EXPECT_EQ(a->symbols->find("used")->offset, 130);
  EXPECT_EQ(a->frame_size, 131);
  // Just k is left in b. Standard names cost nothing in an instrument that does not mention them.
  EXPECT_EQ(instrument("b")->frame_size, 1);
  EXPECT_EQ(global()->symbols->find("g")->width, 1);
  // gt is the last global and one element wide, so the frame ends right after it. Stating the size
  // through its offset keeps the test independent of what precedes gt.
  EXPECT_EQ(global()->global_frame_size, global()->symbols->find("gt")->offset + 1);
}

// Covers both outcomes of an import: g has a global declaration to link to, while dyn has none and
// gets a dynamic entry in the global table from the first instrument that imports it.
TEST_F(SemFixture, ImportsLinkToTheirGlobalsAndDynamicTablesAreGlobal) {
  Messages m = messages(
      "global { ksig g[2]; }\n"
      "instr a() { imports ksig g[2]; imports table dyn; ksig x[2]; x = g; x[0] = ftlen(dyn); }\n"
      "instr b() { imports table dyn; ksig y; y = ftlen(dyn); }\n");
  // One warning for two importing instruments: by the time b is checked, the entry made for a is
  // there and is found.
  EXPECT_EQ(m, (Messages{"Warning: Line 2: No global declaration for table placeholder 'dyn', "
                         "assumed dynamic:"}));
  Symbol* g = global()->symbols->find("g");
  // The instrument keeps a symbol of its own for an import, and that symbol's global pointer leads
  // to the shared one.
  EXPECT_EQ(instrument("a")->symbols->find("g")->global, g);
  Symbol* dyn = global()->symbols->find("dyn");
  // Ends the test if the entry was not created, since the following lines dereference it.
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->type, TABLE);
  EXPECT_EQ(dyn->kind, SYM_DYNAMIC);
  EXPECT_TRUE(dyn->imported);
  // The import that caused the entry is not linked to it. Code that follows the global pointer of
  // an imported table must therefore allow for null.
  EXPECT_EQ(instrument("a")->symbols->find("dyn")->global, nullptr);
  // The second instrument finds the dynamic global and links to it.
  EXPECT_EQ(instrument("b")->symbols->find("dyn")->global, dyn);
}

// An opcode's formals carry the imported and referenced marks whether or not the body uses them: y
// and t are never read here, yet they are marked just like x.
TEST_F(SemFixture, OpcodeFormalsAreImportedReferencedParameters) {
  // The size of y is given by a name and resolves to the 2 set in the global block, so the
  // argument v[2] fits it.
  check("global { outchannels 2; }\n"
        "aopcode f(asig x, ksig y[outchannels], table t) { return(x); }\n"
        "instr a() { asig s; ksig v[2]; table t(harm, 8, 1); s = f(s, v, t); }\n");
  SymbolTable* t = opcode("f")->symbols;
  std::vector<std::string> names;
  for (Symbol* s : *t) names.push_back(s->name);
  // The table holds the formals in declaration order and no standard names, unlike the table of an
  // instrument that uses some.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "t"}));
  EXPECT_EQ(t->find("y")->width, 2);
  for (Symbol* s : *t) {
    EXPECT_EQ(s->kind, SYM_PARAMETER);
    EXPECT_TRUE(s->imported);
    EXPECT_TRUE(s->referenced);
  }
  // Confirms that the call f(s, v, t) was accepted, so the symbols above come from an orchestra
  // that compiled without errors.
  EXPECT_EQ(compile_error_flag(), 0);
}

// ---- Impossible node kinds stop the program ----

TEST_F(SemFixture, UnknownNodeKindsAreInternalErrors) {
  // Compiles an empty instrument just to obtain a real symbol table to pass to the two checks.
  check("instr a() { }\n");
  SymbolTable* t = instrument("a")->symbols;
  Expr bad_expr;
  // A statement kind placed in an expression node, which the expression check has no case for. It
  // must stop the program with this message instead of passing the node over.
  bad_expr.kind = TURNOFF;
  EXPECT_STOPS_WITH({ check_sym_ref_expr(t, &bad_expr); }, "Internal compiler error: Unknown expr type in check_sym_ref_expr \\(289\\)!");
  Statement bad_statement;
  // The reverse mix-up: an operator kind in a statement node. The parentheses in both expected
  // texts are escaped because they are matched as a regular expression.
  bad_statement.kind = PLUS;
  EXPECT_STOPS_WITH({ check_sym_ref_statement(t, &bad_statement); }, "Internal compiler error: bad statement type in check_sym_ref_statement\\(\\)");
}

}  // namespace
