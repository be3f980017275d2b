// Renders small orchestras through the brevio binary for the checks of the
// math, pitch, table, oscillator, envelope, noise and synthesis opcodes, and
// reads back what the dump opcodes printed or the 16-bit samples written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_brevio.h"

namespace opcodes_i {

struct Rendered {
  RunResult run;
  std::vector<int16_t> samples;  // of out.wav, when one was asked for
};

// The samples of a 16-bit mono or interleaved PCM WAVE file.
inline std::vector<int16_t> wave_samples(const std::string& path) {
  const std::string b = read_file(path);
  std::vector<int16_t> samples;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return samples;
  for (size_t at = 44; at + 1 < b.size(); at += 2) {
    const auto lo = static_cast<unsigned char>(b[at]);
    const auto hi = static_cast<unsigned char>(b[at + 1]);
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
  }
  return samples;
}

// Writes the orchestra and the score into a fresh directory named after the
// test and runs brevio there (-out out.wav when `wave`), plus `extra`.
inline Rendered render_orchestra(const std::string& name, const std::string& orchestra,
                                 const std::string& score, bool wave = false,
                                 const std::vector<std::string>& extra = {}) {
  const std::string dir = scratch_dir("opcodes_i_" + name);
  write_file(dir + "/o.saol", orchestra);
  write_file(dir + "/s.sasl", score);
  std::vector<std::string> args = {"-orc", "o.saol", "-sco", "s.sasl"};
  if (wave) args.insert(args.end(), {"-out", "out.wav"});
  args.insert(args.end(), extra.begin(), extra.end());
  Rendered r;
  r.run = run_brevio(args, dir);
  if (wave) r.samples = wave_samples(dir + "/out.wav");
  return r;
}

// The text after "): " of each line of standard output that starts with
// `kind` ("KDUMP", "IDUMP", "ADUMP"), trailing blank removed.
inline std::vector<std::string> dumped(const std::string& out, const std::string& kind) {
  std::vector<std::string> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kind.size() + 2, kind + " (") != 0) continue;
    std::string row = line.substr(line.find("): ") + 3);
    if (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// The run-time error line a failed run printed, or "" when none.
inline std::string runtime_error_line(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 15, "Runtime error: ") == 0) return line;
  }
  return "";
}

}  // namespace opcodes_i
