// Renders small orchestras through the brevio binary and reads back the
// lines the dump opcodes print.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_brevio.h"

// Writes the orchestra and the score into a fresh directory and runs
// `brevio -orc o.saol -sco s.sasl` there (plus `extra` arguments).
inline RunResult render(const std::string& name, const std::string& orchestra,
                        const std::string& score, std::vector<std::string> extra = {}) {
  const std::string dir = scratch_dir(name);
  write_file(dir + "/o.saol", orchestra);
  write_file(dir + "/s.sasl", score);
  std::vector<std::string> args = {"-orc", "o.saol", "-sco", "s.sasl"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_brevio(args, dir);
}

// The lines of `text` that contain `head`, each from `head` on (progress
// dots may stand before a dump line).
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(head);
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

// The numbers after "): " on each dump line of one kind ("KDUMP", "IDUMP",
// "ADUMP").
inline std::vector<std::vector<double>> dump_rows(const std::string& text, const std::string& kind) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_starting(text, kind + " (")) {
    std::istringstream values(line.substr(line.find("): ") + 3));
    std::vector<double> row;
    for (double v; values >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}
