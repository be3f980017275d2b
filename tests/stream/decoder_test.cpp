// decode_stream: the files a stream unpacks into, the flags, the last chunk
// of each kind, samples as AIFF files, and the failures it reports.
#include "stream/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "soundfile/aiff.h"
#include "support/run_brevio.h"
#include "support/stream_builder.h"

namespace fs = std::filesystem;

namespace {

using namespace streamtest;

// What one decode_stream call left behind: its result, its captured output and the directory where
// the tests look for the written files.
struct Decoded {
  StreamDecoded result;
  std::string out;  // standard output while decoding
  std::string dir;
};

// Puts the stream and all outputs in one directory. The stream name must match the one decode()
// writes, and the tests look for the temp names literally.
StreamFiles files_in(const std::string& dir) {
  StreamFiles f;
  f.stream = dir + "/s.mp4";
  f.run_dir = dir;
  f.orchestra = dir + "/temp.sao";
  f.score = dir + "/temp.sas";
  f.midi = dir + "/temp.mid";
  f.bank = dir + "/temp.sbf";
  return f;
}

// prepare runs after the stream is written and before it is decoded, so a case can damage or
// remove the stream, or occupy an output name. Only the decoding itself is captured from standard
// output.
Decoded decode(const std::string& name, const std::vector<stream_chunk>& chunks,
               const std::function<void(const std::string&)>& prepare = {}) {
  Decoded d;
  d.dir = scratch_dir("decode_" + name);
  write_stream(d.dir + "/s.mp4", chunks);
  if (prepare) prepare(d.dir);
  testing::internal::CaptureStdout();
  d.result = decode_stream(files_in(d.dir));
  d.out = testing::internal::GetCapturedStdout();
  return d;
}

// Building the orchestra enters its names into the caller's table, so a symbol table chunk must be
// made from names afterwards.
orc_file tiny_orc(sa_symtable& names) { return orc_of("instr a ( ) { }", names); }

TEST(DecodeStream, WritesEveryPartAndSetsTheFlags) {
  sa_symtable names;
  orc_file orc = tiny_orc(names);
  score_file score = score_of("0 a 1\n", names);
  Decoded d = decode("all", {symtable_chunk(names), orc_chunk(orc), score_chunk(score),
                             midi_chunk({'M', 'T', 'h', 'd'}), bank_chunk({'s', 'f', 0})});
  ASSERT_TRUE(d.result.ok) << d.result.message;
  EXPECT_TRUE(d.result.has_score);
  EXPECT_TRUE(d.result.has_midi);
  EXPECT_TRUE(d.result.has_bank);
  // The text is rebuilt from tokens, so its spacing and line breaks are the decoder's own and
  // differ from the source given to tiny_orc.
  EXPECT_EQ(read_file(d.dir + "/temp.sao"), "instr a ( ) { \n  } \n\n");
  EXPECT_EQ(read_file(d.dir + "/temp.sas"), "0.000000 a 1.000000 \n");
  EXPECT_EQ(read_file(d.dir + "/temp.mid"), "MThd");
  // The explicit length 3 keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(read_file(d.dir + "/temp.sbf"), std::string("sf\0", 3));
  EXPECT_EQ(d.out, "");

  // Only an orchestra: no other file, no flag.
  Decoded only = decode("orc_only", {orc_chunk(orc)});
  ASSERT_TRUE(only.result.ok);
  EXPECT_FALSE(only.result.has_score || only.result.has_midi || only.result.has_bank);
  EXPECT_FALSE(fs::exists(only.dir + "/temp.sas"));
  EXPECT_FALSE(fs::exists(only.dir + "/temp.mid"));
  EXPECT_FALSE(fs::exists(only.dir + "/temp.sbf"));
  // This stream has no symbol table chunk, so symbol 0 appears as s0 instead of a.
  EXPECT_EQ(read_file(only.dir + "/temp.sao"), "instr s0 ( ) { \n  } \n\n");
}

// The 16-bit mono samples of an AIFF file and its rate.
struct AiffData {
  int code = -1;
  double rate = 0;
  long channels = 0, bits = 0;
  std::vector<int16_t> samples;
};
// If the file cannot be opened, code holds the error and samples stays empty, so callers check
// code where the difference matters.
AiffData read_aiff(const std::string& path) {
  AiffData a;
  auto f = aiff_new();
  a.code = aiff_open_read(f.get(), path.c_str());
  if (a.code != AIFF_OK) return a;
  // Keys and values alternate and each value lands right after its key: frames in params[1],
  // channels in params[3], bits in params[5].
  long params[] = {AIFF_FRAMES, 0, AIFF_CHANNELS, 0, AIFF_BITS, 0};
  aiff_get_params(f.get(), params, 6);
  a.channels = params[3];
  a.bits = params[5];
  a.rate = aiff_sample_rate(f.get());
  // One element per frame is enough only for mono files, which is what the decoder writes here.
  a.samples.resize(static_cast<size_t>(params[1]));
  if (params[1] > 0) aiff_read_frames(f.get(), a.samples.data(), params[1]);
  return a;
}

TEST(DecodeStream, TheLastChunkOfEachKindRemains) {
  // 30 chunks of each kind: more than the 20 a fixed list would hold.
  std::vector<stream_chunk> chunks;
  for (int i = 0; i < 30; ++i) {
    orc_file orc;
    orc.tokens = {tok_integer(i)};
    score_file score;
    score.lines = {end_line(static_cast<float>(i))};
    chunks.push_back(orc_chunk(orc));
    chunks.push_back(score_chunk(score));
    chunks.push_back(midi_chunk({static_cast<uint8_t>(i)}));
    chunks.push_back(bank_chunk({static_cast<uint8_t>(i), 0}));
    // The values and the rate both carry i, so the last chunk is recognisable: i = 29 gives
    // samples 29 and 1 at rate 129.
    chunks.push_back(sample_chunk(4, {static_cast<int16_t>(i), 1}, 100 + i));
    // Symbol 9 gets chunks only at i = 0, 10 and 20, so its last one comes well before the end of
    // the loop and holds five times 20.
    if (i % 10 == 0) chunks.push_back(sample_chunk(9, std::vector<int16_t>(5, static_cast<int16_t>(i))));
  }
  // The symbol table in force is the last one, wherever it stands.
  chunks.push_back(symtable_chunk(symtable_of({"first"})));
  // Symbol 0 is called "first" at this point of the stream, but a later table renames it.
  chunks.push_back(orc_chunk(orc_file{{tok_symbol(0)}}));
  chunks.push_back(symtable_chunk(symtable_of({"second"})));
  Decoded d = decode("last", chunks);
  ASSERT_TRUE(d.result.ok) << d.result.message;
  // Names are looked up after the whole stream has been read, so the later table wins. The integer
  // tokens of the 30 earlier orchestras are gone too.
  EXPECT_EQ(read_file(d.dir + "/temp.sao"), "second ");
  EXPECT_EQ(read_file(d.dir + "/temp.sas"), "29.000000 end\n");
  // 0x1D is 29, the byte of the last MIDI chunk.
  EXPECT_EQ(read_file(d.dir + "/temp.mid"), "\x1D");
  EXPECT_EQ(read_file(d.dir + "/temp.sbf"), std::string("\x1D\0", 2));
  // Each sample symbol's file is written once, from its last chunk.
  EXPECT_EQ(d.out, "Wrote 2 samples to '" + d.dir + "/samp_4.aif'.\n"
                   "Wrote 5 samples to '" + d.dir + "/samp_9.aif'.\n");
  AiffData four = read_aiff(d.dir + "/samp_4.aif");
  EXPECT_EQ(four.samples, (std::vector<int16_t>{29, 1}));
  EXPECT_EQ(four.rate, 129);
  EXPECT_EQ(read_aiff(d.dir + "/samp_9.aif").samples, std::vector<int16_t>(5, 20));
}

TEST(DecodeStream, SamplesBecomeAiffFiles) {
  sa_symtable names;
  std::vector<int16_t> ramp(2048);
  // Covers most of the 16-bit range, starting at -30000. From i = 2025 the value passes 32767 and
  // the cast wraps it: i = 2047 gives 33457, stored as -32079.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 31 - 30000);
  // Symbols 7, 3 and 0 have samples, while the orchestra refers to 7, 3 and 4. Symbol 4 thus has
  // neither a sample nor a name and is written as s4.
  Decoded d = decode("samples",
                     {sample_chunk(7, ramp, 22050),
                      float_sample_chunk(3, {0.5f, -1.0f, 1.5f, std::nanf(""), -1e30f}),
                      sample_chunk(0, {}), orc_chunk(orc_of("$7 $3 $4", names))});
  ASSERT_TRUE(d.result.ok) << d.result.message;
  // The lines follow the order of the stream, 7, 3, 0, and not the symbol numbers. An empty sample
  // is still written and reported.
  EXPECT_EQ(d.out, "Wrote 2048 samples to '" + d.dir + "/samp_7.aif'.\n"
                   "Wrote 5 samples to '" + d.dir + "/samp_3.aif'.\n"
                   "Wrote 0 samples to '" + d.dir + "/samp_0.aif'.\n");
  AiffData a = read_aiff(d.dir + "/samp_7.aif");
  ASSERT_EQ(a.code, AIFF_OK);
  EXPECT_EQ(a.rate, 22050);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.bits, 16);
  EXPECT_EQ(a.samples, ramp);
  // The header is 12 bytes for FORM, 26 for COMM and 16 for SSND up to its data, 54 in all; 2048
  // samples of 2 bytes follow.
  EXPECT_EQ(fs::file_size(d.dir + "/samp_7.aif"), 54u + 4096u);  // plain AIFF header

  AiffData f = read_aiff(d.dir + "/samp_3.aif");
  ASSERT_EQ(f.code, AIFF_OK);
  EXPECT_EQ(f.rate, 44100);  // no rate in the stream
  // Floats are scaled by 32767 and cut toward zero: 0.5 gives 16383.5, stored as 16383. Values
  // outside -1 to 1 are clamped, so 1.5 gives 32767 and -1e30 gives -32767, and NaN becomes 0.
  EXPECT_EQ(f.samples, (std::vector<int16_t>{16383, -32767, 32767, 0, -32767}));
  EXPECT_EQ(read_aiff(d.dir + "/samp_0.aif").samples.size(), 0u);

  // Sample symbols name their files in the orchestra.
  EXPECT_EQ(read_file(d.dir + "/temp.sao"), "\"samp_7.aif\"\"samp_3.aif\"s4 ");
}

// Each case expects one exact message. The "not writable" cases put a directory at the output
// name, which blocks the file even when the tests run as root, where removed permissions would
// not.
TEST(DecodeStream, Failures) {
  sa_symtable names;
  const orc_file orc = tiny_orc(names);
  struct Case {
    const char* name;
    std::vector<stream_chunk> chunks;
    // Left empty where the chunks alone cause the failure; decode() then skips it.
    std::function<void(const std::string&)> prepare;
    std::string message;  // with <dir> for the directory
    // Set only for the stream that cannot be opened; the other failures leave the flag false.
    bool on_stderr = false;
  } cases[] = {
      {"no orchestra", {score_chunk(score_of("0 a 1", names))}, {},
       "Fatal: stream file '<dir>/s.mp4' has no orchestra."},
      {"missing stream", {orc_chunk(orc)}, [](const std::string& dir) { fs::remove(dir + "/s.mp4"); },
       "Fatal: couldn't open stream file '<dir>/s.mp4' (No such file or directory).", true},
      {"bad magic", {orc_chunk(orc)},
       [](const std::string& dir) { write_file(dir + "/s.mp4", std::string("\x00\x40", 2)); },
       "Const value mismatch for 'SA_magicnum'"},
      {"unknown code", {orc_chunk(orc_file{{tok_code(175)}})}, {},
       "Fatal: unknown token code 175 in stream file '<dir>/s.mp4'."},
      {"truncated", {orc_chunk(orc), sample_chunk(1, std::vector<int16_t>(100, 5))},
       [](const std::string& dir) {
         // The sample data is 200 bytes long and stands last, so losing 20 bytes cuts inside it
         // while the orchestra before it stays whole.
         std::string b = read_file(dir + "/s.mp4");
         write_file(dir + "/s.mp4", b.substr(0, b.size() - 20));
       },
       "Fatal: stream file '<dir>/s.mp4' ends inside chunk 'sample'."},
      {"orchestra not writable", {orc_chunk(orc)},
       [](const std::string& dir) { fs::create_directory(dir + "/temp.sao"); },
       "Couldn't write temporary orc file."},
      {"score not writable", {orc_chunk(orc), score_chunk(score_of("0 a 1", names))},
       [](const std::string& dir) { fs::create_directory(dir + "/temp.sas"); },
       "Couldn't write temporary score file."},
      {"MIDI not writable", {orc_chunk(orc), midi_chunk({1})},
       [](const std::string& dir) { fs::create_directory(dir + "/temp.mid"); },
       "Couldn't write temporary MIDI file."},
      {"bank not writable", {orc_chunk(orc), bank_chunk({1})},
       [](const std::string& dir) { fs::create_directory(dir + "/temp.sbf"); },
       "Couldn't write temporary bank file."},
      {"sample not writable", {orc_chunk(orc), sample_chunk(2, {1})},
       [](const std::string& dir) { fs::create_directory(dir + "/samp_2.aif"); },
       "Couldn't write temporary sample file."},
      // Files are created, never reused: an earlier file at the name stays.
      {"orchestra already there", {orc_chunk(orc)},
       [](const std::string& dir) { write_file(dir + "/temp.sao", "instr x() { }\n"); },
       "Couldn't write temporary orc file."},
      {"sample already there", {orc_chunk(orc), sample_chunk(2, {1})},
       [](const std::string& dir) { write_file(dir + "/samp_2.aif", "earlier"); },
       "Couldn't write temporary sample file."},
      {"number that is not finite", {orc_chunk(orc_file{{tok_number(std::nanf(""))}})}, {},
       "Fatal: stream number nan cannot be written as a number."},
  };
  for (const Case& c : cases) {
    // All cases use the same directory name, so each needs scratch_dir to hand it over empty: a
    // temp.sao left by one case would make the next fail for the wrong reason.
    Decoded d = decode("failure", c.chunks, c.prepare);
    std::string expected = c.message;
    // Replaces every "<dir>", 5 characters long, because the directory is known only after
    // decoding.
    for (size_t at; (at = expected.find("<dir>")) != std::string::npos;)
      expected.replace(at, 5, d.dir);
    EXPECT_FALSE(d.result.ok) << c.name;
    EXPECT_EQ(d.result.message, expected) << c.name;
    EXPECT_EQ(d.result.message_on_stderr, c.on_stderr) << c.name;
  }
}

// A link at an output name must count as an existing file: decoding fails with the same message,
// and nothing is written through the link.
TEST(DecodeStream, LinksAtTemporaryNamesAreNotFollowed) {
  sa_symtable names;
  const orc_file orc = tiny_orc(names);
  struct Case {
    const char* file;
    std::vector<stream_chunk> chunks;
    const char* message;
  } cases[] = {
      {"temp.sao", {orc_chunk(orc)}, "Couldn't write temporary orc file."},
      {"temp.sas", {orc_chunk(orc), score_chunk({})}, "Couldn't write temporary score file."},
      {"temp.mid", {orc_chunk(orc), midi_chunk({1})}, "Couldn't write temporary MIDI file."},
      {"temp.sbf", {bank_chunk({1}), orc_chunk(orc)}, "Couldn't write temporary bank file."},
      {"samp_5.aif", {sample_chunk(5, {1}), orc_chunk(orc)},
       "Couldn't write temporary sample file."},
  };
  for (const Case& c : cases) {
    Decoded d = decode("links", c.chunks, [&](const std::string& dir) {
      write_file(dir + "/target", "keep");
      // The relative target resolves next to the link, so following it would overwrite the "keep"
      // file just written.
      fs::create_symlink("target", dir + "/" + c.file);
    });
    EXPECT_FALSE(d.result.ok) << c.file;
    EXPECT_EQ(d.result.message, c.message) << c.file;
    // The message alone would not show whether the target had been emptied before the failure, so
    // its content is compared as well.
    EXPECT_EQ(read_file(d.dir + "/target"), "keep") << c.file;
  }
}

}  // namespace
