// End-to-end: what reaches the output.  16-bit conversion, channels, the
// text dump, buses with routes, sends and the output_bus effect, and the
// WAVE and AIFF files as sox sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_support.h"

namespace {

TEST(RenderOutput, ConversionTruncatesAndClips) {
  // One note per two control periods, each with its own value.
  const double values[] = {0.5, -0.5, 1.0, -1.0, 7.2, -7.2, 0.99999, 0.0001, -0.00001};
  const int16_t expected[] = {16383, -16383, 32767, -32767, 32767, -32767, 32766, 3, 0};
  std::string score;
  for (int i = 0; i < 9; ++i)
    score += std::to_string(0.02 * i) + " tone 0.02 " + std::to_string(values[i]) + "\n";
  Render r = render("convert",
                    "global { srate 1000; krate 100; outchannels 1; }\n"
                    "instr tone(x) { output(x); }\n",
                    score);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 180u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(r.samples[static_cast<std::size_t>(20 * i)], expected[i]) << values[i];
    EXPECT_EQ(r.samples[static_cast<std::size_t>(20 * i + 19)], expected[i]) << values[i];
  }
}

TEST(RenderOutput, StereoFramesInterleaveLeftAndRight) {
  Render r = render("stereo",
                    "global { srate 1000; krate 100; outchannels 2; }\n"
                    "instr pair(x, y) { output(x, y); }\n"
                    "instr both(x) { output(x); }\n",
                    "0 pair 0.02 0.5 -0.25\n0.02 both 0.02 0.25\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.channels, 2);
  ASSERT_EQ(r.samples.size(), 80u);
  EXPECT_EQ(r.samples[0], 16383);
  EXPECT_EQ(r.samples[1], -8191);
  EXPECT_EQ(r.samples[38], 16383);
  EXPECT_EQ(r.samples[39], -8191);
  EXPECT_EQ(r.samples[40], 8191);  // one value goes to both channels
  EXPECT_EQ(r.samples[41], 8191);
}

TEST(RenderOutput, MoreThanTwoChannelsWriteTheFirstTwo) {
  Render r = render("quad",
                    "global { srate 1000; krate 100; outchannels 4; }\n"
                    "instr tone() { output(0.5, -0.5, 0.25, 0.75); }\n",
                    "0 tone 0.02\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.channels, 2);
  ASSERT_EQ(r.samples.size(), 40u);
  EXPECT_EQ(r.samples[0], 16383);
  EXPECT_EQ(r.samples[1], -16383);
}

TEST(RenderOutput, FewerValuesThanChannelsAddOnlyThoseGiven) {
  Render r = render("fewer",
                    "global { srate 1000; krate 100; outchannels 3; }\n"
                    "instr two() { output(0.5, 0.25); }\n"
                    "instr one() { output(0.125); }\n",
                    "0 two 0.02\n0 one 0.02\n", {"-text"}, "");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("--------------\nTime 0.0000: 0.6250 0.3750 0.1250 \n"),
            std::string::npos)
      << r.run.out;
}

TEST(RenderOutput, TextDump) {
  Render r = render("text",
                    "global { srate 1000; krate 200; outchannels 2; }\n"
                    "instr tone(x) { output(x, -x / 3); }\n",
                    "0 tone 0.01 0.5\n", {"-text"}, "");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  // Standard output carries the samples alone; every message is on standard
  // error, in the order it was printed.
  EXPECT_EQ(r.run.err,
            "Audio streaming disabled.\nRead global block.\nRead instr tone.\n"
            "Read 1 score events.\n"
            "\n");
  EXPECT_EQ(r.run.out,
            "--------------\n"
            "Time 0.0000: 0.5000 -0.1667 \n"
            "Time 0.0010: 0.5000 -0.1667 \n"
            "Time 0.0020: 0.5000 -0.1667 \n"
            "Time 0.0030: 0.5000 -0.1667 \n"
            "Time 0.0040: 0.5000 -0.1667 \n"
            "--------------\n"
            "Time 0.0050: 0.5000 -0.1667 \n"
            "Time 0.0060: 0.5000 -0.1667 \n"
            "Time 0.0070: 0.5000 -0.1667 \n"
            "Time 0.0080: 0.5000 -0.1667 \n"
            "Time 0.0090: 0.5000 -0.1667 \n");
}

TEST(RenderOutput, RoutesAndSendsFeedEffectsThroughBuses) {
  // src is routed to a 2-channel bus; its one value fills both channels of
  // the bus and nothing of the mix.  pad writes the second bus with outbus.
  // fx reads both buses as its input, in the order the send names them.
  Render r = render("sends",
                    "global { srate 1000; krate 100; outchannels 2;\n"
                    "  send(fx; 0.5; wet, dry);\n"
                    "  route(wet, src); }\n"
                    "instr src(x) { output(x); }\n"
                    "instr pad() { outbus(dry, 0.125); }\n"
                    "instr fx(gain) { output(input[0] * gain + input[2], input[1] - input[2]); }\n",
                    "0 src 0.02 0.5\n0 pad 0.04\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 80u);
  EXPECT_EQ(r.samples[0], 12287);   // 0.25 + 0.125
  EXPECT_EQ(r.samples[1], 12287);   // 0.5 - 0.125
  EXPECT_EQ(r.samples[40], 4095);   // only pad: 0.125
  EXPECT_EQ(r.samples[41], -4095);
}

TEST(RenderOutput, OutputBusEffectTakesEveryOutput) {
  Render r = render("output_bus",
                    "global { srate 1000; krate 100; outchannels 2;\n"
                    "  send(master; 0.5; output_bus); }\n"
                    "instr tone(x) { output(x, -x); }\n"
                    "instr master(gain) { output(input[0] * gain, input[1] * gain); }\n",
                    "0 tone 0.02 0.5\n0 tone 0.02 0.25\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 40u);
  EXPECT_EQ(r.samples[0], 12287);  // (0.5 + 0.25) * 0.5
  EXPECT_EQ(r.samples[1], -12287);
}

TEST(RenderOutput, FilesAreAcceptedBySox) {
  if (!have_sox()) GTEST_SKIP() << "sox/soxi not installed (tools/install-deps.sh installs them)";
  const char* const orchestra =
      "global { srate 22050; krate 441; outchannels 2; }\n"
      "instr tone(x) { output(x, -x); }\n";
  const char* const score = "0 tone 0.5 0.5\n0.5 tone 0.25 -0.25\n";
  struct Case {
    const char* out;
    const char* type;
  } cases[] = {{"out.wav", "wav"}, {"out.aif", "aiff"}, {"out.WAV", "wav"}, {"plain", "aiff"}};
  std::string first_raw;
  for (const Case& c : cases) {
    Render r = render("sox", orchestra, score, {}, c.out);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const std::string path = r.dir + "/" + c.out;
    const std::string q = "'" + path + "'";
    EXPECT_EQ(command_output("soxi -t " + q), std::string(c.type) + "\n") << c.out;
    EXPECT_EQ(command_output("soxi -r " + q), "22050\n") << c.out;
    EXPECT_EQ(command_output("soxi -c " + q), "2\n") << c.out;
    EXPECT_EQ(command_output("soxi -b " + q), "16\n") << c.out;
    // 332 periods of 50 frames: the second note starts in the period at
    // 221/441 s, the first at or after 0.5 s, and lasts 0.25 s from there.
    EXPECT_EQ(command_output("soxi -s " + q), "16600\n") << c.out;
    // The same samples whatever the container.
    const std::string raw = command_output("sox " + q + " -t raw -e signed -b 16 -L -");
    ASSERT_EQ(raw.size(), 16600u * 4) << c.out;
    if (first_raw.empty()) first_raw = raw;
    EXPECT_TRUE(raw == first_raw) << c.out;
    EXPECT_EQ(static_cast<unsigned char>(raw[0]) | static_cast<unsigned char>(raw[1]) << 8,
              16383);
  }
}

// An output that cannot be created is reported once, with the system's
// reason, when the output opens: before the score is read and anything
// renders, and for WAVE as for AIFF.
TEST(RenderOutput, OutputThatCannotBeCreatedStopsTheRunBeforeRendering) {
  for (const std::string name : {"no/such/dir/out.aif", "no/such/dir/out.wav"}) {
    SCOPED_TRACE(name);
    Render r = render("noout",
                      "global { srate 1000; krate 100; outchannels 1; }\n"
                      "instr tone() { output(0.5); }\n",
                      "0 tone 1\n", {}, name);
    EXPECT_EQ(r.run.status, 1);
    const std::string message = "Couldn't open output file '" + name +
                                "' for write (No such file or directory).";
    EXPECT_EQ(r.run.out,
              "Audio streaming disabled.\nRead global block.\nRead instr tone.\nRuntime error: " +
                  message + "\n");
    EXPECT_EQ(r.run.err, "");
  }
}

}  // namespace
