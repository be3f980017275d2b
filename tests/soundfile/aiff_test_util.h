// Small builders for AIFF test files and helpers for running sox.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "soundfile/aiff.h"
#include "soundfile/byte_order.h"
#include "support/run_brevio.h"

namespace aifftest {

using Bytes = std::vector<unsigned char>;

// High byte first, with anything above 16 bits dropped, so a negative number cast to unsigned
// keeps its two's complement form: -1 gives FF FF.
inline Bytes be16(uint32_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
inline Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
// The bytes of the string as they are, with no length and no terminator.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The rate in COMM is a 10-byte extended float, so the buffer must have exactly that room for the
// conversion to fill.
inline Bytes ext80(double v) {
  Bytes b(10);
  double_to_ext80(v, b.data());
  return b;
}

// id, size, body and a pad byte when the body is odd.
inline Bytes chunk(const std::string& id, const Bytes& body) {
  // The size field counts the body without the pad: "abc" gives size 3 in a chunk of 12 bytes. The
  // id should have four characters, as nothing here checks or fills it.
  Bytes out = cat({text(id), be32(static_cast<uint32_t>(body.size())), body});
  if (body.size() & 1) out.push_back(0);
  return out;
}
// A chunk whose size field says `size` whatever the body holds.
inline Bytes raw_chunk(const std::string& id, uint32_t size, const Bytes& body) {
  // No pad byte is added, so an odd body leaves the next chunk at an odd offset unless the caller
  // pads it.
  return cat({text(id), be32(size), body});
}
// The size counts the form type and the chunks but not the 8 bytes before them, so a 62-byte file
// stores 54.
inline Bytes form(const std::string& type, std::initializer_list<Bytes> chunks) {
  Bytes body = text(type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return cat({text("FORM"), be32(static_cast<uint32_t>(body.size())), body});
}
// The 18 bytes common to both kinds of COMM: channels at 0, frames at 2, bits at 6 and rate at 8.
// Values go in unchecked so that bad ones can be built.
inline Bytes comm_body(int channels, uint32_t frames, int bits, double rate) {
  return cat({be16(static_cast<uint32_t>(channels)), be32(frames), be16(static_cast<uint32_t>(bits)), ext80(rate)});
}
inline Bytes comm(int channels, uint32_t frames, int bits, double rate = 8000) {
  return chunk("COMM", comm_body(channels, frames, bits, rate));
}
// A length byte, the text, and a pad when the two together are odd. The length leaves the pad out:
// the 14 characters of "not compressed" make 15 bytes and are padded to 16, and an empty name
// becomes 00 00.
inline Bytes pstring(const std::string& s) {
  Bytes b = cat({Bytes{static_cast<unsigned char>(s.size())}, text(s)});
  if (b.size() & 1) b.push_back(0);
  return b;
}
inline Bytes comm_c(int channels, uint32_t frames, int bits, const std::string& type,
                    const std::string& name, double rate = 8000) {
  return chunk("COMM", cat({comm_body(channels, frames, bits, rate), text(type), pstring(name)}));
}
inline Bytes fver() { return chunk("FVER", be32(0xA2805140)); }
// Offset and a zero block size come before the data. The offset also sets how many EE filler bytes
// are put in, so a reader that ignores it would return filler as samples.
inline Bytes ssnd(const Bytes& data, uint32_t offset = 0) {
  return chunk("SSND", cat({be32(offset), be32(0), Bytes(offset, 0xEE), data}));
}

inline void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline Bytes read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Reads big-endian. at() throws if fewer than four bytes are left.
inline uint32_t get32(const Bytes& b, std::size_t at) {
  return (static_cast<uint32_t>(b.at(at)) << 24) | (static_cast<uint32_t>(b.at(at + 1)) << 16) |
         (static_cast<uint32_t>(b.at(at + 2)) << 8) | b.at(at + 3);
}
// Offset of the first chunk with this id, walking from the FORM header.
inline std::size_t find_chunk(const Bytes& b, const std::string& id) {
  // Chunks begin after "FORM", its size and the form type, 12 bytes in all. Each step passes the
  // 8-byte header, the body and a pad for an odd size, so a size of 3 moves on by 12.
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    if (std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) == id) return at;
    uint32_t size = get32(b, at + 4);
    at += 8 + size + (size & 1);
  }
  return std::string::npos;
}

// Exit status and combined output of a shell command.
struct CommandResult {
  // Stays at -1 when the command could not be started, so a check against 0 fails then too.
  int status = -1;
  std::string out;
};
inline CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe is read to its end before pclose() waits for the command. The result is a wait
  // status, so compare it with 0 and do not take another value as the exit code.
  r.status = pclose(p);
  return r;
}
inline bool have_sox() { return run_command("command -v sox && command -v soxi").status == 0; }

// Sample values printed by `sox file -t dat -`, scaled to integers of the
// given width and interleaved.
inline std::vector<long> sox_dat_values(const std::string& path, int bits) {
  CommandResult r = run_command("sox '" + path + "' -t dat -");
  std::vector<long> values;
  std::istringstream in(r.out);
  std::string line;
  // Full scale for the width: at 16 bits a printed 0.5 becomes 16384. Rounding to the nearest
  // integer takes out the error of the decimal text.
  const double scale = static_cast<double>(1L << (bits - 1));
  while (std::getline(in, line)) {
    // Lines starting with a semicolon are the header of sox's dat format.
    if (line.empty() || line[0] == ';') continue;
    std::istringstream ls(line);
    double time, v;
    // The first column is the time and is dropped; the rest of the line is one value per channel,
    // which gives the interleaved order.
    ls >> time;
    while (ls >> v) values.push_back(std::lround(v * scale));
  }
  return values;
}

inline std::string soxi(const std::string& flag, const std::string& path) {
  // The line end is trimmed so that the result can be compared directly with std::to_string().
  std::string out = run_command("soxi " + flag + " '" + path + "'").out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace aifftest
