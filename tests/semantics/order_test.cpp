// Execution order of the instruments.
#include <string>
#include <vector>

#include "sem_fixture.h"

namespace {

struct OrderCase {
  const char* name;
  const char* orchestra;
  const char* order;
};

class Order : public SemFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(Order, Positions) {
  const OrderCase& c = GetParam();
  std::vector<std::string> m = messages(c.orchestra);
  EXPECT_TRUE(m.empty()) << m[0];
  EXPECT_EQ(execution_order(), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, Order,
    ::testing::Values(
        OrderCase{"ListOrderWithoutConstraints", "instr x() { }\ninstr y() { }\ninstr z() { }\n",
                  "x y z"},
        OrderCase{"FirstFreeInstrumentTakesEachPosition",
                  "global { sequence(c, a); }\ninstr a() { }\ninstr b() { }\ninstr c() { }\n",
                  "b c a"},
        OrderCase{"LongSequence",
                  "global { sequence(d, c, b, a); }\n"
                  "instr a() { }\ninstr b() { }\ninstr c() { }\ninstr d() { }\n",
                  "d c b a"},
        OrderCase{"StartupDeclaredLastRunsFirst",
                  "instr a() { }\ninstr b() { }\ninstr startup() { }\n", "startup a b"},
        OrderCase{"StartupKeepsExplicitPredecessors",
                  "global { sequence(a, startup); }\n"
                  "instr a() { }\ninstr b() { }\ninstr startup() { }\n",
                  "a startup b"},
        OrderCase{"RoutedSourceRunsBeforeItsEffect",
                  "global { route(bus, src); send(fx; ; bus); }\n"
                  "instr fx() { }\ninstr other() { }\ninstr src() { }\n",
                  "other src fx"},
        OrderCase{"EffectChain",
                  "global { route(b1, src); send(fx1; ; b1); route(b2, fx1); send(fx2; ; b2); }\n"
                  "instr fx2() { }\ninstr fx1() { }\ninstr src() { }\n",
                  "src fx1 fx2"},
        // A route to a bus that some other send of the same effect reads
        // also counts.
        OrderCase{"AnySendOfTheEffect",
                  "global { route(b2, src); send(fx; ; b1); send(fx; ; b2); }\n"
                  "instr fx() { }\ninstr src() { }\n",
                  "src fx"},
        // outbus statements do not create constraints.
        OrderCase{"OutbusDoesNotOrder",
                  "global { send(fx; ; b); }\n"
                  "instr fx() { }\ninstr src() { asig s; outbus(b, s); }\n",
                  "fx src"},
        // A global symbol named startup that is not an instrument adds nothing.
        OrderCase{"StartupMustBeAnInstrument",
                  "global { ksig startup; }\ninstr a() { }\ninstr b() { }\n", "a b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SemFixture, SequenceLoopIsReported) {
  std::vector<std::string> m = messages(
      "global { sequence(a, b); sequence(b, a); }\ninstr a() { }\ninstr b() { }\n");
  EXPECT_EQ(m, (std::vector<std::string>{"Line 4: Explicit loop in 'sequence' instructions."}));
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
  // Every instrument still gets a position.
  EXPECT_EQ(execution_order(), "a b");
}

TEST_F(SemFixture, VerboseOrderReport) {
  state_.verbose = true;
  std::string out = check("instr x() channel 1 { }\ninstr y() channel 1 { }\ninstr z() channel 1 { }\n");
  EXPECT_NE(out.find("Sequence of instruments:\n  x y z \n\n"), std::string::npos) << out;
}

// A thousand instruments with long chains of constraints: the order is the
// one the rules give (the incremental closure keeps this fast).
TEST_F(SemFixture, ThousandInstruments) {
  const int n = 1000;
  auto name = [](int i) { return "i" + std::to_string(i); };
  std::string orc = "global {\n sequence(";
  // One chain over every instrument, in reverse list order.
  for (int i = n - 1; i >= 0; --i) orc += name(i) + (i ? ", " : ");\n");
  // Each odd instrument routed to a bus of the even instrument before it:
  // consistent with the chain, so nothing changes.
  for (int i = 1; i < n; i += 2) {
    orc += " route(b" + std::to_string(i) + ", " + name(i) + ");";
    orc += " send(" + name(i - 1) + "; ; b" + std::to_string(i) + ");\n";
  }
  orc += "}\n";
  for (int i = 0; i < n; ++i) orc += "instr " + name(i) + "() { }\n";
  orc += "instr startup() { }\n";
  std::vector<std::string> m = messages(orc);
  ASSERT_TRUE(m.empty()) << m[0];
  ASSERT_EQ(state_.instrument_order.size(), size_t(n + 1));
  EXPECT_EQ(state_.instrument_order[n], 0);  // startup
  for (int i = 0; i < n; ++i) ASSERT_EQ(state_.instrument_order[i], n - i) << i;
}

TEST_F(SemFixture, ThousandInstrumentsWithoutSequence) {
  // Every instrument routed to one bus sent to the first instrument: the
  // others keep their list order and the effect runs last.
  const int n = 1000;
  std::string orc = "global { route(b";
  for (int i = 1; i < n; ++i) orc += ", i" + std::to_string(i);
  orc += "); send(i0; ; b); }\n";
  for (int i = 0; i < n; ++i) orc += "instr i" + std::to_string(i) + "() { }\n";
  std::vector<std::string> m = messages(orc);
  ASSERT_TRUE(m.empty()) << m[0];
  EXPECT_EQ(state_.instrument_order[0], n - 1);
  for (int i = 1; i < n; ++i) ASSERT_EQ(state_.instrument_order[i], i - 1) << i;
}

}  // namespace
