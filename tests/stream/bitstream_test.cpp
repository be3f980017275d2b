// The bit reader and writer: field layout, fields across a refill, reads
// past the end of the file, short reads from a pipe, alignment, flushing.
#include "stream/bitstream.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_brevio.h"

namespace {

// A file holding bytes, for one test.
std::string file_of(const std::string& name, const std::string& bytes) {
  const std::string path = scratch_dir("bitstream_" + name) + "/f";
  write_file(path, bytes);
  return path;
}

// The n bits of bytes starting at bit `at`, one bit at a time (zero past the
// end): the reference the reader must match.
uint32_t reference_bits(const std::string& bytes, uint64_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++at) {
    const uint64_t byte = at / 8;
    int bit = 0;
    if (byte < bytes.size()) bit = (static_cast<unsigned char>(bytes[byte]) >> (7 - at % 8)) & 1;
    v = (v << 1) | static_cast<uint32_t>(bit);
  }
  return v;
}

std::string pattern_bytes(size_t n) {
  std::string b(n, '\0');
  uint32_t s = 12345;
  for (char& c : b) {
    s = s * 69069 + 5;
    c = static_cast<char>(s >> 16);
  }
  return b;
}

// Writes fields with a writing stream on a temporary file and returns the
// bytes; `after` runs on the open stream after the fields.
template <typename Fn>
std::string written(Fn fields) {
  std::FILE* f = std::tmpfile();
  {
    Bitstream bs(fileno(f), Bitstream::Mode::write);
    fields(bs);
  }
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

TEST(Bitstream, FieldsAreReadMostSignificantBitFirst) {
  Bitstream bs(file_of("a50f", "\xA5\x0F"), Bitstream::Mode::read);
  ASSERT_TRUE(bs.is_open());
  EXPECT_EQ(bs.get_bits(3), 5u);
  EXPECT_EQ(bs.get_bits(5), 5u);
  EXPECT_EQ(bs.get_bits(8), 15u);
  EXPECT_EQ(bs.bits_done(), 16u);
  EXPECT_FALSE(bs.past_end());
}

TEST(Bitstream, A32BitFieldAtBit3SpansFiveBytes) {
  Bitstream bs(file_of("span5", "\xFF\x12\x34\x56\x78\xFF"), Bitstream::Mode::read);
  EXPECT_EQ(bs.get_bits(3), 7u);
  // 11111 00010010 00110100 01010110 011 (the field's 32 bits).
  EXPECT_EQ(bs.get_bits(32), 0xF891A2B3u);
  EXPECT_EQ(bs.get_bits(5), 0x18u);
}

TEST(Bitstream, FieldsOfEveryWidthAcrossRefills) {
  // 3000 bytes are three buffers' worth: fields of mixed widths straddle
  // both refill boundaries.
  const std::string bytes = pattern_bytes(3000);
  Bitstream bs(file_of("refill", bytes), Bitstream::Mode::read);
  const int widths[] = {1, 3, 7, 8, 13, 16, 17, 24, 31, 32, 0, 5};
  uint64_t at = 0;
  size_t k = 0;
  while (at + 32 <= 8 * bytes.size()) {
    const int n = widths[k++ % std::size(widths)];
    ASSERT_EQ(bs.get_bits(n), reference_bits(bytes, at, n)) << "bit " << at << " width " << n;
    at += static_cast<uint64_t>(n);
  }
  EXPECT_EQ(bs.bits_done(), at);
  EXPECT_FALSE(bs.past_end());
}

TEST(Bitstream, ExactlyOneBufferThenOneMoreField) {
  const std::string bytes = pattern_bytes(1030);
  Bitstream bs(file_of("one_more", bytes), Bitstream::Mode::read);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(bs.get_bits(8), static_cast<unsigned char>(bytes[i]));
  EXPECT_EQ(bs.get_bits(16), reference_bits(bytes, 8 * 1024, 16));
}

TEST(Bitstream, PastTheEndGivesZeroBits) {
  // 8.1's three-byte file read as 32-bit fields, then far beyond.
  Bitstream bs(file_of("short", "\x12\x34\x56"), Bitstream::Mode::read);
  EXPECT_TRUE(bs.end_reached());
  EXPECT_EQ(bs.bits_left(), std::optional<uint64_t>(24));
  EXPECT_EQ(bs.get_bits(32), 0x12345600u);
  EXPECT_TRUE(bs.past_end());
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(bs.get_bits(32), 0u);
  EXPECT_EQ(bs.bits_done(), 32u * 5001);
  EXPECT_EQ(bs.bits_left(), std::optional<uint64_t>(0));

  // The end met inside the last buffer of a longer file.
  const std::string bytes = pattern_bytes(1500);
  Bitstream longer(file_of("longer", bytes), Bitstream::Mode::read);
  for (size_t i = 0; i + 1 < bytes.size(); ++i) ASSERT_EQ(longer.get_bits(8), static_cast<unsigned char>(bytes[i]));
  EXPECT_FALSE(longer.past_end());
  EXPECT_EQ(longer.get_bits(24), reference_bits(bytes, 8 * 1499, 24));
  EXPECT_TRUE(longer.past_end());
  EXPECT_EQ(longer.get_bits(7), 0u);

  Bitstream empty(file_of("empty", ""), Bitstream::Mode::read);
  EXPECT_EQ(empty.get_bits(1), 0u);
  EXPECT_TRUE(empty.past_end());
}

TEST(Bitstream, AShortReadIsNotTheEnd) {
  // The writer hands the bytes over 7 at a time through a pipe, each piece
  // only once the reader has taken the one before: every refill gets a short
  // read, and only the closed pipe is the end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = pattern_bytes(5000);
  std::thread writer([&] {
    for (size_t i = 0; i < bytes.size(); i += 7) {
      int pending = 1;
      while (::ioctl(fds[1], FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
      size_t n = std::min<size_t>(7, bytes.size() - i);
      if (::write(fds[1], bytes.data() + i, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  Bitstream bs(fds[0], Bitstream::Mode::read);
  EXPECT_EQ(bs.bits_left(), std::nullopt);  // a pipe's length is not known
  uint64_t at = 0;
  int wrong = 0;
  while (at + 13 <= 8 * bytes.size()) {
    if (bs.get_bits(13) != reference_bits(bytes, at, 13)) ++wrong;
    at += 13;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(bs.past_end());
  // Read on to the end, so the writer is never left waiting.
  while (!bs.past_end()) bs.get_bits(8);
  EXPECT_TRUE(bs.end_reached());
  writer.join();
  ::close(fds[0]);
}

TEST(Bitstream, AlignCountsFromTheStartOfTheStream) {
  struct Case {
    int before, multiple;
    uint64_t after;
  } cases[] = {
      {13, 8, 16}, {13, 32, 32}, {13, 12, 13}, {16, 8, 16}, {16, 32, 32},
      {0, 32, 0},  {1, 16, 16},  {13, 0, 13},  {13, -8, 13},
  };
  const std::string bytes = pattern_bytes(64);
  for (const Case& c : cases) {
    Bitstream bs(file_of("align", bytes), Bitstream::Mode::read);
    bs.get_bits(c.before);
    bs.align(c.multiple);
    EXPECT_EQ(bs.bits_done(), c.after) << c.before << " align " << c.multiple;
    EXPECT_EQ(bs.get_bits(8), reference_bits(bytes, c.after, 8));

    std::string w = written([&](Bitstream& out) {
      out.put_bits(0x1FFF, c.before);
      out.align(c.multiple);
      EXPECT_EQ(out.bits_done(), c.after);
      out.put_bits(1, 1);
    });
    EXPECT_EQ(w.size(), (c.after + 1 + 7) / 8);
    EXPECT_EQ(reference_bits(w, c.after, 1), 1u) << c.before << " align " << c.multiple;
  }
  // The alignment of a stream that has crossed a refill still counts from
  // its start, not from the buffer.
  const std::string big = pattern_bytes(2100);
  Bitstream bs(file_of("align_far", big), Bitstream::Mode::read);
  for (int i = 0; i < 1030; ++i) bs.get_bits(8);
  bs.get_bits(3);
  bs.align(32);
  EXPECT_EQ(bs.bits_done(), 8u * 1032);
  EXPECT_EQ(bs.get_bits(32), reference_bits(big, 8 * 1032, 32));
}

TEST(Bitstream, WritingMirrorsReading) {
  EXPECT_EQ(written([](Bitstream& bs) {
              bs.put_bits(5, 3);
              bs.put_bits(5, 5);
              bs.put_bits(15, 8);
            }),
            "\xA5\x0F");
  // Only the low n bits are written; the last byte is padded with zeros.
  EXPECT_EQ(written([](Bitstream& bs) {
              bs.put_bits(0xFFFFFFFD, 2);
              bs.put_bits(0, 0);
              bs.put_bits(1, 1);
            }),
            "\x60");  // 01 1 then padding
  EXPECT_EQ(written([](Bitstream& bs) { bs.put_float(1.0f); }), std::string("\x3F\x80\x00\x00", 4));

  // Mixed widths over several buffers read back as written.
  const int widths[] = {1, 3, 7, 8, 13, 16, 17, 24, 31, 32, 5};
  std::vector<uint32_t> values;
  uint32_t s = 7;
  for (int i = 0; i < 3000; ++i) {
    s = s * 69069 + 5;
    values.push_back(s);
  }
  const std::string bytes = written([&](Bitstream& bs) {
    for (size_t i = 0; i < values.size(); ++i) bs.put_bits(values[i], widths[i % std::size(widths)]);
    bs.put_float(-0.375f);
  });
  Bitstream in(file_of("mirror", bytes), Bitstream::Mode::read);
  for (size_t i = 0; i < values.size(); ++i) {
    const int n = widths[i % std::size(widths)];
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    ASSERT_EQ(in.get_bits(n), values[i] & mask) << i;
  }
  EXPECT_EQ(in.get_float(), -0.375f);
  EXPECT_FALSE(in.past_end());
}

TEST(Bitstream, FlushEmptiesTheBuffer) {
  // flush, more bits, flush again, then destruction: each byte goes out once.
  std::string bytes = written([](Bitstream& bs) {
    bs.put_bits(0xAB, 8);
    bs.put_bits(1, 1);
    bs.flush();
    EXPECT_EQ(bs.bits_done(), 16u);  // the padding counts
    bs.flush();
    bs.put_bits(0xCD, 8);
    bs.flush();
  });
  EXPECT_EQ(bytes, "\xAB\x80\xCD");

  // By name: created with the bytes written, flushed at destruction.
  const std::string path = scratch_dir("bitstream_by_name") + "/w";
  {
    Bitstream bs(path, Bitstream::Mode::write);
    ASSERT_TRUE(bs.is_open());
    for (int i = 0; i < 2500; ++i) bs.put_bits(static_cast<uint32_t>(i), 8);
  }
  std::string back = read_file(path);
  ASSERT_EQ(back.size(), 2500u);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(static_cast<unsigned char>(back[static_cast<size_t>(i)]), i & 255);
}

TEST(Bitstream, FilesThatCannotBeOpened) {
  const std::string dir = scratch_dir("bitstream_open");
  Bitstream missing(dir + "/missing", Bitstream::Mode::read);
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.get_bits(8), 0u);
  Bitstream nowhere(dir + "/no/such/dir", Bitstream::Mode::write);
  EXPECT_FALSE(nowhere.is_open());
  nowhere.put_bits(1, 8);
  // A name longer than 259 characters is kept whole.
  const std::string long_name = dir + "/" + std::string(250, 'n') + ".x";
  write_file(long_name, "\x42");
  Bitstream longer(long_name, Bitstream::Mode::read);
  ASSERT_TRUE(longer.is_open());
  EXPECT_EQ(longer.path(), long_name);
  EXPECT_EQ(longer.get_bits(8), 0x42u);
}

}  // namespace
