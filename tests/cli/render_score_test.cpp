// End-to-end: scores drive the orchestra.  Start and release timing at
// control-period boundaries, controls before audio, tempo, end, unknown
// instruments and the reader's messages, checked on the 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "render_support.h"

namespace {

// 10 frames per control period; a note sounds at p1.
const char* const kTone =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr tone(x) { output(x); }\n";

// Index of the first and one past the last non-zero sample.
std::pair<std::size_t, std::size_t> sounding(const std::vector<int16_t>& s) {
  std::size_t first = 0, end = s.size();
  while (first < s.size() && s[first] == 0) ++first;
  while (end > first && s[end - 1] == 0) --end;
  return {first, end};
}

TEST(RenderScore, NotesStartAndEndAtControlPeriodBoundaries) {
  struct Case {
    const char* score;
    std::size_t first, end, length;
  } cases[] = {
      {"0 tone 1 0.5\n", 0, 1000, 1000},
      {"0.255 tone 0.1 0.5\n", 260, 360, 360},  // starts at the next period
      {"0.25 tone 0.1 0.5\n", 250, 350, 350},
      {"0.1 tone 0 0.5\n", 100, 120, 120},      // released the period after
      {"0.1 tone 0.004 0.5\n", 100, 120, 120},
      {"0.1 tone 0.015 0.5\n", 100, 120, 120},
      {"0.1 tone 0.025 0.5\n", 100, 130, 130},
  };
  for (const Case& c : cases) {
    Render r = render("boundaries", kTone, c.score);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.samples.size(), c.length) << c.score;
    EXPECT_EQ(sounding(r.samples), std::make_pair(c.first, c.end)) << c.score;
  }
}

TEST(RenderScore, ControlsActBeforeTheAudioOfTheirPeriod) {
  Render r = render("control",
                    "global { srate 1000; krate 100; outchannels 1; ksig level; }\n"
                    "instr tone() { imports ksig level; output(level); }\n",
                    "0 tone 0.05\n0.02 control level 0.5\n0.035 control level -0.5\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 50u);
  EXPECT_EQ(r.samples[19], 0);
  EXPECT_EQ(r.samples[20], 16383);
  EXPECT_EQ(r.samples[39], 16383);
  EXPECT_EQ(r.samples[40], -16383);  // 0.035 comes due at the period at 0.04
}

TEST(RenderScore, LabelledControlsReachOnlyTheirInstances) {
  Render r = render("label",
                    "global { srate 1000; krate 100; outchannels 2; }\n"
                    "instr tone(pan) { imports ksig level; output(level * (1 - pan), level * pan); }\n",
                    "left: 0 tone 0.03 0\nright: 0 tone 0.03 1\n"
                    "0 left control level 0.5\n0 right control level 0.25\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 60u);
  EXPECT_EQ(r.samples[0], 16383);
  EXPECT_EQ(r.samples[1], 8191);
}

TEST(RenderScore, TempoScalesTimesAndDurations) {
  Render r = render("tempo", kTone,
                    "1 tone 1 0.5\n"
                    "0 tempo 120\n"
                    "2 tone 2 -0.5\n"
                    "3 tempo 60\n"
                    "4 tone 1 0.25\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  // At 120 beats per minute beat 1 is at 0.5 s and beat 2 at 1 s; from
  // beat 3 (1.5 s) on, a beat is a second again: beat 4 is at 2.5 s.  The
  // note of beat 2 was running when the tempo fell back: its release moved
  // with the tempo, from 1.9899 s to 1.5 + 2 * 0.4899 s.
  ASSERT_EQ(r.samples.size(), 3500u);
  EXPECT_EQ(r.samples[499], 0);
  EXPECT_EQ(r.samples[500], 16383);
  EXPECT_EQ(r.samples[999], 16383);
  EXPECT_EQ(r.samples[1000], -16383);
  EXPECT_EQ(r.samples[2489], -16383);
  EXPECT_EQ(r.samples[2490], 0);
  EXPECT_EQ(r.samples[2500], 8191);
  EXPECT_EQ(r.samples[3499], 8191);
}

TEST(RenderScore, EndStopsTheRunAfterItsPeriod) {
  Render r = render("end", kTone, "0 tone -1 0.5\n0.1 end\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 110u);
  EXPECT_EQ(r.samples[109], 16383);

  r = render("end_silent", kTone, "0.5 end\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.samples.size(), 510u);
  EXPECT_EQ(sounding(r.samples).first, 510u);
}

TEST(RenderScore, UnknownInstrumentsAreSkipped) {
  Render r = render("unknown", kTone, "0 nothing 1 0.5\n0 tone 0.02 0.5\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.run.out,
            "Audio streaming disabled.\nRead global block.\nRead instr tone.\n"
            "Read 2 score events.\n"
            "Unknown instrument 'nothing', continuing...\n\n");
  EXPECT_EQ(r.samples.size(), 20u);
}

TEST(RenderScore, LinesThatAreNotEventsAreReportedAndSkipped) {
  Render r = render("skipped", kTone,
                    "// a score\r\n"
                    "\r\n"
                    "0 tone 0.02 0.5 // first\r\n"
                    "nan tone 1 0.5\r\n"
                    "inf tone 1 0.5\r\n"
                    "0 tone 1e999 0.5\r\n"
                    "1 control level\r\n"
                    "lonely\r\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Warning: Score line 4: time is not a finite number, line skipped.\n"
                           "Warning: Score line 5: time is not a finite number, line skipped.\n"
                           "Warning: Score line 6: duration is not a finite number, line skipped.\n"
                           "Warning: Score line 7: incomplete control line, skipped.\n"
                           "Read 1 score events.\n"),
            std::string::npos)
      << r.run.out;
  EXPECT_EQ(r.samples.size(), 20u);
}

TEST(RenderScore, MissingScoreFileStopsTheRun) {
  Render r = render("noscore", kTone, "", {"-sco", "missing.sasl"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_NE(r.run.out.find("Runtime error: Couldn't open score file 'missing.sasl' for read.\n"),
            std::string::npos)
      << r.run.out;
}

// Every state of the bar drawn, in order ("\r12.34% [###       ]").
std::vector<std::string> bars(const std::string& out) {
  std::vector<std::string> found;
  for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    const size_t end = out.find(']', at);
    if (end == std::string::npos || out.compare(at, 6, "\rDone:") == 0) continue;
    found.push_back(out.substr(at, end + 1 - at));
  }
  return found;
}

TEST(RenderScore, ProgressReportsThePlayingTime) {
  Render r = render("progress", kTone, "0 tone 0.5 0.5\n0.3 tone 0.2 0.1\n", {"-progress"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.run.err, "Stream's total playing time: 0.300 secs.\n");
  // The clock runs past the last event (to 0.5 s): the bar stays at 100 %,
  // in plain ASCII under the C locale, and ends drawn full.
  const std::vector<std::string> drawn = bars(r.run.out);
  ASSERT_FALSE(drawn.empty()) << r.run.out;
  EXPECT_EQ(drawn.back(), "\r100.00% [##########]");
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), drawn.back()), 1);
  for (const std::string& bar : drawn) {
    const double percent = std::stod(bar.substr(1));
    EXPECT_TRUE(percent >= 0 && percent <= 100) << bar;
  }
  EXPECT_EQ(r.run.out.find('\xFE'), std::string::npos);
  EXPECT_NE(r.run.out.find("\rDone: orchestra orc.saol rendered to out.wav, in "), std::string::npos);
}

TEST(RenderScore, ProgressBarRedrawsOnlyAFewTimesASecond) {
  // 60 s of score at krate 1000 is 60,000 periods, each of which used to
  // redraw the bar; now it is redrawn when its text changes and at most
  // every 0.2 s, so a render of a second or so draws a handful of bars.
  const std::string orc =
      "global { srate 1000; krate 1000; outchannels 1; }\n"
      "instr tone(x) { output(x); }\n";
  Render r = render("progress_rate", orc, "0 tone 60 0.5\n60 tone 0.001 0\n", {"-progress"}, "");
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  const std::vector<std::string> drawn = bars(r.run.out);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), "\r100.00% [##########]");
  EXPECT_LT(drawn.size(), 100u);
  EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());  // no repeats
}

TEST(RenderScore, ProgressBarUsesBlocksUnderAUtf8Locale) {
  const std::string dir = scratch_dir("render_progress_utf8");
  write_file(dir + "/orc.saol", kTone);
  write_file(dir + "/score.sasl", "0 tone 0.2 0.5\n0.2 tone 0.01 0\n");
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8", "LC_ALL=C"}) {
    SCOPED_TRACE(locale);
    const bool utf8 = std::string(locale).find("UTF-8") != std::string::npos;
    const RunResult run = run_brevio({"-orc", "orc.saol", "-sco", "score.sasl", "-progress"}, dir,
                                     {"LC_ALL=", "LC_CTYPE=", "LANG=", locale});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> drawn = bars(run.out);
    ASSERT_FALSE(drawn.empty());
    std::string full = "\r100.00% [";
    for (int i = 0; i < 10; ++i) full += utf8 ? "\u2588" : "#";
    EXPECT_EQ(drawn.back(), full + "]");
  }
}

TEST(RenderScore, DotsWithoutProgress) {
  Render r = render("dots", kTone, "0 tone 1.05 0.5\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  const std::string tail = "Read 1 score events.\n.........*\n";
  ASSERT_GE(r.run.out.size(), tail.size());
  EXPECT_EQ(r.run.out.substr(r.run.out.size() - tail.size()), tail);
}

}  // namespace
