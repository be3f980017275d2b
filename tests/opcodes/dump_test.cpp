// The dumps' exact lines and passes, and midicc's effect on the run's MIDI
// channel records.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "signal_fixture.h"

namespace {

// The scheduler's clock as the dumps see it.
struct Clock {
  explicit Clock(double t) : time(t) {}
  // The run holds a pointer to this field, so the Clock must outlive the calls that print.
  double time;
};

// What one call prints, and its result.
struct Printed {
  std::string text;
  double result;
};

// Runs one call with standard output redirected. The first flush keeps text buffered earlier out
// of the capture; the second pushes the call's own text out before it is read back.
Printed capture(Site& site, int pass, std::vector<OpcodeArg> args) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const double result = site.call(pass, std::move(args));
  std::fflush(stdout);
  return {testing::internal::GetCapturedStdout(), result};
}

TEST(Dumps, PrintOnlyInTheirOwnPass) {
  RunState rs;
  Clock clock(0.5);
  rs.clock = &clock.time;
  struct Case {
    OpcodeImpl impl;
    int own_pass;
    const char* line;  // for the arguments 1, -2.5, 1/3
  };
  const std::vector<Case> cases = {
      {op_kdump, KSIG, "KDUMP (0.5000): 1.0000 -2.5000 0.3333 \n"},
      {op_idump, IVAR, "IDUMP (0.5000): 1.0000 -2.5000 0.3333 \n"},
      {op_adump, ASIG, "ADUMP (0.50000): 1.0000 -2.5000 0.3333 \n"},
  };
  for (const Case& c : cases) {
    Site site(c.impl, 1000, 10, &rs);
    // One site goes through the three passes in turn, so the two passes that print nothing must
    // still return 0.
    for (int pass : {IVAR, KSIG, ASIG}) {
      const Printed p = capture(site, pass, {val(1), val(-2.5), val(1.0 / 3)});
      EXPECT_EQ(p.text, pass == c.own_pass ? c.line : "") << c.line;
      EXPECT_EQ(p.result, 0.0);
    }
  }
}

TEST(Dumps, TimeIsTheStartOfThePeriodAndValuesAreRounded) {
  RunState rs;
  Clock clock(1.23456789);
  rs.clock = &clock.time;
  Site k(op_kdump, 1000, 10, &rs);
  // Four decimals turn 0.00005 into 0.0001, while -0.00004 rounds to zero but keeps its sign and
  // prints as -0.0000. kdump shows the time with four decimals too, adump with five.
  EXPECT_EQ(capture(k, KSIG, {val(0.00005), val(-0.00004), val(12345.6789)}).text,
            "KDUMP (1.2346): 0.0001 -0.0000 12345.6789 \n");
  Site a(op_adump, 1000, 10, &rs);
  // Every sample of a period shows the same time.
  EXPECT_EQ(capture(a, ASIG, {val(1)}).text, "ADUMP (1.23457): 1.0000 \n");
  EXPECT_EQ(capture(a, ASIG, {val(2)}).text, "ADUMP (1.23457): 2.0000 \n");
  // Seven arguments are fine.
  EXPECT_EQ(capture(k, KSIG, {val(1), val(2), val(3), val(4), val(5), val(6), val(7)}).text,
            "KDUMP (1.2346): 1.0000 2.0000 3.0000 4.0000 5.0000 6.0000 7.0000 \n");
}

// ---- midicc -------------------------------------------------------------------------

// Channel records as the driver's setup leaves them.
void driver_defaults(RunState& rs) { reset_midi_channels(rs.midi_channels); }

TEST(Midicc, FirstCallSetsTheDefaultsOfEveryChannel) {
  RunState rs;
  driver_defaults(rs);
  // A value the first call must overwrite: the loop expects 127 here again.
  rs.midi_channels[3].controllers[7] = 5;   // as if changed before
  rs.midi_channels[2].controllers[20] = 9;  // another controller keeps its value
  Site site(op_midicc, 1000, 10, &rs);
  // 100.9 is cut to 100. The defaults go in before the value is stored, or channel 1 would end at
  // 127 like the others.
  EXPECT_EQ(site.init({val(1), val(7), val(100.9)}), 1.0);
  for (int position = 0; position < MIDI_CHANNEL_RECORDS; ++position) {
    const MidiChannel& ch = rs.midi_channels[position];
    EXPECT_EQ(ch.controllers[7], position == 1 ? 100 : 127) << position;
    EXPECT_EQ(ch.controllers[10], 64);
    EXPECT_EQ(ch.controllers[11], 127);
    EXPECT_EQ(ch.pitch_bend, 8192);
  }
  EXPECT_EQ(rs.midi_channels[2].controllers[20], 9);

  // Later calls keep what earlier ones set.
  Site other(op_midicc, 1000, 10, &rs);
  EXPECT_EQ(other.init({val(16), val(10), val(0)}), 1.0);
  EXPECT_EQ(rs.midi_channels[1].controllers[7], 100);
  // Position 16 is the last one accepted: MidiccErrors expects 17 to be refused.
  EXPECT_EQ(rs.midi_channels[16].controllers[10], 0);
}

TEST(Midicc, StoresOnlyInTheInitialisationPass) {
  struct Case {
    std::vector<double> args;
    int pass;
    int position, controller;  // controller 128 is the pitch bend
    int32_t value;
  };
  const std::vector<Case> cases = {
      {{0, 128, 0}, IVAR, 0, 128, 0},         // channel 0's pitch bend to 0
      {{2.9, 1.5, -3.7}, IVAR, 2, 1, -3},     // all three truncated toward zero
      {{5, 64, 127}, IVAR, 5, 64, 127},
      {{5, 64, 127}, KSIG, 5, 64, 0},         // other passes: defaults only
      {{5, 128, 100}, ASIG, 5, 128, 8192},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh run, because the defaults are set by the first call of a run and the
    // last check looks for them.
    RunState rs;
    driver_defaults(rs);
    Site site(op_midicc, 1000, 10, &rs);
    std::vector<OpcodeArg> args;
    for (double v : c.args) args.push_back(val(v));
    EXPECT_EQ(site.call(c.pass, args), 1.0);
    const MidiChannel& ch = rs.midi_channels[c.position];
    // Controller 128 has no slot in controllers; it selects the separate pitch_bend field.
    EXPECT_EQ(c.controller == 128 ? ch.pitch_bend : ch.controllers[c.controller], c.value)
        << c.args[0] << " " << c.args[1] << " " << c.args[2];
    EXPECT_EQ(rs.midi_channels[9].controllers[7], 127);  // defaults in every pass
  }
}

TEST(MidiccErrors, SlotsOutsideTheTable) {
  RunState rs;
  driver_defaults(rs);
  struct Case {
    std::vector<double> args;
    const char* message;
  };
  // Arguments are cut to whole numbers before the check, so -1.5 is reported as -1. Numbers too
  // large for 32 bits show as 2147483648, one past the largest, and NaN as -2147483649, one below
  // the smallest. The value is checked too, even when channel and controller are in range.
  const std::vector<Case> cases = {
      {{17, 7, 1}, "\\(channel 17, controller 7, value 1\\)"},
      {{-1, 7, 1}, "\\(channel -1, controller 7, value 1\\)"},
      {{0, 129, 1}, "\\(channel 0, controller 129, value 1\\)"},
      {{0, -1.5, 1}, "\\(channel 0, controller -1, value 1\\)"},
      {{0, 7, 1e12}, "\\(channel 0, controller 7, value 2147483648\\)"},
      {{NAN, 7, 1}, "\\(channel -2147483649, controller 7, value 1\\)"},
  };
  for (const Case& c : cases) {
    std::vector<OpcodeArg> args;
    for (double v : c.args) args.push_back(val(v));
    // Each case makes a new site on the shared run, so no site is used again after its error.
    EXPECT_RUN_ERROR(Site(op_midicc, 1000, 10, &rs).init(args),
                     std::string("Runtime error: 'midicc' out of bounds ") + c.message + "\\.");
  }
}

}  // namespace
