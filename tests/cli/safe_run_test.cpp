// End-to-end: runs that share a temporary directory, hostile names and
// streams, a full disk, signals and runs that would never end.  One row of
// the table per way a run used to lose or damage data, or to reach outside
// itself, each with the small fixture that showed it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "render_support.h"
#include "soundfile/aiff.h"
#include "support/case_name.h"
#include "support/stream_builder.h"

namespace fs = std::filesystem;

namespace {

using namespace streamtest;

const std::string kDisabled = "Audio streaming disabled.\n";

// A run that hangs fails its row instead of the whole test program.
void end_after_a_minute() { alarm(60); }

RunResult run(const std::vector<std::string>& args, const std::string& dir,
              std::vector<std::string> env = {}) {
  env.insert(env.begin(), {"TEMP=", "SAOL_CPP="});
  return run_brevio(args, dir, env, end_after_a_minute);
}

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int16_t> wave_samples(const std::string& path) {
  Render r;
  if (!read_wave(path, r)) return {};
  return r.samples;
}

// ---- Fixtures -------------------------------------------------------------------

// One channel at 100 Hz: every sample of a note is its p-field.
const char* const kLevel =
    "global { srate 100; krate 100; outchannels 1; }\n"
    "instr tone(a) { output(a); }\n";

// A stream whose orchestra plays its own sample, scaled by `gain`: two such
// streams with different samples under the same symbol write files of the
// same name, and each run must hear only its own.
std::vector<stream_chunk> sample_stream(int16_t value, double gain) {
  sa_symtable names;
  orc_file orc = orc_of("global { srate 100; krate 100; outchannels 1; table t(soundfile, -1, smp); }\n"
                        "instr p() { imports table t; output(tableread(t, 0) * " +
                            std::to_string(gain) + "); }\n",
                        names);
  const sa_symbol smp = symbol_of(names, "smp");
  return {symtable_chunk(names), sample_chunk(smp, {value, 0}, 100), orc_chunk(orc),
          score_chunk(score_of("0 p 0.03\n", names))};
}

// What sample_stream plays: three samples of value * gain / 32768.
std::vector<int16_t> sample_stream_sound(int16_t value, double gain) {
  const auto s = static_cast<int16_t>(value / 32768.0 * gain * 32767.0);
  return {s, s, s};
}

// An orchestra played from a score that never ends, loud enough that every
// sample of its output is not 0.
const char* const kEndless =
    "global { srate 8000; krate 100; outchannels 2; }\n"
    "instr hum() { asig x; x = x + 0.01; if (x > 0.9) { x = 0.1; } output(x, -x); }\n";
const char* const kEndlessScore = "0 hum 1e30\n";

// ---- Headers ---------------------------------------------------------------------

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}
uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// What a file's header says against what the file holds.
struct HeaderCheck {
  uint64_t file_bytes = 0;
  uint64_t data_bytes = 0;  // sound data the header describes
  bool consistent = false;  // the size fields agree with each other
};

// A 16-bit stereo WAVE or AIFF file written by brevio (44 / 54 bytes of header).
HeaderCheck check_header(const std::string& path) {
  HeaderCheck h;
  const std::string b = read_file(path);
  h.file_bytes = b.size();
  if (b.size() >= 44 && b.compare(0, 4, "RIFF") == 0) {
    h.data_bytes = le32(b, 40);
    h.consistent = le32(b, 4) == h.data_bytes + 36;
  } else if (b.size() >= 54 && b.compare(0, 4, "FORM") == 0) {
    const uint32_t ssnd = be32(b, 42);
    h.data_bytes = ssnd - 8;
    h.consistent = ssnd != 0xFFFFFFFF && be32(b, 4) == h.data_bytes + 46 &&
                   be32(b, 22) == h.data_bytes / 4;
  }
  return h;
}

size_t header_bytes(const std::string& path) { return path.ends_with(".wav") ? 44 : 54; }

// Starts the endless orchestra through SAOL_CPP (so the run has a directory
// of temporary files in temp/) writing `out`, and waits until the file holds
// more than `bytes`.
StartedBrevio start_endless(const std::string& dir, const std::string& out, uintmax_t bytes,
                            const std::function<void()>& in_child = end_after_a_minute) {
  write_file(dir + "/endless.saol", kEndless);
  write_file(dir + "/endless.sasl", kEndlessScore);
  fs::create_directories(dir + "/temp");
  StartedBrevio r = start_brevio(
      {"-orc", "endless.saol", "-sco", "endless.sasl", "-out", out, "-temp", "temp"}, dir,
      {"SAOL_CPP=cat %s", "TEMP="}, in_child);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < until &&
         !(fs::exists(dir + "/" + out, ec) && fs::file_size(dir + "/" + out, ec) > bytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return r;
}

// ---- The rows ---------------------------------------------------------------------

// 1. Runs that share one temporary directory render each their own stream;
// files planted there (by another user of a shared /tmp, say) are not read.
void concurrent_runs_with_one_temporary_directory(const std::string& dir) {
  write_stream(dir + "/a.mp4", sample_stream(16384, 1.0));
  write_stream(dir + "/b.mp4", sample_stream(-8192, 0.5));
  fs::create_directories(dir + "/shared");
  write_file(dir + "/shared/temp.sao", "instr p() { output(1); }\n");
  write_file(dir + "/shared/samp_1.aif", "not a sample");
  fs::permissions(dir + "/shared/temp.sao", fs::perms::all);
  const std::vector<int16_t> a = sample_stream_sound(16384, 1.0), b = sample_stream_sound(-8192, 0.5);
  for (int pair = 0; pair < 50; ++pair) {
    const std::string n = std::to_string(pair);
    StartedBrevio first = start_brevio({"-bitstream", "a.mp4", "-temp", "shared", "-out", "a" + n + ".wav"},
                                       dir, {}, end_after_a_minute);
    StartedBrevio second = start_brevio({"-bitstream", "b.mp4", "-temp", "shared", "-out", "b" + n + ".wav"},
                                        dir, {}, end_after_a_minute);
    RunResult ra = finish_brevio(first), rb = finish_brevio(second);
    ASSERT_EQ(ra.status, 0) << "pair " << pair << "\n" << ra.out;
    ASSERT_EQ(rb.status, 0) << "pair " << pair << "\n" << rb.out;
    ASSERT_EQ(wave_samples(dir + "/a" + n + ".wav"), a) << "pair " << pair;
    ASSERT_EQ(wave_samples(dir + "/b" + n + ".wav"), b) << "pair " << pair;
  }
  EXPECT_EQ(entries(dir + "/shared"), (std::vector<std::string>{"samp_1.aif", "temp.sao"}));
}

// 2. A FIFO or a link planted at a temporary file's name neither hangs the
// run nor has anything written through it.
void planted_fifo_and_links(const std::string& dir) {
  write_stream(dir + "/s.mp4", sample_stream(16384, 1.0));
  write_file(dir + "/victim", "keep");
  ASSERT_EQ(mkfifo((dir + "/temp.sao").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((dir + "/samp_1.aif").c_str(), 0666), 0);
  fs::create_symlink("victim", dir + "/temp.sas");
  fs::create_hard_link(dir + "/victim", dir + "/temp.mid");
  RunResult r = run({"-bitstream", "s.mp4", "-temp", ".", "-out", "o.wav"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(wave_samples(dir + "/o.wav"), sample_stream_sound(16384, 1.0));
  EXPECT_EQ(read_file(dir + "/victim"), "keep");
  EXPECT_TRUE(fs::is_fifo(dir + "/temp.sao"));
  EXPECT_TRUE(fs::is_fifo(dir + "/samp_1.aif"));
  EXPECT_TRUE(fs::is_symlink(dir + "/temp.sas"));
}

// 3. An input named like a temporary file is read, not destroyed, and an
// output that is an input is refused before anything is written.
void inputs_are_never_outputs(const std::string& dir) {
  write_file(dir + "/temp.sao", kLevel);
  write_file(dir + "/s.sasl", "0 tone 0.02 0.5\n");
  RunResult r = run({"-orc", "temp.sao", "-sco", "s.sasl", "-temp", ".", "-out", "o.wav"}, dir,
                    {"SAOL_CPP=cat %s"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir + "/temp.sao"), kLevel);
  EXPECT_EQ(wave_samples(dir + "/o.wav"), (std::vector<int16_t>{16383, 16383}));

  write_stream(dir + "/temp.sas", sample_stream(16384, 1.0));
  const std::string stream = read_file(dir + "/temp.sas");
  r = run({"-bitstream", "temp.sas", "-temp", ".", "-out", "p.wav"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir + "/temp.sas"), stream);
  EXPECT_EQ(wave_samples(dir + "/p.wav"), sample_stream_sound(16384, 1.0));

  // -out naming an input, by its own name or another.
  fs::create_hard_link(dir + "/s.sasl", dir + "/linked.aif");
  // Names brevio does not write are refused before the inputs are even
  // compared; either way nothing is written.
  const std::string not_written =
      "': it writes RIFF WAVE (a name ending in .wav) and AIFF (.aif, .aiff, .aifc or no "
      "extension).\n";
  fs::create_hard_link(dir + "/s.sasl", dir + "/score");
  struct Refused {
    std::vector<std::string> args;
    std::string out;
  } refused[] = {
      {{"-orc", "temp.sao", "-sco", "s.sasl", "-out", "s.sasl"},
       "Fatal: brevio does not write 's.sasl" + not_written},
      {{"-orc", "temp.sao", "-sco", "s.sasl", "-out", "./temp.sao"},
       "Fatal: brevio does not write './temp.sao" + not_written},
      {{"-bitstream", "temp.sas", "-out", "temp.sas"},
       "Fatal: brevio does not write 'temp.sas" + not_written},
      {{"-orc", "temp.sao", "-sco", "s.sasl", "-out", "linked.aif"},
       kDisabled + "Fatal: output file 'linked.aif' is the input file 's.sasl'.\n"},
      {{"-orc", "temp.sao", "-sco", "s.sasl", "-out", "score"},
       kDisabled + "Fatal: output file 'score' is the input file 's.sasl'.\n"},
      {{"-orc", "temp.sao", "-in", "linked.aif", "-out", "./linked.aif"},
       kDisabled + "Fatal: output file './linked.aif' is the input file 'linked.aif'.\n"},
  };
  for (const Refused& c : refused) {
    r = run(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(read_file(dir + "/temp.sao"), kLevel);
  EXPECT_EQ(read_file(dir + "/s.sasl"), "0 tone 0.02 0.5\n");
  EXPECT_EQ(read_file(dir + "/temp.sas"), stream);
}

// 4. Templates that quote %s themselves, and a name that is shell code.
void quoting_templates_and_a_hostile_name(const std::string& dir) {
  const std::string name = "a$(touch X).saol";
  write_file(dir + "/" + name, kLevel);
  write_file(dir + "/s.sasl", "0 tone 0.02 0.25\n");
  struct Case {
    const char* command_template;
    const char* command;  // as the -verbose line shows it
  } cases[] = {
      {"cat %s", "cat \"$1\""},
      {"cat \"%s\"", "cat \"$1\""},
      {"cat '%s'", "cat '\\'''\\''\"$1\"'\\'''\\''"},
  };
  for (const Case& c : cases) {
    RunResult r = run({"-orc", name, "-sco", "s.sasl", "-out", "o.wav", "-v"}, dir,
                      {std::string("SAOL_CPP=") + c.command_template});
    EXPECT_EQ(r.status, 0) << c.command_template << "\n" << r.out;
    const std::string shown = std::string("Preprocessing: sh -c '") + c.command +
                              "' sh 'a$(touch X).saol' > './brevio-XXXXXX/temp.sao'\n";
    EXPECT_NE(std::regex_replace(r.out, std::regex("brevio-[A-Za-z0-9]{6}"), "brevio-XXXXXX")
                  .find(shown),
              std::string::npos)
        << c.command_template << "\n" << r.out;
    EXPECT_EQ(wave_samples(dir + "/o.wav"), (std::vector<int16_t>{8191, 8191})) << c.command_template;
    EXPECT_FALSE(fs::exists(dir + "/X")) << c.command_template;
  }
}

// 5. A full disk stops the run with status 1, the file's header describing
// what reached it.  The disk is made full by a file-size limit (with
// SIGXFSZ ignored, so writes fail instead of ending the process), and by
// /dev/full where there is one.
void full_file_system(const std::string& dir) {
  write_file(dir + "/endless.saol", kEndless);
  write_file(dir + "/long.sasl", "0 hum 10\n");
  const auto limited = [] {
    end_after_a_minute();
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  for (const char* out : {"o.aif", "o.wav"}) {
    RunResult r = run_brevio({"-orc", "endless.saol", "-sco", "long.sasl", "-out", out}, dir,
                             {"SAOL_CPP="}, limited);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.out.find("Runtime error: Couldn't write output file '" + std::string(out) + "'.\n"),
              std::string::npos)
        << r.out;
    const HeaderCheck h = check_header(dir + "/" + out);
    EXPECT_TRUE(h.consistent) << out;
    EXPECT_GT(h.data_bytes, 50000u) << out;
    EXPECT_LE(h.data_bytes + header_bytes(out), h.file_bytes) << out;
  }

  // The stream's sample files are written through the same checks.
  write_stream(dir + "/s.mp4", {orc_chunk(orc_file{{tok_integer(1)}}),
                                sample_chunk(3, std::vector<int16_t>(60000, 7))});
  fs::create_directories(dir + "/temp");
  RunResult r = run_brevio({"-bitstream", "s.mp4", "-temp", "temp"}, dir, {}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kDisabled + "Couldn't write temporary sample file.\n");
  EXPECT_EQ(entries(dir + "/temp"), std::vector<std::string>{});

  if (!fs::exists("/dev/full")) {
    std::printf("/dev/full is missing: a full device is not tried\n");
    return;
  }
  write_file(dir + "/s.sasl", "0 hum 0.1\n");
  fs::create_symlink("/dev/full", dir + "/full.wav");
  r = run({"-orc", "endless.saol", "-sco", "s.sasl", "-out", "/dev/full"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Runtime error: Couldn't open output file '/dev/full' for write (No space "
                      "left on device).\n"),
            std::string::npos)
      << r.out;
  r = run({"-orc", "endless.saol", "-sco", "s.sasl", "-out", "full.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Runtime error: Couldn't write output file 'full.wav'.\n"), std::string::npos)
      << r.out;
}

// 6. The signals that end a run leave a complete header and no temporary
// files; SIGKILL leaves the header of the last refresh.
void signals_complete_the_header(const std::string& dir) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    for (const char* out : {"o.wav", "o.aif"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + out);
      fs::remove_all(dir + "/temp");
      fs::remove(dir + "/" + out);
      StartedBrevio started;
      if (sig == SIGXFSZ) {
        // The real cause: the file-size limit.
        started = start_endless(dir, out, 0, [] {
          end_after_a_minute();
          const rlimit limit{300000, 300000};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
      } else {
        started = start_endless(dir, out, 200000);
        kill(started.pid, sig);
      }
      RunResult r = finish_brevio(started);
      EXPECT_EQ(r.status, 128 + sig) << r.out;
      const HeaderCheck h = check_header(dir + "/" + out);
      EXPECT_TRUE(h.consistent);
      EXPECT_GT(h.data_bytes, 100000u);
      // Everything in the file is described, to the last whole frame.
      EXPECT_EQ(h.data_bytes, (h.file_bytes - header_bytes(out)) / 4 * 4);
      EXPECT_EQ(entries(dir + "/temp"), std::vector<std::string>{});
    }
  }
  for (const char* out : {"k.wav", "k.aif"}) {
    SCOPED_TRACE(std::string("SIGKILL ") + out);
    StartedBrevio started = start_endless(dir, out, 400000);
    kill(started.pid, SIGKILL);
    finish_brevio(started);
    const HeaderCheck h = check_header(dir + "/" + out);
    EXPECT_TRUE(h.consistent);
    EXPECT_GT(h.data_bytes, 0u);
    EXPECT_NE(h.data_bytes, 0xFFFFFFFFu - 8);
    EXPECT_LE(h.data_bytes + header_bytes(out), h.file_bytes);
  }
  // brevio's own reader takes the killed AIFF file, up to its last refresh.
  auto killed = aiff_new();
  ASSERT_EQ(aiff_open_read(killed.get(), (dir + "/k.aif").c_str()), AIFF_OK);
  long frames[] = {AIFF_FRAMES, 0};
  aiff_get_params(killed.get(), frames, 2);
  EXPECT_EQ(static_cast<uint64_t>(frames[1]), check_header(dir + "/k.aif").data_bytes / 4);
}

// 8. Repeated sample chunks: each symbol's file is written once, from its
// last chunk.
void repeated_sample_chunks(const std::string& dir) {
  std::vector<stream_chunk> chunks = sample_stream(100, 1.0);
  std::vector<stream_chunk> stream = {chunks[0]};
  for (int i = 0; i < 20000; ++i) stream.push_back(sample_chunk(1, {static_cast<int16_t>(i), 0}, 100));
  stream.push_back(sample_chunk(1, {16384, 0}, 100));
  stream.insert(stream.end(), chunks.begin() + 2, chunks.end());
  write_stream(dir + "/s.mp4", stream);
  RunResult r = run({"-bitstream", "s.mp4", "-temp", ".", "-out", "o.wav"}, dir);
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 500);
  EXPECT_EQ(std::regex_replace(r.out, std::regex("brevio-[A-Za-z0-9]{6}"), "brevio-XXXXXX")
                .find("Wrote 2 samples to './brevio-XXXXXX/samp_1.aif'.\nRead global block."),
            kDisabled.size())
      << r.out.substr(0, 500);
  EXPECT_EQ(wave_samples(dir + "/o.wav"), sample_stream_sound(16384, 1.0));
}

// 9. A stream's orchestra reads only the files its stream unpacked.
void stream_sound_files_stay_in_the_run(const std::string& dir) {
  fs::create_directories(dir + "/temp/sub");
  for (const char* name : {"x.aif", "temp/x.aif", "temp/sub/x.aif"}) {
    std::vector<stream_chunk> level = sample_stream(16384, 1.0);
    write_stream(dir + "/level.mp4", level);
    RunResult r = run({"-bitstream", "level.mp4", "-temp", "temp", "-out", name}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const std::string absolute = fs::absolute(dir + "/x.aif").string();
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {absolute, "Sound file '" + absolute + "' is not a file of the stream."},
      {"../x.aif", "Sound file '../x.aif' is not a file of the stream."},
      {"sub/x.aif", "Sound file 'sub/x.aif' is not a file of the stream."},
      {"/dev/stdin", "Sound file '/dev/stdin' is not a file of the stream."},
      {"..", "Sound file '..' is not a file of the stream."},
      // In the temporary directory, not in the run's own.
      {"x.aif",
       "Couldn't open 'temp/brevio-XXXXXX/x.aif' for table read: No such file or directory."},
  };
  for (const Case& c : cases) {
    sa_symtable names;
    orc_file orc = orc_of("global { srate 100; krate 100; outchannels 1; table t(soundfile, -1, \"" +
                              c.name + "\"); }\ninstr p() { }\n",
                          names);
    write_stream(dir + "/s.mp4", {symtable_chunk(names), orc_chunk(orc)});
    RunResult r = run({"-bitstream", "s.mp4", "-temp", "temp"}, dir);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(std::regex_replace(r.out, std::regex("brevio-[A-Za-z0-9]{6}"), "brevio-XXXXXX")
                  .find("Runtime error: " + c.message + "\n"),
              std::string::npos)
        << r.out;
  }
}

// 10. NaN and infinite numbers in a stream are refused: the NaN token used
// to be written as the name nan, which the stream could declare.
void numbers_that_are_not_finite(const std::string& dir) {
  sa_symtable names;
  const std::vector<orch_token> head =
      saol_tokens("global { srate 100; krate 100; outchannels 1; }\n"
                  "instr p() { ivar nan; nan = 0.5; output(",
                  names);
  const std::vector<orch_token> tail = saol_tokens("); }", names);
  struct Case {
    float value;
    const char* text;
    bool in_score;
  } cases[] = {{std::nanf(""), "nan", false},
               {std::numeric_limits<float>::infinity(), "inf", false},
               {-std::numeric_limits<float>::infinity(), "-inf", true}};
  for (const Case& c : cases) {
    orc_file orc;
    orc.tokens = head;
    orc.tokens.push_back(tok_number(c.in_score ? 1.0f : c.value));
    orc.tokens.insert(orc.tokens.end(), tail.begin(), tail.end());
    score_file score;
    score.lines = {instr_line(c.in_score ? c.value : 0.0f, symbol_of(names, "p"), 0.02f)};
    write_stream(dir + "/s.mp4", {symtable_chunk(names), orc_chunk(orc), score_chunk(score)});
    RunResult r = run({"-bitstream", "s.mp4", "-temp", "."}, dir);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.out, kDisabled + "Fatal: stream number " + c.text + " cannot be written as a number.\n");
  }
}

// 11. A score that never ends, with nowhere to write, stops at the time
// limit; with -out or -text the run is not limited.
void playing_time_limit(const std::string& dir) {
  write_file(dir + "/o.saol", kLevel);
  write_file(dir + "/endless.sasl", "0 tone 1e30 0.5\n");
  RunResult r = run({"-orc", "o.saol", "-sco", "endless.sasl", "-timelimit", "0.5"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(
      "Runtime error: Playing time reached the limit of 0.5 seconds (-timelimit).\n"))
      << r.out;

  write_file(dir + "/second.sasl", "0 tone 1 0.5\n");
  r = run({"-orc", "o.saol", "-sco", "second.sasl", "-timelimit", "0.5", "-out", "o.wav"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(wave_samples(dir + "/o.wav").size(), 100u);
  r = run({"-orc", "o.saol", "-sco", "second.sasl", "-timelimit", "0.5", "-text"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Time 0.9900: 0.5000"), std::string::npos);
  r = run({"-orc", "o.saol", "-sco", "second.sasl", "-timelimit", "0"}, dir);
  EXPECT_EQ(r.status, 0);
}

// 12. A while loop that never ends stops the run, naming its line; the limit
// counts the passes of one execution.
void while_loop_limit(const std::string& dir) {
  struct Case {
    const char* orchestra;
    const char* limit;
    int status;
    const char* error;  // the run-time error, when status is 1
  } cases[] = {
      {"instr p() { ivar i;\n  i = 0;\n  while (i < 5) {\n    i = i + 0;\n  }\n}\n", "1000", 1,
       "The while loop of line 4 did not end after 1000 passes (-looplimit)."},
      // An audio-rate loop, in the group of statements run sample by sample.
      {"instr p() { asig i, y;\n  y = y + 1;\n  i = 0;\n  while (i < y) { }\n  output(y);\n}\n",
       "50", 1, "The while loop of line 5 did not end after 50 passes (-looplimit)."},
      // 100 passes in each of 2 executions: within a limit of 100, not of 99.
      {"instr p() { ivar i, j;\n  while (j < 2) {\n    i = 0;\n    while (i < 100) { i = i + 1; }\n"
       "    j = j + 1;\n  }\n}\n",
       "100", 0, ""},
      {"instr p() { ivar i, j;\n  while (j < 2) {\n    i = 0;\n    while (i < 100) { i = i + 1; }\n"
       "    j = j + 1;\n  }\n}\n",
       "99", 1, "The while loop of line 5 did not end after 99 passes (-looplimit)."},
  };
  for (const Case& c : cases) {
    write_file(dir + "/o.saol", std::string("global { srate 100; krate 100; outchannels 1; }\n") +
                                    c.orchestra);
    write_file(dir + "/s.sasl", "0 p 0.05\n");
    RunResult r = run({"-orc", "o.saol", "-sco", "s.sasl", "-looplimit", c.limit}, dir);
    EXPECT_EQ(r.status, c.status) << c.orchestra << r.out;
    if (c.status == 1) {
      EXPECT_NE(r.out.find("Runtime error: " + std::string(c.error) + "\n"), std::string::npos)
          << r.out;
    }
  }
}

struct Finding {
  int number;
  const char* name;
  void (*check)(const std::string& dir);
};

const Finding findings[] = {
    {1, "concurrent runs with one temporary directory", concurrent_runs_with_one_temporary_directory},
    {2, "planted FIFO and links", planted_fifo_and_links},
    {3, "inputs are never outputs", inputs_are_never_outputs},
    {4, "quoting templates and a hostile name", quoting_templates_and_a_hostile_name},
    {5, "full file system", full_file_system},
    {6, "signals complete the header", signals_complete_the_header},
    {8, "repeated sample chunks", repeated_sample_chunks},
    {9, "stream sound files stay in the run", stream_sound_files_stay_in_the_run},
    {10, "numbers that are not finite", numbers_that_are_not_finite},
    {11, "playing time limit", playing_time_limit},
    {12, "while loop limit", while_loop_limit},
};

void PrintTo(const Finding& f, std::ostream* os) { *os << f.number << " " << f.name; }

class SafeRun : public testing::TestWithParam<Finding> {};

TEST_P(SafeRun, Finding) {
  const Finding& f = GetParam();
  f.check(scratch_dir("safe_run_" + std::to_string(f.number)));
}

INSTANTIATE_TEST_SUITE_P(Cli, SafeRun, testing::ValuesIn(findings),
                         [](const testing::TestParamInfo<Finding>& info) {
                           return case_name(static_cast<std::size_t>(info.param.number),
                                            info.param.name);
                         });

}  // namespace
