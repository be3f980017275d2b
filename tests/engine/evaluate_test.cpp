// Expression evaluation: broadcasting, truth, evaluation order without
// short-circuit, division, element and tablemap access, opcode calls and
// their arguments.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/run_error.h"

namespace {

class EvaluateTest : public EngineFixture {};

// Element-wise operators with a = [1, 2, 3], b = 2, c = [0, 1, 0].  Every
// case is assigned to its own 3-wide ivar; one instrument holds them all.
TEST_F(EvaluateTest, OperatorsWorkElementWiseAndBroadcastScalars) {
  struct Case {
    const char* expr;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"a * b", {2, 4, 6}},
      {"b * a", {2, 4, 6}},
      {"a + a", {2, 4, 6}},
      {"a - b", {-1, 0, 1}},
      {"b - a", {1, 0, -1}},
      {"a / b", {0.5, 1, 1.5}},
      {"a > b", {0, 0, 1}},
      {"a < b", {1, 0, 0}},
      {"a >= b", {0, 1, 1}},
      {"a <= b", {1, 1, 0}},
      {"a == b", {0, 1, 0}},
      {"a != b", {1, 0, 1}},
      {"a && b", {1, 1, 1}},
      {"c && a", {0, 1, 0}},
      {"c || 0", {0, 1, 0}},
      {"-a", {-1, -2, -3}},
      {"!c", {1, 0, 1}},
      {"(a)", {1, 2, 3}},
      {"c ? a : b", {2, 2, 2}},
      {"c ? 5 : 7", {7, 5, 7}},
      {"b", {2, 2, 2}},
      {"a * b + c", {2, 5, 6}},
  };
  std::string text = "instr t() {\n  ivar a[3], b, c[3];\n";
  for (size_t k = 0; k < cases.size(); ++k) text += "  ivar r" + std::to_string(k) + "[3];\n";
  text += "  a[0] = 1; a[1] = 2; a[2] = 3; b = 2; c[1] = 1;\n";
  for (size_t k = 0; k < cases.size(); ++k)
    text += "  r" + std::to_string(k) + " = " + cases[k].expr + ";\n";
  text += "}\n";
  compile(text);
  Instance* i = start("t");
  ASSERT_NE(i, nullptr);
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string name = "r" + std::to_string(k);
    std::vector<double> got;
    for (int e = 0; e < 3; ++e) got.push_back(var(i, name.c_str(), e));
    EXPECT_EQ(got, cases[k].want) << cases[k].expr;
  }
}

// NaN counts as non-zero for &&, ||, !, the conditional and guards.
TEST_F(EvaluateTest, NaNIsTrue) {
  compile(
      "instr t(n) {\n"
      "  ivar r1, r2, r3, r4, r5, r6;\n"
      "  r1 = n && 1; r2 = n || 0; r3 = !n; r4 = n ? 5 : 7;\n"
      "  r5 = n == n;\n"
      "  if (n) { r6 = 1; }\n"
      "}\n");
  Instance* i = start("t", {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(var(i, "r1"), 1);
  EXPECT_EQ(var(i, "r2"), 1);
  EXPECT_EQ(var(i, "r3"), 0);
  EXPECT_EQ(var(i, "r4"), 5);
  EXPECT_EQ(var(i, "r5"), 0);
  EXPECT_EQ(var(i, "r6"), 1);
}

// Every operand is evaluated, left to right, before the operator applies:
// calls in the right operand of && and || and in both branches run.
TEST_F(EvaluateTest, NoShortCircuitAndLeftToRightOrder) {
  compile(
      "instr t() {\n"
      "  ivar r1, r2, r3, r4;\n"
      "  r1 = 0 && max(1);\n"
      "  r2 = 1 || max(2);\n"
      "  r3 = max(0) ? max(3) : max(4);\n"
      "  r4 = max(5) + max(6) * max(7) - (max(8) > max(9));\n"
      "}\n");
  Instance* i = start("t");
  std::vector<double> order;
  for (const LoggedCall& c : calls("max")) order.push_back(c.values.at(0));
  EXPECT_EQ(order, (std::vector<double>{1, 2, 0, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(var(i, "r1"), 0);
  EXPECT_EQ(var(i, "r2"), 1);
  EXPECT_EQ(var(i, "r3"), 4);
  EXPECT_EQ(var(i, "r4"), 47);
}

TEST_F(EvaluateTest, ArrayElementIndexRoundsHalfUp) {
  compile(
      "instr t() {\n"
      "  ivar v[4], r1, r2, r3, r4;\n"
      "  v[0] = 10; v[1] = 11; v[2] = 12; v[3] = 13;\n"
      "  r1 = v[1.4]; r2 = v[1.5]; r3 = v[-0.7]; r4 = v[3.49];\n"
      "  v[0.5] = 99;\n"
      "}\n");
  Instance* i = start("t");
  EXPECT_EQ(var(i, "r1"), 11);
  EXPECT_EQ(var(i, "r2"), 12);
  EXPECT_EQ(var(i, "r3"), 10);
  EXPECT_EQ(var(i, "r4"), 13);
  EXPECT_EQ(var(i, "v", 1), 99);
}

// Inlined opcode arrays leave element references wider than one element
// (an instance's slice of a variable).  The parser never writes them, so
// the test widens the references of a compiled instrument to two elements:
// a read of v[x] yields elements int(x + 0.5 + i), a write to w[y] stores
// from int(y + 0.5) on, and every element is bounds-checked.
class WideElementTest : public EvaluateTest {
 protected:
  static constexpr const char* orchestra =
      "instr t(x, y) {\n"
      "  ivar v[4], w[4], r[2], c[2];\n"
      "  v[0] = 10; v[1] = 11; v[2] = 12; v[3] = 13;\n"
      "  r = v[x];\n"
      "  c = v[C];\n"
      "  w[y] = v[x];\n"
      "}\n";

  void compile_wide(const std::string& constant) {
    std::string text = orchestra;
    text.replace(text.find('C'), 1, constant);
    compile(text);
    statement_node("t", 4)->item->expr->width = 2;
    statement_node("t", 5)->item->expr->width = 2;
    statement_node("t", 6)->item->lvalue->width = 2;
    statement_node("t", 6)->item->expr->width = 2;
  }
  std::vector<double> elements(Instance* i, const char* name, int n) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) out.push_back(var(i, name, k));
    return out;
  }
};

TEST_F(WideElementTest, ReadsFromTheIndexAndWritesFromTheStartElement) {
  compile_wide("2");
  struct Case {
    double x, y;
    std::vector<double> r, w;
  };
  const std::vector<Case> cases = {
      {1.4, 2.4, {11, 12}, {0, 0, 11, 12}},
      {-0.7, -0.7, {10, 10}, {10, 10, 0, 0}},  // int(-0.2), int(0.8): element 0 twice
      {0, 0.5, {10, 11}, {0, 10, 11, 0}},
      {2.49, 1.49, {12, 13}, {0, 12, 13, 0}},
  };
  for (const Case& c : cases) {
    Instance* i = start("t", {c.x, c.y});
    EXPECT_EQ(elements(i, "r", 2), c.r) << c.x;
    EXPECT_EQ(elements(i, "c", 2), (std::vector<double>{12, 13}));
    EXPECT_EQ(elements(i, "w", 4), c.w) << c.y;
  }
}

struct WideErrorCase {
  const char* name;
  const char* constant;
  double x, y;
  const char* message;
};

class WideElementErrorTest : public WideElementTest,
                             public ::testing::WithParamInterface<WideErrorCase> {};

TEST_P(WideElementErrorTest, EveryElementIsBoundsChecked) {
  const WideErrorCase& c = GetParam();
  compile_wide(c.constant);
  EXPECT_STOPS_WITH({ start("t", {c.x, c.y}); }, literally(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WideElementErrorTest,
    ::testing::Values(
        // A constant index whose last element lies outside is checked at run time.
        WideErrorCase{"ConstantIndex", "3", 0, 0,
                      "Runtime error: Array 'v' out of bounds (max 3, index 4)\n"},
        WideErrorCase{"ReadPastEnd", "2", 2.6, 0,
                      "Runtime error: Array 'v' out of bounds (max 3, index 4)\n"},
        WideErrorCase{"ReadBelowStart", "2", -1.6, 0,
                      "Runtime error: Array 'v' out of bounds (max 3, index -1)\n"},
        WideErrorCase{"WritePastEnd", "2", 0, 2.6,
                      "Runtime error: Array 'w' out of bounds (max 3, index 4)\n"}),
    [](const ::testing::TestParamInfo<WideErrorCase>& info) { return info.param.name; });

TEST_F(EvaluateTest, OpcodeArgumentsAreFlattenedAndTablesPassed) {
  compile(
      "instr t() {\n"
      "  table t1(empty, 5);\n"
      "  ivar a[3], r1, r2;\n"
      "  a[0] = 1; a[1] = 2; a[2] = 3;\n"
      "  r1 = max(5, a, a * 2);\n"
      "  r2 = ftlen(t1);\n"
      "}\n");
  Instance* i = start("t");
  auto m = calls("max");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].values, (std::vector<double>{5, 1, 2, 3, 2, 4, 6}));
  EXPECT_EQ(var(i, "r1"), 5);
  auto f = calls("ftlen");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].tables, std::vector<std::string>{"t1"});
  EXPECT_EQ(var(i, "r2"), 5);
}

// A tablemap entry is chosen by the index's ceiling; 0 and below give the
// first table.
TEST_F(EvaluateTest, TablemapSelectsByCeiling) {
  compile(
      "instr t(x) {\n"
      "  table t1(empty, 1); table t2(empty, 2); table t3(empty, 3);\n"
      "  tablemap tm(t1, t2, t3);\n"
      "  ivar r;\n"
      "  r = ftlen(tm[x]);\n"
      "}\n");
  const std::vector<std::pair<double, double>> cases = {
      {1.5, 3}, {-2, 1}, {0, 1}, {0.2, 2}, {1, 2}, {2, 3}};
  for (auto [index, length] : cases) {
    Instance* i = start("t", {index});
    EXPECT_EQ(var(i, "r"), length) << "index " << index;
  }
}

// Each opcode call site, and each element of an opcode array, has its own
// state slot.
TEST_F(EvaluateTest, CallSitesAndOpcodeArrayElementsKeepSeparateState) {
  compile(
      "instr t() {\n"
      "  oparray min[3];\n"
      "  ksig a, b, c, d, e;\n"
      "  a = min(1);\n"
      "  b = min(1);\n"
      "  c = min[0](1);\n"
      "  d = min[2](1);\n"
      "  e = min[2.9](1);\n"
      "}\n");
  Instance* i = start("t");
  run_pass(i, KSIG);
  run_pass(i, KSIG);
  EXPECT_EQ(var(i, "a"), 2);
  EXPECT_EQ(var(i, "b"), 2);
  EXPECT_EQ(var(i, "c"), 2);
  EXPECT_EQ(var(i, "d"), 3);  // min[2] and min[2.9] share element 2
  EXPECT_EQ(var(i, "e"), 4);
  // A second instance starts with fresh state.
  Instance* j = start("t");
  run_pass(j, KSIG);
  EXPECT_EQ(var(j, "a"), 1);
}

// Calls made while the code runs see the pass they run in.
TEST_F(EvaluateTest, OpcodesSeeThePass) {
  compile(
      "instr t() {\n"
      "  ivar i1; ksig k1; asig a1;\n"
      "  i1 = max(1); k1 = max(k1 + 2); a1 = max(a1 + 3);\n"
      "}\n"
      "global { srate 1000; krate 500; }\n");
  Instance* i = start("t");
  period(i);
  std::vector<int> passes;
  for (const LoggedCall& c : calls("max")) passes.push_back(c.pass);
  EXPECT_EQ(passes, (std::vector<int>{IVAR, KSIG, ASIG, ASIG}));
}

// The grammar admits string constants only as table arguments, which never
// reach the evaluator; one that did would be an internal error.
TEST_F(EvaluateTest, StringConstantAsValueIsAnInternalError) {
  compile("instr t() { }");
  Expr* e = new_expr(tree(), nullptr, nullptr, nullptr, STRCONST);
  e->terminal = new_terminal(tree(), STRCONST, "text");
  double result = 0;
  EXPECT_STOPS_WITH({ evaluate(state_.global_context, &result, e, IVAR); }, literally("\nInternal compiler error: can't evaluate string constant!\n"));
}

// Errors of the evaluator, each stopping the run with its message.
struct ErrorCase {
  const char* name;
  const char* orchestra;
  std::vector<double> params;
  const char* message;
};

class EvaluateErrorTest : public EngineFixture,
                          public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EvaluateErrorTest, StopsWithMessage) {
  const ErrorCase& c = GetParam();
  compile(c.orchestra);
  EXPECT_STOPS_WITH({ Instance* i = start("t", c.params); period(i); }, literally(c.message));
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Messages, EvaluateErrorTest,
    ::testing::Values(
        ErrorCase{"DivideByZero", "instr t(x) { ivar r; r = 1 / x; }", {0},
                  "Runtime error: Divide by zero.\n\n"},
        ErrorCase{"DivideByWideZero",
                  "instr t(x) { ivar d[2], r[2]; d[0] = 1; d[1] = x; r = 1 / d; }", {0},
                  "Runtime error: Divide by zero.\n\n"},
        ErrorCase{"ReadPastEnd", "instr t(x) { ksig v[4], r; r = v[x]; }", {4},
                  "Runtime error: Array 'v' out of bounds (max 3, index 4)\n"},
        ErrorCase{"ReadBelowStart", "instr t(x) { ksig v[4], r; r = v[x]; }", {-1.5},
                  "Runtime error: Array 'v' out of bounds (max 3, index -1)\n"},
        ErrorCase{"WritePastEnd", "instr t(x) { ksig v[4]; v[x] = 1; }", {5},
                  "Runtime error: Array 'v' out of bounds (max 3, index 5)\n"},
        ErrorCase{"NaNIndex", "instr t(x) { ksig v[4], r; r = v[x]; }", {nan_value},
                  "Runtime error: Array 'v' out of bounds (max 3, index -2147483649)\n"},
        ErrorCase{"HugeIndex", "instr t(x) { ksig v[4], r; r = v[x]; }", {1e300},
                  "Runtime error: Array 'v' out of bounds (max 3, index 2147483648)\n"},
        ErrorCase{"TablemapPastEnd",
                  "instr t(x) { table t1(empty, 1); table t2(empty, 2); table t3(empty, 3);\n"
                  "  tablemap tm(t1, t2, t3); ivar r; r = ftlen(tm[x]); }",
                  {3}, "Runtime error: Tablemap reference out of bounds ('tm', max 2, index 3)\n"},
        ErrorCase{"TablemapFraction",
                  "instr t(x) { table t1(empty, 1); table t2(empty, 2);\n"
                  "  tablemap tm(t1, t2); ivar r; r = ftlen(tm[x]); }",
                  {1.2}, "Runtime error: Tablemap reference out of bounds ('tm', max 1, index 1)\n"},
        ErrorCase{"OpcodeArrayPastEnd",
                  "instr t(x) { oparray min[3]; ksig r; r = min[x](1); }", {3},
                  "Runtime error: Opcode array 'min' out of bounds (max 2, index 3)\n"},
        ErrorCase{"DynamicTableNotGenerated",
                  "instr t() { imports table dyn; ivar r; r = ftlen(dyn); }", {},
                  "Runtime error: Opcode 'ftlen': argument #1 has no wavetable.\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
