// Opcode arrays with whole arrays and several values, through the brevio
// binary.  Each orchestra calls one call site for two instances in a
// control-rate loop (i = 0, 1), so a slice computed at the wrong offset
// would mix the instances' state; the expected values follow from the
// opcode code by hand, for control periods n = 1 .. 4 (t = n).
#include <string>
#include <vector>

#include "opcodes_ii_support.h"

namespace {

const char* const kScore = "0 tone 0.35\n";

// Sum 1 + 2 + ... + n: an accumulator fed t = n once per period.
double triangle(int n) { return n * (n + 1) / 2.0; }

std::vector<std::vector<double>> kdumps(const std::string& name, const std::string& orchestra) {
  const RunResult r = render("oparray_" + name, orchestra, kScore);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return dump_rows(r.out, "KDUMP");
}

// An array formal given a variable (bound by reference) and an expression
// (copied into the instance's slice of the formal); every instance
// accumulates into its own slice of `acc`.
TEST(OpcodeArrayEndToEnd, ArrayArgumentsKeepStatePerInstance) {
  const auto k = kdumps("array_argument",
                        "global { srate 100; krate 10; outchannels 1; }\n"
                        "kopcode s(ksig v[2]) {\n"
                        "  ksig acc[2];\n"
                        "  acc = acc + v;\n"
                        "  return(acc[0] + acc[1] * 100);\n"
                        "}\n"
                        "instr tone() {\n"
                        "  oparray s[2];\n"
                        "  ksig arr[2], byvar[2], byexpr[2], i;\n"
                        "  arr[0] = 1;\n"
                        "  arr[1] = 2;\n"
                        "  i = 0;\n"
                        "  while (i < 2) {\n"
                        "    byvar[i] = s[i](arr);\n"
                        "    byexpr[i] = s[i](arr * 2 + i);\n"
                        "    arr = arr * 10;\n"
                        "    i = i + 1;\n"
                        "  }\n"
                        "  kdump(byvar[0], byvar[1], byexpr[0], byexpr[1]);\n"
                        "}\n");
  ASSERT_EQ(k.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    // byvar: v = [1, 2], then [10, 20]; byexpr: v = [2, 4], then [21, 41].
    EXPECT_EQ(k[n - 1], (std::vector<double>{201.0 * n, 2010.0 * n, 402.0 * n, 4121.0 * n}))
        << "period " << n;
  }
}

// A local array assigned whole, read whole by a core opcode and passed on
// whole to another opcode, which copies it into its own local slice.
TEST(OpcodeArrayEndToEnd, WholeLocalArrayInsideAnInstance) {
  const auto k = kdumps("whole_local",
                        "global { srate 100; krate 10; outchannels 1; }\n"
                        "kopcode pairsum(ksig p[2]) {\n"
                        "  ksig q[2];\n"
                        "  q = p * 2;\n"
                        "  return(q[0] + q[1]);\n"
                        "}\n"
                        "kopcode w(ksig x) {\n"
                        "  ksig v[2], m;\n"
                        "  v = v + x;\n"
                        "  v[1] = v[1] + x;\n"
                        "  m = max(0, v);\n"
                        "  return(m * 1000 + pairsum(v));\n"
                        "}\n"
                        "instr tone() {\n"
                        "  oparray w[2];\n"
                        "  ksig t, i, r[2];\n"
                        "  t = t + 1;\n"
                        "  i = 0;\n"
                        "  while (i < 2) {\n"
                        "    r[i] = w[i](t * (i * 9 + 1));\n"
                        "    i = i + 1;\n"
                        "  }\n"
                        "  kdump(r[0], r[1]);\n"
                        "}\n");
  ASSERT_EQ(k.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    // Instance 0 (x = n): v = [S, 2S] with S = 1 + ... + n, m = 2S,
    // pairsum = 2S + 4S, so 2006 S; instance 1 sees x = 10 n.
    const double s = triangle(n);
    EXPECT_EQ(k[n - 1], (std::vector<double>{2006 * s, 20060 * s})) << "period " << n;
  }
}

// Results of two values, a local array and two scalars, through two
// instances of one call site each.
TEST(OpcodeArrayEndToEnd, SeveralValuesThroughTwoInstances) {
  const auto k = kdumps("several_values",
                        "global { srate 100; krate 10; outchannels 1; }\n"
                        "kopcode two(ksig x) {\n"
                        "  ksig v[2];\n"
                        "  v[0] = v[0] + x;\n"
                        "  v[1] = x * 2;\n"
                        "  return(v);\n"
                        "}\n"
                        "kopcode sc(ksig x) {\n"
                        "  return(x, x + 0.5);\n"
                        "}\n"
                        "instr tone() {\n"
                        "  oparray two[2], sc[3];\n"
                        "  ksig t, i, r[2], c[2];\n"
                        "  t = t + 1;\n"
                        "  i = 0;\n"
                        "  while (i < 2) {\n"
                        "    r = two[i](t * (i * 9 + 1));\n"
                        "    c = sc[i + 1](r[1] + i);\n"
                        "    kdump(i, r[0], r[1], c[0], c[1]);\n"
                        "    i = i + 1;\n"
                        "  }\n"
                        "}\n");
  ASSERT_EQ(k.size(), 8u);
  for (int n = 1; n <= 4; ++n) {
    const double s = triangle(n);
    EXPECT_EQ(k[2 * n - 2], (std::vector<double>{0, s, 2.0 * n, 2.0 * n, 2.0 * n + 0.5}))
        << "period " << n;
    EXPECT_EQ(k[2 * n - 1],
              (std::vector<double>{1, 10 * s, 20.0 * n, 20.0 * n + 1, 20.0 * n + 1.5}))
        << "period " << n;
  }
}

// Two instances of `outer`, each with two instances of `inner` (four in
// all), every one with a local array of two and a result of two values.
TEST(OpcodeArrayEndToEnd, NestedOpcodeArraysWithWideLocals) {
  const auto k = kdumps("nested",
                        "global { srate 100; krate 10; outchannels 1; }\n"
                        "kopcode inner(ksig x) {\n"
                        "  ksig h[2];\n"
                        "  h[1] = h[0];\n"
                        "  h[0] = h[0] + x;\n"
                        "  return(h);\n"
                        "}\n"
                        "kopcode outer(ksig x) {\n"
                        "  oparray inner[2];\n"
                        "  ksig acc[2];\n"
                        "  acc = inner[0](x) + inner[1](x * 10);\n"
                        "  return(acc);\n"
                        "}\n"
                        "instr tone() {\n"
                        "  oparray outer[2];\n"
                        "  ksig t, i, r[2];\n"
                        "  t = t + 1;\n"
                        "  i = 0;\n"
                        "  while (i < 2) {\n"
                        "    r = outer[i](t + i * 100);\n"
                        "    kdump(i, r[0], r[1]);\n"
                        "    i = i + 1;\n"
                        "  }\n"
                        "}\n");
  ASSERT_EQ(k.size(), 8u);
  for (int n = 1; n <= 4; ++n) {
    // inner returns [sum so far, sum before]; outer adds x's and 10 x's:
    // 11 × both sums of its own x.
    const double s = triangle(n), before = triangle(n - 1);
    EXPECT_EQ(k[2 * n - 2], (std::vector<double>{0, 11 * s, 11 * before})) << "period " << n;
    EXPECT_EQ(k[2 * n - 1],
              (std::vector<double>{1, 11 * (s + 100.0 * n), 11 * (before + 100.0 * (n - 1))}))
        << "period " << n;
  }
}

// -verbose shows the offset index expressions of slices and results.
TEST(OpcodeArrayEndToEnd, VerboseShowsTheOffsetIndexes) {
  const std::string dir = scratch_dir("oparray_verbose");
  const RunResult r = run_brevio({"-orc", data_path("oparray_verbose.saol"), "-sco",
                                  data_path("oparray_verbose.sasl"), "-verbose"},
                                 dir, {"SAOL_CPP="});
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t from = r.out.find("------------------------------------\n");
  const size_t to = r.out.find("Read 1 score events.");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(r.out.substr(from, to - from), read_file(data_path("oparray_verbose.golden")));
  // Each period s becomes 2 (s + k + 1) and k = s[0] + s[1]; arr becomes
  // 2 (arr + 1).
  EXPECT_EQ(dump_rows(r.out, "KDUMP"),
            (std::vector<std::vector<double>>{{4, 2, 2}, {28, 6, 6}}));
}

}  // namespace
