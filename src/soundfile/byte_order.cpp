/*
 * Detects how the host stores a 32-bit integer, reorders samples between that layout and
 * big-endian, and converts doubles to and from 80-bit extended floats. The code host_byte_order()
 * returns is what the two swap functions take as their last argument. Swapping is its own inverse,
 * so the same call converts in either direction. The float conversions work byte by byte and need
 * no order code.
 */
#include "soundfile/byte_order.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

uint32_t swap_bytes_in_halves(uint32_t v) {
  return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8);
}

uint32_t swap_halves(uint32_t v) { return (v >> 16) | (v << 16); }

}  // namespace

// Loads the bytes 01 02 03 04 as an integer and finds which swaps turn it into 0x01020304. A
// little-endian host loads 0x04030201, which needs both swaps, so it reports
// BYTE_ORDER_BOTH_REVERSED, not BYTE_ORDER_BYTE_REVERSED.
int host_byte_order() {
  const unsigned char bytes[4] = {0x01, 0x02, 0x03, 0x04};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  const uint32_t want = 0x01020304u;
  if (v == want) return BYTE_ORDER_IN_ORDER;
  if (swap_bytes_in_halves(v) == want) return BYTE_ORDER_BYTE_REVERSED;
  if (swap_halves(v) == want) return BYTE_ORDER_WORD_REVERSED;
  if (swap_halves(swap_bytes_in_halves(v)) == want) return BYTE_ORDER_BOTH_REVERSED;
  std::fprintf(stderr, "byteswap: unrecognised longword order %lx\n", static_cast<unsigned long>(v));
  std::abort();
}

const char* byte_order_text(int code) {
  switch (code) {
    case BYTE_ORDER_IN_ORDER: return "in order";
    case BYTE_ORDER_BYTE_REVERSED: return "byte reversed";
    case BYTE_ORDER_WORD_REVERSED: return "word reversed";
    case BYTE_ORDER_BOTH_REVERSED: return "byte & word reversed";
    default: return "? byte order";
  }
}

// Word reversal only moves 16-bit halves within a longword, so a lone 16-bit value keeps its bytes
// under that code.
uint16_t swap16_for_order(uint16_t value, int code) {
  if (code == BYTE_ORDER_BYTE_REVERSED || code == BYTE_ORDER_BOTH_REVERSED)
    return static_cast<uint16_t>((value >> 8) | (value << 8));
  return value;
}

// Works in place. Bytes after the last whole sample stay untouched, as do samples of widths other
// than 2, 3 and 4.
void swap_samples(void* buffer, std::size_t byte_count, int width, int code) {
  if (width < 2 || code == BYTE_ORDER_IN_ORDER) return;
  if (code == BYTE_ORDER_WORD_REVERSED && width < 4) return;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  const std::size_t samples = byte_count / static_cast<std::size_t>(width);
  if (width == 3) {
    // Three bytes don't divide into 16-bit units, so only full reversal applies here.
    if (code != BYTE_ORDER_BOTH_REVERSED) return;
    for (std::size_t i = 0; i < samples; ++i, p += 3) std::swap(p[0], p[2]);
    return;
  }
  if (width == 2 || (width == 4 && code == BYTE_ORDER_BYTE_REVERSED)) {
    // Exchange the bytes of every 16-bit unit of the whole samples.
    const std::size_t units = samples * static_cast<std::size_t>(width) / 2;
    for (std::size_t i = 0; i < units; ++i, p += 2) std::swap(p[0], p[1]);
    return;
  }
  if (width != 4) return;
  if (code == BYTE_ORDER_BOTH_REVERSED) {
    for (std::size_t i = 0; i < samples; ++i, p += 4) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  } else if (code == BYTE_ORDER_WORD_REVERSED) {
    for (std::size_t i = 0; i < samples; ++i, p += 4) {
      std::swap(p[0], p[2]);
      std::swap(p[1], p[3]);
    }
  }
}

void double_to_ext80(double value, unsigned char out[10]) {
  std::memset(out, 0, 10);
  int sign = std::signbit(value) ? 1 : 0;
  double x = std::fabs(value);
  unsigned exponent = 0;
  uint64_t mantissa = 0;
  if (std::isnan(x)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(x)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (x != 0.0) {
    // frexp gives x = f * 2^e exactly, 0.5 <= f < 1; the mantissa keeps
    // the leading bit explicitly, so it is f * 2^64 (exact: f has 53 bits).
    int e = 0;
    double f = std::frexp(x, &e);
    // Stored exponents are biased by 16383, and the 1 accounts for f lying below 1. For 44100, e
    // is 16, giving 16398 (0x400E) and a mantissa starting AC 44.
    exponent = static_cast<unsigned>(16383 + e - 1);
    mantissa = static_cast<uint64_t>(std::ldexp(f, 64));
  }
  out[0] = static_cast<unsigned char>((sign << 7) | ((exponent >> 8) & 0x7F));
  out[1] = static_cast<unsigned char>(exponent & 0xFF);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(mantissa >> (56 - 8 * i));
}

double ext80_to_double(const unsigned char in[10]) {
  const bool negative = (in[0] & 0x80) != 0;
  const int exponent = ((in[0] & 0x7F) << 8) | in[1];
  uint32_t high = 0, low = 0;
  for (int i = 0; i < 4; ++i) {
    high = (high << 8) | in[2 + i];
    low = (low << 8) | in[6 + i];
  }
  if (high == 0 && low == 0 && exponent == 0 && !negative) return 0.0;
  // The top mantissa bit weighs 2^(exponent - 16383), hence 31 for the high word and 63 for the
  // low. For 44100, 0xAC440000 is scaled by 2^-16.
  double value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
                 std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
  return negative ? -value : value;
}
