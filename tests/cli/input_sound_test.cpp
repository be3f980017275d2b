// End-to-end: AIFF input files (-in) feeding the orchestra's `input` bus,
// seen through the -text dump: delay and tail at equal rates, stacking and
// channel counts, the sampling-rate default, sample formats, resampling
// ratios, orchestras without an input bus and files that cannot be read.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"
#include "support/sound_fixtures.h"

namespace {

using soundfix::Layout;
using soundfix::write_sound_file;

// The -text dump: per period, per sample, the printed channel values.
struct Dump {
  // Counts the separator lines, not the sample rows, so a test can check the run's length in
  // periods apart from the number of samples.
  int periods = 0;
  // The values stay text, so tests compare exactly what was printed, to four decimals, without any
  // float tolerance.
  std::vector<std::vector<std::string>> samples;  // [sample][channel]
};

// Picks two kinds of line out of the program's output and passes over the rest, so banners or
// messages on stdout do no harm. A separator adds a period; a line starting with "Time " adds one
// sample row.
Dump parse_dump(const std::string& out) {
  Dump d;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--------------") {
      ++d.periods;
      continue;
    }
    if (line.rfind("Time ", 0) != 0) continue;
    // Only the text after the first colon is split into values, which keeps the printed time out
    // of channel 0. Without a colon, find gives npos, npos + 1 wraps to 0 and the whole line would
    // be split.
    std::istringstream ls(line.substr(line.find(':') + 1));
    std::vector<std::string> values;
    std::string v;
    while (ls >> v) values.push_back(v);
    d.samples.push_back(values);
  }
  return d;
}

// The values of one channel as printed.
std::vector<std::string> channel(const Dump& d, std::size_t k) {
  std::vector<std::string> out;
  // A row too short for channel k yields "?" instead of being left out, so the indexes still match
  // sample numbers and the comparison fails visibly at that sample.
  for (const auto& s : d.samples) out.push_back(k < s.size() ? s[k] : "?");
  return out;
}

// A file in the current test's own fixture directory (tests run in
// parallel, each in its own process).
std::string fixture(const std::string& name) {
  // Keyed by test name, so the directory is requested once per test and the later calls of that
  // test return the same path. Call it only while a test is running: current_test_info() is null
  // otherwise.
  static std::map<std::string, std::string> dirs;
  const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  auto [at, fresh] = dirs.try_emplace(test);
  if (fresh) at->second = scratch_dir("input_fixtures_" + test);
  return at->second + "/" + name;
}

// An orchestra whose effect plays its `input` bus: `outs` output values.
std::string passthrough(const std::string& globals, const std::string& outs) {
  // `globals` is pasted in front of the send statement, so it must end with its own semicolon;
  // `outs` is a comma-separated list such as "input[0], input[1]", one entry per output channel.
  return "global { " + globals + " send(fx; ; input); }\ninstr fx() { output(" + outs + "); }\n";
}

// Compares the whole printed channel, so a wrong delay, a lost frame or a wrong run length each
// makes it fail.
TEST(InputSound, EqualRatesAreExactLateByQPlusOneAndEndWithTheFile) {
  // 17 frames; the last reaches the bus at sample 16 + q + 1, so the run
  // lasts 3 periods of 10 with q = 3, and 2 with q = 1.
  std::vector<double> frames;
  std::vector<double> expected;
  for (int i = 0; i < 17; ++i) {
    // Alternating signs and growing size make each frame's value unique, so a shifted, dropped or
    // repeated frame cannot go unseen. The values run from 1024 / 32768 = 0.03125 to 17408 / 32768
    // = 0.53125, within 16 bits.
    const double v = (i % 2 ? -1 : 1) * (i + 1) * 1024.0;
    frames.push_back(v);
    expected.push_back(v / 32768.0);
  }
  write_sound_file(fixture("seq.aiff"), 1, 16, 1000, frames);
  const std::string orc = passthrough("srate 1000; krate 100; inchannels 1; outchannels 1;", "input[0]");
  // `extra` goes on the command line, `q` and `periods` are what must come out. The last case
  // expects "-iq 0" to act like no -iq at all, with q = 3.
  struct Case {
    std::vector<std::string> extra;
    int q;
    int periods;
  } cases[] = {{{}, 3, 3}, {{"-iq", "1"}, 1, 2}, {{"-iq", "0"}, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("q " + std::to_string(c.q));
    std::vector<std::string> args = {"-in", fixture("seq.aiff"), "-text"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Render r = render("input_equal", orc, "", args, "");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    Dump d = parse_dump(r.run.out);
    EXPECT_EQ(d.periods, c.periods);
    // The expected channel is q + 1 zeros, the 17 frames, then zeros up to the end of the last
    // period. For q = 3 that is 4 + 17 = 21 values padded to 30; for q = 1 it is 2 + 17 = 19
    // padded to 20.
    std::vector<std::string> want(static_cast<std::size_t>(c.q + 1), "0.0000");
    char buf[32];
    for (double v : expected) {
      std::snprintf(buf, sizeof buf, "%.4f", v);
      want.push_back(buf);
    }
    want.resize(static_cast<std::size_t>(10 * c.periods), "0.0000");
    EXPECT_EQ(channel(d, 0), want);
  }
}

// Channels are numbered through the files in command-line order. The mono file holds 8192 / 32768
// = 0.25 and the stereo file 0.5 and -0.5, so each printed value tells which file and channel it
// came from.
TEST(InputSound, FilesStackAndMissingChannelsReadZero) {
  write_sound_file(fixture("mono.aiff"), 1, 16, 1000, {8192, 8192});
  write_sound_file(fixture("stereo.aiff"), 2, 16, 1000, {16384, -16384, 16384, -16384});
  struct Case {
    const char* name;
    std::string orchestra;
    std::vector<std::string> files;
    std::vector<std::string> first;  // sample q + 1 = 4 of each output channel
    const char* warning;             // "" for none
  } cases[] = {
      {"mono then stereo",
       passthrough("srate 1000; krate 100; inchannels 3; outchannels 3;",
                   "input[0], input[1], input[2]"),
       {"mono.aiff", "stereo.aiff"},
       {"0.2500", "0.5000", "-0.5000"},
       ""},
      {"stereo then mono",
       passthrough("srate 1000; krate 100; inchannels 3; outchannels 3;",
                   "input[0], input[1], input[2]"),
       {"stereo.aiff", "mono.aiff"},
       {"0.5000", "-0.5000", "0.2500"},
       ""},
      {"more wanted than given",
       passthrough("srate 1000; krate 100; inchannels 2; outchannels 2;", "input[0], input[1]"),
       {"mono.aiff"},
       {"0.2500", "0.0000"},
       "Warning: Orchestra wants 2 input channel(s); only 1 given.  Rest will be zero.\n"},
      {"more given than wanted",
       passthrough("srate 1000; krate 100; inchannels 2; outchannels 2;", "input[0], input[1]"),
       {"mono.aiff", "stereo.aiff"},
       {"0.2500", "0.5000"},
       "Warning: 3 channels of input given; orchestra only wants 2.\n"
       "         Ignoring extra channel(s).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-text"};
    // The order of the -in options is what the first two cases vary, so the files must be added in
    // the order of the list.
    for (const std::string& f : c.files) args.insert(args.end(), {"-in", fixture(f)});
    Render r = render("input_stack", c.orchestra, "", args, "");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    if (*c.warning) {
      // Searched for as a part of stderr, so other messages around the warning do not matter.
      EXPECT_NE(r.run.err.find(c.warning), std::string::npos) << r.run.err;
    }
    Dump d = parse_dump(r.run.out);
    // Stops the test before samples[4] is indexed if the dump is too short.
    ASSERT_GE(d.samples.size(), 5u);
    // Whole rows are compared, which checks the number of output channels as well as their values.
    // Row 3, just before the first frame arrives, must still be silent in each channel.
    EXPECT_EQ(d.samples[4], c.first);
    EXPECT_EQ(d.samples[3], std::vector<std::string>(c.first.size(), "0.0000"));
  }
}

// The slower file comes first, so taking the first file's rate instead of the highest would show:
// 800 / 100 gives 8 samples per period, not 10. One frame per file keeps the run within a single
// period.
TEST(InputSound, SamplingRateDefaultsToTheHighestInputRate) {
  write_sound_file(fixture("r800.aiff"), 1, 16, 800, {16384});
  write_sound_file(fixture("r1000.aiff"), 1, 16, 1000, {16384});
  Render r = render("input_srate", passthrough("krate 100; inchannels 1; outchannels 1;", "input[0]"),
                    "", {"-in", fixture("r800.aiff"), "-in", fixture("r1000.aiff"), "-text"}, "");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.err.find("Warning: No srate given, taking maximum input rate 1000.\n"),
            std::string::npos)
      << r.run.err;
  Dump d = parse_dump(r.run.out);
  EXPECT_EQ(d.samples.size(), 10u);  // ksmps = 1000 / 100
}

// Integer samples are scaled by their own full range: -4194304 / 8388608 = -0.5 at 24 bits and -64
// / 128 = -0.5 at 8 bits. The largest 24-bit value, 8388607, falls just short of 1 and is printed
// as 1.0000. Float samples pass unscaled, and 1.5 must not be clipped.
TEST(InputSound, WideAndFloatSamples) {
  struct Case {
    const char* name;
    int bits;
    Layout layout;
    std::vector<double> stored;
    std::vector<std::string> printed;
  } cases[] = {
      {"24-bit", 24, Layout::aiff, {-4194304, 2097152, 8388607}, {"-0.5000", "0.2500", "1.0000"}},
      {"32-bit float", 32, Layout::fl32, {0.125, -0.75, 1.5}, {"0.1250", "-0.7500", "1.5000"}},
      {"8-bit", 8, Layout::aiff, {-64, 32, -128}, {"-0.5000", "0.2500", "-1.0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_sound_file(fixture("wide.aiff"), 1, c.bits, 1000, c.stored, c.layout);
    Render r = render("input_wide", passthrough("srate 1000; krate 100; inchannels 1;", "input[0]"),
                      "", {"-in", fixture("wide.aiff"), "-text"}, "");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<std::string> got = channel(parse_dump(r.run.out), 0);
    ASSERT_GE(got.size(), 7u);
    // With the default q = 3 the first frame appears at sample q + 1 = 4, so the three stored
    // values are samples 4 to 6. The size check above makes these iterators valid.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.begin() + 7), c.printed);
  }
}

TEST(InputSound, ResamplingKeepsSteadyValuesWithoutHolesAndTheRightDuration) {
  // A steady 0.5 for 0.1 s, at rates other than the orchestra's 44100 Hz
  // with 441 samples per period.  Between the ramps at the start and the end
  // every sample holds 0.5, the period's last one included, and the run
  // lasts until the last frame's position: ceil((frames + q) * 44100 / rate)
  // samples, then the rest of that period.
  struct Case {
    int rate;
    int frames;
  } cases[] = {{22050, 2205}, {32000, 3200}, {48000, 4800}, {11025, 1102}};
  const int q = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // 16384 / 32768 is exactly 0.5, so the comparison with the printed "0.5000" needs no
    // tolerance.
    write_sound_file(fixture("dc.aiff"), 1, 16, c.rate, std::vector<double>(static_cast<std::size_t>(c.frames), 16384));
    Render r = render("input_ratio",
                      passthrough("srate 44100; krate 100; inchannels 1; outchannels 1;", "input[0]"),
                      "", {"-in", fixture("dc.aiff"), "-text"}, "");
    ASSERT_EQ(r.run.status, 0) << r.run.out.substr(0, 2000);
    const std::vector<std::string> y = channel(parse_dump(r.run.out), 0);
    // Adding rate - 1 before the integer division rounds up. For 22050 Hz, (2205 + 3) * 44100 /
    // 22050 = 4416; that index lies in period 4416 / 441 = 10 counted from 0, so 11 periods or
    // 4851 samples are expected.
    const long last = (static_cast<long>(c.frames + q) * 44100 + c.rate - 1) / c.rate;
    EXPECT_EQ(static_cast<long>(y.size()), (last / 441 + 1) * 441);
    // Full support: input positions from q to frames - 1 - q, plus the delay.
    const long from = static_cast<long>((2.0 * q + 1.5) * 44100 / c.rate) + 1;
    // The margins leave out the ramps, whose values are not 0.5. For 22050 Hz the checked range is
    // 7.5 * 2 + 1 = 16 to 2204.5 * 2 - 1 = 4408.
    const long to = static_cast<long>((c.frames - 0.5) * 44100 / c.rate) - 1;
    ASSERT_LT(to, static_cast<long>(y.size()));
    // Limits the report to the first five wrong samples, since a systematic error would otherwise
    // print thousands of lines. It is raised only on a mismatch, because && skips the increment
    // for good samples.
    int off = 0;
    for (long n = from; n <= to; ++n)
      if (y[static_cast<std::size_t>(n)] != "0.5000" && off++ < 5)
        ADD_FAILURE() << "sample " << n << " is " << y[static_cast<std::size_t>(n)];
  }
}

// The file lasts 5000 / 1000 = 5 s, about 500 periods, while the note lasts 0.05 s, which is 5
// periods at krate 100. If the file held the run, the period counts would differ widely.
TEST(InputSound, WithoutAnInputBusFilesAreNotReadAndDoNotHoldTheRun) {
  write_sound_file(fixture("long.aiff"), 1, 16, 1000, std::vector<double>(5000, 1000));
  const std::string orc = "global { srate 1000; krate 100; outchannels 1; }\ninstr t() { output(0.25); }\n";
  Render alone = render("input_nobus", orc, "0 t 0.05\n", {"-text"}, "");
  Render with = render("input_nobus", orc, "0 t 0.05\n", {"-in", fixture("long.aiff"), "-text"}, "");
  ASSERT_EQ(with.run.status, 0) << with.run.out;
  EXPECT_EQ(parse_dump(with.run.out).periods, parse_dump(alone.run.out).periods);
  // Pins the absolute count too, so the test cannot pass merely because both runs are wrong in the
  // same way.
  EXPECT_EQ(parse_dump(with.run.out).periods, 5);
}

// The three files fail at different points: opening the file, checking its sampling rate and
// recognising its format.
TEST(InputSound, FilesThatCannotBeReadStopTheRunBeforeParsing) {
  write_sound_file(fixture("slow.aiff"), 1, 16, 0.5, {1, 2, 3});
  // It begins with the "FORM" of a real AIFF file, so recognising the format takes more than the
  // first four bytes.
  aifftest::write_bytes(fixture("text.aiff"), aifftest::text("FORM...."));
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"nope.aiff", "No such file or directory"},
      {fixture("slow.aiff"), "its sampling rate 0.500000 is outside 1 Hz .. 2^31 Hz"},
      {fixture("text.aiff"), "it is neither AIFF nor RIFF WAVE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Render r = render("input_bad", passthrough("srate 1000; krate 100; inchannels 1;", "input[0]"), "",
                      {"-in", c.name, "-text"}, "");
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.out, "");
    // Compares stderr as a whole, so a second error or an extra warning would fail as well. The
    // file name must appear just as it was given to -in.
    EXPECT_EQ(r.run.err, "Audio streaming disabled.\nRuntime error: Couldn't open '" + c.name +
                             "' for read: " + c.reason + ".\n");
  }
}

}  // namespace
