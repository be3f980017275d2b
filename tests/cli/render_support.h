// End-to-end renders: write an orchestra and a score into a scratch
// directory, run brevio on them and read back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_brevio.h"

struct Render {
  std::string dir;
  RunResult run;
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved, as in the file
};

// The samples of a 16-bit PCM WAVE file written by brevio (44-byte header).
inline bool read_wave(const std::string& path, Render& r) {
  const std::string b = read_file(path);
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return false;
  auto le = [&](std::size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  r.channels = static_cast<int>(le(22, 2));
  r.rate = static_cast<int>(le(24, 4));
  const uint32_t bytes = le(40, 4);
  if (b.size() != 44 + bytes) return false;
  for (std::size_t at = 44; at + 1 < b.size(); at += 2)
    r.samples.push_back(static_cast<int16_t>(le(at, 2)));
  return true;
}

// Renders orchestra and score (none when empty) into `name`/out.wav with
// the extra arguments; reads the file back when brevio wrote one.
inline Render render(const std::string& name, const std::string& orchestra,
                     const std::string& score, std::vector<std::string> extra = {},
                     const std::string& out = "out.wav") {
  Render r;
  r.dir = scratch_dir("render_" + name);
  write_file(r.dir + "/orc.saol", orchestra);
  std::vector<std::string> args = {"-orc", "orc.saol"};
  if (!score.empty()) {
    write_file(r.dir + "/score.sasl", score);
    args.insert(args.end(), {"-sco", "score.sasl"});
  }
  if (!out.empty()) args.insert(args.end(), {"-out", out});
  args.insert(args.end(), extra.begin(), extra.end());
  r.run = run_brevio(args, r.dir);
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, ".wav") == 0)
    read_wave(r.dir + "/" + out, r);
  return r;
}

// The General MIDI bank of Debian's timgm6mb-soundfont package, which
// tools/install-deps.sh installs; tests that play it skip without it.
inline const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Output of a shell command, or "" when it could not run.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool have_sox() { return !command_output("command -v sox && command -v soxi").empty(); }
