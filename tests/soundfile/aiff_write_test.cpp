/*
 * Drives the AIFF writer through its handle and checks the bytes that land on disk. A test sets
 * parameters on a new handle, opens the file, writes frames and closes, then reads the file back
 * raw or through the AIFF reader. Parameters must be set before the open, because the header is
 * written there; the frame count and the chunk sizes are filled in later, by a refresh, by the
 * close or from the file's length on disk. The offsets rest on a plain AIFF header of 54 bytes:
 * FORM 12, COMM 26, and 16 for the SSND fields before the samples.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soundfile/aiff_test_util.h"
#include "support/run_error.h"

namespace {

using namespace aifftest;

// The output stage's sequence: rate, channels, bits, file type, open with
// an unknown length.
std::unique_ptr<AiffFile> open_output(const std::string& path, long rate, long channels, long bits,
                                      long type = AIFF_TYPE_AIFF) {
  auto f = aiff_new();
  const long params[] = {AIFF_RATE, rate, AIFF_CHANNELS, channels, AIFF_BITS, bits, AIFF_FILETYPE, type};
  // The count is of array elements, keys and values together, so four pairs give 8.
  aiff_set_params(f.get(), params, 8);
  EXPECT_EQ(aiff_open_write(f.get(), path.c_str(), -1), AIFF_OK);
  return f;
}

// One file shape and the sizes it must end up with. form_size is file_length less the 8 bytes of
// the FORM id and size field; ssnd_size is the sample bytes plus 8 for the offset and block
// fields, without padding.
struct SizeCase {
  const char* name;
  long type, channels, bits, frames;
  uint32_t form_size, comm_frames, ssnd_size;
  std::size_t file_length;
};

TEST(AiffWrite, HeaderSizesAfterClose) {
  // For stereo16x1000 the samples take 1000 * 2 * 2 = 4000 bytes, so SSND says 4008, the file is
  // 54 + 4000 = 4054 bytes long and FORM says 4046.
  const SizeCase cases[] = {
      {"stereo16x1000", AIFF_TYPE_AIFF, 2, 16, 1000, 4046, 1000, 4008, 4054},
      {"mono16_empty", AIFF_TYPE_AIFF, 1, 16, 0, 46, 0, 8, 54},
      // Odd data: the pad byte is counted by FORM but not by SSND.
      {"mono8x7", AIFF_TYPE_AIFF, 1, 8, 7, 54, 7, 15, 62},
      // FVER 12 + COMM 8+22+16 ("not compressed" as a counted string) + SSND 16.
      {"aifc_stereo16x10", AIFF_TYPE_AIFC, 2, 16, 10, 118, 10, 48, 126},
  };
  std::string dir = scratch_dir("aiff_sizes");
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name + ".aif";
    auto f = open_output(path, 8000, c.channels, c.bits, c.type);
    // The filler is not zero, so the pad byte check below cannot be met by a sample byte.
    std::vector<unsigned char> data(static_cast<std::size_t>(c.frames * c.channels * c.bits / 8), 0x55);
    // The empty case goes from open straight to close, which still has to replace the unknown
    // length with zero frames.
    if (c.frames > 0) {
      EXPECT_EQ(aiff_write_frames(f.get(), data.data(), c.frames), c.frames);
    }
    aiff_close(f.get());
    Bytes b = read_bytes(path);
    // This has to stop the test on a mismatch, as the fixed offsets below index into the bytes
    // without a check.
    ASSERT_EQ(b.size(), c.file_length);
    EXPECT_EQ(get32(b, 4), c.form_size);
    std::size_t comm_at = find_chunk(b, "COMM"), ssnd_at = find_chunk(b, "SSND");
    ASSERT_NE(comm_at, std::string::npos);
    ASSERT_NE(ssnd_at, std::string::npos);
    // Offsets count from the chunk id: 4 bytes of id, 4 of size and 2 of channels come before the
    // frame count, while the chunk's own size is at 4.
    EXPECT_EQ(get32(b, comm_at + 10), c.comm_frames);
    EXPECT_EQ(get32(b, ssnd_at + 4), c.ssnd_size);
    if ((c.ssnd_size & 1) != 0) {
      EXPECT_EQ(b.back(), 0) << "pad byte";
    }
  }
}

TEST(AiffWrite, PlainHeaderBytesAndBigEndianSamples) {
  std::string path = scratch_dir("aiff_bytes") + "/out.aif";
  auto f = open_output(path, 44100, 2, 16);
  // The values show byte order and sign at once: -2 must come out as FF FE and -0x8000 as 80 00.
  std::vector<int16_t> samples = {0x1234, -2, 0x7FFF, -0x8000};
  // Samples are stored big-endian, so a little-endian host has to swap them; the copy shows that
  // this does not happen in the caller's memory.
  const std::vector<int16_t> before = samples;
  EXPECT_EQ(aiff_write_frames(f.get(), samples.data(), 2), 2);
  EXPECT_EQ(samples, before) << "caller's buffer unchanged";
  aiff_close(f.get());
  // FORM is the 54-byte header plus 8 sample bytes less its own 8. COMM's 18 is 2 + 4 + 2 + 10,
  // the last being the rate as an 80-bit float, and SSND's 16 is two 4-byte zero fields plus the
  // samples.
  const Bytes expect = cat({text("FORM"), be32(54 + 8 - 8), text("AIFF"), text("COMM"), be32(18),
                            be16(2), be32(2), be16(16),
                            Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, text("SSND"),
                            be32(16), be32(0), be32(0),
                            Bytes{0x12, 0x34, 0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00}});
  EXPECT_EQ(read_bytes(path), expect);
}

// While the file is being written, the header on disk describes exactly
// the bytes written so far, so a run that stops mid-way leaves a readable file.
TEST(AiffWrite, UpdateHeaderDescribesDataSoFar) {
  std::string path = scratch_dir("aiff_update") + "/out.aif";
  auto f = open_output(path, 8000, 1, 8);
  // Reading here, with the handle still open, relies on the open having pushed its header out to
  // the file.
  Bytes before = read_bytes(path);
  EXPECT_EQ(get32(before, 4), 0xFFFFFFFFu) << "unknown length while nothing was written";
  unsigned char data[3] = {1, 2, 3};
  ASSERT_EQ(aiff_write_frames(f.get(), data, 3), 3);
  EXPECT_TRUE(aiff_update_header(f.get()));
  Bytes b = read_bytes(path);
  // The refresh also flushes the samples: 54 + 3 = 57 bytes. No pad byte is there yet, though 3 is
  // odd, so FORM says 57 - 8 = 49 and SSND 3 + 8 = 11.
  ASSERT_EQ(b.size(), 57u);
  EXPECT_EQ(get32(b, 4), 49u);
  EXPECT_EQ(get32(b, find_chunk(b, "SSND") + 4), 11u);
  EXPECT_EQ(get32(b, find_chunk(b, "COMM") + 10), 3u);
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
  unsigned char back[8];
  // Eight frames are asked for and three come back, so the reader goes by the refreshed header.
  EXPECT_EQ(aiff_read_frames(r.get(), back, 8), 3);
  // Writing goes on after an update.
  ASSERT_EQ(aiff_write_frames(f.get(), data, 2), 2);
  aiff_close(f.get());
  // The later frames must follow the first three, so the refresh has to leave the stream at the
  // end of the data. Now 54 + 5 + 1 pad byte make 60.
  b = read_bytes(path);
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(get32(b, find_chunk(b, "COMM") + 10), 5u);
}

// What a signal handler does for the output file: the header describes
// the whole frames on disk, not what the stream still holds.
TEST(AiffWrite, HeaderCompletedFromWhatIsOnDisk) {
  std::string path = scratch_dir("aiff_on_disk") + "/out.aif";
  auto f = open_output(path, 8000, 2, 16);
  // Taken while the file is open. The completion call gets just these places, not the handle, so
  // it cannot count frames that are still in the stream's buffer.
  const AiffHeaderPlaces places = aiff_header_places(f.get());
  std::vector<int16_t> samples(20, 7);
  ASSERT_EQ(aiff_write_frames(f.get(), samples.data(), 10), 10);
  // Still in the stream's buffer: nothing to describe yet.
  EXPECT_TRUE(aiff_complete_header_on_disk(places));
  Bytes b = read_bytes(path);
  // With no frames on disk the sizes are those of an empty file: FORM 54 - 8 = 46 and SSND 8.
  // Offset 22 is COMM's frame count (12 + 10) and 42 is SSND's size (38 + 4).
  EXPECT_EQ(get32(b, 4), 46u);
  EXPECT_EQ(get32(b, 22), 0u);
  EXPECT_EQ(get32(b, 42), 8u);
  // 10 frames on disk and half a frame more.
  ASSERT_EQ(std::fflush(f->stream), 0);
  // Written straight to the descriptor, past the stream, to leave 2 of a frame's 4 bytes at the
  // end. The flush has to come first, or these bytes would land before the frames.
  ASSERT_EQ(::write(places.fd, "xy", 2), 2);
  EXPECT_TRUE(aiff_complete_header_on_disk(places));
  b = read_bytes(path);
  // The file is 54 + 40 + 2 = 96 bytes long, but the header covers 10 whole frames: FORM 94 - 8 =
  // 86 and SSND 40 + 8 = 48.
  EXPECT_EQ(get32(b, 4), 86u);
  EXPECT_EQ(get32(b, 22), 10u);
  EXPECT_EQ(get32(b, 42), 48u);
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
  int16_t back[40];
  EXPECT_EQ(aiff_read_frames(r.get(), back, 20), 10);
}

// A disk that fills up: the flush of a refresh and the close report it, and
// the header describes the whole frames that reached the file.  (A file-size
// limit stands for the full disk, in a child process of its own.)
void write_past_a_size_limit(const std::string& path) {
  // Ignoring the signal makes a write past the limit fail with an error; by default the signal
  // would end the process before anything could be reported.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto f = open_output(path, 8000, 2, 16);
  // 500 stereo frames of 4 bytes are 2000 bytes, twice what the limit lets into the file.
  std::vector<int16_t> samples(1000, 7);
  // The stream's buffer takes the frames; writing them out fails.
  const bool wrote = aiff_write_frames(f.get(), samples.data(), 500) == 500;
  const bool refreshed = aiff_update_header(f.get());
  const bool closed = aiff_close(f.get());
  // This runs in a child process, so the outcome goes back to the test as the exit status.
  std::exit(wrote && !refreshed && !closed ? 0 : 1);
}

// The parent looks at the file the child left behind, then tries an open whose very first bytes
// cannot be stored.
TEST(AiffWrite, FailedWritesAreReported) {
  std::string path = scratch_dir("aiff_full") + "/out.aif";
  EXPECT_EXIT(write_past_a_size_limit(path), testing::ExitedWithCode(0), "");
  Bytes b = read_bytes(path);
  ASSERT_EQ(b.size(), 1000u);
  // 946 bytes follow the header, which is 236 whole frames and 2 bytes over. SSND must then say
  // 944 + 8 = 952 and FORM 54 + 944 - 8 = 990.
  const uint32_t frames = (1000 - 54) / 4;
  EXPECT_EQ(get32(b, 22), frames);
  EXPECT_EQ(get32(b, 42), frames * 4 + 8);
  EXPECT_EQ(get32(b, 4), 54 + frames * 4 - 8);

  auto f = aiff_new();
  // On Linux this device opens normally but fails writes for lack of space, so the error can only
  // come from writing the header during the open.
  EXPECT_EQ(aiff_open_write(f.get(), "/dev/full", -1), AIFF_ERR_OPEN);
}

TEST(AiffWrite, ExpectedLengthSizesTheHeaderUpFront) {
  std::string dir = scratch_dir("aiff_expected");
  for (long type : {AIFF_TYPE_AIFF, AIFF_TYPE_AIFC}) {
    SCOPED_TRACE(type);
    std::string path = dir + "/out" + std::to_string(type) + ".aif";
    auto f = aiff_new();
    const long params[] = {AIFF_CHANNELS, 2, AIFF_BITS, 16, AIFF_FILETYPE, type};
    aiff_set_params(f.get(), params, 6);
    // The expected length is in bytes of sample data: 1000 frames * 2 channels * 2 bytes.
    ASSERT_EQ(aiff_open_write(f.get(), path.c_str(), 4000), AIFF_OK);
    std::vector<int16_t> data(2000, 7);
    ASSERT_EQ(aiff_write_frames(f.get(), data.data(), 1000), 1000);
    // Pushes the buffered samples out without going through the header refresh, so the bytes read
    // next still carry the sizes written at open.
    std::fflush(f->stream);
    Bytes open_time = read_bytes(path);
    aiff_close(f.get());
    Bytes closed = read_bytes(path);
    EXPECT_EQ(open_time, closed) << "the sizes given at open were already right";
    EXPECT_EQ(get32(closed, 4) + 8, closed.size());
    EXPECT_EQ(get32(closed, find_chunk(closed, "COMM") + 10), 1000u);
  }
}

TEST(AiffWrite, ParametersSetAndGet) {
  auto f = aiff_new();
  // Each key is followed by a slot that the get call fills. The stream's slot starts at 1 so that
  // the 0 expected below must have been stored by the call.
  long defaults[] = {AIFF_FILETYPE, 0, AIFF_RATE, 0, AIFF_BITS, 0, AIFF_CHANNELS, 0,
                     AIFF_COMPTYPE, 0, AIFF_COMPNAME, 0, AIFF_VERSION, 0, AIFF_STREAM, 1};
  aiff_get_params(f.get(), defaults, 16);
  EXPECT_EQ(defaults[1], AIFF_TYPE_AIFC);
  // The rate is set as a whole number but has to be read through aiff_param_float, unlike the
  // numeric slots that compare directly.
  EXPECT_EQ(aiff_param_float(defaults[3]), 44100.0f);
  EXPECT_EQ(defaults[5], 16);
  EXPECT_EQ(defaults[7], 2);
  EXPECT_EQ(defaults[9], 0x4E4F4E45);
  EXPECT_STREQ(reinterpret_cast<const char*>(defaults[11]), "not compressed");
  EXPECT_EQ(defaults[13], 0xA2805140L);
  EXPECT_EQ(defaults[15], 0) << "no stream before open";

  std::string name = "my codec";
  // Strings travel as pointers cast to long. The last pair uses an unknown key, which must not
  // disturb the others.
  const long set[] = {AIFF_FILETYPE, 7,  AIFF_RATE, 22050, AIFF_BITS, 24,  AIFF_CHANNELS, 3,
                      AIFF_FRAMES, 99, AIFF_COMPNAME, reinterpret_cast<long>(name.c_str()),
                      AIFF_VERSION, 5, AIFF_CHUNKS, 0x40, 999, 12345};
  aiff_set_params(f.get(), set, 18);
  name = "changed";  // the handle keeps its own copy
  long got[] = {AIFF_FILETYPE, 0, AIFF_RATE, 0, AIFF_BITS, 0, AIFF_CHANNELS, 0, AIFF_FRAMES, 0,
                AIFF_COMPNAME, 0, AIFF_VERSION, 0, AIFF_CHUNKS, 0, 999, -5};
  aiff_get_params(f.get(), got, 18);
  EXPECT_EQ(got[1], AIFF_TYPE_AIFF) << "any value but 2 is plain AIFF";
  EXPECT_EQ(aiff_param_float(got[3]), 22050.0f);
  EXPECT_EQ(got[5], 24);
  EXPECT_EQ(got[7], 3);
  EXPECT_EQ(got[9], 99);
  EXPECT_STREQ(reinterpret_cast<const char*>(got[11]), "my codec");
  EXPECT_EQ(got[13], 5);
  EXPECT_EQ(got[15], 0x40);
  EXPECT_EQ(got[17], -5) << "unknown keys are left alone";
  EXPECT_EQ(f->bytes_per_frame, 9) << "recomputed: 3 channels x 3 bytes";
}

TEST(AiffWrite, ErrorTexts) {
  const char* texts[] = {"no error", "cannot open file", "file not AIFF/C", "BAD TYPE error",
                         "error in AIFF-C chunk structure", "obligatory AIFF chunk is missing"};
  // The array is indexed by error code, so its order pins the number of each error.
  for (int code = 0; code < 6; ++code) EXPECT_STREQ(aiff_error_text(code), texts[code]);
  EXPECT_STREQ(aiff_error_text(6), "unknown error!");
  EXPECT_STREQ(aiff_error_text(-1), "unknown error!");
}

TEST(AiffWrite, CannotCreate) {
  auto f = aiff_new();
  EXPECT_EQ(aiff_open_write(f.get(), "/nonexistent-dir/x.aif", -1), AIFF_ERR_OPEN);
  // A failed open leaves the handle usable: the stream stays null and a later write returns 0
  // frames.
  EXPECT_EQ(f->stream, nullptr);
  int16_t s[2] = {1, 2};
  EXPECT_EQ(aiff_write_frames(f.get(), s, 1), 0);
}

// The optional chunks a handle holds are written in their fixed order and
// read back as they were.
TEST(AiffWrite, OptionalChunksRoundTrip) {
  std::string path = scratch_dir("aiff_optional") + "/out.aif";
  auto f = aiff_new();
  // Given out of id order, so that reading back 2 before 5 shows the sorting.
  f->markers = {{5, 100, "end"}, {2, 10, "start"}};
  f->instrument.base_note = 48;
  f->instrument.gain = -3;
  f->instrument.sustain_loop = {1, 2, 5};
  // One text of 3 bytes and one of 4, so a slip in padding the first would spoil the second.
  f->comments = {{7, 2, "odd"}, {8, 0, "even"}};
  // The 5 bytes include the closing zero. Like the 3 and 1 bytes of the binary chunks, this odd
  // length must come back without its pad byte.
  f->text_chunks = {{{'N', 'A', 'M', 'E'}, {'t', 'o', 'n', 'e', 0}}};
  f->binary_chunks = {{{'A', 'P', 'P', 'L'}, {1, 2, 3}}, {{'A', 'B', 'C', 'D'}, {9}}};
  const long params[] = {AIFF_CHANNELS, 1, AIFF_FILETYPE, AIFF_TYPE_AIFF, AIFF_CHUNKS,
                         static_cast<long>(AIFF_CHUNK_INST | AIFF_CHUNK_MARK | AIFF_CHUNK_COMT |
                                           AIFF_CHUNK_NAME | AIFF_CHUNK_APPL | AIFF_CHUNK_BINARY)};
  aiff_set_params(f.get(), params, 6);
  ASSERT_EQ(aiff_open_write(f.get(), path.c_str(), -1), AIFF_OK);
  int16_t s[3] = {1, 2, 3};
  ASSERT_EQ(aiff_write_frames(f.get(), s, 3), 3);
  aiff_close(f.get());

  Bytes b = read_bytes(path);
  std::vector<std::size_t> order;
  for (const char* id : {"COMM", "INST", "MARK", "COMT", "NAME", "APPL", "ABCD", "SSND"})
    order.push_back(find_chunk(b, id));
  // A chunk that is missing gives npos, the largest value, and so fails against the one after it.
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  // SSND comes last: 16 bytes of id, size, offset and block, then three mono 16-bit frames.
  EXPECT_EQ(order.back() + 16 + 6, b.size());

  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
  ASSERT_EQ(r->markers.size(), 2u);
  EXPECT_EQ(r->markers[0].id, 2) << "kept sorted by id";
  EXPECT_EQ(r->markers[0].name, "start");
  EXPECT_EQ(r->markers[1].position, 100u);
  EXPECT_EQ(r->instrument.base_note, 48);
  EXPECT_EQ(r->instrument.gain, -3);
  EXPECT_EQ(r->instrument.sustain_loop.end_marker, 5);
  ASSERT_EQ(r->comments.size(), 2u);
  EXPECT_EQ(r->comments[0].text, "odd");
  EXPECT_EQ(r->comments[1].text, "even");
  ASSERT_EQ(r->text_chunks.size(), 1u);
  EXPECT_EQ(r->text_chunks[0].bytes, (std::vector<unsigned char>{'t', 'o', 'n', 'e', 0}));
  ASSERT_EQ(r->binary_chunks.size(), 2u);
  EXPECT_EQ(r->binary_chunks[1].bytes, std::vector<unsigned char>{9});
  EXPECT_EQ(r->chunks, AIFF_CHUNK_COMM | AIFF_CHUNK_SSND | AIFF_CHUNK_INST | AIFF_CHUNK_MARK |
                           AIFF_CHUNK_COMT | AIFF_CHUNK_NAME | AIFF_CHUNK_APPL)
      << "an unknown id sets no flag";
}

// A file about to pass 4 GiB stops the run instead of wrapping its sizes;
// the file is left with a header for what was written.  The position is
// moved to just under the limit (a sparse file) rather than writing 4 GiB.
TEST(AiffWrite, SizeLimitEndsTheRun) {
  std::string path = scratch_dir("aiff_limit") + "/big.aif";
  {
    auto f = open_output(path, 8000, 1, 16);
    const int64_t near = 0xFFFFFFFFll - 100;
    ASSERT_EQ(fseeko(f->stream, near, SEEK_SET), 0);
    // The handle keeps its own count of the position apart from the stream's, so both have to be
    // moved.
    f->position = near;
    // 100 mono frames are 200 bytes, while 100 are left below the limit.
    std::vector<int16_t> s(100, 1);
    EXPECT_STOPS_WITH(aiff_write_frames(f.get(), s.data(), 100),
                      "^Runtime error: AIFF file '.*' would pass the 4 GiB size limit");
  }
  Bytes head(54);
  FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fread(head.data(), 1, 54, fp), 54u);
  std::fclose(fp);
  // Everything up to the moved position counts as written: 4294967195 - 54 = 4294967141 bytes of
  // data. That is odd, hence the pad byte in FORM and the frame count rounded down to 2147483570.
  const uint32_t data = 0xFFFFFFFFu - 100 - 54;
  EXPECT_EQ(get32(head, 4), 0xFFFFFFFFu - 100 - 8 + 1) << "pad byte for the odd length";
  EXPECT_EQ(get32(head, 42), data + 8);
  EXPECT_EQ(get32(head, 22), data / 2);
  std::remove(path.c_str());
}

}  // namespace
