/*
 * Tests reading of AIFF and AIFF-C files, and the writer by way of the reader. Some tests write a
 * file through the library and then read it back or look at its bytes; others put a file image
 * together from the byte builders, save it in a scratch directory and open it. The table-driven
 * tests name the running case with SCOPED_TRACE, so a failure inside a loop can be traced to its
 * row. A handle is created, given parameters if it is to write, opened, used for frames and then
 * closed or dropped. Lengths are in frames, one frame holding a sample for each channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "soundfile/aiff_test_util.h"

namespace {

using namespace aifftest;

// Packs v as one host-order sample of `width` bytes (24-bit samples are
// three bytes in host order).
void put_host_sample(unsigned char* p, int32_t v, int width) {
  // Narrowing keeps the low bits, which hold the two's complement value as long as v fits the
  // width. Copying with memcpy avoids unaligned stores, since p may point anywhere in a byte
  // buffer.
  switch (width) {
    case 1: p[0] = static_cast<unsigned char>(v); break;
    case 2: {
      int16_t s = static_cast<int16_t>(v);
      std::memcpy(p, &s, 2);
      break;
    }
    // No three-byte integer type exists, so the order is made by hand. For v = 0x123456 a
    // little-endian host shifts by 0, 8, 16 and stores 56 34 12; the other order shifts by 16, 8,
    // 0 and stores 12 34 56.
    case 3:
      for (int i = 0; i < 3; ++i) {
        int shift = host_byte_order() == BYTE_ORDER_BOTH_REVERSED ? 8 * i : 16 - 8 * i;
        p[i] = static_cast<unsigned char>(v >> shift);
      }
      break;
    default: std::memcpy(p, &v, 4); break;
  }
}

// One row of the round-trip table. A comptype is four characters that are packed into a number for
// AIFF_COMPTYPE; a null one leaves that parameter out of the call.
struct FormatCase {
  const char* name;
  long type;
  const char* comptype;  // nullptr: leave NONE
  int bits;
  int channels;
};

// Files written by our writer in each layout read back with the same
// values, in blocks that do not divide the length.
TEST(AiffRead, RoundTripEveryLayout) {
  // With 7 frames, the mono 8-bit row has 7 data bytes and the mono 24-bit row 21, so odd data
  // lengths are covered as well as even ones.
  const FormatCase cases[] = {
      {"aiff8", AIFF_TYPE_AIFF, nullptr, 8, 1},   {"aiff16", AIFF_TYPE_AIFF, nullptr, 16, 2},
      {"aiff24", AIFF_TYPE_AIFF, nullptr, 24, 2}, {"aiff32", AIFF_TYPE_AIFF, nullptr, 32, 1},
      {"aifc16", AIFF_TYPE_AIFC, nullptr, 16, 2}, {"sowt16", AIFF_TYPE_AIFC, "sowt", 16, 2},
      {"sowt24", AIFF_TYPE_AIFC, "sowt", 24, 1},  {"fl32", AIFF_TYPE_AIFC, "fl32", 32, 2},
  };
  std::string dir = scratch_dir("aiff_roundtrip");
  const int frames = 7;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool is_float = c.comptype && std::string(c.comptype) == "fl32";
    const int width = c.bits / 8;
    const int count = frames * c.channels;
    std::vector<unsigned char> buf(static_cast<std::size_t>(count * width));
    std::vector<double> expect(static_cast<std::size_t>(count));
    // Every fifth value is -1.0, the lowest sample; the others are multiples of 1/8 from -0.375 to
    // 0.375. These are exact even in 8 bits (0.375 is 48 of 128), so the doubles can be compared
    // for equality later. +1.0 is left out because integer samples cannot hold it.
    for (int i = 0; i < count; ++i) {
      // Extreme values of the width and a few in between.
      const double x = i % 5 == 0 ? -1.0 : (i % 7) / 8.0 - 0.375;
      expect[static_cast<std::size_t>(i)] = x;
      if (is_float) {
        float fx = static_cast<float>(x);
        std::memcpy(&buf[static_cast<std::size_t>(i * 4)], &fx, 4);
      } else {
        // Scaling by 2^(bits-1) maps -1.0 to the lowest integer of the width: -0.25 becomes -32 in
        // 8 bits and -8192 in 16.
        put_host_sample(&buf[static_cast<std::size_t>(i * width)],
                        static_cast<int32_t>(std::ldexp(x, c.bits - 1)), width);
      }
    }
    std::string path = dir + "/" + c.name + ".aif";
    auto w = aiff_new();
    // Parameters are a flat list of name and value in turn. The last pair is a placeholder that
    // counts only when the case has a compression type.
    long params[] = {AIFF_RATE, 11025, AIFF_CHANNELS, c.channels, AIFF_BITS, c.bits,
                     AIFF_FILETYPE, c.type, AIFF_COMPTYPE, 0};
    // The count covers names and values together: 8 for four pairs, 10 once the compression pair
    // is included.
    int count_params = 8;
    if (c.comptype) {
      // The four characters are packed big-endian, first character in the top byte, so "sowt"
      // becomes 0x736F7774.
      params[9] = static_cast<long>(get32(text(c.comptype), 0));
      count_params = 10;
    }
    aiff_set_params(w.get(), params, count_params);
    ASSERT_EQ(aiff_open_write(w.get(), path.c_str(), -1), AIFF_OK);
    // The writer may have to swap bytes for the file, but the caller's buffer must come out
    // unchanged. The copy proves that and is also the reference for the data read back.
    const std::vector<unsigned char> before = buf;
    ASSERT_EQ(aiff_write_frames(w.get(), buf.data(), frames), frames);
    EXPECT_EQ(buf, before);
    aiff_close(w.get());

    auto r = aiff_new();
    ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
    // The reader fills the slot after each name, so the frame count lands in got[1], channels in
    // got[3], bits in got[5] and rate in got[7].
    long got[] = {AIFF_FRAMES, 0, AIFF_CHANNELS, 0, AIFF_BITS, 0, AIFF_RATE, 0};
    aiff_get_params(r.get(), got, 8);
    EXPECT_EQ(got[1], frames);
    EXPECT_EQ(got[3], c.channels);
    EXPECT_EQ(got[5], c.bits);
    // The rate was set as a plain integer but comes back as a float carried in the long, so it has
    // to go through aiff_param_float() first.
    EXPECT_EQ(aiff_param_float(got[7]), 11025.0f);
    std::vector<unsigned char> back(buf.size());
    // Blocks of 3 frames out of 7 give 3, 3, 1 and then 0, which ends the loop. The total moves
    // the write position on by whole frames.
    long total = 0;
    while (long n = aiff_read_frames(r.get(), back.data() + total * c.channels * width, 3)) total += n;
    EXPECT_EQ(total, frames);
    EXPECT_EQ(back, before);
    std::vector<double> values(static_cast<std::size_t>(count));
    // The conversion takes the bytes as the reader delivered them, in host order, with the handle
    // supplying the sample format.
    aiff_frames_to_doubles(r.get(), back.data(), frames, values.data());
    EXPECT_EQ(values, expect);
  }
}

// A host-order 0x1234 must end up as 34 12 in the file whatever the host's own order is.
TEST(AiffRead, SowtIsLittleEndianOnDisk) {
  std::string path = scratch_dir("aiff_sowt") + "/s.aif";
  auto w = aiff_new();
  const long params[] = {AIFF_CHANNELS, 1, AIFF_COMPTYPE, static_cast<long>(get32(text("sowt"), 0))};
  aiff_set_params(w.get(), params, 4);
  ASSERT_EQ(aiff_open_write(w.get(), path.c_str(), -1), AIFF_OK);
  int16_t s = 0x1234;
  ASSERT_EQ(aiff_write_frames(w.get(), &s, 1), 1);
  aiff_close(w.get());
  Bytes b = read_bytes(path);
  // One 16-bit sample is an even number of bytes, so no pad follows it and the last two bytes of
  // the file are the sample.
  EXPECT_EQ(b[b.size() - 2], 0x34);
  EXPECT_EQ(b[b.size() - 1], 0x12);
}

// One hand-built file that must open. The frames value is both the count the reader reports and
// the number of frames it delivers; first may list fewer samples than that.
struct LayoutCase {
  const char* name;
  Bytes file;
  long frames;
  std::vector<int16_t> first;  // leading mono 16-bit samples
};

// Samples are stored big-endian, as plain AIFF has them: -2 becomes FF FE.
Bytes samples16(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) {
    Bytes s = be16(static_cast<uint32_t>(x));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

TEST(AiffRead, ChunkLayouts) {
  const Bytes data = samples16({1, -2, 3, -4});
  // The frame count is the smaller of what COMM says and what SSND holds: 2 against 4 gives 2, 9
  // against 4 gives 4. Chunk order is free, a later COMM replaces an earlier one, and a final odd
  // chunk may lack its pad byte. With an offset of 6, six filler bytes precede the samples and
  // must not be read as sound. A 12-bit sample takes a full two bytes.
  const LayoutCase cases[] = {
      {"unknown chunk between COMM and SSND",
       form("AIFF", {comm(1, 4, 16), chunk("ABCD", text("hello")), ssnd(data)}), 4, {1, -2, 3, -4}},
      {"odd-sized text chunk before SSND",
       form("AIFF", {comm(1, 4, 16), chunk("ANNO", text("abc")), ssnd(data)}), 4, {1, -2, 3, -4}},
      {"odd chunk whose pad byte is missing at the end",
       form("AIFF", {comm(1, 4, 16), ssnd(data), raw_chunk("ANNO", 3, text("abc"))}), 4, {1, -2}},
      {"SSND offset skips bytes", form("AIFF", {comm(1, 4, 16), ssnd(data, 6)}), 4, {1, -2, 3, -4}},
      {"COMM counts fewer frames than SSND holds", form("AIFF", {comm(1, 2, 16), ssnd(data)}), 2, {1, -2}},
      {"COMM counts more frames than SSND holds", form("AIFF", {comm(1, 9, 16), ssnd(data)}), 4, {1, -2, 3, -4}},
      {"SSND before COMM", form("AIFF", {ssnd(data), comm(1, 4, 16)}), 4, {1, -2, 3, -4}},
      {"two COMM chunks keep the last", form("AIFF", {comm(2, 1, 16), comm(1, 3, 16), ssnd(data)}), 3, {1, -2, 3}},
      {"AIFF-C NONE with padded name",
       form("AIFC", {fver(), comm_c(1, 4, 16, "NONE", "not compressed"), ssnd(data)}), 4, {1, -2, 3, -4}},
      {"AIFF-C with an empty name", form("AIFC", {fver(), comm_c(1, 4, 16, "NONE", ""), ssnd(data)}), 4, {1, -2, 3, -4}},
      {"12-bit samples in 16-bit containers", form("AIFF", {comm(1, 4, 12), ssnd(data)}), 4, {1, -2, 3, -4}},
  };
  std::string dir = scratch_dir("aiff_layouts");
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path; write_bytes() truncates, so nothing of a longer earlier file
    // remains.
    std::string path = dir + "/f.aif";
    write_bytes(path, c.file);
    auto r = aiff_new();
    ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
    long got[] = {AIFF_FRAMES, 0};
    aiff_get_params(r.get(), got, 2);
    EXPECT_EQ(got[1], c.frames);
    // The COMM in force is mono in every row, so 16 shorts hold the 16 frames asked for. That is
    // more than any row has, so one read shows the full length.
    std::vector<int16_t> back(16, 0);
    long n = aiff_read_frames(r.get(), back.data(), 16);
    ASSERT_EQ(n, c.frames);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(back[i], c.first[i]) << i;
  }
}

// Five mono frames with values 10 to 14 make the position visible in the data: frame n holds 10 +
// n.
TEST(AiffRead, ReadingPastTheEndAndSeeking) {
  std::string path = scratch_dir("aiff_seek") + "/f.aif";
  write_bytes(path, form("AIFF", {comm(1, 5, 16), ssnd(samples16({10, 11, 12, 13, 14}))}));
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), path.c_str()), AIFF_OK);
  int16_t buf[8] = {};
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 3), 3);
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 3), 2) << "only what remains";
  // The second read starts at frame 3, so buf[0] is 13 and buf[1] is 14.
  EXPECT_EQ(buf[1], 14);
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 3), 0);
  // Seeking returns the new position, and reading goes on from there: from frame 1, four frames
  // are left and the first is 11.
  EXPECT_EQ(aiff_seek_frame(r.get(), 1), 1);
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 8), 4);
  EXPECT_EQ(buf[0], 11);
  EXPECT_EQ(aiff_seek_frame(r.get(), 50), 5) << "past the end goes to the end";
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 8), 0);
  // A negative frame is refused with -1, and the handle can still be seeked and read afterwards.
  EXPECT_EQ(aiff_seek_frame(r.get(), -1), -1);
  EXPECT_EQ(aiff_seek_frame(r.get(), 0), 0);
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], 10);
  long got[] = {AIFF_DATASTART, 0, AIFF_DATALEN, 0, AIFF_STREAM, 0};
  aiff_get_params(r.get(), got, 6);
  // The sound starts after the 12-byte FORM header, the 26-byte COMM chunk, the 8-byte SSND header
  // and the 8 bytes of offset and block size: 12 + 26 + 8 + 8 = 54. The length is in bytes, 5
  // frames of 2.
  EXPECT_EQ(got[1], 54);
  EXPECT_EQ(got[3], 10);
  EXPECT_NE(got[5], 0);
  aiff_close(r.get());
  // Reading from a closed handle gives no frames instead of failing.
  EXPECT_EQ(aiff_read_frames(r.get(), buf, 1), 0);
}

// One file that must be refused, with the exact error code expected. The name is a std::string
// because the truncation rows build theirs at run time.
struct BadCase {
  std::string name;
  Bytes file;
  int code;
};

// n must not be larger than b.size(), or the end iterator would lie outside the vector.
Bytes truncated(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Damaged files of every kind give their error code, without reading
// outside the file or the chunk (the sanitizer build checks that part).
// The file with its FORM size made to cover all of it.
Bytes inside_form(Bytes file) {
  // The FORM size sits in bytes 4 to 7 and does not count the first 8 bytes. Three bytes added to
  // a 62-byte file give 65 - 8 = 57.
  const Bytes size = be32(static_cast<uint32_t>(file.size() - 8));
  std::copy(size.begin(), size.end(), file.begin() + 4);
  return file;
}

TEST(AiffRead, MalformedFiles) {
  const Bytes data = samples16({1, 2, 3, 4});
  const Bytes good = form("AIFF", {comm(1, 4, 16), ssnd(data)});
  // The truncation offsets below rest on this layout: FORM header 0-11, COMM 12-37, SSND header
  // 38-45, offset and block size 46-53, samples 54-61.
  ASSERT_EQ(good.size(), 62u);
  // The rate starts at byte 8 of the COMM body, after channels (2), frames (4) and bits (2).
  // Setting its first two bytes to 7F FF makes the exponent all ones, which in the extended format
  // marks a value that is not finite.
  Bytes inf_rate = comm_body(1, 4, 16, 8000);
  inf_rate[8] = 0x7F;
  inf_rate[9] = 0xFF;
  // The codes follow a pattern: a wrong or incomplete outer header is NOT_AIFF, a required chunk
  // that never comes is MISSING, an unsupported compression is BAD_TYPE, and a chunk with
  // impossible sizes or contents is CHUNKS. FVER is required in AIFF-C. In the DEL and high-byte
  // rows the id literal is split before "D" because a hex escape would otherwise take the D as
  // another digit.
  std::vector<BadCase> cases = {
      {"empty", {}, AIFF_ERR_NOT_AIFF},
      {"RIFF", cat({text("RIFF"), be32(54), text("WAVE"), Bytes(50, 0)}), AIFF_ERR_NOT_AIFF},
      {"form type WAVE", form("WAVE", {comm(1, 4, 16), ssnd(data)}), AIFF_ERR_NOT_AIFF},
      {"only the FORM header", truncated(good, 12), AIFF_ERR_MISSING},
      {"no SSND", form("AIFF", {comm(1, 4, 16)}), AIFF_ERR_MISSING},
      {"no COMM", form("AIFF", {ssnd(data)}), AIFF_ERR_MISSING},
      {"AIFF-C without FVER", form("AIFC", {comm_c(1, 4, 16, "NONE", "x"), ssnd(data)}), AIFF_ERR_MISSING},
      {"AIFF-C ulaw", form("AIFC", {fver(), comm_c(1, 4, 16, "ulaw", "mu-law"), ssnd(data)}), AIFF_ERR_BAD_TYPE},
      {"AIFF-C ima4", form("AIFC", {fver(), comm_c(1, 4, 16, "ima4", ""), ssnd(data)}), AIFF_ERR_BAD_TYPE},
      {"size past the end", form("AIFF", {raw_chunk("COMM", 0x100, comm_body(1, 4, 16, 8000)), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"size with top bit set", form("AIFF", {comm(1, 4, 16), raw_chunk("SSND", 0x80000000u, data)}), AIFF_ERR_CHUNKS},
      {"size over 500000000", form("AIFF", {comm(1, 4, 16), raw_chunk("SSND", 500000001u, data)}), AIFF_ERR_CHUNKS},
      {"zero channels", form("AIFF", {comm(0, 4, 16), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"negative channels", form("AIFF", {comm(-1, 4, 16), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"zero bits", form("AIFF", {comm(1, 4, 0), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"33 bits", form("AIFF", {comm(1, 4, 33), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"zero rate", form("AIFF", {comm(1, 4, 16, 0), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"negative rate", form("AIFF", {comm(1, 4, 16, -8000), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"infinite rate", form("AIFF", {chunk("COMM", inf_rate), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"short COMM", form("AIFF", {chunk("COMM", truncated(comm_body(1, 4, 16, 8000), 10)), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"AIFF-C COMM name past its chunk",
       form("AIFC", {fver(), chunk("COMM", cat({comm_body(1, 4, 16, 8000), text("NONE"), Bytes{40}, text("ab")})), ssnd(data)}),
       AIFF_ERR_CHUNKS},
      {"short FVER", form("AIFC", {chunk("FVER", be16(1)), comm_c(1, 4, 16, "NONE", ""), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"control character in id", form("AIFF", {comm(1, 4, 16), chunk(std::string("AB\x01D", 4), text("x")), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"DEL in id", form("AIFF", {comm(1, 4, 16), chunk("AB\x7F" "D", text("x")), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"high byte in id", form("AIFF", {comm(1, 4, 16), chunk("AB\x90" "D", text("x")), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"SSND offset beyond its data", form("AIFF", {comm(1, 4, 16), chunk("SSND", cat({be32(100), be32(0), data}))}), AIFF_ERR_CHUNKS},
      {"SSND shorter than its header", form("AIFF", {comm(1, 4, 16), chunk("SSND", be32(0))}), AIFF_ERR_CHUNKS},
      {"MARK counts more markers than it holds",
       form("AIFF", {comm(1, 4, 16), chunk("MARK", cat({be16(3), be16(1), be32(0), pstring("a")})), ssnd(data)}),
       AIFF_ERR_CHUNKS},
      {"MARK name past its chunk",
       form("AIFF", {comm(1, 4, 16), chunk("MARK", cat({be16(1), be16(1), be32(0), Bytes{200}, text("a")})), ssnd(data)}),
       AIFF_ERR_CHUNKS},
      {"COMT text past its chunk",
       form("AIFF", {comm(1, 4, 16), chunk("COMT", cat({be16(1), be32(0), be16(0), be16(300), text("hi")})), ssnd(data)}),
       AIFF_ERR_CHUNKS},
      {"short INST", form("AIFF", {comm(1, 4, 16), chunk("INST", Bytes(10, 1)), ssnd(data)}), AIFF_ERR_CHUNKS},
      {"trailing bytes after the last chunk, inside the FORM", inside_form(cat({good, Bytes{0, 0, 0}})),
       AIFF_ERR_CHUNKS},
  };
  // Truncations: inside the FORM header, inside a chunk header, inside COMM,
  // between the chunks, inside SSND's header and inside its data.
  const std::pair<std::size_t, int> cuts[] = {{4, AIFF_ERR_NOT_AIFF}, {11, AIFF_ERR_NOT_AIFF},
                                              {15, AIFF_ERR_CHUNKS},  {30, AIFF_ERR_CHUNKS},
                                              {38, AIFF_ERR_MISSING}, {45, AIFF_ERR_CHUNKS},
                                              {50, AIFF_ERR_CHUNKS},  {61, AIFF_ERR_CHUNKS}};
  // A cut exactly at a chunk's end leaves nothing damaged, only something absent: 38 bytes end
  // just after COMM and give MISSING. A cut inside a chunk, such as 45 or 61, gives CHUNKS.
  for (const auto& [n, code] : cuts) cases.push_back({"truncated at " + std::to_string(n), truncated(good, n), code});

  std::string dir = scratch_dir("aiff_malformed");
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.aif";
    write_bytes(path, c.file);
    auto r = aiff_new();
    EXPECT_EQ(aiff_open_read(r.get(), path.c_str()), c.code);
    // A refused file must leave no stream in the handle, and a read on that handle must give 0
    // frames.
    EXPECT_EQ(r->stream, nullptr);
    int16_t buf[4];
    EXPECT_EQ(aiff_read_frames(r.get(), buf, 4), 0);
  }
  auto r = aiff_new();
  EXPECT_EQ(aiff_open_read(r.get(), (dir + "/missing.aif").c_str()), AIFF_ERR_OPEN);

  // After the end the FORM size gives, what follows the required chunks is
  // not read as chunks: what a writer killed outright left after its last
  // header refresh.
  for (const Bytes& tail : {Bytes{0, 0, 0}, Bytes(100, 0xEE)}) {
    // The FORM size in good still says 54, so the tail lies after the form's end at byte 62 and is
    // ignored. The same three zero bytes counted inside the FORM are an error in the table above.
    // The handle from the failed open is used again here.
    write_bytes(dir + "/tail.aif", cat({good, tail}));
    ASSERT_EQ(aiff_open_read(r.get(), (dir + "/tail.aif").c_str()), AIFF_OK);
    int16_t buf[8];
    EXPECT_EQ(aiff_read_frames(r.get(), buf, 8), 4);
  }
}

}  // namespace
