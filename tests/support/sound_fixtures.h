// Small AIFF, AIFF-C and RIFF WAVE files holding given sample values, for
// the tests of the input side (unit and end-to-end).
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

// ---- RIFF WAVE ----------------------------------------------------------------

inline void put_le(aifftest::Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A chunk: id, little-endian length, body and a pad byte for odd lengths.
inline aifftest::Bytes riff_chunk(const char* id, const aifftest::Bytes& body) {
  aifftest::Bytes b(id, id + 4);
  put_le(b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

// The WAVE sample formats a fixture can hold.
enum class WaveCoding { pcm, ieee_float };

// A "fmt " body: tag 1 or 3, or 0xFFFE (WAVE_FORMAT_EXTENSIBLE) with the
// sub-format of `coding` when `extensible`.
inline aifftest::Bytes wave_fmt(int channels, int bits, uint32_t rate, WaveCoding coding,
                                bool extensible = false) {
  aifftest::Bytes f;
  const int code = coding == WaveCoding::pcm ? 1 : 3;
  put_le(f, extensible ? 0xFFFE : code, 2);
  put_le(f, static_cast<uint64_t>(channels), 2);
  put_le(f, rate, 4);
  put_le(f, rate * static_cast<uint32_t>(channels * bits / 8), 4);
  put_le(f, static_cast<uint64_t>(channels * bits / 8), 2);
  put_le(f, static_cast<uint64_t>(bits), 2);
  if (extensible) {
    put_le(f, 22, 2);
    put_le(f, static_cast<uint64_t>(bits), 2);  // valid bits
    put_le(f, 0, 4);                            // channel mask
    put_le(f, static_cast<uint64_t>(code), 2);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
  }
  return f;
}

// The sample bytes: integers of `bits` bits given as their integer values
// (8-bit ones as unsigned 0..255), floats as values.
inline aifftest::Bytes wave_samples(int bits, WaveCoding coding, const std::vector<double>& values) {
  aifftest::Bytes d;
  for (double v : values) {
    if (coding == WaveCoding::ieee_float && bits == 32) {
      const float f = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      put_le(d, u, 4);
    } else if (coding == WaveCoding::ieee_float) {
      uint64_t u;
      std::memcpy(&u, &v, 8);
      put_le(d, u, 8);
    } else {
      put_le(d, static_cast<uint64_t>(static_cast<int64_t>(v)), bits / 8);
    }
  }
  return d;
}

// "RIFF" <size> "WAVE" and the chunks as given.
inline aifftest::Bytes riff_wave(const std::vector<aifftest::Bytes>& chunks) {
  aifftest::Bytes body = {'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  aifftest::Bytes b = {'R', 'I', 'F', 'F'};
  put_le(b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A well-formed WAVE file of channels x frames interleaved values.
inline aifftest::Bytes wave_file(int channels, int bits, uint32_t rate, const std::vector<double>& values,
                                 WaveCoding coding = WaveCoding::pcm, bool extensible = false) {
  return riff_wave({riff_chunk("fmt ", wave_fmt(channels, bits, rate, coding, extensible)),
                    riff_chunk("data", wave_samples(bits, coding, values))});
}

}  // namespace soundfix
