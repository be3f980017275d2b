// Rate checking: small orchestras and the exact reports they give, the rates
// stored in the tree, and the rates decided for user opcodes.
#include <string>
#include <vector>

#include "rate_expand_fixture.h"

namespace {

using Messages = std::vector<std::string>;

struct Case {
  const char* name;
  const char* orchestra;
  // The expected reports in order; an empty list means the orchestra must be accepted in silence.
  Messages messages;
};

class RateReports : public CompileFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(RateReports, ExactReports) {
  const Case& c = GetParam();
  EXPECT_EQ(reports(c.orchestra, false), c.messages);
  // The flag is derived from the list, so every report in these tables has to be an error. A case
  // that expects a mere warning would fail here.
  EXPECT_EQ(diagnostics().compile_error_flag(), c.messages.empty() ? 0 : 1);
}

// Shared by the three tables below. The names become part of the test names, so within a table
// they must be unique and made of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Every instrument below declares the same variables on its first line, so
// each statement's line is its position in the text.
#define VARS "ivar i1; ksig k1; asig a1; table t(harm, 16, 1);\n"

INSTANTIATE_TEST_SUITE_P(
    Statements, RateReports,
    ::testing::Values(
        Case{"FasterValueIntoSlowerVariable", "instr a() { " VARS "k1 = a1; }\n",
             {"Line 2: Assigned expression is faster than lvalue"}},
        Case{"SlowerValueIntoFasterVariable", "instr a() { " VARS "a1 = k1; i1 = 2; }\n", {}},
        Case{"SpecialResultIntoControlVariable", "instr a() { " VARS "k1 = rms(a1); }\n", {}},
        Case{"ControlStatementUnderAudioGuard",
             "instr a() { " VARS "if (a1 > 0) {\nk1 = 1; } }\n",
             {"Line 3: Statement too slow for enclosing guard."}},
        Case{"ControlOpcodeUnderAudioGuard",
             "instr a() { " VARS "if (a1 > 0) {\na1 = kline(0, 1, 1); } }\n",
             {"Line 3: Opcode 'kline' too slow for enclosing guard."}},
        Case{"ControlOpcodeArrayUnderAudioGuard",
             "instr a() { " VARS "oparray kline[2];\nif (a1 > 0) {\na1 = kline[1](0, 1, 1); } }\n",
             {"Line 4: Opcode too slow for enclosing guard."}},
        Case{"PolymorphicCallTakesTheGuardRate",
             "instr a() { " VARS "if (a1 > 0) {\na1 = max(k1, 1); } }\n", {}},
        Case{"WhileGuard", "instr a() { " VARS "while (a1 > 0) {\nk1 = 1; } }\n",
             {"Line 3: Statement too slow for enclosing guard."}},
        Case{"ElseBranchChecked",
             "instr a() { " VARS "if (k1 > 0) { k1 = 1; } else {\ni1 = 2; } }\n",
             {"Line 3: Statement too slow for enclosing guard."}},
        // An `if` with an empty body has no rate and does nothing.
        Case{"EmptyBodyIsNotTooSlow", "instr a() { " VARS "if (a1 > 0) { if (k1 > 0) { } } }\n",
             {}},
        // A special opcode's value changes once per control period.
        Case{"SpecialGuardNeedsControlRate",
             "instr a() { " VARS "if (rms(a1) > 0.5) {\nk1 = 1;\ni1 = 1; } }\n",
             {"Line 4: Statement too slow for enclosing guard."}},
        Case{"ExtendAudio", "instr a() { " VARS "extend(a1); }\n",
             {"Line 2: Extend expression must be k-rate or slower."}},
        Case{"ExtendControl", "instr a() { " VARS "extend(k1); turnoff; }\n", {}},
        Case{"InstrAudioParameter", "instr b(x) { }\ninstr a() { " VARS "instr b(0, a1); }\n",
             {"Line 3: Instr parameters must be k-rate or slower."}},
        Case{"InstrControlParameter", "instr b(x) { }\ninstr a() { " VARS "instr b(0, k1); }\n",
             {}},
        Case{"OutputIsNotRated", "instr a() { " VARS "output(a1 * k1);\noutput(kline(0, 1, 1)); }\n",
             {}},
        Case{"OutbusIsNotRated",
             "global { send(fx; ; bus1); }\ninstr fx() { }\n"
             "instr a() { " VARS "if (a1 > 0) { outbus(bus1, kline(0, 1, 1)); } }\n",
             {}},
        Case{"SpatializeRules", "instr a() { " VARS "spatialize(k1, a1, a1, a1); }\n",
             {"Line 2: Spatialize expression must be a-rate",
              "Line 2: Spatialize azimuth must be k-rate",
              "Line 2: Spatialize elevation must be k-rate",
              "Line 2: Spatialize distance must be k-rate"}},
        Case{"SpatializeAccepted", "instr a() { " VARS "spatialize(a1, k1, 0, k1); }\n", {}},
        Case{"SbsynthAudioExpressions",
             "global { outchannels 2; send(fx; ; bus1); }\ninstr fx() { }\n"
             "instr a() { " VARS "sbsynth(a1, 60, 100; bus1; a1); }\n",
             {"Line 4: Sfsynth expression cannot be a-rate.",
              "Line 4: Sfsynth expression cannot be a-rate."}}),
    case_name);

// Arguments are numbered from 1, with optional and variable ones counted on: in VarargsRate the
// three fixed formals of kline take 0, 1, 1, so k1 is argument 4. The same k1 is fine in max,
// whose variable arguments may have any rate. A send has no instrument running at k-rate around
// it, so its parameters are held to i-rate.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RateReports,
    ::testing::Values(
        Case{"TableFormalNeedsTable", "instr a() { " VARS "a1 = oscil(k1, 440); }\n",
             {"Line 2: Argument #1 must be a wavetable."}},
        Case{"ValueFormalRejectsTable", "instr a() { " VARS "a1 = oscil(t, t); }\n",
             {"Line 2: Argument #2 cannot be a wavetable."}},
        Case{"ArgumentFasterThanFormal", "instr a() { " VARS "k1 = kline(k1, 1, 2); }\n",
             {"Line 2: Argument #1 faster than formal parameter."}},
        Case{"OptionalFormalComparedByType", "instr a() { " VARS "a1 = oscil(t, 440, k1); }\n",
             {"Line 2: Argument #3 faster than formal parameter."}},
        Case{"VarargsRate", "instr a() { " VARS "k1 = kline(0, 1, 1, k1, 2); }\n",
             {"Line 2: Argument #4 faster than varargs rate."}},
        Case{"PolymorphicVarargsTakeAnyRate", "instr a() { " VARS "a1 = max(i1, k1, a1, 3); }\n",
             {}},
        // Reported at the scanner's position: the end of the text.
        Case{"SendParameterMustBeInitRate",
             "global { ksig g; send(fx; 1, g; bus1); }\ninstr fx(p, q) { }\n",
             {"Line 3: Parameter rate is too fast; only i-rate allowed."}}),
    case_name);

// The wording separates what is certain from what depends on the call. An asig formal in a kopcode
// is declared faster, but an xsig formal only might be, since its rate is settled by the caller.
// The floor is the slowest rate x can have, taken from the fixed-rate formals: with ksig k it is
// k-rate, so ksig z fits but asig y might not. Likewise fft is too fast for an iopcode, might be
// too fast for a kopcode and fits an aopcode.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, RateReports,
    ::testing::Values(
        Case{"KopcodeAudioFormal", "kopcode f(ksig k, asig x) { return(k); }\n",
             {"Line 1: Formal parameter 'x' is declared faster than opcode."}},
        Case{"KopcodeXsigFormal", "kopcode f(xsig x) { return(1); }\n",
             {"Line 1: Formal parameter 'x' might be faster than opcode."}},
        Case{"AopcodeTakesAnyFormal", "aopcode f(xsig x, asig y, table t) { return(y); }\n", {}},
        Case{"OpcodeWithoutFormals", "opcode f() { }\n",
             {"Line 1: Cannot declare 'opcode f' with no formal parameters."}},
        Case{"LocalFasterThanOpcode", "kopcode f(ksig x) {\nasig y;\nivar z; return(x); }\n",
             {"Line 2: Variable declared faster than opcode."}},
        // x_floor is k here; with only xsig formals i-rate locals still fit.
        Case{"LocalMightBeFaster",
             "opcode f(xsig x, ksig k) {\nasig y;\nksig z; return(x); }\n"
             "opcode g(xsig x) {\nivar c;\nksig z; return(x); }\n",
             {"Line 2: Variable might be faster than opcode.",
              "Line 6: Variable might be faster than opcode."}},
        Case{"ControlStatementInIopcode", "iopcode f(ivar x) { ksig k;\nk = 1;\nturnoff;\nreturn(x); }\n",
             {"Line 1: Variable declared faster than opcode.",
              "Line 2: Statement too fast for opcode.", "Line 3: Statement too fast for opcode."}},
        Case{"SpecialStatementInKopcode",
             "kopcode f(ksig x) { table t(empty, 16);\nfft(x, t); return(x); }\n",
             {"Line 2: Statement might be too fast for opcode."}},
        Case{"SpecialStatementInIopcode",
             "iopcode f(ivar x) { table t(empty, 16);\nfft(x, t); return(x); }\n",
             {"Line 2: Statement too fast for opcode."}},
        Case{"SpecialStatementInAopcode",
             "aopcode f(asig x) { table t(empty, 16);\nfft(x, t); return(x); }\n", {}},
        Case{"SpecialStatementInInstrument", "instr a() { " VARS "fft(a1, t); }\n", {}},
        Case{"XsigIntoInitVariable", "opcode f(xsig x, ksig k) {\nivar c;\nc = x; return(c); }\n",
             {"Line 3: Assigned expression might be faster than lvalue"}},
        Case{"ControlValueIntoXsigAboveFloor",
             "opcode f(xsig x, ivar i) { xsig y;\ny = krand(1); return(y); }\n",
             {"Line 2: Assigned expression might be faster than lvalue"}},
        Case{"StatementUnderXsigGuardBelowFloor",
             "opcode f(xsig x, ksig k) { ivar c;\nif (x > 0) {\nc = 1; } return(x); }\n",
             {"Line 3: Statement might be too slow for enclosing guard."}},
        Case{"OpcodeUnderXsigGuardBelowFloor",
             "opcode f(xsig x, ksig k) { ksig c;\nif (x > 0) {\nc = irand(1); } return(x); }\n",
             {"Line 3: Opcode might be too slow for enclosing guard."}},
        Case{"XsigUnderControlGuardAboveFloor",
             "opcode f(xsig x, ivar i) { xsig y;\nif (krand(1) > 0) {\ny = abs(x); } return(y); }\n",
             {"Line 3: Opcode might be too slow for enclosing guard (2).",
              "Line 3: Statement might be too slow for enclosing guard (2)."}}),
    case_name);

#undef VARS

// ---- rates stored in the tree ----

class StoredRates : public CompileFixture {
 protected:
  // The statements of an instrument's top-level code, in order.
  std::vector<Statement*> statements(const char* name) {
    std::vector<Statement*> out;
    // Nested bodies are not entered: an if counts as one statement and its contents are reached
    // through its own block. Positions in the result therefore match the order of the statements
    // in the text.
    for (Block* b = instrument(name)->code; b && b->item; b = b->next) out.push_back(b->item);
    return out;
  }
};

TEST_F(StoredRates, OpcodeCallsTakeTheirKindOrTheirArguments) {
  // Reports that give a position contain "Line ", so its absence means the orchestra compiled
  // without any, and the rates read below come from an accepted tree.
  ASSERT_TRUE(compile("instr a() { ksig k1; asig a1, a2; table t(harm, 16, 1);\n"
                      "a1 = oscil(t, k1);\nk1 = max(k1, 1);\n"
                      "if (a1 > 0) { a2 = max(k1, 1); }\nk1 = rms(a1);\n}\n",
                      false)
                  .find("Line ") == std::string::npos);
  auto s = statements("a");
  // Fatal, because the checks below index up to s[3].
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0]->expr->rate, ASIG);  // oscil is an aopcode, whatever its arguments
  EXPECT_EQ(s[1]->expr->rate, KSIG);  // max follows its fastest argument
  // Both arguments are k-rate or slower, as in the call before it, so the a-rate here can come
  // only from the guard a1 > 0.
  EXPECT_EQ(s[2]->block->item->expr->rate, ASIG);  // ... or the guard around it
  // The if itself runs at the rate of its guard.
  EXPECT_EQ(s[2]->rate, ASIG);
  // The call keeps its special rate while the assignment around it runs at k-rate, the rate of k1.
  // The two are stored separately and must not be merged.
  EXPECT_EQ(s[3]->expr->rate, SPECIALOP);
  EXPECT_EQ(s[3]->rate, KSIG);
  // The call is also linked to the opcode it names.
  EXPECT_NE(s[0]->expr->opcode_symbol, nullptr);
}

TEST_F(StoredRates, StatementKinds) {
  compile("instr b(x) { }\n"
          "instr a() { ksig k1; asig a1;\n"
          "output(a1);\nturnoff;\nextend(1);\ninstr b(0, 1);\ninstr b(k1, 1);\n"
          "if (k1 > 0) { }\nk1 = 3;\na1 = 3;\n}\n",
          false);
  std::vector<int> rates;
  for (Statement* s : statements("a")) rates.push_back(s->rate);
  // In order: output is a-rate; turnoff, extend and both instr statements are k-rate, even with
  // constant arguments; the if with an empty body has rate 0. The two assignments take the rate of
  // their left side, so the constant 3 gives KSIG for k1 and ASIG for a1.
  EXPECT_EQ(rates, (std::vector<int>{ASIG, KSIG, KSIG, KSIG, KSIG, 0, KSIG, ASIG}));
}

TEST_F(StoredRates, OpcodeRateAndFloor) {
  compile("aopcode fa(ivar x) { return(x); }\n"
          "kopcode fk(ivar x) { return(x); }\n"
          "iopcode fi(ivar x) { return(x); }\n"
          "opcode mixed(xsig x, ksig k, table t) { return(x); }\n"
          "opcode onlyx(xsig x, xsig y) { return(x); }\n"
          "opcode fixed(ivar i, asig a) { return(a); }\n"
          "opcode tabled(table t) { return(1); }\n",
          false);
  struct Expect {
    const char* name;
    int rate;
    // Expected x_floor: the slowest rate an xsig in the opcode can stand for, or 0 when no formal
    // sets one.
    int floor;
  };
  // A kind with a fixed rate has that rate as its floor too. A plain opcode follows its formals:
  // mixed has an xsig, so its rate stays open and its floor is k-rate from k; onlyx has no fixed
  // formal, so its floor is 0. Without an xsig the fastest formal decides, which makes fixed
  // a-rate. A table adds no rate, so tabled falls back to i-rate.
  for (Expect e : {Expect{"fa", ASIG, ASIG}, {"fk", KSIG, KSIG}, {"fi", IVAR, IVAR},
                   {"mixed", XSIG, KSIG}, {"onlyx", XSIG, 0}, {"fixed", ASIG, ASIG},
                   {"tabled", IVAR, IVAR}}) {
    SCOPED_TRACE(e.name);
    // Fatal, because the next checks read through the pointer; it ends the whole loop, not just
    // this entry.
    ASSERT_NE(opcode(e.name), nullptr);
    EXPECT_EQ(opcode(e.name)->rate, e.rate);
    EXPECT_EQ(opcode(e.name)->x_floor, e.floor);
  }
  // Returning a value slower than the opcode, as fa and fk do with an ivar, is no error.
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(StoredRates, ReturnTakesTheOpcodeRate) {
  compile("kopcode f(ivar x) { return(x); }\nopcode g(xsig x) { return(x); }\n", false);
  // The returned x is i-rate, so KSIG can come only from the opcode.
  EXPECT_EQ(opcode("f")->code->item->rate, KSIG);
  // With xsig formals the rate stays open until the opcode is called, and the return statement has
  // to stay open with it.
  EXPECT_EQ(opcode("g")->code->item->rate, XSIG);
}

}  // namespace
