// Unit tests of the driver's pieces: option fields, value conversions, the
// output kind, stream-mode names, the timing report, the preprocessor
// command, runtime_error and the shared random generator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/options.h"
#include "driver/preprocess.h"
#include "driver/timing.h"
#include "engine/run_state.h"
#include "ground/random.h"
#include "ground/report.h"
#include "soundfile/temp_files.h"
#include "support/run_brevio.h"
#include "support/run_error.h"

namespace {

// Parses args as brevio's command line (argv[0] is added).  The options
// point into args, which must outlive them.
bool parse(std::vector<std::string>& args, RunOptions& o) {
  // The program name is a literal and must not be written to; the cast is there because argv holds
  // plain char pointers.
  std::vector<char*> argv = {const_cast<char*>("brevio")};
  for (auto& a : args) argv.push_back(a.data());
  // A C argv ends in a null pointer, which the count passed below leaves out: it is the arguments
  // plus the program name.
  argv.push_back(nullptr);
  // What the parser prints is captured and dropped, to keep it out of the test log.
  testing::internal::CaptureStdout();
  bool ok = parse_options(static_cast<int>(args.size() + 1), argv.data(), o, Console{});
  testing::internal::GetCapturedStdout();
  return ok;
}

// Option names are null when not given, and a std::string must not be built from null.
std::string name(const char* s) { return s ? s : "(none)"; }

TEST(Options, EveryOptionFillsItsField) {
  RunOptions o;
  std::vector<std::string> args = {
      "-orc", "o.saol", "-sco", "s.sas", "-midi", "m.mid", "-out", "x.wav", "-sbank0", "b0.sbf",
      "-sbank1", "b1.sbf", "-bitstream", "f.mp4", "-temp", "/t", "-in", "a.aif", "-in", "b.aif",
      "-text", "-verbose", "-iq", "5", "-segfault", "-southpark", "-progress"};
  ASSERT_TRUE(parse(args, o));
  EXPECT_EQ(name(o.orchestra_file), "o.saol");
  EXPECT_EQ(name(o.score_file), "s.sas");
  EXPECT_EQ(name(o.midi_file), "m.mid");
  EXPECT_EQ(name(o.output_name), "x.wav");
  EXPECT_EQ(name(o.bank0_file), "b0.sbf");
  EXPECT_EQ(name(o.bank1_file), "b1.sbf");
  EXPECT_EQ(name(o.stream_file), "f.mp4");
  EXPECT_EQ(o.temp_dir, "/t");
  // Unlike the other file options, -in adds to a list when repeated, and the order of the command
  // line is kept.
  EXPECT_EQ(o.input_files, (std::vector<std::string>{"a.aif", "b.aif"}));
  EXPECT_EQ(o.input_start_times, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(o.input_count, 2);
  EXPECT_TRUE(o.text_dump);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.interpolation_quality, 5);
  EXPECT_TRUE(o.fault_on_error);
  EXPECT_TRUE(o.extra_fault_line);
  EXPECT_TRUE(o.progress);
}

TEST(Options, DefaultsAndReplacement) {
  RunOptions o;
  // Shorter and longer spellings reach the same field: -score acts as -sco, and -bits and -bit
  // both set the stream file, where the last value, y, wins.
  std::vector<std::string> args = {"-sco", "a.sas", "-orc",  "o.saol", "-score",
                                   "b.sas", "-bits", "x", "-bit", "y"};
  ASSERT_TRUE(parse(args, o));
  EXPECT_EQ(name(o.score_file), "b.sas");  // a later value replaces an earlier one
  EXPECT_EQ(name(o.stream_file), "y");
  EXPECT_EQ(name(o.output_name), "(none)");
  EXPECT_EQ(o.input_count, 0);
  EXPECT_EQ(o.interpolation_quality, 0);
  EXPECT_FALSE(o.verbose || o.text_dump || o.fault_on_error || o.extra_fault_line || o.progress);
}

TEST(Options, TemporaryDirectoryDefault) {
  const char* saved = std::getenv("TEMP");
  // Copied before the first setenv, because changing the environment may invalidate the pointer
  // getenv returned.
  std::string saved_value = saved ? saved : "";
  RunOptions o;
  setenv("TEMP", "/from/env", 1);
  // The directory is read from the environment on each reset, so every change of TEMP needs a new
  // call to be seen.
  reset_options(o);
  EXPECT_EQ(o.temp_dir, "/from/env");
  unsetenv("TEMP");
  reset_options(o);
  EXPECT_EQ(o.temp_dir, ".");
  setenv("TEMP", "", 1);  // empty counts as unset
  reset_options(o);
  EXPECT_EQ(o.temp_dir, ".");
  // Put back for the tests that run later in this process; a variable that was unset is removed
  // again, not left empty.
  if (saved)
    setenv("TEMP", saved_value.c_str(), 1);
  else
    unsetenv("TEMP");
}

TEST(Options, NumericValuesTakeWholeNumbersOnly) {
  // -iq and -seed take digits alone; anything else stops the run (status 1)
  // instead of being read as 0 or as a prefix.
  struct Case {
    const char* option;
    const char* text;
    bool ok;
    // Wide enough for the largest seed, 4294967295, which does not fit an int.
    long long value;
  };
  // The limits are tested from both sides: 2147483647 is the largest int and one more is refused
  // for -iq, while -seed goes up to the largest 32-bit unsigned value. Leading zeros are allowed;
  // signs, spaces, exponents and the empty string are not.
  const Case cases[] = {
      {"-iq", "3", true, 3},          {"-iq", "0", true, 0},          {"-iq", "007", true, 7},
      {"-iq", "2147483647", true, 2147483647},                        {"-iq", "2147483648", false, 0},
      {"-iq", "", false, 0},          {"-iq", "abc", false, 0},       {"-iq", "12abc", false, 0},
      {"-iq", " 3", false, 0},        {"-iq", "+3", false, 0},        {"-iq", "-1", false, 0},
      {"-seed", "0", true, 0},        {"-seed", "4294967295", true, 4294967295LL},
      {"-seed", "4294967296", false, 0},                              {"-seed", "-1", false, 0},
      {"-seed", "1e3", false, 0},
  };
  for (const Case& c : cases) {
    RunOptions o;
    std::vector<std::string> args = {"-orc", "o.saol", c.option, c.text};
    EXPECT_EQ(parse(args, o), c.ok) << c.option << " '" << c.text << "'";
    // After a refusal only the exit status is checked, since there is no value to compare.
    if (!c.ok) {
      EXPECT_EQ(o.exit_status, 1);
      continue;
    }
    // Compared as a std::string, because == on two char pointers would compare addresses.
    if (std::string(c.option) == "-iq")
      EXPECT_EQ(o.interpolation_quality, c.value) << c.text;
    else
      EXPECT_TRUE(o.seed_given && o.seed == c.value) << c.text;
  }
}

TEST(Options, OutputKind) {
  struct Case {
    const char* name;
    OutputKind kind;
  };
  // Live output needs the whole name to be dart, in any letter case, so darts and dart.wav are
  // files. A name ending in the letters wav is a WAVE file, with or without a dot; everything
  // else, the empty name included, becomes AIFF.
  const Case cases[] = {
      {"dart", OutputKind::live}, {"Dart", OutputKind::live},   {"DART", OutputKind::live},
      {"darts", OutputKind::aiff}, {"dart.wav", OutputKind::wave}, {"x.wav", OutputKind::wave},
      {"x.WAV", OutputKind::wave}, {"xwav", OutputKind::wave},    {"wav", OutputKind::wave},
      {"x.aif", OutputKind::aiff}, {"x", OutputKind::aiff},       {"av", OutputKind::aiff},
      {"", OutputKind::aiff},
  };
  for (const Case& c : cases) EXPECT_EQ(select_output_kind(c.name), c.kind) << c.name;
  // A null name is what the options hold when -out is not given, and it differs from an empty one.
  EXPECT_EQ(select_output_kind(nullptr), OutputKind::none);
}

TEST(StreamNames, ComposedInTheRunDirectory) {
  RunOptions o;
  std::vector<std::string> args = {"-bitstream", "f.mp4", "-orc", "o.saol", "-sco",
                                   "s.sas", "-midi", "m.mid", "-sbank0", "b.sbf",
                                   "-temp", "/tmp/x"};
  ASSERT_TRUE(parse(args, o));
  // The orchestra, score and MIDI names from the command line are replaced by files in the run
  // directory. The bank name stays, as it is not yet known whether the stream carries a bank.
  set_stream_names(o, "/tmp/x/brevio-1");
  EXPECT_EQ(name(o.orchestra_file), "/tmp/x/brevio-1/temp.sao");
  EXPECT_EQ(name(o.score_file), "/tmp/x/brevio-1/temp.sas");
  EXPECT_EQ(name(o.midi_file), "/tmp/x/brevio-1/temp.mid");
  EXPECT_EQ(name(o.bank0_file), "b.sbf");
  // An empty directory means the current one, not the root.
  EXPECT_EQ(temp_file_name("", "temp.sao"), "./temp.sao");
}

TEST(StreamNames, PartsTheStreamLacksAreDropped) {
  struct Case {
    bool score, midi, bank;
    const char* score_file;
    const char* midi_file;
    const char* bank0_file;
  };
  // A missing score or MIDI part loses its name, so nothing tries to open a file that was not
  // written. The bank works the other way round: the user's b.sbf stays unless the stream brings
  // its own, which then takes its place.
  const Case cases[] = {
      {false, false, false, "(none)", "(none)", "b.sbf"},
      {true, false, false, "t/temp.sas", "(none)", "b.sbf"},
      {false, true, true, "(none)", "t/temp.mid", "t/temp.sbf"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.bank0_file = "b.sbf";
    // The names have to be set first, because the drop step below only corrects them once the
    // stream's contents are known.
    set_stream_names(o, "t");
    o.stream_has_score = c.score;
    o.stream_has_midi = c.midi;
    o.stream_has_bank = c.bank;
    drop_absent_stream_parts(o, "t");
    // The orchestra name stays in all three cases; there is no flag for it.
    EXPECT_EQ(name(o.orchestra_file), "t/temp.sao");
    EXPECT_EQ(name(o.score_file), c.score_file);
    EXPECT_EQ(name(o.midi_file), c.midi_file);
    EXPECT_EQ(name(o.bank0_file), c.bank0_file);
  }
}

TEST(Timing, ReportFormats) {
  struct Case {
    const char* input;
    const char* out;
    // Seconds and milliseconds. From {10, 900} to {12, 100} is 1 s 200 ms, which takes a borrow
    // because 100 is less than 900.
    WallTime start, end;
    double total;
    std::string report;
  };
  // The ratio is decoding time over playing time, both in milliseconds: 1200 / 1000 = 1.2000.
  // Above 1 a warning follows; exactly 2 still gets the milder one, 2.5005 the stronger. Minutes
  // appear only once the time reaches one.
  const Case cases[] = {
      // Faster than real time: ends after the ratio, without a newline.
      {"orchestra o.saol", "out.wav", {100, 0}, {160, 5}, 120.0,
       "\rDone: orchestra o.saol rendered to out.wav, in 1m:0s:5ms.\n"
       "Ratio: playing time:time to decode = 120000:60005 = 1:0.5000"},
      // Millisecond borrow; slower than real time.
      {"stream s.mp4", "nothing", {10, 900}, {12, 100}, 1.0,
       "\rDone: stream s.mp4 rendered to nothing, in 1s:200ms\n"
       "Ratio: playing time:time to decode = 1000:1200 = 1:1.2000\n"
       "This is too slow for consistent real-time rendering!\n"},
      {"stream s.mp4", "live audio", {0, 0}, {4, 0}, 2.0,
       "\rDone: stream s.mp4 rendered to live audio, in 4s:0ms\n"
       "Ratio: playing time:time to decode = 2000:4000 = 1:2.0000\n"
       "This is too slow for consistent real-time rendering!\n"},
      {"stream s.mp4", "live audio", {0, 0}, {5, 1}, 2.0,
       "\rDone: stream s.mp4 rendered to live audio, in 5s:1ms\n"
       "Ratio: playing time:time to decode = 2000:5001 = 1:2.5005\n"
       "This is WAY too slow for consistent real-time rendering!\n"},
      // No elapsed time: infinitely fast, nothing more after the ratio.
      {"stream s.mp4", "live audio", {7, 300}, {7, 300}, 1.0,
       "\rDone: stream s.mp4 rendered to live audio, in 0s:0ms\n"
       "Ratio: playing time:time to decode = 1000:0 = 1:0.0000"},
      // No playing time (no events, or all at 0): no ratio at all.
      {"stream s.mp4", "x", {0, 0}, {0, 250}, 0.0, "\rDone: stream s.mp4 rendered to x, in 0s:250ms\n"},
      {"stream s.mp4", "x", {0, 0}, {0, 250}, -1.0, "\rDone: stream s.mp4 rendered to x, in 0s:250ms\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(timing_report(c.input, c.out, c.start, c.end, c.total), c.report);
}

TEST(Preprocessor, CommandFormation) {
  // The name is the shell's $1, quoted for where the template's %s stands.
  struct Case {
    const char* command_template;
    const char* command;
  };
  // The quoting around %s decides the result. Outside quotes $1 gets double quotes, so a name with
  // spaces stays one word; inside double quotes it goes in bare; inside single quotes, where the
  // shell expands nothing, the quote is closed, "$1" inserted and the quote opened again. An
  // escaped quote opens nothing, as the echo lines show. Only the first %s is replaced, and other
  // percent signs stay as they are, so the template is not a printf format.
  const Case cases[] = {
      {"cpp -P %s", "cpp -P \"$1\""},
      {"cpp -P \"%s\"", "cpp -P \"$1\""},
      {"cpp -P '%s'", "cpp -P ''\"$1\"''"},
      {"cpp -I'inc dir' %s", "cpp -I'inc dir' \"$1\""},
      {"cat \"dir/%s.x\"", "cat \"dir/$1.x\""},
      {"cat 'dir/%s'.x", "cat 'dir/'\"$1\"''.x"},
      {"echo \"it's\" %s", "echo \"it's\" \"$1\""},
      {"echo \\' %s", "echo \\' \"$1\""},
      {"echo \"a\\\"b\" %s", "echo \"a\\\"b\" \"$1\""},
      {"m4 %s %s %d %n %%", "m4 \"$1\" %s %d %n %%"},
      {"cat orchestra.saol", "cat orchestra.saol"},
      {"%s", "\"$1\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(form_preprocessor_command(c.command_template), c.command) << c.command_template;

  EXPECT_EQ(preprocessor_argument("a.saol"), "a.saol");
  // A name that starts with a dash would be read as an option by the preprocessor; ./ in front
  // makes it a path to the same file.
  EXPECT_EQ(preprocessor_argument("-D x.saol"), "./-D x.saol");
  // The second sh fills $0, so that the file name lands in $1. An apostrophe inside the
  // single-quoted name is written by closing the quote, adding an escaped apostrophe and opening
  // it again.
  EXPECT_EQ(describe_preprocessor("cat \"$1\"", "it's $(x)"),
            "sh -c 'cat \"$1\"' sh 'it'\\''s $(x)'");
}

// A run-time error unwinds to the driver with its text; with -segfault
// (the abort policy) it prints the text itself and aborts where it happened.
// The death-test child points its standard output at standard error so the
// text can be matched: the abort path only shows it because it flushes first.
TEST(RuntimeError, UnwindsOrAborts) {
  // A null message is accepted and printed as (null).
  EXPECT_STOPS_WITH({ runtime_error(nullptr); }, "^Runtime error: \\(null\\)\n$");
  EXPECT_STOPS_WITH({ runtime_errorf("table index %d out of range", 7); },
                    "^Runtime error: table index 7 out of range\n$");
  // The first argument chooses aborting, the second the extra line. The setting stays until
  // changed, so it holds for the check that follows.
  set_error_policy(false, true);  // without -segfault the extra line is not printed
  EXPECT_STOPS_WITH({ runtime_error("table index out of range"); },
                    "^Runtime error: table index out of range\n$");

  EXPECT_EXIT(
      {
        dup2(2, 1);
        set_error_policy(true, false);
        runtime_error("bad bus");
      },
      testing::KilledBySignal(SIGABRT), "^Runtime error: bad bus\n$");
  // With both flags on, exactly one more line that is not empty must follow the message; its
  // wording is left open.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        set_error_policy(true, true);
        runtime_error("bad bus");
      },
      testing::KilledBySignal(SIGABRT), "^Runtime error: bad bus\n[^\n]+\n$");
  // Back to unwinding without the extra line, so later tests in this process do not inherit the
  // policy set above.
  set_error_policy(false, false);
}

TEST(Random, SequenceFromSeed) {
  struct Case {
    uint32_t seed;
    uint32_t draws[4];
  };
  // Fixed numbers pin the generator: a change to it would alter the sound of every seeded run that
  // draws from it. The first draw of 0 for seed 0 is a real value, and the sequence moves on from
  // there. The last seed is the largest 32-bit one.
  const Case cases[] = {
      {0, {0, 5, 3519, 20670}},
      {1, {1, 7261, 13503, 15223}},
      {0xFFFFFFFFu, {32766, 25516, 26303, 26116}},
  };
  for (const Case& c : cases) {
    // Seeding starts the sequence afresh, so a case does not depend on the draws made before it.
    seed_random(c.seed);
    for (uint32_t expected : c.draws) EXPECT_EQ(saol_random(), expected) << c.seed;
  }
}

}  // namespace
