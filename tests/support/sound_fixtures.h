// Small AIFF and AIFF-C files holding given sample values, for the tests of
// the input sound stage (unit and end-to-end).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soundfile/aiff_test_util.h"

namespace soundfix {

// How the sample bytes are laid out.
enum class Layout {
  aiff,  // plain AIFF, big-endian integers
  sowt,  // AIFF-C "sowt", little-endian integers
  fl32,  // AIFF-C "fl32", big-endian 32-bit floats
};

// A file of channels x frames interleaved values.  Integer layouts take the
// values as signed integers of `bits` bits (rounded up to whole bytes);
// fl32 takes them as floats.
inline aifftest::Bytes sound_file(int channels, int bits, double rate,
                                  const std::vector<double>& values, Layout layout = Layout::aiff) {
  using namespace aifftest;
  const int width = layout == Layout::fl32 ? 4 : (bits + 7) / 8;
  Bytes data;
  for (double v : values) {
    uint32_t u;
    if (layout == Layout::fl32) {
      const float f = static_cast<float>(v);
      std::memcpy(&u, &f, 4);
    } else {
      u = static_cast<uint32_t>(static_cast<int64_t>(v));
    }
    for (int b = 0; b < width; ++b) {
      const int shift = layout == Layout::sowt ? 8 * b : 8 * (width - 1 - b);
      data.push_back(static_cast<unsigned char>(u >> shift));
    }
  }
  const uint32_t frames = static_cast<uint32_t>(values.size() / static_cast<std::size_t>(channels));
  if (layout == Layout::aiff) return form("AIFF", {comm(channels, frames, bits, rate), ssnd(data)});
  const char* type = layout == Layout::sowt ? "sowt" : "fl32";
  return form("AIFC", {fver(), comm_c(channels, frames, layout == Layout::fl32 ? 32 : bits, type,
                                      "", rate),
                       ssnd(data)});
}

inline void write_sound_file(const std::string& path, int channels, int bits, double rate,
                             const std::vector<double>& values, Layout layout = Layout::aiff) {
  aifftest::write_bytes(path, sound_file(channels, bits, rate, values, layout));
}

}  // namespace soundfix
