// The input sound stage on its own: files read into a bus one period at a
// time, resampled with the windowed sinc, stacked by channel, and ended
// after their last frame has reached the bus.
#include "engine/input_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/run_brevio.h"
#include "support/sound_fixtures.h"

namespace {

// The reason add_file gives for its last refusal.
std::string why;

using soundfix::Layout;
using soundfix::write_sound_file;

// What the bus receives: per channel, every sample of every period read.
struct Capture {
  std::vector<std::vector<double>> channels;
  int periods = 0;  // periods read before the stage had no work left
};

// Reads until the stage has no work left (at most max_periods periods);
// bus channels start each period at `fill` so untouched ones show.
Capture run(InputSound& in, const InputSettings& settings, int max_periods = 1000,
            double fill = 0.0) {
  Capture c;
  c.channels.resize(static_cast<std::size_t>(settings.bus_channels));
  std::vector<std::vector<double>> bus(static_cast<std::size_t>(settings.bus_channels),
                                       std::vector<double>(static_cast<std::size_t>(settings.ksmps)));
  std::vector<double*> pointers;
  for (auto& ch : bus) pointers.push_back(ch.data());
  in.start(settings);
  const double period = static_cast<double>(settings.ksmps) / settings.srate;
  while (in.has_work() && c.periods < max_periods) {
    for (auto& ch : bus) std::fill(ch.begin(), ch.end(), fill);
    in.read_period(c.periods * period, pointers.data());
    for (std::size_t k = 0; k < bus.size(); ++k)
      c.channels[k].insert(c.channels[k].end(), bus[k].begin(), bus[k].end());
    ++c.periods;
  }
  return c;
}

InputSettings settings(int srate, int ksmps, int quality, int bus_channels) {
  InputSettings s;
  s.srate = srate;
  s.ksmps = ksmps;
  s.quality = quality;
  s.bus_channels = bus_channels;
  s.has_bus = true;
  return s;
}

// The interpolation written out directly: frames outside the file are 0.
double reference(const std::vector<double>& x, double p, int q) {
  auto at = [&](double i) {
    return i < 0 || i >= static_cast<double>(x.size()) ? 0.0 : x[static_cast<std::size_t>(i)];
  };
  const double i0 = std::floor(p + 0.5);
  const double f = p - i0;
  if (f == 0) return at(i0);
  double num = 0, den = 0;
  for (int k = -q; k <= q; ++k) {
    const double t = k - f;
    const double w = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * (t + q) / (2 * q + 1));
    const double s = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    num += w * s * at(i0 + k);
    den += w * s;
  }
  return num / den;
}

std::vector<double> sine_frames(int count, double cycles_per_frame, double amplitude) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i)
    v.push_back(std::round(amplitude * std::sin(2 * std::numbers::pi * cycles_per_frame * i)));
  return v;
}

struct RatioCase {
  const char* name;
  int rate, srate, quality;
};

TEST(InputResampler, EveryOutputSampleIsTheInterpolationAtItsPosition) {
  // Each output sample N is the interpolation at N * rate / srate - (q + 1),
  // whatever the period length: the phase carries from period to period,
  // no period ends in a hole and the stretch is exact.
  const RatioCase cases[] = {
      {"equal", 1000, 1000, 3}, {"up 2:1", 500, 1000, 3},     {"up 3:4", 750, 1000, 2},
      {"down 3:2", 1500, 1000, 3}, {"up 441:1000", 441, 1000, 3}, {"down 7:1", 7000, 1000, 1},
      {"q 0", 600, 1000, 0},
  };
  const std::string dir = scratch_dir("input_resampler");
  const std::vector<double> frames = sine_frames(200, 0.031, 12000);
  for (const RatioCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    const std::string path = dir + "/in.aiff";
    write_sound_file(path, 1, 16, rc.rate, frames);
    std::vector<double> x;
    for (double v : frames) x.push_back(v / 32768.0);

    std::vector<double> first;
    for (int ksmps : {1, 7, 10, 64}) {
      SCOPED_TRACE("ksmps " + std::to_string(ksmps));
      InputSound in;
      ASSERT_TRUE(in.add_file(path, 0, why));
      Capture c = run(in, settings(rc.srate, ksmps, rc.quality, 1));
      const std::vector<double>& y = c.channels[0];
      // The file ends in the period of the first sample whose position
      // reaches the last frame.
      const long last = static_cast<long>(
          std::ceil((frames.size() - 1 + rc.quality + 1) * static_cast<double>(rc.srate) / rc.rate));
      EXPECT_EQ(c.periods, last / ksmps + 1);
      for (std::size_t n = 0; n < y.size(); ++n) {
        const double p = static_cast<double>(n) * rc.rate / rc.srate - (rc.quality + 1);
        ASSERT_NEAR(y[n], reference(x, p, rc.quality), 1e-12) << "sample " << n;
      }
      if (first.empty()) {
        first = y;
      } else {
        const std::size_t common = std::min(first.size(), y.size());
        for (std::size_t n = 0; n < common; ++n) ASSERT_EQ(y[n], first[n]) << "sample " << n;
      }
    }
  }
}

TEST(InputResampler, EqualRatesPassSamplesThroughLateByQPlusOne) {
  const std::string path = scratch_dir("input_equal") + "/in.aiff";
  write_sound_file(path, 1, 16, 8000, {16384, -8192, 4096, 1, -32768});
  for (int q : {0, 1, 3, 5}) {
    SCOPED_TRACE("q " + std::to_string(q));
    InputSound in;
    ASSERT_TRUE(in.add_file(path, 0, why));
    Capture c = run(in, settings(8000, 4, q, 1));
    std::vector<double> expected(static_cast<std::size_t>(q + 1), 0.0);
    for (double v : {0.5, -0.25, 0.125, 1.0 / 32768, -1.0}) expected.push_back(v);
    // The tail is there, and the run ends with the period holding it.
    const std::vector<double>& y = c.channels[0];
    ASSERT_GE(y.size(), expected.size());
    EXPECT_EQ(y.size(), (expected.size() + 3) / 4 * 4);
    for (std::size_t n = 0; n < y.size(); ++n)
      EXPECT_EQ(y[n], n < expected.size() ? expected[n] : 0.0) << "sample " << n;
  }
}

TEST(InputResampler, FewFramesPerPeriodStillAdvance) {
  // 40 Hz into 1000 Hz with 10 samples per period: fewer than one frame per
  // period, yet the file is read, rises to its value and ends.
  const std::string path = scratch_dir("input_slow") + "/in.aiff";
  write_sound_file(path, 1, 16, 40, std::vector<double>(8, 16384));
  InputSound in;
  ASSERT_TRUE(in.add_file(path, 0, why));
  Capture c = run(in, settings(1000, 10, 3, 1));
  // Last frame (7) is reached at N = (7 + 4) * 25 = 275, in period 27.
  EXPECT_EQ(c.periods, 28);
  const std::vector<double>& y = c.channels[0];
  EXPECT_DOUBLE_EQ(y[static_cast<std::size_t>((3 + 4) * 25)], 0.5);  // a frame in the middle
}

TEST(InputFiles, ChannelsStackInOrderAndTheBusWidthCutsThem) {
  const std::string dir = scratch_dir("input_stack");
  write_sound_file(dir + "/mono.aiff", 1, 16, 1000, {8192, 8192});
  write_sound_file(dir + "/stereo.aiff", 2, 16, 1000, {16384, -16384, 16384, -16384});
  struct Case {
    int bus;
    std::vector<double> first_values;  // sample q + 1 of each bus channel
  } cases[] = {
      {4, {0.25, 0.5, -0.5, 7.0}},  // channel 3: no file supplies it
      {2, {0.25, 0.5}},             // the stereo file's second channel is dropped
      {1, {0.25}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("bus " + std::to_string(k.bus));
    InputSound in;
    ASSERT_TRUE(in.add_file(dir + "/mono.aiff", 0, why));
    ASSERT_TRUE(in.add_file(dir + "/stereo.aiff", 0, why));
    EXPECT_EQ(in.channels(), 3);
    Capture c = run(in, settings(1000, 10, 1, k.bus), 1000, 7.0);
    for (int ch = 0; ch < k.bus; ++ch) {
      EXPECT_EQ(c.channels[static_cast<std::size_t>(ch)][2], k.first_values[static_cast<std::size_t>(ch)])
          << "channel " << ch;
    }
  }
}

TEST(InputFiles, SampleFormatsConvertToTheirScale) {
  const std::string dir = scratch_dir("input_formats");
  struct Case {
    const char* name;
    int bits;
    Layout layout;
    std::vector<double> stored;
    std::vector<double> expected;
  } cases[] = {
      {"8-bit", 8, Layout::aiff, {-64, 127}, {-0.5, 127.0 / 128}},
      {"16-bit", 16, Layout::aiff, {16384, -32768}, {0.5, -1.0}},
      {"24-bit", 24, Layout::aiff, {-4194304, 8388607}, {-0.5, 8388607.0 / 8388608}},
      {"32-bit", 32, Layout::aiff, {1073741824, -2147483648.0}, {0.5, -1.0}},
      {"sowt 16-bit", 16, Layout::sowt, {-16384, 3}, {-0.5, 3.0 / 32768}},
      {"float", 32, Layout::fl32, {0.375, -1.5}, {0.375, -1.5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir + "/f.aiff";
    write_sound_file(path, 1, k.bits, 1000, k.stored, k.layout);
    InputSound in;
    ASSERT_TRUE(in.add_file(path, 0, why));
    Capture c = run(in, settings(1000, 10, 3, 1));
    EXPECT_EQ(c.channels[0][4], k.expected[0]);
    EXPECT_EQ(c.channels[0][5], k.expected[1]);
  }
}

TEST(InputFiles, UnreadFilesAreNoWork) {
  // Without an `input` bus nothing reads the files, so they do not keep
  // the run alive.
  const std::string path = scratch_dir("input_nobus") + "/in.aiff";
  write_sound_file(path, 1, 16, 1000, {1, 2, 3});
  InputSound in;
  ASSERT_TRUE(in.add_file(path, 0, why));
  InputSettings s = settings(1000, 10, 3, 0);
  s.has_bus = false;
  in.start(s);
  EXPECT_FALSE(in.has_work());
  in.read_period(0, nullptr);
  EXPECT_FALSE(in.has_work());
}

TEST(InputFiles, FilesThatCannotBeReadAreRefused) {
  const std::string dir = scratch_dir("input_refused");
  write_sound_file(dir + "/slow.aiff", 1, 16, 0.5, {1, 2});
  write_sound_file(dir + "/one.aiff", 1, 16, 1.0, {1, 2});
  aifftest::write_bytes(dir + "/text.aiff", aifftest::text("not a sound file"));
  InputSound in;
  EXPECT_FALSE(in.add_file(dir + "/missing.aiff", 0, why));
  EXPECT_FALSE(in.add_file(dir + "/text.aiff", 0, why));
  EXPECT_FALSE(in.add_file(dir + "/slow.aiff", 0, why));  // below 1 Hz
  EXPECT_TRUE(in.add_file(dir + "/one.aiff", 0, why));
  EXPECT_EQ(in.file_count(), 1u);
  EXPECT_EQ(in.max_rate(), 1);
}

}  // namespace
