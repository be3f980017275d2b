// The per-call-site state slot and the error report of the calling contract.
#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>
#include <vector>

#include "opcodes/opcode_call.h"
#include "support/run_error.h"

namespace {

struct Counted {
  static inline int alive = 0;
  double phase = 0.25;
  int calls = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

TEST(OpcodeState, BlocksAreMadeOnFirstUseAndKept) {
  Counted::alive = 0;
  {
    OpcodeState slot;
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(slot.first_if<Counted>(), nullptr);

    Counted& s = slot.first<Counted>();
    EXPECT_EQ(s.phase, 0.25);  // constructed, default member values
    s.calls = 7;
    EXPECT_EQ(&slot.first<Counted>(), &s);  // later calls see the same block
    EXPECT_EQ(slot.first_if<Counted>(), &s);
    EXPECT_EQ(Counted::alive, 1);

    // The second word is independent of the first.
    EXPECT_EQ(slot.second_if<std::vector<double>>(), nullptr);
    std::vector<double>& buffer = slot.second<std::vector<double>>();
    EXPECT_TRUE(buffer.empty());
    buffer.assign(16, 1.0);
    EXPECT_EQ(slot.second<std::vector<double>>().size(), 16u);
    EXPECT_EQ(slot.first<Counted>().calls, 7);

    slot.reset();
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(Counted::alive, 0);
    slot.first<Counted>();
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);  // released with the slot
}

TEST(OpcodeState, SlotsOfAnInstanceAreReleasedTogether) {
  Counted::alive = 0;
  {
    // An instance's slots start cleared; only the call sites that ran own
    // blocks, and moving the array (growth) keeps them.
    std::vector<OpcodeState> slots(4);
    slots[1].first<Counted>().calls = 3;
    slots[3].first<Counted>();
    slots[3].second<Counted>();
    EXPECT_EQ(Counted::alive, 3);
    std::vector<OpcodeState> moved = std::move(slots);
    EXPECT_EQ(moved[1].first<Counted>().calls, 3);
    EXPECT_TRUE(moved[0].empty());
    EXPECT_TRUE(moved[2].empty());
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(OpcodeContract, OptionalArgumentsByCount) {
  OpcodeArg args[3] = {{1.5, nullptr}, {2.5, nullptr}, {3.5, nullptr}};
  EXPECT_EQ(optional_arg(args, 3, 2, -1), 3.5);
  EXPECT_EQ(optional_arg(args, 2, 2, -1), -1);
  EXPECT_EQ(optional_arg(args, 0, 0, 9), 9);
}

TEST(OpcodeContract, PassFlags) {
  OpcodeEnv env;
  env.pass = IVAR;
  EXPECT_TRUE(env.init_pass());
  EXPECT_FALSE(env.control_pass() || env.audio_pass());
  env.pass = KSIG;
  EXPECT_TRUE(env.control_pass());
  EXPECT_FALSE(env.init_pass() || env.audio_pass());
  env.pass = ASIG;
  EXPECT_TRUE(env.audio_pass());
  EXPECT_FALSE(env.init_pass() || env.control_pass());
}

TEST(OpcodeContractErrors, ErrorsEndTheRunWithTheFormattedMessage) {
  OpcodeEnv env;
  // The report goes to standard output; the child sends it to the stream
  // the death test reads.
  EXPECT_STOPS_WITH({ opcode_error(env, "Table '%s' too short (%d).", "wave", 3); }, "Runtime error: Table 'wave' too short \\(3\\)\\.");
}

}  // namespace
