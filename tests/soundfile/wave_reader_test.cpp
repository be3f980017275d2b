// The RIFF WAVE reader: every sample format it takes, the chunk layouts it
// must find its way through, and the malformed files it refuses (with the
// reason), read through SoundReader as the -in files and the `soundfile`
// generator read them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "soundfile/sound_reader.h"
#include "soundfile/wave_reader.h"
#include "support/run_brevio.h"
#include "support/sound_fixtures.h"

namespace {

using aifftest::Bytes;
using soundfix::riff_chunk;
using soundfix::riff_wave;
using soundfix::wave_file;
using soundfix::wave_fmt;
using soundfix::wave_samples;
using soundfix::WaveCoding;

// The table tests reuse one file name, so a case must be read before the next one replaces its
// file.
std::string write_fixture(const std::string& name, const Bytes& bytes) {
  const std::string path = scratch_dir("wave_reader") + "/" + name;
  aifftest::write_bytes(path, bytes);
  return path;
}

// What came of opening and reading one file. If the open failed, why holds the reason and the rest
// keeps its defaults; otherwise values holds the samples interleaved by channel.
struct Read {
  bool ok = false;
  std::string why;
  int channels = 0;
  double rate = 0;
  std::vector<double> values;
};

// Opens the file through SoundReader and collects all its frames, so that tests can compare plain
// vectors.
Read read_all(const std::string& path) {
  Read r;
  SoundReader reader;
  r.ok = reader.open(path, r.why);
  if (!r.ok) return r;
  r.channels = reader.channels();
  r.rate = reader.rate();
  r.values.resize(static_cast<size_t>(reader.frames() * reader.channels()));
  long got = 0;
  // Small reads, so that blocks join up across calls.
  while (got < reader.frames()) {
    // Positions count frames, so the index is scaled by the channels. With 3 frames the second
    // call asks for 2 where 1 is left, and the reader must stop at the last frame to stay inside
    // the vector.
    const long n = reader.read(&r.values[static_cast<size_t>(got * reader.channels())], 2);
    if (n <= 0) break;
    got += n;
  }
  // Trims to the frames that arrived, so a reader that stops early shows up as a shorter result
  // and not as trailing zeros.
  r.values.resize(static_cast<size_t>(got * reader.channels()));
  return r;
}

TEST(WaveReader, ReadsEverySampleFormat) {
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    std::vector<double> values;
  };
  // Integers are divided by half their range: 16384 / 32768 = 0.5. 8-bit samples are unsigned
  // around 128, so 192 gives (192 - 128) / 128 = 0.5 and 0 gives -1. Floats pass through unscaled
  // and unclipped, as -1.5 shows.
  const std::vector<Case> cases = {
      {"8-bit unsigned", wave_file(1, 8, 8000, {128, 255, 0, 192}), 1, {0, 127 / 128.0, -1, 0.5}},
      {"16-bit", wave_file(2, 16, 8000, {16384, -32768, 32767, -1}), 2,
       {0.5, -1, 32767 / 32768.0, -1 / 32768.0}},
      {"24-bit", wave_file(1, 24, 8000, {4194304, -8388608, -1}), 1, {0.5, -1, -1 / 8388608.0}},
      {"32-bit", wave_file(1, 32, 8000, {1073741824, -2147483648.0}), 1, {0.5, -1}},
      {"float 32", wave_file(1, 32, 8000, {0.25, -1.5}, WaveCoding::ieee_float), 1, {0.25, -1.5}},
      {"float 64", wave_file(1, 64, 8000, {0.1, -0.3}, WaveCoding::ieee_float), 1, {0.1, -0.3}},
      {"extensible PCM, 6 channels", wave_file(6, 16, 8000, {1, 2, 3, 4, 5, 6}, WaveCoding::pcm, true),
       6, {1 / 32768.0, 2 / 32768.0, 3 / 32768.0, 4 / 32768.0, 5 / 32768.0, 6 / 32768.0}},
      {"extensible float", wave_file(1, 32, 8000, {0.75}, WaveCoding::ieee_float, true), 1, {0.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_all(write_fixture("format.wav", c.file));
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.rate, 8000);
    // Exact equality works because the divisors are powers of two and the 32-bit float inputs were
    // chosen to be representable; 0.1 and -0.3 appear just in the 64-bit case.
    EXPECT_EQ(r.values, c.values);
  }
}

TEST(WaveReader, FindsTheDataPastOtherChunksAndTakesOpenEndedLengths) {
  const Bytes fmt = riff_chunk("fmt ", wave_fmt(1, 16, 100, WaveCoding::pcm));
  const Bytes samples = wave_samples(16, WaveCoding::pcm, {100, 200, 300});
  Bytes open_ended = riff_chunk("data", samples);
  // Bytes 4 to 7 of a chunk are its length field. All ones there cannot be a true length, so the
  // reader has to take what the file holds.
  for (size_t i = 4; i < 8; ++i) open_ended[i] = 0xFF;
  Bytes half = samples;
  // Three samples are 6 bytes; with this one there are 7, and 7 / 2 still gives 3 frames.
  half.push_back(7);  // the first byte of a frame that never ends
  struct Case {
    const char* name;
    Bytes file;
    size_t frames;
  };
  const std::vector<Case> cases = {
      // An odd-length chunk is padded to an even length before the next.
      {"odd LIST chunk first", riff_wave({riff_chunk("LIST", Bytes(5, 'x')), fmt, riff_chunk("data", samples)}), 3},
      {"fact chunk between", riff_wave({fmt, riff_chunk("fact", Bytes(4, 0)), riff_chunk("data", samples)}), 3},
      {"data length 0xFFFFFFFF (stream writer)", riff_wave({fmt, open_ended}), 3},
      {"half a frame at the end", riff_wave({fmt, riff_chunk("data", half)}), 3},
      {"trailing chunk after data", riff_wave({fmt, riff_chunk("data", samples), riff_chunk("id3 ", Bytes(9, 1))}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_all(write_fixture("layout.wav", c.file));
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.values.size(), c.frames);
    // The files are mono, so index 2 is the last frame. Finding 300 there shows that reading began
    // exactly at the samples, since a start even one byte off would change it.
    EXPECT_EQ(r.values[2], 300 / 32768.0);
  }
}

TEST(WaveReader, SeeksToAFrame) {
  SoundReader reader;
  std::string why;
  // Two channels make three frames: (1, 2), (3, 4) and (5, 6).
  ASSERT_TRUE(reader.open(write_fixture("seek.wav", wave_file(2, 16, 100, {1, 2, 3, 4, 5, 6})), why));
  EXPECT_EQ(reader.seek(2), 2);
  double v[2] = {};
  // Four frames are asked for although v has room for one, which holds because a single frame is
  // left after the seek to 2.
  ASSERT_EQ(reader.read(v, 4), 1);
  EXPECT_EQ(v[1], 6 / 32768.0);
  EXPECT_EQ(reader.seek(9), 3);  // past the end: at the end
  EXPECT_EQ(reader.read(v, 1), 0);
  // A negative position is refused, unlike one past the end, which is moved back to the end.
  EXPECT_EQ(reader.seek(-1), -1);
}

// Every malformed file is refused at open, with the check that failed.
TEST(WaveReader, RefusesMalformedFilesSayingWhy) {
  const Bytes fmt16 = riff_chunk("fmt ", wave_fmt(1, 16, 8000, WaveCoding::pcm));
  const Bytes data = riff_chunk("data", wave_samples(16, WaveCoding::pcm, {1, 2}));
  // Overwrites one little-endian field of an otherwise valid 16-byte fmt body, so each file has a
  // single fault. The offsets used are 0 for the format, 2 channels, 4 rate, 12 block size and 14
  // bits; fmt_with(14, 12, 2) stores 0C 00 as the bits.
  auto fmt_with = [](size_t at, uint32_t value, int bytes) {
    Bytes f = wave_fmt(1, 16, 8000, WaveCoding::pcm);
    for (int i = 0; i < bytes; ++i) f[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    return riff_chunk("fmt ", f);
  };
  Bytes bad_guid = wave_fmt(1, 16, 8000, WaveCoding::pcm, true);
  // The last byte belongs to the sub-format GUID, whose leading format code stays that of PCM. The
  // reader must therefore compare the whole GUID and not just the code.
  bad_guid.back() ^= 1;
  Bytes short_extensible = wave_fmt(1, 16, 8000, WaveCoding::pcm, true);
  short_extensible.resize(30);
  Bytes cut_fmt = riff_wave({fmt16, data});
  // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 fmt bytes.
  cut_fmt.resize(30);
  Bytes long_fmt = riff_chunk("fmt ", wave_fmt(1, 16, 8000, WaveCoding::pcm));
  long_fmt[4] = 200;  // says 200 bytes, 16 follow and then the data chunk
  // why is the start of the expected message, not necessarily all of it.
  struct Case {
    const char* name;
    Bytes file;
    const char* why;
  };
  // Where a file breaks more than one rule, the text also pins which check speaks first: 12-bit
  // samples are named as such before the block size is compared.
  const std::vector<Case> cases = {
      {"empty", {}, "it is neither AIFF nor RIFF WAVE"},
      {"RIFF of another form", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
       "it is neither AIFF nor RIFF WAVE"},
      {"header only", riff_wave({}), "it has no fmt chunk"},
      {"no data chunk", riff_wave({fmt16}), "it has no data chunk"},
      {"data before fmt", riff_wave({data, fmt16}), "its data chunk comes before the fmt chunk"},
      {"cut inside fmt", cut_fmt, "its 'fmt ' chunk says 16 bytes but only 10 follow"},
      {"fmt longer than the file", riff_wave({long_fmt}), "its 'fmt ' chunk says 200 bytes but only 16 follow"},
      {"fmt too short", riff_wave({riff_chunk("fmt ", Bytes(14, 0)), data}), "its fmt chunk is too short (14 bytes)"},
      {"two fmt chunks", riff_wave({fmt16, fmt16, data}), "it has two fmt chunks"},
      {"compressed (ADPCM)", riff_wave({fmt_with(0, 2, 2), data}), "its sample format 2 is compressed"},
      {"0 channels", riff_wave({fmt_with(2, 0, 2), data}), "its fmt chunk gives 0 channels"},
      {"rate 0", riff_wave({fmt_with(4, 0, 4), data}), "its fmt chunk gives a sampling rate of 0"},
      {"12-bit", riff_wave({fmt_with(14, 12, 2), data}), "it has 12-bit integer samples"},
      {"16-bit float", riff_wave({riff_chunk("fmt ", wave_fmt(1, 16, 8000, WaveCoding::ieee_float)), data}),
       "it has 16-bit float samples"},
      {"block size mismatch", riff_wave({fmt_with(12, 4, 2), data}), "its block size 4 does not match 1 channels of 16 bits"},
      {"extensible too short", riff_wave({riff_chunk("fmt ", short_extensible), data}),
       "its WAVE_FORMAT_EXTENSIBLE fmt chunk is too short (30 bytes)"},
      {"extensible, unknown sub-format", riff_wave({riff_chunk("fmt ", bad_guid), data}),
       "its WAVE_FORMAT_EXTENSIBLE sub-format is not PCM or IEEE float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_all(write_fixture("bad.wav", c.file));
    EXPECT_FALSE(r.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.why.rfind(c.why, 0), 0u) << r.why;
  }
}

}  // namespace
