/*
 * Checks that the soundfile generator turns AIFF and WAVE files into tables, and that it refuses
 * bad files and arguments with exact messages. Each test works on small files in a scratch
 * directory, and the fixture's read() passes a directory to gen() as the place to look up relative
 * names. Integer samples are expected to come out divided by full scale, a power of two, so they
 * can be compared exactly. read() also captures standard output, where the generator reports how
 * many samples came from the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gen_test_util.h"
#include "support/run_brevio.h"
#include "support/run_error.h"
#include "support/sound_fixtures.h"

namespace {

// Writes a plain AIFF file: 8000 Hz, `channels` interleaved channels of
// `bits`-bit big-endian samples.  Built byte by byte so the test does not
// lean on the reader's own writer.
void write_aiff(const std::string& path, int channels, int bits, const std::vector<int32_t>& samples) {
  std::string out;
  // Appends the low `bytes` bytes of v, most significant first, so be(18, 4) adds 00 00 00 12 in
  // hex. Negative samples work too: -2000 in two bytes becomes F8 30.
  auto be = [&out](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const int width = (bits + 7) / 8;
  const uint32_t data = static_cast<uint32_t>(samples.size() * width);
  // RefusesBadCalls writes a file of 0 channels on purpose, so the division has to be guarded.
  const uint32_t frames = channels > 0 ? static_cast<uint32_t>(samples.size() / channels) : 0;
  out += "FORM";
  // The FORM size covers the 4-byte form type, the whole COMM chunk (8 + 18), the SSND header with
  // its offset and block size (8 + 8), the samples and the pad byte. For stereo.aif that is 4 + 26
  // + 16 + 16 = 62.
  be(4 + 26 + 16 + data + (data & 1), 4);
  out += "AIFFCOMM";
  be(18, 4);
  be(static_cast<uint32_t>(channels), 2);
  be(frames, 4);
  be(static_cast<uint32_t>(bits), 2);
  out += std::string("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 10);  // 8000 Hz
  out += "SSND";
  be(data + 8, 4);
  be(0, 4);
  be(0, 4);
  for (int32_t s : samples) be(static_cast<uint32_t>(s), width);
  // Chunks take up an even number of bytes, but the pad byte is not counted in the SSND size; the
  // row of three 8-bit samples needs it.
  if (data & 1) out += '\0';
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // generator opens it.
  std::ofstream(path, std::ios::binary) << out;
}

// Points the run's temporary directory at a scratch directory for one test.
class SoundfileGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    sound_dir_ = dir_;
    // Left 1000, -2000, 3000, 16384; right 3000, 2000, -1000, 0.
    write_aiff(dir_ + "/stereo.aif", 2, 16, {1000, 3000, -2000, 2000, 3000, -1000, 16384, 0});
  }

  std::unique_ptr<Wavetable> read(std::vector<GenArg> args, std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    auto t = gen("soundfile", args, "snd", sound_dir_.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return t;
  }

  std::string dir_;
  std::string sound_dir_;  // the run's temporary directory
};

TEST_F(SoundfileGenerator, ReadsChannelsSizesAndSkips) {
  const double q = 32768;
  struct {
    const char* label;
    std::vector<double> numbers;  // size, skip, channel (after the file name)
    std::vector<double> expected;
    // Samples taken from the file, not the table length: size 6 with skip 2 finds 2 frames,
    // reports 2 and leaves 4 zeros.
    int reported;
  } cases[] = {
      {"mean of both channels", {-1}, {2000 / q, 0, 1000 / q, 8192 / q}, 4},
      {"left", {-1, 0, 1}, {1000 / q, -2000 / q, 3000 / q, 0.5}, 4},
      {"right", {-1, 0, 2}, {3000 / q, 2000 / q, -1000 / q, 0}, 4},
      {"skip", {-1, 1, 1}, {-2000 / q, 3000 / q, 0.5}, 3},
      {"shorter size", {2, 0, 2}, {3000 / q, 2000 / q}, 2},
      {"longer size pads with 0", {6, 2, 1}, {3000 / q, 0.5, 0, 0, 0, 0}, 2},
      {"size 0", {0}, {}, 0},
      {"skip past the end", {3, 9}, {0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    // The file name goes between size and skip, so numbers[1] becomes the third argument.
    std::vector<GenArg> args{num(c.numbers[0]), str("stereo.aif")};
    for (size_t i = 1; i < c.numbers.size(); ++i) args.push_back(num(c.numbers[i]));
    std::string printed;
    auto t = read(args, &printed);
    EXPECT_EQ(t->samples, c.expected) << c.label;
    EXPECT_EQ(t->length, static_cast<int32_t>(c.expected.size())) << c.label;
    EXPECT_EQ(t->sample_rate, 8000) << c.label;
    EXPECT_EQ(printed, "Read " + std::to_string(c.reported) + " samples from soundfile '" + dir_ +
                           "/stereo.aif'\n")
        << c.label;
  }
}

TEST_F(SoundfileGenerator, SampleWidthsScaleToUnitRange) {
  struct {
    int bits;
    std::vector<int32_t> samples;
    std::vector<double> expected;
  } cases[] = {
      {8, {-128, 64, 127}, {-1, 0.5, 127 / 128.0}},
      {16, {-32768, 16384}, {-1, 0.5}},
      {32, {INT32_MIN, 1 << 30}, {-1, 0.5}},
      {24, {-0x800000, 0x400000}, {-1, 0.5}},
  };
  for (const auto& c : cases) {
    const std::string name = "mono" + std::to_string(c.bits) + ".aif";
    write_aiff(dir_ + "/" + name, 1, c.bits, c.samples);
    auto t = read({num(-1), str(name.c_str())});
    EXPECT_EQ(t->samples, c.expected) << c.bits << " bits";
  }
}

// More frames than one read block: every block lands in order.
// WAVE files fill tables as AIFF files do: a channel, or the mean of all,
// with the skip, in every sample format the reader takes.
TEST_F(SoundfileGenerator, ReadsWaveFiles) {
  using soundfix::WaveCoding;
  // Two stereo frames; 4194304 / 2^23 is 0.5, so the left channel reads 0.5, -0.5.
  aifftest::write_bytes(dir_ + "/pcm24.wav", soundfix::wave_file(2, 24, 22050, {4194304, 0, -4194304, 2097152}));
  aifftest::write_bytes(dir_ + "/f64.wav",
                        soundfix::wave_file(3, 64, 8000, {0.5, 0.25, -0.75, 1, 2, 3}, WaveCoding::ieee_float, true));
  std::string printed;
  auto left = read({num(-1), str("pcm24.wav"), num(0), num(1)}, &printed);
  EXPECT_EQ(left->sample_rate, 22050);
  EXPECT_EQ(left->samples, (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(printed, "Read 2 samples from soundfile '" + dir_ + "/pcm24.wav'\n");
  // Channel 0 asks for the mean: skipping one frame leaves 1, 2 and 3, whose mean is 2.
  auto mean = read({num(-1), str("f64.wav"), num(1), num(0)});
  EXPECT_EQ(mean->samples, (std::vector<double>{2.0}));
  auto third = read({num(-1), str("f64.wav"), num(0), num(3)});
  EXPECT_EQ(third->samples, (std::vector<double>{-0.75, 3}));
}

TEST_F(SoundfileGenerator, ReadsAcrossBlocks) {
  std::vector<int32_t> ramp(2500);
  for (int i = 0; i < 2500; ++i) ramp[i] = i;
  write_aiff(dir_ + "/ramp.aif", 1, 16, ramp);
  std::string printed;
  auto t = read({num(-1), str("ramp.aif"), num(3)}, &printed);
  ASSERT_EQ(t->length, 2497);
  // With 3 frames skipped, table index i holds frame i + 3, so the chosen indices fall on both
  // sides of the starts of frames 1024 and 2048, as well as on the two ends.
  for (int i : {0, 1020, 1021, 2044, 2045, 2496}) EXPECT_EQ(t->samples[i], (i + 3) / 32768.0) << i;
  EXPECT_EQ(printed, "Read 2497 samples from soundfile '" + dir_ + "/ramp.aif'\n");
}

TEST_F(SoundfileGenerator, AbsoluteNamesAreUsedAsTheyStand) {
  // If this directory were still put in front of an absolute name, the file would not be found.
  sound_dir_ = "/nonexistent-temp";
  const std::string absolute = dir_ + "/stereo.aif";
  ASSERT_EQ(absolute[0], '/');
  std::string printed;
  auto t = read({num(-1), str(absolute.c_str()), num(0), num(2)}, &printed);
  EXPECT_EQ(t->length, 4);
  EXPECT_EQ(printed, "Read 4 samples from soundfile '" + absolute + "'\n");
}

TEST_F(SoundfileGenerator, RefusesBadCalls) {
  write_aiff(dir_ + "/nochannels.aif", 0, 16, {});
  std::ofstream(dir_ + "/text.aif") << "RIFF and not much else";
  const std::string d = dir_;
  struct {
    // Size -1 with skip 5 on a 4-frame file would leave -1 samples, so that row fails at
    // allocation, whereas an explicit size with a skip past the end just gives zeros.
    std::vector<GenArg> args;
    std::string message;
  } cases[] = {
      {{num(-1)}, "Bad call to 'soundfile' tablegen.\n"},
      {{num(-1), num(3)}, "Argument 1 of generator 'soundfile' is not a file name."},
      {{num(-1), str("missing.aif")},
       "Couldn't open '" + d + "/missing.aif' for table read: No such file or directory."},
      {{num(-1), str("text.aif")},
       "Couldn't open '" + d + "/text.aif' for table read: it is neither AIFF nor RIFF WAVE."},
      {{num(-1), str("nochannels.aif")},
       "Couldn't open '" + d + "/nochannels.aif' for table read: it is not an AIFF file brevio can "
       "read (error in AIFF-C chunk structure)."},
      {{num(-1), str("stereo.aif"), num(0), num(3)},
       "Invalid channel 3 for generator 'soundfile': '" + d + "/stereo.aif' has 2 channels."},
      {{num(-1), str("stereo.aif"), num(0), num(-1)},
       "Invalid channel -1 for generator 'soundfile': '" + d + "/stereo.aif' has 2 channels."},
      {{num(-1), str("stereo.aif"), num(-2)}, "Invalid skip -2 for generator 'soundfile'."},
      {{num(-1), str("stereo.aif"), num(5)}, "Couldn't allocate space in new_table()."},
      {{num(-3), str("stereo.aif")}, "Couldn't allocate space in new_table()."},
  };
  for (const auto& c : cases) {
    EXPECT_STOPS_WITH({ gen("soundfile", c.args, "t", d.c_str()); }, "^" + runtime_message(c.message) + "$")
        << c.message;
  }
}

}  // namespace
