/*
 * Checks the conversions between big-endian file data and the host's own layout: reordering the
 * bytes of samples, and packing sampling rates as 80-bit floats. An order code from 0 to 3 works
 * as two flags, 1 for swapping the bytes within 16-bit words and 2 for swapping the words within
 * 32-bit values. The host's code, handed to swap_samples, turns file samples into native ones, and
 * the same call turns them back.
 */
#include "soundfile/byte_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(ByteOrder, HostCodeAndTexts) {
  // The code describes the host relative to big-endian data, so a big-endian host needs no change
  // and a little-endian one needs both swaps.
  int expected = std::endian::native == std::endian::little ? 3 : 0;
  EXPECT_EQ(host_byte_order(), expected);
  const char* texts[] = {"in order", "byte reversed", "word reversed", "byte & word reversed"};
  for (int code = 0; code < 4; ++code) EXPECT_STREQ(byte_order_text(code), texts[code]);
  EXPECT_STREQ(byte_order_text(4), "? byte order");
  EXPECT_STREQ(byte_order_text(-1), "? byte order");
}

// A 16-bit value has no words to exchange, so just the byte flag counts: code 2 acts like 0 and
// code 3 like 1.
TEST(ByteOrder, Swap16ForOrder) {
  EXPECT_EQ(swap16_for_order(0x1234, 0), 0x1234);
  EXPECT_EQ(swap16_for_order(0x1234, 1), 0x3412);
  EXPECT_EQ(swap16_for_order(0x1234, 2), 0x1234);
  EXPECT_EQ(swap16_for_order(0x1234, 3), 0x3412);
}

// Thirteen bytes 01..0D: every width leaves a tail that is not a whole
// sample, which must stay untouched (and unread: the buffer is exact-size).
struct SwapCase {
  int width;
  int code;
  Bytes expect;
};

TEST(ByteOrder, SwapSamplesTable) {
  // Thirteen is one more than a multiple of 2, 3 and 4, so byte 13 is the tail for each of these
  // widths. Three-byte samples cannot be split into words, so they are reversed for code 3 and
  // left as they are for 1 and 2.
  const Bytes same = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const Bytes pairs = {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 13};
  const Bytes triples = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 13};
  const Bytes halves = {3, 4, 1, 2, 7, 8, 5, 6, 11, 12, 9, 10, 13};
  const Bytes reversed = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 13};
  const SwapCase cases[] = {
      {1, 0, same},    {1, 1, same},  {1, 2, same},    {1, 3, same},
      {2, 0, same},    {2, 1, pairs}, {2, 2, same},    {2, 3, pairs},
      {3, 0, same},    {3, 1, same},  {3, 2, same},    {3, 3, triples},
      {4, 0, same},    {4, 1, pairs}, {4, 2, halves},  {4, 3, reversed},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " code " + std::to_string(c.code));
    auto buf = std::make_unique<unsigned char[]>(same.size());
    std::memcpy(buf.get(), same.data(), same.size());
    swap_samples(buf.get(), same.size(), c.width, c.code);
    EXPECT_EQ(Bytes(buf.get(), buf.get() + same.size()), c.expect);
    swap_samples(buf.get(), same.size(), c.width, c.code);
    EXPECT_EQ(Bytes(buf.get(), buf.get() + same.size()), same) << "applying twice restores";
  }
}

TEST(ByteOrder, FileSamplesReadInHostOrder) {
  // The arrays hold samples as a big-endian file does, so after the swap the native value must
  // read the same on either kind of host.
  const int code = host_byte_order();
  unsigned char b16[2] = {0x12, 0x34};
  swap_samples(b16, 2, 2, code);
  int16_t v16;
  // Copying the bytes avoids the alignment and aliasing trouble of reading them through a cast
  // pointer.
  std::memcpy(&v16, b16, 2);
  EXPECT_EQ(v16, 0x1234);
  unsigned char b32[4] = {0x89, 0xAB, 0xCD, 0xEF};
  swap_samples(b32, 4, 4, code);
  uint32_t v32;
  std::memcpy(&v32, b32, 4);
  EXPECT_EQ(v32, 0x89ABCDEFu);
}

struct Ext80Case {
  double value;
  Bytes bytes;
};

// The first two bytes hold the sign and an exponent biased by 16383, the other eight a mantissa
// whose leading 1 is stored. 44100 is 0xAC44 with its top bit at 2^15, so the exponent is 16383 +
// 15 = 0x400E and the mantissa starts AC 44. For -2 the exponent 0x4000 gains the sign bit and
// becomes 0xC000.
TEST(Ext80, KnownEncodings) {
  const Ext80Case cases[] = {
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
      {11025, {0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0.5, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {-2, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A value that needs the low mantissa word: 1 + 2^-40.
      {1 + std::ldexp(1.0, -40), {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0x80, 0, 0}},
  };
  for (const Ext80Case& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char out[10];
    double_to_ext80(c.value, out);
    EXPECT_EQ(Bytes(out, out + 10), c.bytes);
    // Exact comparison is right here, as a double's 53 significant bits fit in the 64-bit
    // mantissa.
    EXPECT_EQ(ext80_to_double(c.bytes.data()), c.value);
  }
}

// Exact powers of two are where a logarithm-based exponent goes wrong.
TEST(Ext80, PowersOfTwoAndRoundTrips) {
  for (int k = -40; k <= 40; ++k) {
    SCOPED_TRACE(k);
    unsigned char out[10];
    double_to_ext80(std::ldexp(1.0, k), out);
    // The values are positive, so the sign bit is clear and the two bytes are the exponent alone.
    EXPECT_EQ((out[0] << 8 | out[1]), 16383 + k);
    EXPECT_EQ(out[2], 0x80);
    EXPECT_EQ(ext80_to_double(out), std::ldexp(1.0, k));
  }
  // These fill the mantissa (1.0 / 3) or go to very large and very small exponents, where nothing
  // may be rounded or cut off.
  for (double v : {44100.5, 1.0 / 3, -1e-300, 1e300, 0.1, 32000.0, 192000.0}) {
    unsigned char out[10];
    double_to_ext80(v, out);
    EXPECT_EQ(ext80_to_double(out), v);
  }
}

}  // namespace
