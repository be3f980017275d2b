// The dump opcodes' exact lines and `midicc` through the program.
#include <string>
#include <vector>

#include "opcodes_ii_support.h"

namespace {

// The output from the first dump line on (the progress dots come before).
std::string from_first_dump(const std::string& out) {
  // Only an idump line is searched for, so the orchestra's first dump must be an idump; a kdump or
  // adump printed earlier would be cut off.
  const size_t at = out.find("IDUMP (");
  // The npos check matters: substr(npos) would throw, whereas returning the whole text just makes
  // the caller's comparison fail.
  return at == std::string::npos ? out : out.substr(at);
}

TEST(DumpsEndToEnd, ExactLinesInPassOrder) {
  // Started at 0.5 with krate 50 and two samples per period.
  const RunResult r = render("dumps",
                             "global { srate 100; krate 50; outchannels 1; }\n"
                             "instr t(p) {\n"
                             "  ivar i, pair[2];\n"
                             "  ksig k;\n"
                             "  asig a;\n"
                             "  i = p * 2;\n"
                             "  pair[0] = 7; pair[1] = -0.00004;\n"
                             "  idump(i, p, pair);\n"
                             "  k = k + 1;\n"
                             "  kdump(k, i, -k / 3);\n"
                             "  a = a + 0.25;\n"
                             "  adump(a);\n"
                             "}\n",
                             "0.5 t 0.05 1.5\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // i is 1.5 * 2 = 3, and -0.00004 rounds to zero at four decimals but keeps its sign. A period is
  // 2 / 100 = 0.02 s, so the second one prints 0.52. Both adumps of a period carry its start time,
  // with five decimals, while a keeps growing by 0.25 per sample across periods.
  const std::string expected_start =
      "IDUMP (0.5000): 3.0000 1.5000 7.0000 -0.0000 \n"
      "KDUMP (0.5000): 1.0000 3.0000 -0.3333 \n"
      "ADUMP (0.50000): 0.2500 \n"
      "ADUMP (0.50000): 0.5000 \n"
      "KDUMP (0.5200): 2.0000 3.0000 -0.6667 \n"
      "ADUMP (0.52000): 0.7500 \n"
      "ADUMP (0.52000): 1.0000 \n";
  // Only the first two periods are compared, because the 0.05 s note spans 2.5 periods and the
  // lines after them are left open.
  EXPECT_EQ(from_first_dump(r.out).substr(0, expected_start.size()), expected_start) << r.out;
  // One idump, then one kdump per period followed by its two adumps.
  EXPECT_EQ(lines_starting(r.out, "IDUMP").size(), 1u);
  EXPECT_EQ(lines_starting(r.out, "ADUMP").size(), 2 * lines_starting(r.out, "KDUMP").size());
}

TEST(DumpsEndToEnd, SevenArgumentsAndTheTextDumpKeepsThemApart) {
  // With srate equal to krate a period is one sample of 0.1 s, so k / 10 gives one output value
  // per kdump.
  const RunResult r = render("dumps_text",
                             "global { srate 10; krate 10; outchannels 1; }\n"
                             "instr t() {\n"
                             "  ksig k;\n"
                             "  k = k + 1;\n"
                             "  kdump(k, 2, 3, 4, 5, 6, 7);\n"
                             "  output(k / 10);\n"
                             "}\n",
                             "0 t 0.2\n", {"-text"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With -text the dumps are messages: they go to standard error, and
  // standard output holds the samples alone.
  const std::vector<std::string> k = lines_starting(r.err, "KDUMP");
  // Must stop the test here, since k[0] and k[1] are read next.
  ASSERT_GE(k.size(), 2u) << r.err;
  EXPECT_EQ(k[0], "KDUMP (0.0000): 1.0000 2.0000 3.0000 4.0000 5.0000 6.0000 7.0000 ");
  EXPECT_EQ(k[1], "KDUMP (0.1000): 2.0000 2.0000 3.0000 4.0000 5.0000 6.0000 7.0000 ");
  EXPECT_EQ(r.out, "--------------\nTime 0.0000: 0.1000 \n--------------\nTime 0.1000: 0.2000 \n");
}

TEST(MidiccEndToEnd, ReturnsOneAndStopsOnSlotsOutsideTheTable) {
  // The instrument's body stays open; each render below adds its statements and the closing brace.
  const std::string head =
      "global { srate 100; krate 100; outchannels 1; }\n"
      "instr t() {\n";
  // Channels 0 and 16 and controller 128 are all accepted, and each call returns 1.
  const RunResult ok = render("midicc_ok", head + "  idump(midicc(16, 128, 0), midicc(0, 7, 3));\n}\n",
                              "0 t 0.01\n");
  ASSERT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(lines_starting(ok.out, "IDUMP"), std::vector<std::string>{"IDUMP (0.0000): 1.0000 1.0000 "});

  // Channel 17 is one past the accepted 16, while controller 7 was accepted above, so the channel
  // is what stops the run.
  const RunResult bad = render("midicc_bad", head + "  ivar r;\n  r = midicc(17, 7, 1);\n}\n",
                               "0 t 0.01\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("Runtime error: 'midicc' out of bounds (channel 17, controller 7, value 1).\n"),
            std::string::npos)
      << bad.out;
}

}  // namespace
