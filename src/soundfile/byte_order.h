// Host byte order and conversion between it and the big-endian order of
// AIFF files; the 80-bit extended floats in which AIFF stores sample rates.
#pragma once

#include <cstddef>
#include <cstdint>

// How the host lays out the bytes of the 32-bit value 0x01020304.
enum : int {
  BYTE_ORDER_IN_ORDER = 0,       // 01 02 03 04 (big-endian)
  BYTE_ORDER_BYTE_REVERSED = 1,  // 02 01 04 03
  BYTE_ORDER_WORD_REVERSED = 2,  // 03 04 01 02
  BYTE_ORDER_BOTH_REVERSED = 3,  // 04 03 02 01 (little-endian)
};

// The host's code; prints a message and aborts if the layout is none of the four.
int host_byte_order();

// Display text of a byte-order code ("? byte order" for an unknown code).
const char* byte_order_text(int code);

// The value with its two bytes exchanged when the host order (code 1 or 3)
// differs from big-endian in the order of bytes within 16 bits.
uint16_t swap16_for_order(uint16_t value, int code);

// Converts byte_count / width whole samples in place between big-endian and
// the host order given by code; applying it twice restores the buffer.
// Width 3 (24-bit samples) is reversed on little-endian hosts (code 3) and
// left alone otherwise.  Bytes after the last whole sample are not touched.
void swap_samples(void* buffer, std::size_t byte_count, int width, int code);

// Big-endian 80-bit extended float: sign, 15-bit exponent biased by 16383,
// 64-bit mantissa with explicit integer bit.
void double_to_ext80(double value, unsigned char out[10]);
double ext80_to_double(const unsigned char in[10]);
