/*
 * Exercises the WAVE writer through wave_open, wave_write, wave_close and wave_writer, and checks
 * the files it leaves. These functions work on one shared writer, so a test must close it before
 * the next one opens another. Sample values follow from frame and channel number alone, which lets
 * expect_wave rebuild the expected data from a frame count. The last tests fork a child that is
 * stopped while its writer is open or just closed; a pipe tells the parent when the child has
 * finished writing.
 */
#include "soundfile/wave_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ground/report.h"
#include "support/run_brevio.h"

namespace {

uint32_t le32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}
uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8);
}

// A recognisable sample for frame i, channel c.
int16_t sample(long i, int c) { return static_cast<int16_t>((i * 37 + c * 1000) % 65536 - 32768); }

// Samples are interleaved by frame, and i is the absolute frame number. Blocks written one after
// another, such as frames(0, 100, 2) and frames(100, 100, 2), therefore join into exactly
// frames(0, 200, 2), the form expect_wave compares with.
std::vector<int16_t> frames(long first, long count, int channels) {
  std::vector<int16_t> v;
  for (long i = first; i < first + count; ++i)
    for (int c = 0; c < channels; ++c) v.push_back(sample(i, c));
  return v;
}

// Checks that the file is a complete 16-bit PCM WAVE file of `count`
// frames written by frames().
void expect_wave(const std::string& path, int rate, int channels, long count) {
  std::string b = read_file(path);
  const uint32_t data = static_cast<uint32_t>(count * channels * 2);
  // This has to be an ASSERT: the memcpy below reads data bytes from offset 44 and needs the full
  // length. It leaves only this helper, and the calling test goes on.
  ASSERT_EQ(b.size(), 44 + data);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes, so it is the 44-byte header less 8, plus the
  // data.
  EXPECT_EQ(le32(b, 4), data + 36);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le16(b, 20), 1u);
  EXPECT_EQ(le16(b, 22), static_cast<uint32_t>(channels));
  EXPECT_EQ(le32(b, 24), static_cast<uint32_t>(rate));
  EXPECT_EQ(le32(b, 28), static_cast<uint32_t>(rate * channels * 2));
  EXPECT_EQ(le16(b, 32), static_cast<uint32_t>(channels * 2));
  EXPECT_EQ(le16(b, 34), 16u);
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(le32(b, 40), data);
  std::vector<int16_t> want = frames(0, count, channels);
  std::vector<int16_t> got(want.size());
  // Copies the bytes without swapping, so the comparison expects a little-endian host, matching
  // the byte order of WAVE samples.
  std::memcpy(got.data(), b.data() + 44, 2 * got.size());
  EXPECT_EQ(got, want);
}

bool have_sox() { return std::system("command -v sox >/dev/null && command -v soxi >/dev/null") == 0; }

// Trailing newlines are dropped so that one-line answers compare equal to plain text such as
// "32000". A command that cannot be started gives an empty string; the exit status is not looked
// at.
std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(WaveWriter, OneSecondOfStereo) {
  std::string path = scratch_dir("wave_second") + "/out.wav";
  ASSERT_TRUE(wave_open(path, 32000, 16, 2));
  ASSERT_NE(wave_writer(), nullptr);
  // Blocks of 100 frames do not divide the writer's own block size.
  for (long i = 0; i < 32000; i += 100) ASSERT_TRUE(wave_write(frames(i, 100, 2).data(), 100));
  ASSERT_TRUE(wave_close());
  EXPECT_EQ(wave_writer(), nullptr);
  expect_wave(path, 32000, 2, 32000);
  // 44 header bytes plus 32000 frames of 2 channels and 2 bytes: 44 + 128000.
  EXPECT_EQ(read_file(path).size(), 128044u);
  if (have_sox()) {
    EXPECT_EQ(command_output("soxi -r " + path), "32000");
    EXPECT_EQ(command_output("soxi -c " + path), "2");
    EXPECT_EQ(command_output("soxi -b " + path), "16");
    EXPECT_EQ(command_output("soxi -s " + path), "32000");
  }
}

TEST(WaveWriter, SoxReadsTheSampleValues) {
  if (!have_sox()) GTEST_SKIP() << "sox not installed (tools/install-deps.sh installs it)";
  std::string path = scratch_dir("wave_sox") + "/mono.wav";
  ASSERT_TRUE(wave_open(path, 8000, 16, 1));
  std::vector<int16_t> s = {0, 1, -1, 32767, -32768, 1234};
  ASSERT_TRUE(wave_write(s.data(), s.size()));
  ASSERT_TRUE(wave_close());
  std::istringstream dat(command_output("sox " + path + " -t dat -"));
  std::vector<int16_t> got;
  std::string line;
  while (std::getline(dat, line)) {
    // In sox's dat format, lines that start with ';' are headers; the others hold a time and then
    // one value per channel.
    if (line.empty() || line[0] == ';') continue;
    double t, v;
    std::istringstream(line) >> t >> v;
    // The values are scaled to the range -1 to 1, so 32768 restores the integers: -1 becomes
    // -32768. Rounding absorbs the digits lost in the text form.
    got.push_back(static_cast<int16_t>(std::lround(v * 32768)));
  }
  EXPECT_EQ(got, s);
}

// The file is created by the first write and not by wave_open, so opening and closing alone both
// succeed and leave nothing on disk.
TEST(WaveWriter, NoWriteCreatesNoFile) {
  std::string path = scratch_dir("wave_none") + "/out.wav";
  ASSERT_TRUE(wave_open(path, 44100, 16, 2));
  EXPECT_TRUE(wave_close());
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(WaveWriter, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(wave_open("x.wav", 44100, 8, 2));
  EXPECT_FALSE(wave_open("x.wav", 44100, 16, 0));
  EXPECT_FALSE(wave_open("x.wav", 0, 16, 1));
  EXPECT_EQ(wave_writer(), nullptr);
  int16_t s[2] = {};
  EXPECT_FALSE(wave_write(s, 1)) << "no writer open";
}

// A file that cannot be created, and one that cannot be written: the
// message goes to standard error once and the writer reports failure.
TEST(WaveWriter, CreateAndWriteFailures) {
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent-dir/out.wav", "Unable to open specified file '/nonexistent-dir/out.wav'\n"},
      {"/dev/full", "Unable to write to file '/dev/full'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening succeeds even for a path that cannot be created, because the file is touched only at
    // the first write. /dev/full can be opened, but writes to it fail for lack of space.
    ASSERT_TRUE(wave_open(c.path, 8000, 16, 1));
    int16_t s[4] = {1, 2, 3, 4};
    // The capture spans both writes, so the exact comparison also proves that the second one
    // prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wave_write(s, 4));
    EXPECT_FALSE(wave_write(s, 4)) << "stays failed";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_FALSE(wave_close());
  }
}

TEST(WaveWriter, SizeLimitLeavesACompleteHeader) {
  std::string path = scratch_dir("wave_limit") + "/out.wav";
  ASSERT_TRUE(wave_open(path, 8000, 16, 1));
  int16_t s[100] = {};
  // One real write first, so that the file and its header exist before the counters are changed.
  ASSERT_TRUE(wave_write(s, 1));
  // Pretend nearly 4 GiB are already in the file.
  const uint64_t near = 0xFFFFFFFFull - 36 - 100;
  wave_writer()->written = near;
  wave_writer()->data_bytes = near;
  testing::internal::CaptureStderr();
  // 100 mono frames are 200 bytes. With the 36 header bytes the RIFF size would exceed its 32-bit
  // maximum by 100, so the whole block is refused.
  EXPECT_FALSE(wave_write(s, 100));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WAVE file '" + path + "' would pass the 4 GiB size limit of its format\n");
  EXPECT_FALSE(wave_close());
  std::string b = read_file(path);
  ASSERT_GE(b.size(), 44u);
  // The header carries the counters as they stood before the refused block, although the real file
  // is tiny.
  EXPECT_EQ(le32(b, 4), near + 36);
  EXPECT_EQ(le32(b, 40), near);
}

enum class End { sigterm, sigint, sighup, abort, runtime_error, after_close };

// One way for the child to end; name also serves as the file name and the trace label.
struct EndCase {
  const char* name;
  End how;
  int signal;  // the signal that must end the child, or 0 for exit status 1
};

// Runs a child that opens a WAVE file, writes `count` stereo frames and is
// then ended as the case says; returns the wait status.
int run_child(const std::string& path, long count, End how) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  // Empties the stdio buffers before the fork; otherwise the child's copy could be printed a
  // second time when it calls exit.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    wave_open(path, 44100, 16, 2);
    for (long i = 0; i < count; i += 1000) {
      long n = std::min(1000L, count - i);
      wave_write(frames(i, n, 2).data(), static_cast<std::size_t>(n));
    }
    if (how == End::after_close) {
      wave_close();
      // Mark the header: a handler that still ran would overwrite it.
      FILE* f = std::fopen(path.c_str(), "r+b");
      // Offset 4 is the RIFF size field, which completing the header would rewrite.
      std::fseek(f, 4, SEEK_SET);
      std::fwrite("MARK", 1, 4, f);
      std::fclose(f);
    }
    (void)!write(ready[1], "x", 1);
    if (how == End::abort) std::abort();
    if (how == End::runtime_error) {
      // As in the driver: the error unwinds, the process ends with status 1.
      try {
        runtime_error("stopped mid-run");
      } catch (const RunError&) {
        std::exit(1);
      }
    }
    // Stays alive until the parent's signal arrives; the loop covers a pause that returns after a
    // handled signal.
    for (;;) pause();
  }
  // The parent gives up its write end so that the read below ends if the child dies before sending
  // its byte, instead of blocking forever.
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  // Sent only after the read, when the child has made all its writes. The abort and runtime_error
  // cases need no signal, since the child ends itself.
  if (how == End::sigterm || how == End::after_close) kill(pid, SIGTERM);
  if (how == End::sigint) kill(pid, SIGINT);
  if (how == End::sighup) kill(pid, SIGHUP);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(WaveWriter, ProcessEndCompletesTheHeader) {
  const EndCase cases[] = {
      {"SIGTERM", End::sigterm, SIGTERM}, {"SIGINT", End::sigint, SIGINT},
      {"SIGHUP", End::sighup, SIGHUP},    {"abort", End::abort, SIGABRT},
      {"runtime_error", End::runtime_error, 0},
  };
  std::string dir = scratch_dir("wave_end");
  // 20500 stereo frames: one block already in the file, the rest pending.
  const long count = 20500;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name + ".wav";
    int status = run_child(path, count, c.how);
    if (c.signal) {
      // The writer may catch the signal to finish the file, but the child must still die of that
      // signal and not exit normally.
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    // Expects all 20500 frames, so the pending ones must reach the file along with the corrected
    // sizes.
    expect_wave(path, 44100, 2, count);
  }
}

TEST(WaveWriter, NothingHappensAfterANormalClose) {
  std::string path = scratch_dir("wave_closed") + "/out.wav";
  int status = run_child(path, 10, End::after_close);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the default action is back";
  EXPECT_EQ(read_file(path).substr(4, 4), "MARK");
}

}  // namespace
