// User-opcode expansion: the code and the variables an instrument gets for
// its calls, opcode arrays, loops, returns, the rates the inlined code runs
// at, the call slots, and the errors the pass reports.
#include <algorithm>
#include <string>
#include <vector>

#include "rate_expand_fixture.h"

namespace {

// Adds look-ups on the compiled instruments to the compile fixture. They read the tree left behind
// by compile() or reports(), so one of those has to run first in each test.
class Expand : public CompileFixture {
 protected:
  // Names of an instrument's symbols, in table order.
  std::vector<std::string> names(const char* instrument_name) {
    std::vector<std::string> out;
    for (Symbol* s : *instrument(instrument_name)->symbols) out.push_back(s->name);
    return out;
  }

  // Gives nullptr when the instrument has no such symbol; some tests rely on this to show that a
  // name was not created.
  Symbol* symbol(const char* instrument_name, const char* name) {
    return instrument(instrument_name)->symbols->find(name);
  }

  // The list node of the n-th (from 0) top-level statement of an instrument.
  Block* node(const char* instrument_name, int n) {
    // Nodes are returned rather than statements because a jump points to a list node. The result
    // is nullptr when the list has n statements or fewer.
    Block* b = instrument(instrument_name)->code;
    while (n-- > 0 && b) b = b->next;
    return b;
  }
};

// The argument a + 1 is an expression, so it is first stored in a variable made for the formal,
// __f0_x. The 0 is the number of the call, shared by the names made for its locals and its result.
TEST_F(Expand, ArgumentByValueLocalsResultAndJump) {
  EXPECT_TRUE(reports("kopcode f(ksig x) {\n  ksig y;\n  y = x * 2;\n  return(y);\n}\n"
                      "instr a() { ksig a, z;\nz = f(a + 1); }\n")
                  .empty());
  EXPECT_EQ(dump("a"),
            "__f0_x (1) := + a (1) 1.00 \n"
            "__f0_y (1) := * __f0_x (1) 2.00 \n"
            "__rtn0 (1) := __f0_y (1)  (then JUMP)\n"
            "z (1) := __rtn0 (1) \n");
  // The number after the arrow is the offset in the frame. Each variable starts where the one
  // before it ends, so five variables of width 1 take 0 to 4 and the frame size is 5.
  EXPECT_EQ(symbols("a"),
            "ksig a [1] --> 0\nksig z [1] --> 1\nksig __rtn0 [1] --> 2\n"
            "ksig __f0_x [1] --> 3\nksig __f0_y [1] --> 4\n");
  // The return's jump names its own node: the end of the inlined body.
  EXPECT_EQ(node("a", 2)->item->jump, node("a", 2));
  // The statement holding the call comes right after the inlined body and reads the result through
  // the same Symbol object that is in the table.
  EXPECT_EQ(node("a", 3)->item->expr->terminal->symbol, symbol("a", "__rtn0"));
  EXPECT_EQ(instrument("a")->frame_size, 5);
}

TEST_F(Expand, VariablesAndElementsAreBoundByReference) {
  // Three kinds of argument for an opcode that writes to its formal. A plain variable and an array
  // element are changed in the caller itself, while a + 0 is copied to __inc1_x first, so that
  // call leaves a as it was.
  compile("kopcode inc(ksig x) { x = x + 1; return(x); }\n"
          "instr a() { ksig a, b, arr[2];\nb = inc(a);\nb = inc(a + 0);\nb = inc(arr[1]); }\n");
  EXPECT_EQ(dump("a"),
            "a (1) := + a (1) 1.00 \n"
            "__rtn0 (1) := a (1)  (then JUMP)\n"
            "b (1) := __rtn0 (1) \n"
            "__inc1_x (1) := + a (1) 0.00 \n"
            "__inc1_x (1) := + __inc1_x (1) 1.00 \n"
            "__rtn1 (1) := __inc1_x (1)  (then JUMP)\n"
            "b (1) := __rtn1 (1) \n"
            "arr[1.00 ] (1) := + arr[1.00 ] (1) 1.00 \n"
            "__rtn2 (1) := arr[1.00 ] (1)  (then JUMP)\n"
            "b (1) := __rtn2 (1) \n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

// A formal declared [inchannels] or [outchannels] and bound by value takes
// the orchestra's channel count as its width.
TEST_F(Expand, ChannelWidthFormalBoundByValue) {
  // Both arguments are expressions because a plain array name would be bound by reference, and
  // then no variable would exist whose width could be checked.
  compile("global { inchannels 2; outchannels 3; }\n"
          "opcode pass(xsig x[inchannels], xsig y[outchannels]) { return(x[1] + y[2]); }\n"
          "instr a() { asig v[2], w[3], z; z = pass(v + 1, w * 2); }\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
  EXPECT_EQ(symbol("a", "__pass0_x")->width, 2);
  EXPECT_EQ(symbol("a", "__pass0_y")->width, 3);
}

TEST_F(Expand, NamesCountAcrossInstrumentsAndNestWithTheirCaller) {
  compile("kopcode f(ksig x) { ksig y; y = x; return(y); }\n"
          "kopcode g(ksig x) { ksig y; y = f(x); return(y); }\n"
          "instr a() { ksig k; k = f(k); k = g(k); }\n"
          "instr b() { ksig k; k = f(k); }\n");
  // The call counter runs on through the whole orchestra: f is 0, g is 1, f inside g is 2, and the
  // call in b is 3. The inner call's local carries its caller's prefix, giving __g1_f2_y. No
  // formal appears because k is passed by reference all the way down.
  EXPECT_EQ(names("a"), (std::vector<std::string>{"k", "__rtn0", "__f0_y", "__rtn1", "__g1_y",
                                                  "__rtn2", "__g1_f2_y"}));
  EXPECT_EQ(names("b"), (std::vector<std::string>{"k", "__rtn3", "__f3_y"}));
}

TEST_F(Expand, CallInsideAnArgumentIsExpandedFirst) {
  compile("kopcode f(ksig x) { return(x + 1); }\ninstr a() { ksig k; k = f(f(k) * 2); }\n");
  // The inner call becomes number 0 and its body comes first, since its result __rtn0 is needed to
  // compute the argument of the outer call, number 1.
  EXPECT_EQ(dump("a"),
            "__rtn0 (1) := + k (1) 1.00  (then JUMP)\n"
            "__f1_x (1) := * __rtn0 (1) 2.00 \n"
            "__rtn1 (1) := + __f1_x (1) 1.00  (then JUMP)\n"
            "k (1) := __rtn1 (1) \n");
}

TEST_F(Expand, WhileGuardIsRecomputedWithItsArgumentsAfterEachPass) {
  compile("kopcode f(ksig x) { return(x * 2); }\n"
          "instr a() { ksig k; while (f(k + 1) < 10) { k = k + 1; } }\n");
  // The code for the guard stands once before the loop and again at the end of its body. Without
  // the second copy the test would keep comparing the __rtn0 computed from the first k.
  EXPECT_EQ(dump("a"),
            "__f0_x (1) := + k (1) 1.00 \n"
            "__rtn0 (1) := * __f0_x (1) 2.00  (then JUMP)\n"
            "while ( < __rtn0 (1) 10.00 ) { \n"
            "k (1) := + k (1) 1.00 \n"
            "__f0_x (1) := + k (1) 1.00 \n"
            "__rtn0 (1) := * __f0_x (1) 2.00  (then JUMP)\n"
            "}\n");
  // This walks to the while statement, the third node, and then to the third node of its body. The
  // copied return must jump to its own copy; a jump to the node before the loop would leave the
  // body.
  Block* last = instrument("a")->code->next->next->item->block->next->next;
  EXPECT_EQ(last->item->jump, last);
}

TEST_F(Expand, ReturnsOfSeveralValuesAssignEveryElementBeforeLeaving) {
  compile("kopcode two(ksig x) {\n  if (x > 0) { return(x, 1); }\n  return(x, 2);\n}\n"
          "instr a() { ksig k, r[2]; r = two(k); }\n");
  // The jump is attached to the last assignment of each return. On the first one it would skip
  // element 1, and the caller would read a half-written result.
  EXPECT_EQ(dump("a"),
            "if ( > k (1) 0.00 ) { \n"
            "__rtn0[0.00 ] (1) := k (1) \n"
            "__rtn0[1.00 ] (1) := 1.00  (then JUMP)\n"
            "}\n"
            "__rtn0[0.00 ] (1) := k (1) \n"
            "__rtn0[1.00 ] (1) := 2.00  (then JUMP)\n"
            "r (2) := __rtn0 (2) \n");
  // Both returns leave through the last node of the body, which holds the
  // final return's last assignment.
  Block* end = node("a", 2);
  // The early return is the second node inside the if block. Its target is the final return's last
  // node, whose jump names itself, so a jump has to go on after its target rather than run it.
  EXPECT_EQ(instrument("a")->code->item->block->next->item->jump, end);
  EXPECT_EQ(end->item->jump, end);
  EXPECT_EQ(symbol("a", "__rtn0")->width, 2);
}

TEST_F(Expand, WideReturnValues) {
  compile("kopcode names(ksig x) { ksig v[2]; v[0] = x; return(v, x); }\n"
          "kopcode formula(ksig x) { ksig v[2]; v[1] = x; return(v * 2); }\n"
          "instr a() { ksig k, r[3], s[2]; r = names(k); s = formula(k); }\n");
  // A returned array name is spread over the result element by element, so return(v, x) fills 2 +
  // 1 = 3 places. The formula v * 2 is computed as a whole into __formula1_ret first, and its two
  // elements are then copied.
  EXPECT_EQ(dump("a"),
            "__names0_v[0.00 ] (1) := k (1) \n"
            "__rtn0[0.00 ] (1) := __names0_v[0.00 ] (1) \n"
            "__rtn0[1.00 ] (1) := __names0_v[1.00 ] (1) \n"
            "__rtn0[2.00 ] (1) := k (1)  (then JUMP)\n"
            "r (3) := __rtn0 (3) \n"
            "__formula1_v[1.00 ] (1) := k (1) \n"
            "__formula1_ret (2) := * __formula1_v (2) 2.00 \n"
            "__rtn1[0.00 ] (1) := __formula1_ret[0.00 ] (1) \n"
            "__rtn1[1.00 ] (1) := __formula1_ret[1.00 ] (1)  (then JUMP)\n"
            "s (2) := __rtn1 (2) \n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(Expand, OpcodeArrayMultipliesStorageAndGivesEachCallSiteItsOwnState) {
  compile("kopcode acc(ksig step) {\n  ksig sum, hist[2];\n  hist[1] = step;\n"
          "  sum = sum + kline(0, 1, 1) + kline(0, 1, 1);\n  return(sum);\n}\n"
          "instr a() { oparray acc[4]; ksig i, k; k = acc[i](k + 1); }\n");
  // Each local gets room for four instances, and the instance number is worked into every index.
  // hist has width 2, so hist[1] of instance i is at 2 * i + 1; for i = 3 that is 7, the last of
  // its 8 places.
  EXPECT_EQ(dump("a"),
            "acc_0_arr_step[i (1) ] (1) := + k (1) 1.00 \n"
            "acc_0_arr_hist[+ * 2.00 i (1) 1.00 ] (1) := acc_0_arr_step[i (1) ] (1) \n"
            "acc_0_arr_sum[i (1) ] (1) := + + acc_0_arr_sum[i (1) ] (1) "
            "kline[i (1) ] (0.00 , 1.00 , 1.00 ) kline[i (1) ] (0.00 , 1.00 , 1.00 ) \n"
            "__rtn0[i (1) ] (1) := acc_0_arr_sum[i (1) ] (1)  (then JUMP)\n"
            "k (1) := __rtn0[i (1) ] (1) \n");
  // Widths 1 + 1 + 4 + 4 + 4 + 8 add up to the frame size of 22. The two kline arrays are numbered
  // separately, from 0 again, because their offsets are call slots and not frame places.
  EXPECT_EQ(symbols("a"),
            "ksig i [1] --> 0\nksig k [1] --> 1\nksig __rtn0 [4] --> 2\n"
            "ksig acc_0_arr_step [4] --> 6\nksig acc_0_arr_sum [4] --> 10\n"
            "ksig acc_0_arr_hist [8] --> 14\n"
            "oparray acc_0_arr_kline [4] --> 0\noparray acc_0_arr_kline_1 [4] --> 4\n");
  // The two kline calls keep their state apart: one slot per instance each.
  Expr* sum = node("a", 2)->item->expr;
  // The sum is parsed from the left, so the first kline is the right operand of the inner addition
  // and the second that of the outer one. With a shared symbol, both calls in an instance would
  // use the same state.
  EXPECT_NE(sum->op1->op2->oparray_symbol, sum->op2->oparray_symbol);
  EXPECT_EQ(instrument("a")->call_slots, 8);
  EXPECT_EQ(instrument("a")->frame_size, 22);
}

TEST_F(Expand, NestedOpcodeArraysIndexAcrossInstances) {
  compile("kopcode cnt(ksig step) { ksig n; n = n + step; return(n); }\n"
          "kopcode pair(ksig s) { oparray cnt[2]; return(cnt[0](s) + cnt[1](s)); }\n"
          "instr a() { oparray pair[3]; ksig i, k; k = pair[i](k); }\n");
  // An inner instance is numbered 2 * i + its own index, since cnt has two instances in each pair.
  // For i = 2 and cnt[1] this is 5, the last of 3 * 2 = 6. Each call site of cnt gets its own copy
  // of n.
  EXPECT_EQ(dump("a"),
            "pair_0_arr_cnt_1_arr_n[+ * 2.00 i (1) 0.00 ] (1) := "
            "+ pair_0_arr_cnt_1_arr_n[+ * 2.00 i (1) 0.00 ] (1) k (1) \n"
            "__rtn1[+ * 2.00 i (1) 0.00 ] (1) := pair_0_arr_cnt_1_arr_n[+ * 2.00 i (1) 0.00 ] (1)"
            "  (then JUMP)\n"
            "pair_0_arr_cnt_2_arr_n[+ * 2.00 i (1) 1.00 ] (1) := "
            "+ pair_0_arr_cnt_2_arr_n[+ * 2.00 i (1) 1.00 ] (1) k (1) \n"
            "__rtn2[+ * 2.00 i (1) 1.00 ] (1) := pair_0_arr_cnt_2_arr_n[+ * 2.00 i (1) 1.00 ] (1)"
            "  (then JUMP)\n"
            "__rtn0[i (1) ] (1) := + __rtn1[+ * 2.00 i (1) 0.00 ] (1) "
            "__rtn2[+ * 2.00 i (1) 1.00 ] (1)  (then JUMP)\n"
            "k (1) := __rtn0[i (1) ] (1) \n");
  // One place for each instance of pair, while the results of the calls inside it need 3 * 2
  // places.
  EXPECT_EQ(symbol("a", "__rtn0")->width, 3);
  EXPECT_EQ(symbol("a", "__rtn1")->width, 6);
  EXPECT_EQ(symbol("a", "pair_0_arr_cnt_2_arr_n")->width, 6);
  EXPECT_EQ(symbol("a", "pair"), nullptr);  // user opcode arrays take no slots
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

// Inside an instance a whole array is the instance's slice: a reference of
// the array's width starting at width × instance.  A result of W values
// lives at W × instance in the result variable.
struct SliceCase {
  const char* name;
  const char* orchestra;
  // The expected dump of instrument a, compared as a whole.
  const char* code;
  // Symbols of instrument a with their full storage width, counted over all instances.
  std::vector<std::pair<const char*, int>> widths;
};

// Expand already derives from the googletest base class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in that base a second time.
class ExpandSlices : public Expand, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(ExpandSlices, WholeArraysAndSeveralValuesInOpcodeArrays) {
  const SliceCase& c = GetParam();
  // Comparing with an empty list instead of testing empty() makes a failure print the messages.
  EXPECT_EQ(reports(c.orchestra), std::vector<std::string>{});
  EXPECT_EQ(dump("a"), c.code);
  for (auto [name, width] : c.widths) {
    // Stops with the missing name before the next line reads its width.
    ASSERT_NE(symbol("a", name), nullptr) << name;
    EXPECT_EQ(symbol("a", name)->width, width) << name;
  }
}

// In the first case v has width 2 and the call uses instance 1, so the slice starts at 2 * 1 = 2
// and covers places 2 and 3 of 4. The number in parentheses after a reference is its width, which
// tells a whole slice from a single element.
INSTANTIATE_TEST_SUITE_P(
    OpcodeArrays, ExpandSlices,
    ::testing::Values(
        SliceCase{"WholeLocalArrayAssigned",
                  "kopcode f(ksig x) { ksig v[2]; v = x; return(v[0]); }\n"
                  "instr a() { oparray f[2]; ksig k;\nk = f[1](k); }\n",
                  "f_0_arr_v[* 2.00 1.00 ] (2) := k (1) \n"
                  "__rtn0[1.00 ] (1) := f_0_arr_v[+ * 2.00 1.00 0.00 ] (1)  (then JUMP)\n"
                  "k (1) := __rtn0[1.00 ] (1) \n",
                  {{"f_0_arr_v", 4}, {"__rtn0", 2}}},
        SliceCase{"SeveralScalarValues",
                  "kopcode f(ksig x) { return(x, x); }\n"
                  "instr a() { oparray f[2]; ksig k[2];\nk = f[1](k[0]); }\n",
                  "__rtn0[+ * 2.00 1.00 0.00 ] (1) := k[0.00 ] (1) \n"
                  "__rtn0[+ * 2.00 1.00 1.00 ] (1) := k[0.00 ] (1)  (then JUMP)\n"
                  "k (2) := __rtn0[* 2.00 1.00 ] (2) \n",
                  {{"__rtn0", 4}}},
        // The wide argument is copied into the instance's slice of the
        // formal; the local slice is passed on by reference to g and to a
        // core opcode, and its elements are returned from its own slice
        // (2 × i), not from the result's (3 × i).
        SliceCase{"SlicePassedOnAndReturned",
                  "kopcode g(ksig p[2]) { return(p[1] + max(0, p)); }\n"
                  "kopcode f(ksig x[2]) { ksig v[2]; v = x + 1; return(g(v), v); }\n"
                  "instr a() { oparray f[3]; ksig i, k[2], r[3];\nr = f[i](k * 2); }\n",
                  "f_0_arr_x[* 2.00 i (1) ] (2) := * k (2) 2.00 \n"
                  "f_0_arr_v[* 2.00 i (1) ] (2) := + f_0_arr_x[* 2.00 i (1) ] (2) 1.00 \n"
                  "__rtn1[i (1) ] (1) := + f_0_arr_v[+ * 2.00 i (1) 1.00 ] (1) "
                  "max[i (1) ] (0.00 , f_0_arr_v[* 2.00 i (1) ] (2) )  (then JUMP)\n"
                  "__rtn0[+ * 3.00 i (1) 0.00 ] (1) := __rtn1[i (1) ] (1) \n"
                  "__rtn0[+ * 3.00 i (1) 1.00 ] (1) := f_0_arr_v[+ * 2.00 i (1) 0.00 ] (1) \n"
                  "__rtn0[+ * 3.00 i (1) 2.00 ] (1) := f_0_arr_v[+ * 2.00 i (1) 1.00 ] (1)"
                  "  (then JUMP)\n"
                  "r (3) := __rtn0[* 3.00 i (1) ] (3) \n",
                  {{"f_0_arr_x", 6}, {"f_0_arr_v", 6}, {"__rtn0", 9}, {"__rtn1", 3}}},
        // Nested: the inner instance is 2 × 2 + 1 = 5; its two values sit
        // at 5 × 2 in the result, which the outer instance reads there.
        SliceCase{"NestedSeveralValues",
                  "kopcode in(ksig x) { return(x, x * 2); }\n"
                  "kopcode out(ksig x) { oparray in[2]; ksig s[2]; s = in[1](x); "
                  "return(s[1]); }\n"
                  "instr a() { oparray out[3]; ksig k;\nk = out[2](k); }\n",
                  "__rtn1[+ * 2.00 + * 2.00 2.00 1.00 0.00 ] (1) := k (1) \n"
                  "__rtn1[+ * 2.00 + * 2.00 2.00 1.00 1.00 ] (1) := * k (1) 2.00  (then JUMP)\n"
                  "out_0_arr_s[* 2.00 2.00 ] (2) := __rtn1[* 2.00 + * 2.00 2.00 1.00 ] (2) \n"
                  "__rtn0[2.00 ] (1) := out_0_arr_s[+ * 2.00 2.00 1.00 ] (1)  (then JUMP)\n"
                  "k (1) := __rtn0[2.00 ] (1) \n",
                  {{"__rtn1", 12}, {"out_0_arr_s", 6}, {"__rtn0", 3}}}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

// An opcode array the instrument declares keeps its size when an opcode
// declares an array of the same opcode: the instrument's calls get storage
// for its own instances only.
TEST_F(Expand, InstrumentOpcodeArrayKeepsItsSize) {
  compile("kopcode f(ksig x) { return(x); }\n"
          "kopcode g(ksig x) { oparray f[4]; return(f[3](x)); }\n"
          "instr a() { oparray g[3], f[2]; ksig k; k = g[0](k) + f[1](k); }\n");
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  // Calls are numbered g, f inside g, then the instrument's own f, which is why the two results to
  // compare are __rtn1 and __rtn2.
  EXPECT_EQ(symbol("a", "__rtn1")->width, 12);  // f inside g: 3 × 4 instances
  EXPECT_EQ(symbol("a", "__rtn2")->width, 2);   // the instrument's own f[2]
}

TEST_F(Expand, GeneratedNamesNeverCollide) {
  compile("kopcode f(ksig x) { ksig y; y = x; return(y); }\n"
          "kopcode g(ksig x) { oparray f[2]; return(f[0](x) + f[1](x)); }\n"
          "instr a() { ksig __rtn0, __f0_y, k; __rtn0 = 1; __f0_y = 2; k = f(k) + g(k); }\n");
  // The instrument already uses __rtn0 and __f0_y, so the names made for call 0 get the suffix _1.
  // Later calls meet no such clash and keep their plain form.
  EXPECT_EQ(names("a"),
            (std::vector<std::string>{"__rtn0", "__f0_y", "k", "__rtn0_1", "__f0_y_1", "__rtn1",
                                      "__rtn2", "__g1_f_2_arr_y", "__rtn3", "__g1_f_3_arr_y"}));
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(Expand, ImportsAndExportsOfAnOpcodeLinkToTheGlobal) {
  compile("global { ksig g[2]; }\n"
          "kopcode bump(ksig v) { imports exports ksig g[2]; g[0] = g[0] + v; return(g[1]); }\n"
          "instr a() { ksig k; k = bump(1); }\n"
          "instr b() { ksig g, k; g = 5; k = bump(g); }\n");
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  // Both instruments must point to this very symbol; a copy with the same name and width would not
  // pass the check.
  Symbol* global_g = global()->symbols->find("g");
  // Instrument a has no g of its own, so the imported variable keeps the plain name. In b that
  // name is taken, and the opcode's variable becomes __bump1_g.
  for (auto [in, name] : {std::pair{"a", "g"}, {"b", "__bump1_g"}}) {
    SCOPED_TRACE(in);
    Symbol* s = symbol(in, name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->global, global_g);
    EXPECT_EQ(s->width, 2);
    EXPECT_TRUE(s->imported && s->exported);
    EXPECT_EQ(s->kind, SYM_DECLARED);
  }
  // b's own g stays its own variable, passed by reference to the formal.
  EXPECT_EQ(symbol("b", "g")->global, nullptr);
  // The argument g is b's own variable and the body's g[0] and g[1] are the global's. Mixing them
  // up would add the global to itself or overwrite the 5.
  EXPECT_EQ(dump("b"),
            "g (1) := 5.00 \n"
            "__bump1_g[0.00 ] (1) := + __bump1_g[0.00 ] (1) g (1) \n"
            "__rtn1 (1) := __bump1_g[1.00 ] (1)  (then JUMP)\n"
            "k (1) := __rtn1 (1) \n");
}

// ---- rates of the inlined code ----

struct RateCase {
  const char* name;
  // Spliced into the body of instr a, so it can use i1, i2, k1, k2, a1 and a2 and the opcodes p
  // and q declared in front of it.
  const char* statement;
  int rate;  // of every statement and every generated variable
};

class ExpandRates : public Expand, public ::testing::WithParamInterface<RateCase> {};

// One rate is expected of the statements and of the generated variables alike. The exception is c
// in q, which is declared ivar and so keeps its own rate whatever the rate of the call.
TEST_P(ExpandRates, PolymorphicCodeRunsAtTheRateItWasCalledAt) {
  const RateCase& c = GetParam();
  compile(std::string("opcode p(xsig x) { xsig y; y = x * 0.5; return(y); }\n"
                      "opcode q(xsig x) { ivar c; c = 2; if (x > c) { } return(p(x) + c); }\n"
                      "instr a() { ivar i1, i2; ksig k1, k2; asig a1, a2;\n") +
          c.statement + " }\n");
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  // Without this flag the loop would pass even if expansion had made no variables to check.
  bool generated = false;
  for (Symbol* s : *instrument("a")->symbols) {
    // rfind with position 0 is a test for the prefix, so the instrument's own variables are passed
    // over. In __q0_c the 0 holds because q is the first call expanded.
    if (s->name.rfind("__", 0) != 0 || s->name == "__q0_c") continue;
    generated = true;
    EXPECT_EQ(s->type, c.rate) << s->name;
  }
  EXPECT_TRUE(generated);
  for_each_statement(instrument("a")->code, [&](Statement* s) {
    // q's own i-rate local is assigned once.
    const bool local = s->lvalue && s->lvalue->terminal &&
                       std::string(s->lvalue->terminal->name) == "__q0_c";
    if (!local) {
      EXPECT_EQ(s->rate, c.rate) << s->line;
    }
  });
}

// The rate does not follow from the argument alone. output(p(k1)) runs p at audio rate although k1
// is a control signal, and the guard k1 > 0 lifts p(i1) to control rate. In q(k1), the inner p
// must take the rate that q was given.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExpandRates,
    ::testing::Values(RateCase{"Control", "k2 = p(k1);", KSIG},
                      RateCase{"Audio", "a2 = p(a1);", ASIG},
                      RateCase{"InitByValue", "i2 = p(i1 * 3);", IVAR},
                      RateCase{"OutputArgumentTakesAudioRate", "output(p(k1));", ASIG},
                      RateCase{"XsigActualInsideAnotherOpcode", "k2 = q(k1);", KSIG},
                      RateCase{"GuardRaisesTheRate", "if (k1 > 0) { k2 = p(i1); }", KSIG}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST_F(Expand, NoStatementIsLeftWithoutARate) {
  // The source mixes the statements that are easiest to miss when rates are set: an if and a while
  // with empty bodies, a call whose value is dropped, and a call inside output().
  compile("opcode q(xsig x) { ivar c; c = 2; if (x > c) { } return(x + gettune()); }\n"
          "kopcode r(ksig x) { while (x > 1) { } return(x); }\n"
          "instr a() { ksig k; asig s; k = q(k) + r(k); gettune(); if (k > 1) { }\n"
          "output(q(s)); }\n");
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  int count = 0;
  for_each_statement(instrument("a")->code, [&](Statement* s) {
    ++count;
    EXPECT_TRUE(s->rate == IVAR || s->rate == KSIG || s->rate == ASIG) << s->rate;
    // Each return has been turned into assignments to a result variable by now, so none may be
    // left.
    EXPECT_NE(s->kind, RETURN);
  });
  // Guards against a walk that visits few or no statements, in which case the checks inside it
  // would prove nothing.
  EXPECT_GT(count, 8);
  // xsig stands for a rate still to be decided by the call, so each variable must have been given
  // a definite one.
  for (Symbol* s : *instrument("a")->symbols) EXPECT_NE(s->type, XSIG) << s->name;
}

// ---- call slots ----

TEST_F(Expand, CallSlotsGoToCoreArraysFirstThenToCallsInCodeOrder) {
  // kline[3] takes slots 0 to 2. The plain kline, max and the kline inside max then take 3, 4 and
  // 5, for a total of 6. The array of f takes none, because its calls are replaced by the body.
  compile("kopcode f(ksig x) { return(x); }\n"
          "instr a() { oparray kline[3]; oparray f[2]; ksig k, i;\n"
          "k = kline[i](0, 1, 1) + kline(0, 1, 1) + max(kline(0, 1, 1), f[1](k)); }\n");
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  EXPECT_EQ(symbol("a", "kline")->offset, 0);
  EXPECT_EQ(symbol("a", "f"), nullptr);
  std::vector<int> slots;
  // Calls through an opcode array have another kind than OPCALL, so kline[i] adds nothing to the
  // list.
  for_each_expr(instrument("a")->code, [&](Expr* e) {
    if (e->kind == OPCALL) slots.push_back(e->call_slot);
  });
  EXPECT_EQ(slots, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(instrument("a")->call_slots, 6);
}

// ---- reports ----

struct ReportCase {
  const char* name;
  const char* orchestra;
  // The complete list in the order reported; a repeated or additional message fails the test as
  // well.
  std::vector<std::string> messages;
};

class ExpandReports : public Expand, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ExpandReports, ExactReports) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(reports(c.orchestra), c.messages);
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ExpandReports,
    ::testing::Values(
        ReportCase{"ReturnInInstrument", "instr a() { ksig k;\nreturn(k);\nk = 1; }\n",
                   {"Line 2: 'return' is allowed only inside an opcode."}},
        // Found by the result-width check; reported once.
        ReportCase{"RecursionInReturn",
                   "kopcode f(ksig x) {\nreturn(f(x)); }\ninstr a() { ksig k;\nk = f(k); }\n",
                   {"Line 2: Recursive opcode 'f'."}},
        ReportCase{"RecursionInStatement",
                   "kopcode f(ksig x) { ksig y;\ny = f(x); return(x); }\n"
                   "instr a() { ksig k; k = f(k); }\n",
                   {"Line 2: Recursive opcode 'f'."}},
        ReportCase{"MutualRecursion",
                   "kopcode f(ksig x) { ksig y;\ny = g(x); return(x); }\n"
                   "kopcode g(ksig x) { ksig y;\nif (x > 0) { y = f(x); } return(x); }\n"
                   "instr a() { ksig k;\nk = f(k); }\n",
                   {"Line 2: Recursive opcode 'f'.", "Line 4: Recursive opcode 'g'."}},
        ReportCase{"ReturnsOfDifferentWidths",
                   "kopcode f(ksig x) { if (x > 0) { return(x, x); } return(x); }\n"
                   "instr a() { ksig k[2];\nk = f(k[0]); }\n",
                   {"Line 3: Opcode 'f' returns 1 value(s) here and 2 elsewhere."}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Earlier passes reported errors: expansion still runs to the end and leaves
// no return in any instrument.
struct BrokenCase {
  const char* name;
  const char* orchestra;
};

class BrokenOrchestra : public Expand, public ::testing::WithParamInterface<BrokenCase> {};

// Reaching the check at all is part of the test, since expansion has to cope with calls that could
// not be resolved. The messages themselves are not compared here.
TEST_P(BrokenOrchestra, ExpansionRunsToTheEnd) {
  compile(GetParam().orchestra);
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
  for_each_statement(instrument("a")->code, [](Statement* s) { EXPECT_NE(s->kind, RETURN); });
}

// Each case leaves something for expansion to trip over, such as an unknown opcode, a missing or
// surplus argument, or an array that was not declared. ReturnInInstrument has its return in the
// instrument itself, so it must go even though there is no result variable to assign.
INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenOrchestra,
    ::testing::Values(
        BrokenCase{"UnknownOpcodeInBody",
                   "kopcode f(ksig x) { return(nope(x)); }\ninstr a() { ksig k; k = f(k); }\n"},
        BrokenCase{"TooFewArguments",
                   "kopcode f(ksig x, ksig y) { return(x + y); }\n"
                   "instr a() { ksig k; k = f(k); }\n"},
        BrokenCase{"OpcodeArrayNotDeclared",
                   "kopcode f(ksig x) { return(x); }\ninstr a() { ksig k; k = f[0](k); }\n"},
        BrokenCase{"UnknownNamesAndTooManyArguments",
                   "kopcode f(ksig x) { return(y + x); }\n"
                   "instr a() { ksig k; k = f(k, k, q); }\n"},
        BrokenCase{"UntypedOpcodeWithoutFormals",
                   "opcode f() { return(1); }\ninstr a() { ksig k; k = f() + f(); }\n"},
        BrokenCase{"ValueForTableFormal",
                   "kopcode f(table t) { return(ftlen(t)); }\n"
                   "instr a() { ksig k; k = f(k + 1); }\n"},
        BrokenCase{"ArrayArgumentAndUnknownOpcode",
                   "kopcode f(ksig x) { return(x); }\n"
                   "instr a() { ksig k[2]; k = f(k) + g(k); }\n"},
        BrokenCase{"ReturnInInstrument",
                   "aopcode f(asig x) { return(x); }\n"
                   "instr a() { ksig k; k = f(k);\nreturn(f(k)); }\n"},
        BrokenCase{"OpcodeArrayOfUnknownOpcode",
                   "kopcode f(ksig x) { oparray g[2]; return(g[0](x)); }\n"
                   "instr a() { oparray f[2]; ksig k; k = f[k](k); }\n"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// 200 calls, each inlining a call chain three opcodes deep.
TEST_F(Expand, LargeProgram) {
  // Each opcode passes its formal straight on, so x stays bound to k by reference and no variable
  // is made for it. Per call that leaves one result and one y.
  std::string text =
      "kopcode leaf(ksig x) { ksig y; y = x + 1; return(y); }\n"
      "kopcode mid(ksig x) { ksig y; y = leaf(x) * 2; return(y); }\n"
      "kopcode top(ksig x) { ksig y; y = mid(x) - 1; return(y); }\n"
      "instr a() { ksig k;\n";
  for (int i = 0; i < 200; ++i) text += "k = top(k);\n";
  text += "}\n";
  compile(text);
  ASSERT_EQ(diagnostics().compile_error_flag(), 0);
  // The 200 * 3 = 600 inlined calls add two symbols each to the instrument's own k, which makes
  // 1201.
  EXPECT_EQ(instrument("a")->symbols->size(), 1 + 600 * 2);
  // Calls are numbered from 0, so the last of the 600 is 599. The last top is 597, its mid 598 and
  // its leaf 599, and the local's name strings all three together.
  EXPECT_NE(symbol("a", "__rtn599"), nullptr);
  EXPECT_NE(symbol("a", "__top597_mid598_leaf599_y"), nullptr);
  int statements = 0;
  for_each_statement(instrument("a")->code, [&](Statement*) { ++statements; });
  // Each of the three bodies gives an assignment to y and one to its result. With the final
  // assignment to k that is 7 statements for each line, 1400 in all.
  EXPECT_EQ(statements, 200 * 7);
}

}  // namespace
