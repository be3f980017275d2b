// The output stage: conversion to 16 bits, the mix, the text dump, the
// sinks, and buses with routes, sends and the output_bus effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/output.h"
#include "scheduler_fixture.h"
#include "soundfile/aiff.h"
#include "support/run_brevio.h"
#include "support/run_error.h"

namespace {

// Scaling is by 32767 with the fraction dropped toward zero, so 0.5 gives 16383.5 and then 16383,
// and -0.5 gives -16383. Clipping is symmetric: -1.0 and everything below it end at -32767, not
// -32768. The infinities clip like other large values, and NaN becomes 0. The 1.0 / 32767 cases
// sit right on a step, where a product even slightly under 1 would truncate to 0.
TEST(SampleConversion, ScalesTruncatesAndClips) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int16_t expected;
  } cases[] = {
      {0.5, 16383},     {-0.5, -16383},  {1.0, 32767},     {7.2, 32767},   {-1.0, -32767},
      {-7.2, -32767},   {0.99999, 32766}, {-0.99999, -32766}, {1e-9, 0},   {-1e-9, 0},
      {0.0, 0},         {inf, 32767},    {-inf, -32767},   {std::nan(""), 0},
      {1.0 / 32767, 1}, {-1.0 / 32767, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_to_16bit(c.x), c.expected) << c.x;
}

using Output = SchedulerFixture;

// At 1000 Hz and krate 200 a period is 5 samples, so the 0.01 s note covers 10 frames in two
// periods. The expected text has a dashed line ahead of each period, not each frame, and times
// that advance by 1/1000 s across the period boundary without restarting.
TEST_F(Output, TextDumpFormat) {
  state_.sinks.push_back(make_text_sink(stdout));
  start("global { srate 1000; krate 200; outchannels 3; }\n"
        "instr tone() { output(0.5, -0.25, 0.125); }\n");
  note(0, "tone", 0.01);
  std::string out = run();
  EXPECT_EQ(out,
            "--------------\n"
            "Time 0.0000: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0010: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0020: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0030: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0040: 0.5000 -0.2500 0.1250 \n"
            "--------------\n"
            "Time 0.0050: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0060: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0070: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0080: 0.5000 -0.2500 0.1250 \n"
            "Time 0.0090: 0.5000 -0.2500 0.1250 \n");
}

// Channel 0 gets 0.25 + 0.5 + 0.125 = 0.875 and channel 1 gets 0.25 - 0.125 + 0 = 0.125, the
// single value of `both` counting in each. All the levels are exact binary fractions, so plain
// equality holds whatever the order of summing.
TEST_F(Output, MixSumsInstancesAndOneValueFillsEveryChannel) {
  start("global { srate 1000; krate 100; outchannels 2; }\n"
        "instr both(x) { output(x); }\n"
        "instr pair(x, y) { output(x, y); }\n");
  note(0, "both", 0.02, {0.25});
  note(0, "pair", 0.02, {0.5, -0.125});
  note(0, "pair", 0.02, {0.125, 0});
  run();
  ASSERT_EQ(mixes.size(), 2u);
  EXPECT_EQ(mixed(0, 0), 0.875);
  EXPECT_EQ(mixed(0, 1), 0.125);
}

// Instances that write no output in a period are left out of the mix; one
// that stops writing must add nothing more, and a -0.0 written alone still
// mixes to +0.0, as 0 + -0.0 does.
TEST_F(Output, InstancesThatWriteNothingAddNothing) {
  // `burst` writes only in its first period: n is 1 there and 2 in the next, which fails n < 2. If
  // its old output were still mixed, 0.5 and 0.25 would show up again in periods 1 and 2.
  start("global { srate 1000; krate 100; outchannels 2; }\n"
        "instr burst() { ksig n; n = n + 1; if (n < 2) { output(0.5, 0.25); } }\n"
        "instr quiet() { asig x; x = 1; }\n"
        "instr negzero() { output(-0.0); }\n");
  note(0, "quiet", 0.03);
  note(0, "burst", 0.03);
  note(0, "quiet", 0.03);
  note(0, "negzero", 0.03);
  run();
  ASSERT_EQ(mixes.size(), 3u);
  EXPECT_EQ(mixed(0, 0), 0.5);
  EXPECT_EQ(mixed(0, 1), 0.25);
  for (std::size_t p = 1; p < 3; ++p)
    for (std::size_t k = 0; k < 2; ++k)
      for (double x : mixes[p][k]) {
        EXPECT_EQ(x, 0.0) << p << " " << k;
        // The equality check above accepts -0.0 as equal to 0.0, so the sign has to be tested
        // separately.
        EXPECT_FALSE(std::signbit(x)) << p << " " << k;
      }
}

TEST_F(Output, RoutedInstrumentFeedsTheSendEffectOnly) {
  start("global { srate 1000; krate 100; outchannels 2;\n"
        "  send(fx; 0.5; busA);\n"
        "  route(busA, src); }\n"
        "instr src() { output(0.25); }\n"
        "instr fx(gain) { output(input[0] * gain, input[1] + 0.1); }\n");
  // The send creates its effect instance during start, before any note is queued, so it is already
  // the one active instance here.
  ASSERT_EQ(sched().active().size(), 1u);
  EXPECT_EQ(sched().active()[0]->status, STATUS_EFFECT);
  note(0, "src", 0.02);
  run();
  // The effect alone does not keep the run going.
  ASSERT_EQ(mixes.size(), 2u);
  // `src` fills both channels of busA with 0.25, so the effect puts out 0.25 * 0.5 = 0.125 and
  // 0.25 + 0.1 = 0.35. If `src` also reached the mix directly, each channel would be 0.25 higher.
  EXPECT_DOUBLE_EQ(mixed(0, 0), 0.125);
  EXPECT_DOUBLE_EQ(mixed(0, 1), 0.35);
}

// The factors 2 and 4 tell the two orders apart: with b2 as input[0] the sum is 0.4 + 0.4 = 0.8,
// while b1 first would give 0.2 + 0.8 = 1.0.
TEST_F(Output, SendReadsItsBusesInTheOrderNamed) {
  start("global { srate 1000; krate 100; outchannels 1;\n"
        "  send(fx; ; b2, b1);\n"
        "  route(b1, s1); route(b2, s2); }\n"
        "instr s1() { output(0.1); }\n"
        "instr s2() { outbus(b2, 0.2); }\n"
        "instr fx() { output(input[0] * 2 + input[1] * 4); }\n");
  note(0, "s1", 0.02);
  note(0, "s2", 0.02);
  run();
  ASSERT_EQ(mixes.size(), 2u);
  // b2 (its route block and the outbus write into it) comes first.
  EXPECT_DOUBLE_EQ(mixed(0), 0.2 * 2 + 0.1 * 4);
}

TEST_F(Output, OutputBusEffectTakesEveryOtherOutput) {
  start("global { srate 1000; krate 100; outchannels 2;\n"
        "  send(fx; ; output_bus); }\n"
        "instr a() { output(0.25, 0.5); }\n"
        "instr fx() { output(input[0] * 2, input[1] * 0.5); }\n");
  ASSERT_EQ(sched().active().size(), 1u);
  EXPECT_TRUE(sched().active()[0]->context.output_bus_effect);
  note(0, "a", 0.02);
  run();
  ASSERT_EQ(mixes.size(), 2u);
  // The effect doubles 0.25 and halves 0.5. Were the output of `a` mixed directly as well, both
  // channels would read 0.75.
  EXPECT_EQ(mixed(0, 0), 0.5);
  EXPECT_EQ(mixed(0, 1), 0.25);
}

// Reads a little-endian number of up to 4 bytes, starting from its last byte: E8 03 becomes
// 0x03E8, which is 1000. The cast to unsigned char keeps bytes of 0x80 and above from
// sign-extending over the higher bits, and at() throws if the file is too short.
uint32_t le(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

TEST_F(Output, WaveFileHoldsTheFirstTwoChannels) {
  const std::string path = scratch_dir("output_wave") + "/four.wav";
  state_.sinks.push_back(make_file_sink(path, Console{}));
  start("global { srate 1000; krate 100; outchannels 4; }\n"
        "instr tone() { output(0.5, -0.5, 0.25, 0.125); }\n");
  note(0, "tone", 0.02);
  run();
  // The sinks are finished before the file is read back; the checks on its size and header do not
  // rely on run() alone having completed it.
  output_finish(&state_, sched().output);
  const std::string b = read_file(path);
  // A 44-byte header is followed by 20 frames of 2 channels at 2 bytes each, 124 bytes in all.
  // Channels 3 and 4 of the orchestra are not in the file.
  ASSERT_EQ(b.size(), 44u + 20 * 2 * 2);
  EXPECT_EQ(le(b, 22, 2), 2u);     // channels
  EXPECT_EQ(le(b, 24, 4), 1000u);  // rate
  EXPECT_EQ(le(b, 40, 4), 80u);    // data bytes
  for (int frame = 0; frame < 20; ++frame) {
    EXPECT_EQ(static_cast<int16_t>(le(b, 44 + frame * 4, 2)), 16383);
    EXPECT_EQ(static_cast<int16_t>(le(b, 46 + frame * 4, 2)), -16383);
  }
}

TEST_F(Output, AiffFileHoldsTheConvertedSamples) {
  const std::string path = scratch_dir("output_aiff") + "/mono.aif";
  // The arguments are the same as for the WAVE file apart from the path.
  state_.sinks.push_back(make_file_sink(path, Console{}));
  start("global { srate 2000; krate 100; outchannels 1; }\n"
        "instr tone(x) { output(x); }\n");
  note(0, "tone", 0.01, {-0.5});     // two periods: 0 and 0.01
  note(0.02, "tone", 0.02, {1.5});   // two periods: 0.02 and 0.03
  run();
  output_finish(&state_, sched().output);
  auto f = aiff_new();
  ASSERT_EQ(aiff_open_read(f.get(), path.c_str()), AIFF_OK);
  // The list alternates keys and values, so the results are read from the odd positions, and the
  // count passed below is 8 entries, not 4 pairs.
  long params[] = {AIFF_FILETYPE, 0, AIFF_CHANNELS, 0, AIFF_BITS, 0, AIFF_FRAMES, 0};
  aiff_get_params(f.get(), params, 8);
  EXPECT_EQ(params[1], AIFF_TYPE_AIFF);
  EXPECT_EQ(params[3], 1);
  EXPECT_EQ(params[5], 16);
  EXPECT_EQ(params[7], 80);
  EXPECT_EQ(aiff_sample_rate(f.get()), 2000);
  std::vector<int16_t> samples(80);
  ASSERT_EQ(aiff_read_frames(f.get(), samples.data(), 80), 80);
  // A period is 2000 / 100 = 20 frames, so each note fills 40 samples and the level changes
  // exactly at index 40. The 1.5 of the second note clips to 32767.
  EXPECT_EQ(samples[0], -16383);
  EXPECT_EQ(samples[39], -16383);
  EXPECT_EQ(samples[40], 32767);
  EXPECT_EQ(samples[79], 32767);
}

TEST_F(Output, AiffFileThatCannotBeCreatedStopsTheRun) {
  const std::string path = scratch_dir("output_noaiff") + "/missing/dir/x.aif";
  state_.sinks.push_back(make_file_sink(path, Console{}));
  // Making the sink above does not fail, even though the directory is missing; the file is opened
  // within start, which is why start is the statement expected to stop.
  EXPECT_STOPS_WITH({ start("global { srate 1000; krate 100; outchannels 1; }\ninstr tone() { }\n", false); }, "Runtime error: Couldn't open output file '.*/missing/dir/x.aif' for write.");
}

}  // namespace
