// Interchange with sox: our files read by sox, sox's files read by us.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "soundfile/aiff_test_util.h"

namespace {

using namespace aifftest;

// This has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// it would leave the test running. The do/while makes it a single statement.
#define REQUIRE_SOX()                                                                  \
  do {                                                                                 \
    if (!have_sox()) {                                                                 \
      GTEST_SKIP() << "sox/soxi not installed (tools/install-deps.sh installs them)"; \
    }                                                                                  \
  } while (0)

// One file for our writer to make. The 7-frame mono 8-bit row and the 5-frame mono 24-bit row have
// odd data lengths, 7 and 15 bytes.
struct WrittenCase {
  const char* name;
  long type;
  int rate, channels, bits;
  long frames;
};

TEST(AiffSox, OurFilesReadBySox) {
  REQUIRE_SOX();
  const WrittenCase cases[] = {
      {"stereo16", AIFF_TYPE_AIFF, 44100, 2, 16, 1000},
      {"mono8_odd", AIFF_TYPE_AIFF, 8000, 1, 8, 7},
      {"aifc16", AIFF_TYPE_AIFC, 22050, 2, 16, 10},
      {"mono24", AIFF_TYPE_AIFF, 48000, 1, 24, 5},
      {"stereo32", AIFF_TYPE_AIFF, 32000, 2, 32, 3},
  };
  std::string dir = scratch_dir("aiff_to_sox");
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.bits / 8;
    const long count = c.frames * c.channels;
    std::vector<long> values(static_cast<std::size_t>(count));
    std::vector<unsigned char> buf(static_cast<std::size_t>(count * width));
    // The largest sample of the width: 127 for 8 bits, 32767 for 16. The 32-bit row shifts by 31,
    // which needs a long of more than 32 bits, as do the products below.
    const long top = (1L << (c.bits - 1)) - 1;
    for (long i = 0; i < count; ++i) {
      // The remainder lies in 0 to 2 * top, so v stays within -top to top and the lowest integer
      // of the width does not occur. At 16 bits, i = 1 gives 7919 * 33 = 261327, remainder 64722,
      // and v = 31955.
      long v = (i * 7919 * (top / 1000 + 1)) % (2 * top + 1) - top;  // spread over the range
      values[static_cast<std::size_t>(i)] = v;
      unsigned char* p = &buf[static_cast<std::size_t>(i * width)];
      if (width == 3) {  // host order: little-endian here
        // The loop below stores the low byte first, which is host order only on a little-endian
        // machine, so the test stops here on another one.
        ASSERT_EQ(host_byte_order(), BYTE_ORDER_BOTH_REVERSED);
        for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
      } else if (width == 1) {
        p[0] = static_cast<unsigned char>(v);
      } else if (width == 2) {
        int16_t s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
      } else {
        int32_t s = static_cast<int32_t>(v);
        std::memcpy(p, &s, 4);
      }
    }
    std::string path = dir + "/" + c.name + ".aif";
    auto f = aiff_new();
    const long params[] = {AIFF_RATE, c.rate, AIFF_CHANNELS, c.channels, AIFF_BITS, c.bits,
                           AIFF_FILETYPE, c.type};
    aiff_set_params(f.get(), params, 8);
    ASSERT_EQ(aiff_open_write(f.get(), path.c_str(), -1), AIFF_OK);
    // Two writes with a header update between, as the output stage does.
    long half = c.frames / 2;
    // For 7 frames the halves are 3 and 4, so in the mono 8-bit row the header is updated while
    // the data length is odd and writing must then go on without a gap.
    ASSERT_EQ(aiff_write_frames(f.get(), buf.data(), half), half);
    aiff_update_header(f.get());
    ASSERT_EQ(aiff_write_frames(f.get(), buf.data() + half * c.channels * width, c.frames - half),
              c.frames - half);
    aiff_close(f.get());

    // soxi() returns text, so the numbers are compared as decimal strings.
    EXPECT_EQ(soxi("-r", path), std::to_string(c.rate));
    EXPECT_EQ(soxi("-c", path), std::to_string(c.channels));
    EXPECT_EQ(soxi("-b", path), std::to_string(c.bits));
    EXPECT_EQ(soxi("-s", path), std::to_string(c.frames));
    // The header alone could be right with wrong data, so the decoded samples are compared too,
    // interleaved as they were written.
    EXPECT_EQ(sox_dat_values(path, c.bits), values);
  }
}

// Stereo test signal, exact at every width from 8 bits up.
const std::vector<int32_t> kSignal = {0,           0x01000000, -0x01000000, 0x7F000000,
                                      -0x7FFFFFFF - 1, 0x12000000, -0x34000000, 0x40000000};

// Writes the signal as 32-bit little-endian integers without a header, so the sox command has to
// describe it with matching options. The 8 values make 32 bytes, or 4 stereo frames.
std::string make_raw_input(const std::string& dir) {
  Bytes raw;
  for (int32_t v : kSignal)
    for (int k = 0; k < 4; ++k) raw.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k)));
  std::string path = dir + "/in.raw";
  write_bytes(path, raw);
  return path;
}

// Opens the file on the caller's handle and returns its samples, interleaved, as doubles. On
// failure the code goes to *error and the result is empty. At most 64 frames are read, enough for
// the short test signal. The handle stays open so that the caller can ask for parameters and
// chunks.
std::vector<double> read_all_as_doubles(const std::string& path, int* error, AiffFile* r) {
  *error = aiff_open_read(r, path.c_str());
  if (*error) return {};
  // The frame size is known only after the open, so the buffer cannot be made earlier.
  std::vector<unsigned char> buf(64 * static_cast<std::size_t>(r->bytes_per_frame));
  long n = aiff_read_frames(r, buf.data(), 64);
  std::vector<double> out(static_cast<std::size_t>(n * r->channels));
  aiff_frames_to_doubles(r, buf.data(), n, out.data());
  return out;
}

// One sox output format. The args go into the command between input and output, where sox applies
// them to the output file.
struct SoxCase {
  const char* name;
  const char* args;  // sox output options
  const char* file;
  int bits;
  uint32_t chunk;    // a chunk flag the file must have, or 0
};

TEST(AiffSox, SoxFilesReadByUs) {
  REQUIRE_SOX();
  const SoxCase cases[] = {
      {"aiff 8-bit with COMT", "-t aiff -b 8 --comment hello", "a8.aif", 8, AIFF_CHUNK_COMT},
      {"aiff 16-bit", "-t aiff -b 16", "a16.aif", 16, AIFF_CHUNK_COMT},
      {"aiff 24-bit", "-t aiff -b 24", "a24.aif", 24, 0},
      {"aiff 32-bit", "-t aiff -b 32", "a32.aif", 32, 0},
      {"aifc NONE", "-t aifc -b 16", "c16.aifc", 16, AIFF_CHUNK_FVER},
      {"aifc fl32", "-t aifc -e floating-point -b 32", "f32.aifc", 32, AIFF_CHUNK_FVER},
  };
  std::string dir = scratch_dir("sox_to_aiff");
  std::string raw = make_raw_input(dir);
  std::vector<double> expect;
  // Dividing by 2^31 gives the -1 to 1 scale: 0x40000000 becomes 0.5 and the lowest integer -1.0.
  // One list serves every width, as the low 24 bits of each value are zero and nothing is lost at
  // 8 bits.
  for (int32_t v : kSignal) expect.push_back(std::ldexp(v, -31));
  for (const SoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir + "/" + c.file;
    // -D turns off dither, which would add noise when sox reduces the width and spoil the exact
    // comparison. The options before the input describe the raw file, which carries no format of
    // its own.
    CommandResult made = run_command("sox -D -t raw -r 8000 -e signed -b 32 -c 2 -L '" + raw + "' " +
                                     c.args + " '" + out + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    auto r = aiff_new();
    int error = -1;
    std::vector<double> got = read_all_as_doubles(out, &error, r.get());
    ASSERT_EQ(error, AIFF_OK);
    EXPECT_EQ(got, expect);
    long params[] = {AIFF_FRAMES, 0, AIFF_CHANNELS, 0, AIFF_BITS, 0, AIFF_RATE, 0};
    aiff_get_params(r.get(), params, 8);
    // The 8 interleaved values are 4 frames of 2 channels.
    EXPECT_EQ(params[1], 4);
    EXPECT_EQ(params[3], 2);
    EXPECT_EQ(params[5], c.bits);
    EXPECT_EQ(aiff_param_float(params[7]), 8000.0f);
    if (c.chunk) {
      EXPECT_TRUE(r->chunks & c.chunk);
    }
  }
  // The comment sox wrote is kept.
  auto r = aiff_new();
  // Reads the 8-bit file left by the loop above, the one made with --comment hello, so this must
  // come after it. The comparison covers the first five characters and ignores anything after
  // them.
  ASSERT_EQ(aiff_open_read(r.get(), (dir + "/a8.aif").c_str()), AIFF_OK);
  ASSERT_EQ(r->comments.size(), 1u);
  EXPECT_EQ(r->comments[0].text.substr(0, 5), "hello");

  // "FL32" is the same float layout under its other name.
  Bytes f32 = read_bytes(dir + "/f32.aifc");
  // find_chunk() returns where the chunk header starts. The compression type follows 8 header
  // bytes and 18 bytes of common fields, hence + 26. The new name is also four bytes, so no size
  // field has to change.
  std::size_t comm = find_chunk(f32, "COMM");
  ASSERT_EQ(std::string(f32.begin() + static_cast<long>(comm) + 26, f32.begin() + static_cast<long>(comm) + 30), "fl32");
  std::memcpy(&f32[comm + 26], "FL32", 4);
  write_bytes(dir + "/F32.aifc", f32);
  int error = -1;
  auto r2 = aiff_new();
  EXPECT_EQ(read_all_as_doubles(dir + "/F32.aifc", &error, r2.get()), expect);
  EXPECT_EQ(error, AIFF_OK);
}

// sox reads but does not write "sowt"; a hand-made file that sox accepts
// with the right values is read by us with the same values.
TEST(AiffSox, SowtFile) {
  REQUIRE_SOX();
  Bytes data;
  // The low byte goes first: 0x1234 is stored as 34 12 and -2 as FE FF. Two channels of two frames
  // take these four values in order.
  for (int v : {1, -2, 0x1234, -0x8000}) {
    data.push_back(static_cast<unsigned char>(v));
    data.push_back(static_cast<unsigned char>(v >> 8));
  }
  std::string path = scratch_dir("sox_sowt") + "/s.aifc";
  write_bytes(path, form("AIFC", {fver(), comm_c(2, 2, 16, "sowt", ""), ssnd(data)}));
  // sox decodes the file first, which confirms from outside that the hand-made bytes mean these
  // values before our reader is held to them.
  EXPECT_EQ(sox_dat_values(path, 16), (std::vector<long>{1, -2, 0x1234, -0x8000}));
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
  int16_t buf[4];
  ASSERT_EQ(aiff_read_frames(r.get(), buf, 4), 2);
  EXPECT_EQ(std::vector<int16_t>(buf, buf + 4), (std::vector<int16_t>{1, -2, 0x1234, -0x8000}));
}

}  // namespace
