// The wall clock and the report of how fast a run rendered compared with its
// playing time (-prog).
#pragma once

#include <string>

struct WallTime {
  long long seconds = 0;
  int millis = 0;  // 0..999
};

WallTime wall_time_now();

// The closing report: the "Done:" line naming what was rendered (`input`,
// such as "stream s.mp4" or "orchestra o.saol") and where to (`output`),
// with the elapsed time, then, when total_playing_time (seconds) is above 0,
// the ratio of playing time to rendering time and a warning when rendering
// was slower than real time.
std::string timing_report(const std::string& input, const std::string& output, WallTime start,
                          WallTime end, double total_playing_time);
