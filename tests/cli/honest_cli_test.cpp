// End-to-end: the command line tells the truth.  A run that cannot write
// what was asked stops before it renders, with a message naming the file
// and the reason; success is never reported for nothing written; -text
// keeps standard output for samples; -seed makes noise repeatable; and the
// -in files may be RIFF WAVE.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"
#include "support/case_name.h"
#include "support/midi_bytes.h"
#include "support/sound_fixtures.h"

namespace fs = std::filesystem;

namespace {

const char* const kTone =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr tone() { output(0.5); }\n";
const char* const kScore = "0 tone 0.05\n";
const std::string kStart = "Audio streaming disabled.\nRead global block.\nRead instr tone.\n";
const std::string kNoOutNote =
    "Note: no -out given, so the sound is not written anywhere; name a file with -out (x.wav or "
    "x.aif), play it with -out dart, or print it with -text.\n";
const std::string kWrites =
    "it writes RIFF WAVE (a name ending in .wav) and AIFF (.aif, .aiff, .aifc or no extension).\n";

// A directory with the tone orchestra and score, a MIDI file, a WAVE file,
// a malformed WAVE file and a text file posing as a sound file.
std::string fixtures(const std::string& name) {
  const std::string dir = scratch_dir("honest_" + name);
  write_file(dir + "/tone.saol", kTone);
  write_file(dir + "/tone.sasl", kScore);
  const MidiBytes midi = midi_header(0, 1, 96) + midi_chunk("MTrk", kEndOfTrack);
  write_file(dir + "/song.mid", std::string(midi.begin(), midi.end()));
  aifftest::write_bytes(dir + "/in.wav", soundfix::wave_file(1, 16, 1000, {16384, 8192}));
  aifftest::Bytes bad = soundfix::wave_file(1, 16, 1000, {1});
  bad[20] = 2;  // format 2: ADPCM
  aifftest::write_bytes(dir + "/adpcm.wav", bad);
  write_file(dir + "/notes.aif", "these are notes, not sound\n");
  fs::create_directories(dir + "/sub");
  return dir;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;                 // standard output: whole, or how it starts
  std::optional<std::string> err;  // standard error, whole; nullopt: not compared
  const char* made = nullptr;      // a file the run must leave, or nullptr
  bool out_starts = false;         // `out` is how standard output starts
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> tone(std::vector<std::string> more) {
  std::vector<std::string> args = {"-orc", "tone.saol", "-sco", "tone.sasl"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::string kRendered = kStart + "Read 1 score events.\n\n";

const std::vector<Case> cases = {
    // Nothing written: said once, on standard error, and still a success.
    {"no -out says nothing is written", tone({}), 0, kRendered, kNoOutNote},
    {"-text writes to standard output", tone({"-text", "-out", "x.wav"}), 0,
     "--------------\nTime 0.0000: 0.5000 \n", std::nullopt, "x.wav", true},

    // Output names: refused before anything runs, naming what brevio writes.
    {".flac", tone({"-out", "x.flac"}), 1, "Fatal: brevio does not write 'x.flac': " + kWrites, ""},
    {".mp3", tone({"-out", "x.mp3"}), 1, "Fatal: brevio does not write 'x.mp3': " + kWrites, ""},
    {".ogg in a directory", tone({"-out", "sub/x.ogg"}), 1,
     "Fatal: brevio does not write 'sub/x.ogg': " + kWrites, ""},
    {".wave", tone({"-out", "x.wave"}), 1, "Fatal: brevio does not write 'x.wave': " + kWrites, ""},
    {"no extension is AIFF", tone({"-out", "take1"}), 0, kRendered, "", "take1"},
    {".AIFF", tone({"-out", "x.AIFF"}), 0, kRendered, "", "x.AIFF"},
    {".aifc", tone({"-out", "x.aifc"}), 0, kRendered, "", "x.aifc"},
    {"a dotted directory", tone({"-out", "sub/../take2"}), 0, kRendered, "", "take2"},
    {"xwav is WAVE", tone({"-out", "xwav"}), 0, kRendered, "", "xwav"},

    // Outputs that cannot be created: once, with the reason, before the
    // score is read.
    {"WAVE in a missing directory", tone({"-out", "none/x.wav"}), 1,
     kStart + "Runtime error: Couldn't open output file 'none/x.wav' for write (No such file or directory).\n", ""},
    {"AIFF onto a directory", tone({"-out", "sub"}), 1,
     kStart + "Runtime error: Couldn't open output file 'sub' for write (Is a directory).\n", ""},

    // A MIDI file is no score.
    {"MIDI as -sco", {"-orc", "tone.saol", "-sco", "song.mid"}, 1,
     "Fatal: score file 'song.mid' is a MIDI file; give it with -midi.\n", ""},
    {"MIDI as -score with -midi", {"-orc", "tone.saol", "-score", "song.mid", "-midi", "song.mid"}, 1,
     "Fatal: score file 'song.mid' is a MIDI file; give it with -midi.\n", ""},

    // Inputs: WAVE is read; other files are named with the reason.
    {"-in WAVE", tone({"-in", "in.wav", "-out", "x.wav"}), 0, kRendered, "", "x.wav"},
    {"-in compressed WAVE", tone({"-in", "adpcm.wav"}), 1,
     "Audio streaming disabled.\nRuntime error: Couldn't open 'adpcm.wav' for read: its sample format 2 is "
     "compressed (brevio reads PCM and IEEE float).\n",
     ""},
    {"-in a text file", tone({"-in", "notes.aif"}), 1,
     "Audio streaming disabled.\nRuntime error: Couldn't open 'notes.aif' for read: it is neither AIFF nor RIFF WAVE.\n",
     ""},
    {"-in a missing file", tone({"-in", "gone.wav"}), 1,
     "Audio streaming disabled.\nRuntime error: Couldn't open 'gone.wav' for read: No such file or directory.\n", ""},

    // Streams and banks name the file and the reason.
    {"-bitstream missing", {"-bitstream", "gone.mp4"}, 1, "Audio streaming disabled.\n",
     "Fatal: couldn't open stream file 'gone.mp4' (No such file or directory).\n"},
    {"-sbank0 an AIFF", tone({"-sbank0", "notes.aif"}), 1,
     "Audio streaming disabled.\nRuntime error: ERROR: SF Bank did not load correctly: 'notes.aif': it is not a "
     "SoundFont 2 bank (no RIFF sfbk header).\n",
     ""},
};

class HonestCli : public testing::TestWithParam<Case> {};

TEST_P(HonestCli, ExitsAndSays) {
  const Case& c = GetParam();
  const std::string dir = fixtures(plain_case_name(c.name));
  const RunResult r = run_brevio(c.args, dir);
  EXPECT_EQ(r.status, c.status);
  if (c.out_starts) {
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
  } else {
    EXPECT_EQ(r.out, c.out);
  }
  if (c.err) {
    EXPECT_EQ(r.err, *c.err);
  }
  if (c.made) {
    EXPECT_TRUE(fs::exists(dir + "/" + c.made)) << c.made;
  }
  // A refused output name leaves nothing behind.
  for (const char* refused : {"x.flac", "x.mp3", "sub/x.ogg", "x.wave"})
    EXPECT_FALSE(fs::exists(dir + "/" + refused)) << refused;
}

std::string param_name(const testing::TestParamInfo<Case>& info) { return plain_case_name(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cli, HonestCli, testing::ValuesIn(cases), param_name);

// With -text standard output is samples and nothing else, whatever else the
// run prints: -verbose reports, dumps, warnings, the progress bar.
TEST(HonestCliText, StandardOutputHoldsOnlySamples) {
  const std::string dir = fixtures("text_only");
  write_file(dir + "/loud.saol",
             "global { srate 1000; krate 100; outchannels 1; }\n"
             "instr tone() { ksig k; k = k + 1; kdump(k); output(0.5); }\n");
  const RunResult r = run_brevio({"-orc", "loud.saol", "-sco", "tone.sasl", "-text", "-verbose", "-progress",
                                  "-sco", "tone.sasl", "-in", "in.wav"},
                                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int samples = 0;
  while (std::getline(lines, line)) {
    if (line == "--------------") continue;
    EXPECT_EQ(line.rfind("Time ", 0), 0u) << "not a sample line: " << line;
    ++samples;
  }
  EXPECT_GE(samples, 50);
  for (const char* message : {"Read global block.", "KDUMP", "Warning:", "Done: orchestra loud.saol"})
    EXPECT_NE(r.err.find(message), std::string::npos) << message;
}

// -seed fixes the random sequence; without it each run draws its own seed.
TEST(HonestCliSeed, SameSeedSameNoise) {
  const std::string dir = fixtures("seed");
  write_file(dir + "/noise.saol",
             "global { srate 1000; krate 100; outchannels 1; table r(random, 64, 1, -1, 1); }\n"
             "instr n() { imports table r; output(arand(0.5) + tableread(r, 7)); }\n");
  write_file(dir + "/n.sasl", "0 n 0.1\n");
  auto render_with = [&](std::vector<std::string> seed) {
    std::vector<std::string> args = {"-orc", "noise.saol", "-sco", "n.sasl", "-text"};
    args.insert(args.end(), seed.begin(), seed.end());
    const RunResult r = run_brevio(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string a = render_with({"-seed", "7"});
  EXPECT_EQ(render_with({"-seed", "7"}), a);
  EXPECT_NE(render_with({"-seed", "8"}), a);
  EXPECT_NE(a.find("Time 0.0990: "), std::string::npos);
}

// -progress names what was rendered, where there used to be "(null)".
TEST(HonestCliProgress, DoneNamesTheOrchestraAndTheOutput) {
  const std::string dir = fixtures("progress");
  struct {
    std::vector<std::string> args;
    const char* done;
  } runs[] = {
      {tone({"-progress", "-out", "x.wav"}), "\rDone: orchestra tone.saol rendered to x.wav, in "},
      {tone({"-progress"}), "\rDone: orchestra tone.saol rendered to nothing, in "},
  };
  for (const auto& run : runs) {
    const RunResult r = run_brevio(run.args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(run.done), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(null)"), std::string::npos) << r.out;
  }
}

}  // namespace
