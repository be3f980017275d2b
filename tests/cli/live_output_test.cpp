// End-to-end: live output (-out dart) through ALSA without a sound card.
// A private HOME holds an .asoundrc whose default PCM is ALSA's file
// plugin in front of the null device, so the stream ALSA is handed lands in
// a WAVE file named after its rate and channel count; it must hold exactly
// what a WAVE output of the same run holds.  An empty ALSA configuration
// has no default device at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render_support.h"

namespace {

// Runs brevio -out dart in a fresh directory whose HOME is `asoundrc`'s
// (DIR in the text stands for the directory).
struct LiveRun {
  std::string dir;
  RunResult run;
};

LiveRun live_run(const std::string& name, const std::string& orchestra, const std::string& score,
                 const std::string& asoundrc, std::vector<std::string> env = {}) {
  LiveRun l;
  l.dir = scratch_dir("live_" + name);
  std::string rc = asoundrc;
  for (std::size_t at; (at = rc.find("DIR")) != std::string::npos;) rc.replace(at, 3, l.dir);
  write_file(l.dir + "/.asoundrc", rc);
  write_file(l.dir + "/orc.saol", orchestra);
  write_file(l.dir + "/score.sasl", score);
  env.insert(env.end(), {"HOME=" + l.dir, "XDG_CONFIG_HOME="});
  bool config_path_given = false;
  for (const std::string& e : env) config_path_given |= e.rfind("ALSA_CONFIG_PATH=", 0) == 0;
  if (!config_path_given) env.push_back("ALSA_CONFIG_PATH=");
  l.run = run_brevio({"-orc", "orc.saol", "-sco", "score.sasl", "-out", "dart"}, l.dir, env);
  return l;
}

const char* const kCaptureToFile =
    "pcm.!default { type file; slave.pcm \"null\"; file \"DIR/live-%r-%c.wav\"; format \"wav\" }\n";

TEST(LiveOutput, TheStreamCarriesWhatTheWaveFileHolds) {
  struct Case {
    const char* name;
    std::string orchestra;
    const char* captured;  // file name: rate and channels of the stream
    int channels;
  } cases[] = {
      {"mono",
       "global { srate 8000; krate 100; outchannels 1; }\n"
       "instr t() { asig x; x = x + 0.0001; output(x); }\n",
       "live-8000-1.wav", 1},
      {"stereo with odd ksmps",  // 441 samples per period
       "global { srate 44100; krate 100; outchannels 2; }\n"
       "instr t() { asig x; x = x + 0.00005; output(x, 0.5 - x); }\n",
       "live-44100-2.wav", 2},
      {"three output channels",
       "global { srate 22050; krate 50; outchannels 3; }\n"
       "instr t() { asig x; x = x + 0.00005; output(x, -x, 0.25); }\n",
       "live-22050-2.wav", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string score = "0 t 0.25\n";
    LiveRun live = live_run("capture", c.orchestra, score, kCaptureToFile);
    ASSERT_EQ(live.run.status, 0) << live.run.out << live.run.err;
    EXPECT_EQ(live.run.err, "");
    EXPECT_NE(live.run.out.find("Audio streaming enabled.\n"), std::string::npos);
    Render captured;
    ASSERT_TRUE(read_wave(live.dir + "/" + c.captured, captured)) << c.captured;

    Render file = render("live_reference", c.orchestra, score);
    ASSERT_EQ(file.run.status, 0) << file.run.out;
    EXPECT_EQ(captured.channels, c.channels);
    EXPECT_EQ(captured.rate, file.rate);
    ASSERT_EQ(captured.samples.size(), file.samples.size());
    EXPECT_TRUE(captured.samples == file.samples);
    // The signal changes every sample, so a frame split or a channel swap shows.
    ASSERT_GT(file.samples.size(), 4u);
    EXPECT_NE(file.samples[0], file.samples[static_cast<std::size_t>(c.channels)]);
  }
}

TEST(LiveOutput, RefusedStreamsSayWhyAndExit) {
  const std::string orchestra =
      "global { srate 8000; krate 100; outchannels 2; }\ninstr t() { output(0.5); }\n";
  struct Case {
    const char* name;
    std::string asoundrc;
    bool empty_config;  // ALSA_CONFIG_PATH names an empty file: no devices at all
    int status;
    const char* message;
  } cases[] = {
      {"no device", "", true, 5, "Error:\tCouldn't find any audio ports!\n\t(ALSA: "},
      {"unknown device", "pcm.!default { type hw; card 97; }\n", false, 5,
       "Error:\tCouldn't find any audio ports!\n\t(ALSA: "},
      // A device of one channel refuses the stereo stream.
      {"channels refused",
       "pcm.!default { type multi; slaves.a { pcm \"null\"; channels 1; }"
       " bindings.0 { slave a; channel 0; } }\n",
       false, 1, "Error:\tEh.. playback refused: 1\n\t(ALSA: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    if (c.empty_config) {
      const std::string empty = scratch_dir("live_empty_config") + "/alsa.conf";
      write_file(empty, "");
      env.push_back("ALSA_CONFIG_PATH=" + empty);
    }
    LiveRun live = live_run("refused", orchestra, "0 t 0.1\n", c.asoundrc, env);
    EXPECT_EQ(live.run.status, c.status);
    EXPECT_EQ(live.run.err.rfind(c.message, 0), 0u) << live.run.err;
    // One line with ALSA's reason and nothing else.
    EXPECT_EQ(live.run.err.back(), '\n');
    EXPECT_EQ(std::count(live.run.err.begin(), live.run.err.end(), '\n'), 2) << live.run.err;
    EXPECT_EQ(live.run.out.find("Runtime error"), std::string::npos) << live.run.out;
  }
}

TEST(LiveOutput, TheProgramDoesNotNeedTheAudioLibraryToStart) {
  // libasound is loaded only when live output starts.
  const std::string libraries = command_output("ldd " + std::string(BREVIO_BIN));
  ASSERT_NE(libraries, "");
  EXPECT_EQ(libraries.find("libasound"), std::string::npos) << libraries;
}

}  // namespace
