// End-to-end: -bitstream runs.  Every stream is written by the test from a
// readable description (symbol table, tokens, score lines, samples), decoded
// by brevio into its run directory and rendered from there; -keeptemp keeps
// the directory for the test to read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "render_support.h"
#include "soundfile/aiff.h"
#include "stream/token_table.h"
#include "support/stream_builder.h"

namespace fs = std::filesystem;

namespace {

using namespace streamtest;

// Comes first in a run's messages, on standard output or, under -text, on standard error, so
// expected texts are built with it in front.
const std::string kDisabled = "Audio streaming disabled.\n";

// What one run leaves behind. files stays empty when the messages name no kept directory, and
// render keeps its defaults when no out.wav was written.
struct StreamRun {
  std::string dir;
  std::string files;  // the run's directory, kept: where the stream was unpacked
  RunResult run;
  Render render;  // the WAVE output, when -out out.wav was given
};

// Takes the "Temporary files in '<dir>'." line out of a -keeptemp run's
// messages (on standard error with -text); returns <dir> ("" when there is
// none).
std::string take_kept_dir(RunResult& r) {
  // The pattern includes the full stop and the newline, so erasing the match removes the whole
  // line and the rest can still be compared exactly.
  const std::regex line("Temporary files in '([^']*)'\\.\n");
  for (std::string* text : {&r.out, &r.err}) {
    std::smatch m;
    if (!std::regex_search(*text, m, line)) continue;
    // Copied out before the erase: the match holds iterators into *text, which erasing
    // invalidates.
    const std::string dir = m[1];
    text->erase(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)));
    return dir;
  }
  return "";
}

// Writes the stream into a fresh directory as s.mp4 and runs brevio on it
// with that directory as the temporary one, keeping the run's directory;
// `prepare` may set up the directory first.
StreamRun run_stream(const std::string& name, const std::vector<stream_chunk>& chunks,
                     std::vector<std::string> extra = {},
                     const std::function<void(const std::string&)>& prepare = {}) {
  // Steps run in a fixed order: write the stream, let prepare alter the directory, run, then take
  // the kept-directory line out of the messages before a test compares them.
  StreamRun r;
  r.dir = scratch_dir("stream_" + name);
  write_stream(r.dir + "/s.mp4", chunks);
  // Runs after s.mp4 is written, so a test can also cut, replace or delete the stream itself, not
  // just add files beside it.
  if (prepare) prepare(r.dir);
  // Names are relative to the directory handed to run_brevio, so messages say 's.mp4' whatever
  // scratch directory is used. The extra options go after these.
  std::vector<std::string> args = {"-bitstream", "s.mp4", "-temp", ".", "-keeptemp"};
  args.insert(args.end(), extra.begin(), extra.end());
  r.run = run_brevio(args, r.dir);
  const std::string kept = take_kept_dir(r.run);
  // With -temp given as "." the printed path is relative to the run's directory; the prefix makes
  // it usable from the test's own working directory.
  if (!kept.empty()) r.files = r.dir + "/" + kept;
  // A failed run may leave no out.wav. Then render.samples stays empty, and a comparison with
  // expected samples fails there.
  if (fs::exists(r.dir + "/out.wav")) read_wave(r.dir + "/out.wav", r.render);
  return r;
}

// The 16-bit samples and rate of a mono AIFF file.
struct AiffSamples {
  // Stays false until the file has been opened and all its frames read, so a failed open gives ok
  // false, rate 0 and no samples.
  bool ok = false;
  double rate = 0;
  std::vector<int16_t> samples;
};
AiffSamples read_aiff(const std::string& path) {
  AiffSamples a;
  auto f = aiff_new();
  if (aiff_open_read(f.get(), path.c_str()) != AIFF_OK) return a;
  // A list of key and value pairs: the key goes in the first slot and the frame count comes back
  // in the second. The 2 passed below counts array elements, not pairs.
  long params[] = {AIFF_FRAMES, 0};
  aiff_get_params(f.get(), params, 2);
  a.rate = aiff_sample_rate(f.get());
  // One sample per frame, which holds because the files read here are mono.
  a.samples.resize(static_cast<size_t>(params[1]));
  // A file of no frames counts as read without a read call. A short read gives ok false, though
  // samples keeps its full length.
  a.ok = params[1] == 0 || aiff_read_frames(f.get(), a.samples.data(), params[1]) == params[1];
  return a;
}

// Each instance outputs x * vol + level + the second entry of wave, so a change to any of the
// three inputs shows up as a different sample value.
const char* const kEventsOrchestra =
    "global { srate 100; krate 100; outchannels 1; ksig level; table wave(data, 2, 0.25, 0.5); }\n"
    "instr tone(x) { imports ksig vol; imports ksig level; imports table wave;\n"
    "  output(x * vol + level + tableread(wave, 1)); }\n";
// For the first tone, x is 0.5: the labelled control at 0.02 gives 0.5 * 0.5 + 0 + 0.5 = 0.75, the
// global one at 0.04 adds 0.125 for 0.875, and the table line at 0.06 replaces 0.5 by 0.0625 for
// 0.4375.
const char* const kEventsScore =
    "n1: 0 tone 0.1 0.5\n"
    "0.02 n1 control vol 0.5\n"
    "0.04 control level 0.125\n"
    "0.06 table wave data 2 0.25 0.0625\n"
    "0.08 tempo 120\n"
    "0.1 tone 0.1 0.25\n"
    "0.2 end\n";

TEST(StreamCli, TextDumpAndTemporaryFiles) {
  // An srate of 100 over a krate of 50 gives two samples per control period, hence two lines in
  // each dashed block of the dump. The notes give 0.5 * 0.5 = 0.25 and -0.25 * 0.5 = -0.125.
  StreamRun r = run_stream(
      "text", text_stream("global { srate 100; krate 50; outchannels 1; }\n"
                          "instr tone(x) { asig y; y = x * 0.5; output(y); }\n",
                          "0 tone 0.04 0.5\n0.02 tone 0.02 -0.25\n"),
      {"-text"});
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  // Under -text the samples take standard output, so the progress messages are expected on
  // standard error.
  EXPECT_EQ(r.run.err, kDisabled +
                           "Read global block.\n"
                           "Read instr tone.\n"
                           "Read 2 score events.\n"
                           "\n");
  // While both notes sound, at 0.02 and 0.03, the output is their sum: 0.25 - 0.125 = 0.125.
  EXPECT_EQ(r.run.out,
            "--------------\n"
            "Time 0.0000: 0.2500 \n"
            "Time 0.0100: 0.2500 \n"
            "--------------\n"
            "Time 0.0200: 0.1250 \n"
            "Time 0.0300: 0.1250 \n"
            "--------------\n"
            "Time 0.0400: -0.1250 \n"
            "Time 0.0500: -0.1250 \n");
  // The decoder writes a space after each token and indents by two spaces a level. Integer tokens
  // such as 50 stay plain, while 0.5 gets six decimals.
  EXPECT_EQ(read_file(r.files + "/temp.sao"),
            "global { \n"
            "  srate 100 ; \n"
            "  krate 50 ; \n"
            "  outchannels 1 ; \n"
            "  } \n"
            "\n"
            "instr tone ( x ) { \n"
            "  asig y ; \n"
            "  y = x * 0.500000 ; \n"
            "  output ( y ) ; \n"
            "  } \n"
            "\n"
            "\n");
  // Times and p-fields are written with six decimals, and an instrument line keeps the space after
  // its last field.
  EXPECT_EQ(read_file(r.files + "/temp.sas"),
            "0.000000 tone 0.040000 0.500000 \n"
            "0.020000 tone 0.020000 -0.250000 \n");
  // No MIDI chunk in the stream, so no MIDI file may appear.
  EXPECT_FALSE(fs::exists(r.files + "/temp.mid"));
}

TEST(StreamCli, EveryScoreEventKind) {
  // Instrument (labelled), labelled and global control, table, tempo and end
  // lines each change what is heard: the stream renders as the text does.
  const std::string dir = scratch_dir("stream_events_text");
  // The same orchestra and score run as plain text files in a directory of their own; that output
  // is the reference for the stream.
  write_file(dir + "/o.saol", kEventsOrchestra);
  write_file(dir + "/s.sasl", kEventsScore);
  RunResult text = run_brevio({"-orc", "o.saol", "-sco", "s.sasl", "-text"}, dir);
  ASSERT_EQ(text.status, 0) << text.out;
  StreamRun r = run_stream("events", text_stream(kEventsOrchestra, kEventsScore), {"-text"});
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  // Standard output holds just the sample dump here, because -text sends the messages to standard
  // error, so the two runs can be compared byte for byte.
  EXPECT_EQ(r.run.out, text.out);
  // Equality alone would also hold if both runs ignored the score lines alike; this value shows
  // that the labelled control took effect.
  EXPECT_NE(text.out.find("Time 0.0200: 0.7500"), std::string::npos);  // the control line
  // The label stands before the time on an instrument line but after it on a control line. The
  // table's size 2 is written as a p-field, 2.000000, and control, tempo and end lines have no
  // trailing space.
  EXPECT_EQ(read_file(r.files + "/temp.sas"),
            "n1: 0.000000 tone 0.100000 0.500000 \n"
            "0.020000 n1 control vol 0.500000\n"
            "0.040000 control level 0.125000\n"
            "0.060000 table wave data 2.000000 0.250000 0.062500 \n"
            "0.080000 tempo 120.000000\n"
            "0.100000 tone 0.100000 0.250000 \n"
            "0.200000 end\n");
}

TEST(StreamCli, SampleReadBySoundfileGenerator) {
  // The orchestra names the sample by its symbol; the generator reads the
  // AIFF file the decoder wrote into the temporary directory.
  sa_symtable names;
  // smp is a bare name, not a quoted file name, so orc_of enters it in names. Its number there is
  // what ties the sample chunk to the table.
  orc_file orc = orc_of(
      "global { srate 100; krate 100; outchannels 1; table t(soundfile, -1, smp); }\n"
      "instr p(i) { imports table t; output(tableread(t, i) + ftlen(t) * 0.001); }\n",
      names);
  const sa_symbol smp = symbol_of(names, "smp");
  // Symbol table, sample, orchestra and score must all use the numbering in names; a chunk built
  // from another table would refer to the wrong names.
  std::vector<stream_chunk> chunks = {
      symtable_chunk(names), sample_chunk(smp, {16384, -16384, 8192, 0}, 100), orc_chunk(orc),
      score_chunk(score_of("0 p 0.01 0\n0.02 p 0.01 1\n0.04 p 0.01 2\n0.06 p 0.01 3\n", names))};
  StreamRun r = run_stream("sample", chunks, {"-out", "out.wav"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  // The decoder names a sample's file after its symbol number, not after the symbol's text.
  const std::string file = "samp_" + std::to_string(smp) + ".aif";
  // rfind with position 0 tests for a prefix, so later messages do not matter. The message gives
  // the path as the run saw it, so the scratch directory and its slash are cut off.
  EXPECT_EQ(r.run.out.rfind(
                kDisabled + "Wrote 4 samples to '" + r.files.substr(r.dir.size() + 1) + "/" + file + "'.\n",
                0),
            0u)
      << r.run.out;
  // The symbol has become a quoted file name in the decoded text, and -1 travels as two tokens, a
  // minus sign and 1.
  EXPECT_NE(read_file(r.files + "/temp.sao").find("table t ( soundfile , - 1 , \"samp_"),
            std::string::npos);
  // 0.5 + 0.004, -0.5 + 0.004, 0.25 + 0.004, 0.004, times 32767, for two
  // samples each.
  EXPECT_EQ(r.render.samples,
            (std::vector<int16_t>{16514, 16514, -16252, -16252, 8322, 8322, 131, 131}));
  AiffSamples a = read_aiff(r.files + "/" + file);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.rate, 100);
  EXPECT_EQ(a.samples, (std::vector<int16_t>{16384, -16384, 8192, 0}));
}

// The term z * 0 and the factor (1 <= 2 && 3 != 4 || 0), which is 1, leave the sound unchanged;
// they put negation, the conditional and the logical operators through the token stream.
const char* const kRoundTripOrchestra = R"(// Most of the language in one orchestra.
global {
  srate 8000;
  krate 400;
  outchannels 2;
  table organ(harm, 1024, 1, 0.5, 0.33, 0.25);
  table steps(data, 4, 0, 0.25, -0.5, 1);
  ksig level;
  send(room; 0.5; wet);
  route(wet, voice);
}

kopcode shape(ksig x, ivar lim) {
  ksig y;
  if (x > lim) { y = lim; } else { y = x * x; }
  return(y);
}

instr voice(note, amp, pan) {
  imports table organ;
  imports table steps;
  imports ksig level;
  ksig env;
  ivar i, k[3];
  asig s, z;

  i = 0;
  while (i < 3) { k[i] = i * 0.125; i = i + 1; }
  env = kline(0, 0.04, amp, dur - 0.1, amp * 0.7, 0.06, 0);
  s = oscil(organ, cpsmidi(note)) * env + buzz(220, 3, 1, 0.5) * 0.01;
  z = !(s >= 0) ? -s : s;
  s = s + tableread(steps, 1) * 0.01 + shape(env, 0.25) * 0.1 + k[2] * 0.01 + level;
  output(s * (1 - pan) - z * 0, s * pan * (1 <= 2 && 3 != 4 || 0));
}

instr room(mix) {
  asig l, r;
  l = l + (input[0] - l) * 0.2;
  r = r + (input[1] - r) * 0.2;
  output(input[0] * (1 - mix) + l * mix, input[1] * (1 - mix) + r * mix);
}
)";

const char* const kRoundTripScore =
    "0.0 voice 0.5 60 0.12 0.2\n"
    "0.1 voice 0.4 64 0.1 0.5\n"
    "0.2 control level 0.01\n"
    "0.3 voice 0.3 67 0.1 0.8\n"
    "0.35 tempo 90\n"
    "0.8 end\n";

// The effects and port: their names travel as the stream's own opcode
// tokens (codes 221, 222, 223, 197), which decode to calls that compile
// and play.
const char* const kEffectsOrchestra = R"(global {
  srate 8000;
  krate 400;
  outchannels 2;
  table tone(harm, 512, 1, 0.5, 0.25);
  send(room; 0.6; wet);
  route(wet, voice);
}

instr voice(note, amp) {
  imports table tone;
  ksig pitch, env;
  asig s;

  pitch = port(cpsmidi(note), 0.03);
  env = kline(0, 0.02, amp, dur - 0.05, amp, 0.03, 0);
  s = oscil(tone, pitch) * env;
  output(chorus(s, 0.7, 0.5) + flange(s, 0.3, 60) * 0.5);
}

instr room(mix) {
  asig r;
  r = reverb(input[0], 200, 1.2, 3000, 0.4) + reverb(input[1], 0.8);
  output(input[0] + mix * r, input[1] + mix * r);
}
)";

// The second note ends at 0.55, so until the end at 1.2 the output is what room still gives from
// its reverb.
const char* const kEffectsScore =
    "0.0 voice 0.3 60 0.3\n"
    "0.25 voice 0.3 67 0.3\n"
    "1.2 end\n";

TEST(StreamCli, RoundTripRendersTheSameSamplesAsTheText) {
  struct Piece {
    const char* name;
    const char* orchestra;
    const char* score;
  };
  for (const Piece& p : {Piece{"roundtrip", kRoundTripOrchestra, kRoundTripScore},
                         Piece{"roundtrip_effects", kEffectsOrchestra, kEffectsScore}}) {
    // Names the piece in failures from this pass. A failing ASSERT leaves the whole test, so the
    // second piece is then not tried.
    SCOPED_TRACE(p.name);
    Render text = render(std::string("stream_") + p.name + "_text", p.orchestra, p.score);
    ASSERT_EQ(text.run.status, 0) << text.run.out;
    // This and the count of nonzero samples below keep the final comparison from passing on two
    // empty or two silent renders.
    ASSERT_GT(text.samples.size(), 1000u);
    int nonzero = 0;
    for (int16_t s : text.samples) nonzero += s != 0;
    EXPECT_GT(nonzero, 1000);

    StreamRun r = run_stream(p.name, text_stream(p.orchestra, p.score), {"-out", "out.wav"});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.render.rate, text.rate);
    EXPECT_EQ(r.render.channels, text.channels);
    // Compared inside EXPECT_TRUE, so a mismatch reports a plain false rather than printing two
    // long vectors.
    EXPECT_TRUE(r.render.samples == text.samples);
  }
}

TEST(StreamCli, TheEffectsTravelAsTheirOwnTokens) {
  sa_symtable names;
  const orc_file orc = orc_of(kEffectsOrchestra, names);
  // Both halves are needed: the name must be the text of some token's code, and it must not be in
  // the symbol table, where an ordinary identifier would land.
  for (const char* name : {"chorus", "flange", "reverb", "port"}) {
    bool token = false;
    for (const orch_token& t : orc.tokens) token = token || token_text(t.code) == name;
    EXPECT_TRUE(token) << name;
    for (const sym_name& symbol : names.names) EXPECT_NE(symbol.name, name);
  }
}

TEST(StreamCli, MidiAndBankChunksBecomeFiles) {
  std::vector<stream_chunk> chunks =
      text_stream("global { srate 100; krate 100; outchannels 1; }\ninstr a() { }\n", "");
  // The bytes include zeros and 0xFF, so writing them as text or stopping at the first zero would
  // show in the comparison.
  const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 0xFF};
  const std::vector<uint8_t> bank = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k', 0};
  // Two MIDI chunks: the later one decides the file, so these three bytes must not appear in
  // temp.mid.
  chunks.push_back(midi_chunk({1, 2, 3}));
  chunks.push_back(midi_chunk(midi));
  chunks.push_back(bank_chunk(bank));
  StreamRun r = run_stream("midi_bank", chunks);
  // Building the string from iterators keeps the zero bytes; building it from a char pointer would
  // stop at the first.
  EXPECT_EQ(read_file(r.files + "/temp.mid"), std::string(midi.begin(), midi.end()));
  EXPECT_EQ(read_file(r.files + "/temp.sbf"), std::string(bank.begin(), bank.end()));
  // The score text is empty, and no score file may be written for it.
  EXPECT_FALSE(fs::exists(r.files + "/temp.sas"));
}

TEST(StreamCli, AMidiChunkPlays) {
  // The stream's MIDI data plays as the same file named with -midi does.
  const char* const orchestra =
      "global { srate 1000; krate 100; outchannels 1; }\n"
      "instr one(note, vel) { idump(1, note, vel); }\n";
  const std::string midi = read_file(data_path("midi/one_voice.mid"));
  ASSERT_FALSE(midi.empty());
  const std::string dir = scratch_dir("stream_midi_text");
  write_file(dir + "/o.saol", orchestra);
  // The score has nothing but an end line, so all notes come from the MIDI file.
  write_file(dir + "/s.sasl", "10 end\n");
  write_file(dir + "/m.mid", midi);
  RunResult text = run_brevio({"-orc", "o.saol", "-sco", "s.sasl", "-midi", "m.mid"}, dir);
  ASSERT_EQ(text.status, 0) << text.out;
  // Shows that a MIDI note reached the instrument, with note 67 and velocity 105, so that the
  // comparison below is not between two runs without notes.
  ASSERT_NE(text.out.find("IDUMP (0.0100): 1.0000 67.0000 105.0000"), std::string::npos);

  std::vector<stream_chunk> chunks = text_stream(orchestra, "10 end\n");
  chunks.push_back(midi_chunk(std::vector<uint8_t>(midi.begin(), midi.end())));
  StreamRun r = run_stream("midi", chunks);
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.run.out, text.out);
}

// ---- Faults of the described decoder, mended ----

TEST(StreamCliFaults, AChunkPastTheEndIsRefusedBeforeItIsWritten) {
  // The stream is cut inside its sample: no sample file, no orchestra text.
  std::vector<stream_chunk> chunks = text_stream("instr a() { }", "");
  // 3000 samples of 16 bits take about 6000 bytes, so dropping the last 100 bytes cuts inside this
  // chunk and leaves the orchestra before it whole.
  chunks.push_back(sample_chunk(3, std::vector<int16_t>(3000, 7)));
  StreamRun r = run_stream("truncated", chunks, {}, [](const std::string& dir) {
    std::string b = read_file(dir + "/s.mp4");
    write_file(dir + "/s.mp4", b.substr(0, b.size() - 100));
  });
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.out, kDisabled + "Fatal: stream file 's.mp4' ends inside chunk 'sample'.\n");
  EXPECT_FALSE(fs::exists(r.files + "/samp_3.aif"));
  // The orchestra's chunk is complete, yet its text must not be there either: the stream's lengths
  // have to be checked before the first file is written.
  EXPECT_FALSE(fs::exists(r.files + "/temp.sao"));

  // A count far beyond the file: refused as well, and at once.
  r = run_stream("huge_count", {}, {}, [](const std::string& dir) {
    // Replaces the stream with 38 bits: ten zero bits, a more_data bit, chunk type 001 for a
    // score, and a count of twenty ones, 1048575 lines, with four bits left to hold them.
    write_file(dir + "/s.mp4", bits_to_bytes("0000000000 1 001 11111111111111111111 0101"));
  });
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.out, kDisabled + "Fatal: stream file 's.mp4' ends inside chunk 'score_file'.\n");

  // A stream whose last chunk ends with the file, without its final
  // more_data bit, is complete.
  chunks = text_stream("global { srate 100; krate 100; outchannels 1; }\ninstr a() { }\n", "");
  chunks.push_back(sample_chunk(3, {1, 2}));
  r = run_stream("no_final_bit", chunks, {}, [](const std::string& dir) {
    std::string b = read_file(dir + "/s.mp4");
    // The byte dropped holds the final more_data bit and padding; both samples must still come out
    // whole.
    write_file(dir + "/s.mp4", b.substr(0, b.size() - 1));
  });
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(read_aiff(r.files + "/samp_3.aif").samples, (std::vector<int16_t>{1, 2}));
}

TEST(StreamCliFaults, AStreamWithoutOrchestra) {
  // An earlier run's orchestra in the temporary directory is not used.
  sa_symtable names;
  StreamRun r = run_stream("no_orchestra", {score_chunk(score_of("0 a 1\n", names))}, {},
                           [](const std::string& dir) {
                             // A valid orchestra under the decoder's own file name, placed in the
                             // directory given by -temp. Picking it up would turn the expected
                             // failure into a successful run.
                             write_file(dir + "/temp.sao", "instr a() { }\n");
                           });
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.out, kDisabled + "Fatal: stream file 's.mp4' has no orchestra.\n");
}

TEST(StreamCliFaults, RefusedTexts) {
  // Each stream would otherwise be written as a text that reads back as
  // something else (or as nothing).
  sa_symtable names = symtable_of({"a", "end", "instr", "q"});
  // Symbols count from 0 in the order of the list, so 1 is end and 2 is instr. The cases below
  // refer to them by these numbers.
  orc_file good = orc_of("instr a ( ) { }", names);
  score_file end_named;
  // Calls the instrument with symbol 1. Written as text, the line would read "end" after its time
  // and so end the score instead of playing a note.
  end_named.lines = {instr_line(0, 1, 1)};
  score_file unknown_generator;
  // Fills table 3, q, with generator code 38, which has no text to write.
  unknown_generator.lines = {table_line(0, 3, 38, {1})};
  struct Case {
    const char* name;
    std::vector<stream_chunk> chunks;
    std::string message;
  } cases[] = {
      {"code without text", {orc_chunk(orc_file{{tok_code(10), tok_code(159)}})},
       "Fatal: unknown token code 159 in stream file 's.mp4'."},
      {"generator without text",
       {symtable_chunk(names), orc_chunk(good), score_chunk(unknown_generator)},
       "Fatal: unknown token code 38 in stream file 's.mp4'."},
      {"instrument named end", {symtable_chunk(names), orc_chunk(good), score_chunk(end_named)},
       "Fatal: stream symbol 1 cannot be written as a name."},
      {"keyword as a name", {symtable_chunk(names), orc_chunk(orc_file{{tok_symbol(2)}})},
       "Fatal: stream symbol 2 cannot be written as a name."},
      {"string with a quote", {orc_chunk(orc_file{{tok_string("a\"b")}})},
       "Fatal: a stream string cannot be written as a SAOL string."},
      {"string ending in a backslash", {orc_chunk(orc_file{{tok_string("dir\\")}})},
       "Fatal: a stream string cannot be written as a SAOL string."},
  };
  for (const Case& c : cases) {
    StreamRun r = run_stream("refused", c.chunks);
    EXPECT_EQ(r.run.status, 1) << c.name;
    // The whole output is compared, so a refusal may print nothing beyond its one message.
    EXPECT_EQ(r.run.out, kDisabled + c.message + "\n") << c.name;
  }
}

TEST(StreamCliFaults, NumbersReadBackAsTheSameFloats) {
  // 2^-15 is 0.000031 in six decimals; written whole it gives 16384 * 2^-15.
  sa_symtable names;
  orc_file orc = orc_of("global { srate 100; krate 100; outchannels 1; }\n"
                        "instr a() { output(16384 * 3.0517578125e-05); }\n",
                        names);
  std::vector<stream_chunk> chunks = {symtable_chunk(names), orc_chunk(orc),
                                      score_chunk(score_of("0 a 0.01\n", names))};
  StreamRun r = run_stream("numbers", chunks, {"-out", "out.wav"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(read_file(r.files + "/temp.sao").find("16384 * 3.0517578e-05 )"), std::string::npos);
  // 16384 * 2^-15 is 0.5, and 0.5 * 32767 = 16383.5 is cut to 16383. With the constant rounded to
  // 0.000031 the product would be 0.507904 and the sample 16642.
  EXPECT_EQ(r.render.samples, (std::vector<int16_t>{16383, 16383}));
}

TEST(StreamCliFaults, FloatSamplesAreClipped) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<stream_chunk> chunks = text_stream("instr a() { }", "");
  // Put in front of the orchestra: a sample is decoded wherever its chunk stands in the stream.
  chunks.insert(chunks.begin(),
                float_sample_chunk(9, {0.5f, -1.0f, 1.5f, -1.5f, std::nanf(""), 1e30f, -inf}));
  StreamRun r = run_stream("float_samples", chunks);
  AiffSamples a = read_aiff(r.files + "/samp_9.aif");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.rate, 44100);  // the stream gives no rate
  // Values are limited to -1..1 and then multiplied by 32767, so the lowest result is -32767, not
  // -32768. 0.5 gives 16383.5, cut to 16383, and a NaN becomes 0.
  EXPECT_EQ(a.samples, (std::vector<int16_t>{16383, -32767, 32767, -32767, 0, 32767, -32767}));
}

TEST(StreamCliFaults, CapacitiesFollowTheCounts) {
  // 30 orchestra chunks (the last counts), a score line of 100 p-fields, an
  // orchestra of over 8192 tokens and a string of 200 characters.
  const std::string long_name = std::string(196, 'w') + ".aif";
  // The tokens are spread over statements of 900 terms, each well inside the
  // orchestra's expression-depth limit.
  std::string sums;
  // Each statement has 3 tokens for "s = s", 1800 for the 900 terms and 1 for the semicolon. Five
  // of them make 9020, past 8192.
  for (int k = 0; k < 5; ++k) {
    sums += "s = s";
    for (int i = 0; i < 900; ++i) sums += " + 0";
    sums += "; ";
  }
  std::string params = "p1";
  for (int i = 2; i <= 100; ++i) params += ", p" + std::to_string(i);
  // The string names the sound file of an instrument that never plays.
  const std::string orchestra =
      "global { srate 100; krate 100; outchannels 1; }\n"
      "instr unused() { table t(soundfile, -1, \"" + long_name + "\"); }\n"
      "instr a(" + params + ") { ivar s; " + sums + "output(p100 * 2 + s); }\n";
  // After the duration come 100 p-fields, zero except the last. The instrument plays p100 * 2, so
  // sound appears only if the hundredth field arrives in its place.
  std::string score = "0 a 0.01";
  for (int i = 1; i <= 100; ++i) score += i == 100 ? " 0.25" : " 0";
  std::vector<stream_chunk> chunks;
  // One integer token is no orchestra. If any of these 29 chunks were used, or joined to the real
  // one, the text would not compile.
  for (int i = 0; i < 29; ++i) chunks.push_back(orc_chunk(orc_file{{tok_integer(i)}}));
  for (stream_chunk& c : text_stream(orchestra, score + "\n")) chunks.push_back(c);
  // After the 29 fillers, index 29 is the symbol table and index 30 the orchestra that text_stream
  // made. The check keeps the test meaningful if the token count ever drops.
  ASSERT_GT(chunks[30].orc.tokens.size(), 8192u);
  StreamRun r = run_stream("capacities", chunks, {"-out", "out.wav"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.render.samples, (std::vector<int16_t>{16383, 16383}));  // 0.25 * 2
  EXPECT_NE(read_file(r.files + "/temp.sao").find("\"" + long_name + "\""), std::string::npos);
}

TEST(StreamCliFaults, LongNamesAreKeptWhole) {
  // A temporary directory and a stream name longer than the described
  // 255- and 259-character fields.
  const std::string sub = std::string(120, 'd') + "/" + std::string(120, 'e');
  std::vector<stream_chunk> chunks = text_stream(
      "global { srate 100; krate 100; outchannels 1; }\ninstr a() { }\n", "");
  chunks.push_back(sample_chunk(4, {5}));
  // Does the steps of run_stream by hand, since that helper fixes the stream name as s.mp4 and the
  // temporary directory as ".".
  StreamRun r;
  r.dir = scratch_dir("stream_long_names");
  fs::create_directories(r.dir + "/" + sub);
  // The path has 241 + 1 + 104 = 346 characters, while each part stays under the 255 that common
  // file systems allow for one name.
  const std::string stream = sub + "/" + std::string(100, 's') + ".mp4";
  write_stream(r.dir + "/" + stream, chunks);
  r.run = run_brevio({"-bitstream", stream, "-temp", sub, "-keeptemp"}, r.dir);
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  const std::string kept = take_kept_dir(r.run);
  // The kept path must begin with the whole of sub; a shortened copy would fail this prefix test.
  EXPECT_EQ(kept.rfind(sub + "/brevio-", 0), 0u) << kept;
  EXPECT_EQ(r.run.out.rfind(kDisabled + "Wrote 1 samples to '" + kept + "/samp_4.aif'.\n", 0), 0u)
      << r.run.out;
  EXPECT_EQ(read_aiff(r.dir + "/" + kept + "/samp_4.aif").samples, std::vector<int16_t>{5});
}

TEST(StreamCliFaults, IndentationStaysWithinBounds) {
  // 40 nested blocks render, and no line of the text is indented by more
  // than 64 spaces; more closing than opening braces never go below 0.
  std::string body = "y = 0.5;";
  // Each pass wraps the body in one more block whose condition is true, so the assignment inside
  // still runs.
  for (int i = 0; i < 40; ++i) body = "if (1) { " + body + " }";
  const std::string orchestra = "global { srate 100; krate 100; outchannels 1; }\n"
                                "instr a() { asig y; " + body + " output(y); }\n";
  StreamRun r = run_stream("indent", text_stream(orchestra, "0 a 0.01\n"), {"-out", "out.wav"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.render.samples, (std::vector<int16_t>{16383, 16383}));
  const std::string text = read_file(r.files + "/temp.sao");
  // The assignment sits 41 levels deep, 40 blocks inside the instrument, which at two spaces a
  // level would be 82. The newline in the search makes the 64 exact.
  EXPECT_NE(text.find("\n" + std::string(64, ' ') + "y = 0.500000"), std::string::npos);
  EXPECT_EQ(text.find(std::string(65, ' ')), std::string::npos);

  sa_symtable names;
  orc_file closing = orc_of("} } } instr a ( ) { }", names);
  r = run_stream("outdent", {orc_chunk(closing)});
  // Without a symbol table in the stream, symbol 0 is written as s0. The three surplus braces
  // stand at column 0, and the instrument after them is indented as usual.
  EXPECT_EQ(read_file(r.files + "/temp.sao"), "} \n\n} \n\n} \n\ninstr s0 ( ) { \n  } \n\n");
}

TEST(StreamCliFaults, LinksAtTheOldTemporaryNamesAreLeftAlone) {
  // The stream is unpacked into a directory of the run's own: links at the
  // names of its files in the temporary directory are neither followed nor
  // replaced.
  std::vector<stream_chunk> chunks = text_stream(
      "global { srate 100; krate 100; outchannels 1; }\ninstr a() { output(0.5); }\n",
      "0 a 0.02\n");
  chunks.push_back(sample_chunk(6, {1}));
  // A complete MIDI header that declares no tracks: the file gets written but adds no notes to the
  // render.
  chunks.push_back(midi_chunk({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96}));
  // The names this stream's sample, MIDI, score and orchestra files get when unpacked.
  const char* const names[] = {"samp_6.aif", "temp.mid", "temp.sas", "temp.sao"};
  StreamRun r = run_stream("links", chunks, {"-out", "out.wav"}, [&](const std::string& dir) {
    write_file(dir + "/target", "keep");
    // The link text is relative, so each link leads to the target file beside it, and writing
    // through any of them would change that file.
    for (const char* name : names) fs::create_symlink("target", dir + "/" + name);
  });
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.render.samples, (std::vector<int16_t>{16383, 16383}));
  // Unchanged content shows that no link was followed. The loop below shows that none was
  // replaced, since is_symlink looks at the link and not at what it points to.
  EXPECT_EQ(read_file(r.dir + "/target"), "keep");
  for (const char* name : names) EXPECT_TRUE(fs::is_symlink(r.dir + "/" + name)) << name;
}

TEST(StreamCli, AStreamThatCannotBeRead) {
  StreamRun r = run_stream("missing", {}, {}, [](const std::string& dir) {
    // The helper has already written s.mp4, so it is removed again just before the run.
    fs::remove(dir + "/s.mp4");
  });
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.out, kDisabled);
  // A stream that cannot be opened is reported on standard error, unlike the refusals of a
  // stream's contents, which go to standard output.
  EXPECT_EQ(r.run.err, "Fatal: couldn't open stream file 's.mp4' (No such file or directory).\n");

  r = run_stream("bad_magic", {}, {}, [](const std::string& dir) {
    // The leading ten bits hold 1 where the decoder expects 0, so reading stops at the first
    // field.
    write_file(dir + "/s.mp4", bits_to_bytes("0000000001 1 110 0"));
  });
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.out, kDisabled + "Const value mismatch for 'SA_magicnum'\n");
}

}  // namespace
