// End-to-end behaviour of the command line: the option table, the acceptance
// rule, the usage text, the orchestra open failure, -segfault and the
// preprocessor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/run_brevio.h"

namespace fs = std::filesystem;

namespace {

const char* const kTinyOrchestra =
    "global { srate 8000; krate 100; outchannels 1; }\n"
    "instr tone() { }\n";

std::string usage(const std::string& default_dir) {
  return "Usage: brevio -orc [orcfile] [options]\n"
         "          -or-\n"
         "       brevio -bitstream [bitfile] [options]\n"
         "\n"
         "Options:\n"
         "   -sco            : score file in SASL format\n"
         "   -midi           : format 0/1 MIDI file\n"
         "   -sbank0         : SA sample bank file #0 \n"
         "   -sbank1         : SA sample bank file #1 \n"
         "   -text           : dump text sample values to stdout.                    \n"
         "   -temp           : directory for temp files for bitstream processing.\n"
         "                     [ default: " +
         default_dir +
         "] \n"
         "   -keeptemp       : keep the run's temporary files and print where they are.\n"
         "   -in [fn]        : input sound file (AIFF, AIFF-C or RIFF WAVE).\n"
         "   -out [file]     : write output as AIFF file (.aif, .aiff, .aifc, no extension).\n"
         "   -out [file].wav : write output as RIFF WAVE file.\n"
         "   -out dart       : play output live through ALSA, no file generated.\n"
         "   -verbose        : dump out orch info and de-macroized orchestra.\n"
         "   -iq             : interpolation quality [3].\n"
         "   -seed [n]       : seed of the random opcodes [the clock].\n"
         "   -timelimit [s]  : without -out or -text, stop after s seconds of sound [86400].\n"
         "   -looplimit [n]  : stop a while loop after n passes in one run of it [10000000].\n"
         "   -progress       : display progress bar instead of dots.\n"
         "   -version        : print the version and exit.\n"
         "   -help           : print this text and exit.\n"
         "\n"
         "At least one of -sco, -midi, -bitstream must be specified.\n"
         "\n"
         "Without -orc, a -midi file plays through the built-in General MIDI\n"
         " orchestra, with the SoundFont bank given by -sbank0.\n"
         "\n"
         "If the environment variable SAOL_CPP is set, the orchestra will be run\n"
         " through the preprocessor before compilation.\n"
         "\n";
}

const std::string kDisabled = "Audio streaming disabled.\n";
const std::string kEnabled = "Audio streaming enabled.\n";
// What the parser reports for kTinyOrchestra.
const std::string kTinyParsed = "Read global block.\nRead instr tone.\n";
// What the parser reports for the built-in General MIDI orchestra, and the
// errors of a missing score or MIDI file after it.
const std::string kBuiltInParsed = [] {
  std::string s = "Read global block.\n";
  for (int c = 1; c <= 16; ++c) s += "Read instr ch" + std::to_string(c) + ".\n";
  return s + "Read instr fx.\nRead instr tail.\n";
}();
const std::string no_score = "Runtime error: Couldn't open score file 's.sas' for read.\n";
const std::string no_midi = "Runtime error: Couldn't open MIDI file 'm.mid'.\n";
// The whole output of a complete run of kTinyOrchestra without -out.
const std::string kRanOk = kDisabled + kTinyParsed + "\n";
// What such a run says on standard error: nothing was written.
const std::string kNoOutNote =
    "Note: no -out given, so the sound is not written anywhere; name a file with -out (x.wav or "
    "x.aif), play it with -out dart, or print it with -text.\n";

std::string cannot_open(const std::string& name) {
  return "Fatal: couldn't open orchestra file '" + name + "'.\n";
}

std::string unknown(const std::string& arg) {
  return "Unknown option '" + arg + "'. (brevio -help lists the options)\n";
}

// The variables that change what brevio does are cleared for every run, so
// the caller's environment does not leak into the expectations.
RunResult run_clean(const std::vector<std::string>& args, const std::string& dir,
                    std::vector<std::string> env = {}) {
  std::vector<std::string> all = {"TEMP=", "TMP=", "SAOL_CPP="};
  all.insert(all.end(), env.begin(), env.end());
  return run_brevio(args, dir, all);
}

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string out;
  int status;
  std::optional<std::string> err = "";  // nullopt: not compared
};

std::vector<std::string> repeated_inputs(int n) {
  std::vector<std::string> args = {"-orc", "missing.saol"};
  for (int i = 0; i < n; ++i) {
    args.push_back("-in");
    args.push_back("in" + std::to_string(i) + ".aif");
  }
  return args;
}

const std::string kNoOrchestra =
    "Fatal: no orchestra given; name one with -orc (or give a -bitstream).\n";

std::string bad_value(const std::string& option, const std::string& value) {
  return "Bad value for " + option + ": '" + value + "' (a whole number, 0 or more).\n";
}

// The run's directory has a fresh name each time; the table shows it as
// brevio-XXXXXX (see normalized).
const std::string kCatFailed =
    "Fatal: preprocessor command 'sh -c 'cat \"$1\"' sh 'missing.saol'' failed with exit status 1.\n";
const std::string kShowCat =
    "Temporary files in './brevio-XXXXXX'.\n"
    "Preprocessing: sh -c 'cat \"$1\"' sh 'missing.saol' > './brevio-XXXXXX/temp.sao'\n";

// The output with every run directory's name as brevio-XXXXXX.
std::string normalized(const std::string& out) {
  return std::regex_replace(out, std::regex("brevio-[A-Za-z0-9]{6}"), "brevio-XXXXXX");
}

const std::vector<CliCase> cli_cases = {
    // Usage text and its default-directory line.
    {"no arguments", {}, {}, usage("./."), 1},
    {"TEMP wins over TMP", {}, {"TEMP=/t/temp", "TMP=/t/tmp"}, usage("/t/temp"), 1},
    {"TMP when TEMP is unset", {}, {"TMP=/t/tmp"}, usage("/t/tmp"), 1},
    // Asked for, the usage text is a success; the other spellings of help and
    // version are exact, so -h... and -v... keep what they matched before.
    {"help", {"-help"}, {}, usage("./."), 0},
    {"help by prefix", {"-helpme"}, {}, usage("./."), 0},
    {"-h", {"-h"}, {}, usage("./."), 0},
    {"--help", {"--help"}, {}, usage("./."), 0},
    {"help stops the scan", {"-orc", "tiny.saol", "-help", "-bogus"}, {}, usage("./."), 0},
    {"-version", {"-version"}, {}, "brevio " BREVIO_VERSION "\n", 0},
    {"--version", {"-orc", "tiny.saol", "--version"}, {}, "brevio " BREVIO_VERSION "\n", 0},
    {"-versions is still verbose", {"-versions", "-orc", "missing.saol"}, {}, kDisabled + cannot_open("missing.saol"), 1},
    {"-hx is no option", {"-hx"}, {}, unknown("-hx"), 1},
    {"--helpme is no option", {"--helpme"}, {}, unknown("--helpme"), 1},
    {"score alone is not enough", {"-sco", "s.sas"}, {}, usage("./."), 1},
    // With -text standard output is for samples: every message is on standard error.
    {"flags alone are not enough", {"-v", "-text", "-out", "x.aif"}, {}, "", 1, usage("./.")},

    // Unknown options.
    {"unknown option", {"-orc", "tiny.saol", "-bogus"}, {}, unknown("-bogus"), 1},
    {"unknown before help", {"-bogus", "-help"}, {}, unknown("-bogus"), 1},
    {"positional argument", {"tiny.saol"}, {}, unknown("tiny.saol"), 1},
    {"too short for help", {"-hel"}, {}, unknown("-hel"), 1},
    {"too short for out", {"-ou", "x"}, {}, unknown("-ou"), 1},
    {"temp must be exact", {"-tempdir", "x", "-orc", "tiny.saol"}, {}, unknown("-tempdir"), 1},
    {"midi must be exact", {"-midifile", "m.mid"}, {}, unknown("-midifile"), 1},
    {"iq must be exact", {"-iqx", "3"}, {}, unknown("-iqx"), 1},
    {"a lone dash", {"-"}, {}, unknown("-"), 1},

    // Runs that get as far as the orchestra.
    {"tiny orchestra", {"-orc", "tiny.saol"}, {}, kRanOk, 0, kNoOutNote},
    {"-or prefix", {"-or", "tiny.saol"}, {}, kRanOk, 0, kNoOutNote},
    {"-orchestra", {"-orchestra", "tiny.saol"}, {}, kRanOk, 0, kNoOutNote},
    {"later -orc replaces earlier", {"-orc", "missing.saol", "-orc", "tiny.saol"}, {}, kRanOk, 0, kNoOutNote},
    {"-temp exact takes a value", {"-temp", "elsewhere", "-orc", "tiny.saol"}, {}, kRanOk, 0, kNoOutNote},
    {"-iq 0", {"-orc", "tiny.saol", "-iq", "0"}, {}, kRanOk, 0, kNoOutNote},
    {"-seed", {"-orc", "tiny.saol", "-seed", "42"}, {}, kRanOk, 0, kNoOutNote},
    {"missing orchestra", {"-orc", "missing.saol"}, {}, kDisabled + cannot_open("missing.saol"), 1},
    {"a value is taken verbatim", {"-orc", "-v"}, {}, kDisabled + cannot_open("-v"), 1},
    {"every option is recognised",
     {"-orc", "missing.saol", "-in", "a.aif", "-text", "-iq", "2", "-segfault", "-southpark",
      "-progress", "-verbose", "-temp", ".", "-keeptemp", "-timelimit", "5", "-looplimit", "7"},
     {},
     "",
     1,
     kDisabled + cannot_open("missing.saol")},

    // A MIDI file without an orchestra plays through the built-in one,
    // which is not preprocessed; here the score or the MIDI file is missing.
    {"-midi alone", {"-midi", "m.mid"}, {}, kDisabled + kBuiltInParsed + no_midi, 1},
    {"-sco and -midi", {"-sco", "s.sas", "-midi", "m.mid"}, {}, kDisabled + kBuiltInParsed + no_score, 1},
    {"-sc prefix", {"-sc", "s.sas", "-midi", "m.mid"}, {}, kDisabled + kBuiltInParsed + no_score, 1},
    {"-scorefile", {"-scorefile", "s.sas", "-midi", "m.mid"}, {}, kDisabled + kBuiltInParsed + no_score, 1},
    {"-sco and -midi with SAOL_CPP",
     {"-sco", "s.sas", "-midi", "m.mid"},
     {"SAOL_CPP=cat %s"},
     kDisabled + kBuiltInParsed + no_score,
     1},

    // Values missing at the end of the line.
    {"-orc without value", {"-orc"}, {}, "Missing value for option '-orc'.\n", 1},
    {"-score without value", {"-orc", "tiny.saol", "-score"}, {}, "Missing value for option '-score'.\n", 1},
    {"-iq without value", {"-orc", "tiny.saol", "-iq"}, {}, "Missing value for option '-iq'.\n", 1},
    {"-out without value", {"-orc", "tiny.saol", "-out"}, {}, "Missing value for option '-out'.\n", 1},

    // Limits on values.
    {"20 inputs", repeated_inputs(20), {}, kDisabled + cannot_open("missing.saol"), 1},
    {"21 inputs",
     repeated_inputs(21),
     {},
     "Too many input files: 'in20.aif' would be number 21, the limit is 20.\n",
     1},
    {"negative -iq", {"-orc", "tiny.saol", "-iq", "-1"}, {}, bad_value("-iq", "-1"), 1},
    {"-iq without digits", {"-orc", "tiny.saol", "-iq", "abc"}, {}, bad_value("-iq", "abc"), 1},
    {"-iq with blanks", {"-orc", "tiny.saol", "-iq", " \t-7x"}, {}, bad_value("-iq", " \t-7x"), 1},
    {"-timelimit in seconds", {"-orc", "tiny.saol", "-timelimit", "1.5e3"}, {}, kRanOk, 0, kNoOutNote},
    {"-timelimit 0", {"-orc", "tiny.saol", "-timelimit", "0"}, {}, kRanOk, 0, kNoOutNote},
    {"negative -timelimit", {"-orc", "tiny.saol", "-timelimit", "-1"}, {}, "Time limit must be a number of seconds, 0 for none: '-1'.\n", 1},
    {"-timelimit with a unit", {"-orc", "tiny.saol", "-timelimit", "10s"}, {}, "Time limit must be a number of seconds, 0 for none: '10s'.\n", 1},
    {"-timelimit nan", {"-orc", "tiny.saol", "-timelimit", "nan"}, {}, "Time limit must be a number of seconds, 0 for none: 'nan'.\n", 1},
    {"-looplimit 0", {"-orc", "tiny.saol", "-looplimit", "0"}, {}, kRanOk, 0, kNoOutNote},
    {"-looplimit fraction", {"-orc", "tiny.saol", "-looplimit", "2.5"}, {}, "Loop limit must be a whole number, 0 for none: '2.5'.\n", 1},
    {"negative -looplimit", {"-orc", "tiny.saol", "-looplimit", "-3"}, {}, "Loop limit must be a whole number, 0 for none: '-3'.\n", 1},
    {"-looplimit beyond 64 bits", {"-orc", "tiny.saol", "-looplimit", "99999999999999999999"}, {}, "Loop limit must be a whole number, 0 for none: '99999999999999999999'.\n", 1},
    {"-looplimit without value", {"-orc", "tiny.saol", "-looplimit"}, {}, "Missing value for option '-looplimit'.\n", 1},
    {"-keeptemp must be exact", {"-orc", "tiny.saol", "-keeptemps"}, {}, unknown("-keeptemps"), 1},
    {"-keeptemp without temporary files", {"-orc", "tiny.saol", "-keeptemp"}, {}, kRanOk, 0, kNoOutNote},
    {"-seed beyond 32 bits",
     {"-orc", "tiny.saol", "-seed", "4294967296"},
     {},
     "Bad value for -seed: '4294967296' (a whole number from 0 to 4294967295).\n",
     1},

    // Live output is chosen by the name "dart" in any case.
    {"Dart", {"-orc", "missing.saol", "-out", "Dart"}, {}, kEnabled + cannot_open("missing.saol"), 1},
    {"dart", {"-orc", "missing.saol", "-out", "dart"}, {}, kEnabled + cannot_open("missing.saol"), 1},
    {"DART", {"-orc", "missing.saol", "-output", "DART"}, {}, kEnabled + cannot_open("missing.saol"), 1},
    {"darts", {"-orc", "missing.saol", "-out", "darts"}, {}, kDisabled + cannot_open("missing.saol"), 1},
    {"x.wav", {"-orc", "missing.saol", "-out", "x.wav"}, {}, kDisabled + cannot_open("missing.saol"), 1},

    // Every -v form turns on verbose, which shows the preprocessor command.
    {"-v", {"-orc", "missing.saol", "-v"}, {"SAOL_CPP=cat %s"}, kDisabled + kShowCat + kCatFailed, 1, std::nullopt},
    {"-vq", {"-vq", "-orc", "missing.saol"}, {"SAOL_CPP=cat %s"}, kDisabled + kShowCat + kCatFailed, 1, std::nullopt},
    {"-verbose", {"-orc", "missing.saol", "-verbose"}, {"SAOL_CPP=cat %s"}, kDisabled + kShowCat + kCatFailed, 1, std::nullopt},
    {"quiet without -v", {"-orc", "missing.saol"}, {"SAOL_CPP=cat %s"}, kDisabled + kCatFailed, 1, std::nullopt},
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CliTable : public testing::TestWithParam<CliCase> {};

std::string case_name(const char* text) { return plain_case_name(text); }

TEST_P(CliTable, PrintsAndExits) {
  const CliCase& c = GetParam();
  // One directory per case: ctest may run the cases in parallel.
  std::string dir = scratch_dir("cli_table_" + case_name(c.name));
  write_file(dir + "/tiny.saol", kTinyOrchestra);
  RunResult r = run_clean(c.args, dir, c.env);
  EXPECT_EQ(normalized(r.out), c.out);
  EXPECT_EQ(r.status, c.status);
  if (c.err) {
    EXPECT_EQ(r.err, *c.err);
  }
}

std::string param_name(const testing::TestParamInfo<CliCase>& info) {
  return case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Driver, CliTable, testing::ValuesIn(cli_cases), param_name);

TEST(CliProgress, WithoutEventsReportsTimeButNoRatio) {
  std::string dir = scratch_dir("cli_progress");
  write_file(dir + "/tiny.saol", kTinyOrchestra);
  RunResult r = run_clean({"-orc", "tiny.saol", "-prog", "-out", "x.wav"}, dir);
  EXPECT_EQ(r.status, 0);
  std::string done = r.out.substr(std::min(r.out.size(), kDisabled.size() + kTinyParsed.size()));
  EXPECT_EQ(r.out.substr(0, r.out.size() - done.size()), kDisabled + kTinyParsed);
  // The elapsed time varies: "<digits>s:<digits>ms".
  const std::string head = "\rDone: orchestra tiny.saol rendered to x.wav, in ";
  ASSERT_EQ(done.substr(0, head.size()), head) << done;
  std::string time = done.substr(head.size());
  for (char& c : time)
    if (std::isdigit(static_cast<unsigned char>(c))) c = '9';
  time.erase(std::unique(time.begin(), time.end(),
                         [](char a, char b) { return a == '9' && b == '9'; }),
             time.end());
  EXPECT_EQ(time, "9s:9ms\n") << done;
  EXPECT_EQ(r.err, "");
}

// With -segfault a run-time error aborts where it is raised, so the audio
// pass keeps the per-sample order: of two table reads, the second one in
// the code failing a few samples earlier, its error is the one reported.
// (A period at a time, the first read would raise its error first.)
TEST(CliSegfault, AbortsAtTheFirstErrorOfTheSampleOrder) {
  std::string dir = scratch_dir("cli_segfault");
  write_file(dir + "/two.saol",
             "global { srate 1000; krate 100; outchannels 1; }\n"
             "instr t() { table w(harm, 64, 1); table v(harm, 62, 1); asig i, a, b;\n"
             "  i = aline(0, 1, 1000);\n"
             "  a = tableread(w, i);\n"
             "  b = tableread(v, i);\n"
             "  output(a + b); }\n");
  write_file(dir + "/two.sasl", "0 t 1\n");
  const std::string first = "Runtime error: tableread out of bounds (index = 62.00, length = 62)\n";
  RunResult r = run_clean({"-orc", "two.saol", "-sco", "two.sasl", "-segfault"}, dir);
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_NE((r.out + r.err).find(first), std::string::npos) << r.out << r.err;
  r = run_clean({"-orc", "two.saol", "-sco", "two.sasl"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(first), std::string::npos) << r.out;
}

// ---- The preprocessor command ($SAOL_CPP) ----------------------------------

// The directory a -keeptemp run kept, from its "Temporary files in" line
// ("" when there is none).
std::string kept_dir(const RunResult& r) {
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("Temporary files in '([^']*)'\\.\n"))) return "";
  return m[1];
}

// The names in a directory.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliPreprocessor, OrchestraNameIsPassedAsOneWordAndTemplateIsNotAFormat) {
  std::string dir = scratch_dir("cli_cpp_quote");
  // Blanks, both quotes, ; $( ) and backquotes: as shell text each of these
  // would split the name or run a command.
  const std::string name = "my orc 'x' \"y\"; touch PWNED1; $(touch PWNED2) `touch PWNED3`.saol";
  write_file(dir + "/" + name, kTinyOrchestra);
  // Only the first %s is the name; the rest, printf directives included,
  // reaches the shell as written.
  RunResult r = run_clean({"-orc", name, "-keeptemp"}, dir, {"SAOL_CPP=cat %s; echo '// %d %n %s'"});
  EXPECT_EQ(normalized(r.out), kDisabled + "Temporary files in './brevio-XXXXXX'.\n" + kTinyParsed + "\n");
  EXPECT_EQ(r.err, kNoOutNote);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/" + kept_dir(r) + "/temp.sao"),
            std::string(kTinyOrchestra) + "// %d %n %s\n");
  for (const char* planted : {"PWNED1", "PWNED2", "PWNED3"})
    EXPECT_FALSE(fs::exists(dir + "/" + planted)) << planted;
}

TEST(CliPreprocessor, OutputGoesToARunDirectoryInTheTemporaryDirectory) {
  std::string dir = scratch_dir("cli_cpp_tempdir");
  write_file(dir + "/tiny.saol", kTinyOrchestra);
  fs::create_directories(dir + "/from_env");
  fs::create_directories(dir + "/from_option");
  std::vector<std::string> env = {"SAOL_CPP=cat %s", "TEMP=from_env"};

  RunResult r = run_clean({"-orc", "tiny.saol", "-keeptemp"}, dir, env);
  EXPECT_EQ(normalized(r.out), kDisabled + "Temporary files in 'from_env/brevio-XXXXXX'.\n" + kTinyParsed + "\n");
  EXPECT_EQ(read_file(dir + "/" + kept_dir(r) + "/temp.sao"), kTinyOrchestra);

  r = run_clean({"-orc", "tiny.saol", "-temp", "from_option", "-keeptemp"}, dir, env);
  EXPECT_EQ(kept_dir(r).rfind("from_option/brevio-", 0), 0u) << r.out;
  EXPECT_EQ(read_file(dir + "/" + kept_dir(r) + "/temp.sao"), kTinyOrchestra);

  // Without -keeptemp the run's directory goes at the end, and -verbose
  // says where it was.
  fs::remove_all(dir + "/from_option");
  fs::create_directories(dir + "/from_option");
  r = run_clean({"-orc", "tiny.saol", "-temp", "from_option"}, dir, env);
  EXPECT_EQ(r.out, kRanOk);
  r = run_clean({"-orc", "tiny.saol", "-temp", "from_option", "-v"}, dir, env);
  EXPECT_NE(normalized(r.out).find("Temporary files in 'from_option/brevio-XXXXXX'.\n"), std::string::npos);
  EXPECT_EQ(entries(dir + "/from_option"), std::vector<std::string>{});

  // A temporary directory that cannot hold one stops the run.
  r = run_clean({"-orc", "tiny.saol", "-temp", "missing"}, dir, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kDisabled + "Fatal: couldn't make a directory for temporary files in 'missing' "
                               "(No such file or directory).\n");
}

TEST(CliPreprocessor, FailingCommandStopsTheRun) {
  std::string dir = scratch_dir("cli_cpp_fail");
  write_file(dir + "/tiny.saol", kTinyOrchestra);
  struct Case {
    const char* command_template;
    std::string message;
  };
  const Case cases[] = {
      {"false %s", "preprocessor command 'sh -c 'false \"$1\"' sh 'tiny.saol'' failed with exit status 1."},
      {"exit 3", "preprocessor command 'sh -c 'exit 3' sh 'tiny.saol'' failed with exit status 3."},
      {"no-such-preprocessor-cmd %s",
       "preprocessor command 'sh -c 'no-such-preprocessor-cmd \"$1\"' sh 'tiny.saol'' failed with "
       "exit status 127."},
      {"kill -9 $$", "preprocessor command 'sh -c 'kill -9 $$' sh 'tiny.saol'' was ended by signal 9."},
  };
  for (const Case& c : cases) {
    RunResult r = run_clean({"-orc", "tiny.saol"}, dir, {std::string("SAOL_CPP=") + c.command_template});
    EXPECT_EQ(r.out, kDisabled + "Fatal: " + c.message + "\n") << c.command_template;
    EXPECT_EQ(r.status, 1) << c.command_template;
    // The run's directory is gone.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"tiny.saol"}) << c.command_template;
  }
}

TEST(CliPreprocessor, FilesAtTheOldTemporaryNameAreLeftAlone) {
  std::string dir = scratch_dir("cli_cpp_symlink");
  write_file(dir + "/tiny.saol", kTinyOrchestra);
  write_file(dir + "/victim.txt", "keep me\n");
  // A link to an existing file and a dangling one (which a following open
  // would create): the run writes in a directory of its own instead.
  for (const char* target : {"victim.txt", "created.txt"}) {
    fs::remove(dir + "/temp.sao");
    fs::create_symlink(target, dir + "/temp.sao");
    RunResult r = run_clean({"-orc", "tiny.saol"}, dir, {"SAOL_CPP=cat %s"});
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, kRanOk);
  }
  EXPECT_EQ(read_file(dir + "/victim.txt"), "keep me\n");
  EXPECT_FALSE(fs::exists(dir + "/created.txt"));
}

}  // namespace
