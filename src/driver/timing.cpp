/*
 * Reads the wall clock as seconds and milliseconds, and formats the difference of two readings as
 * a closing report. The report is built as a string and returned, so printing is left to the
 * caller.
 */
#include "driver/timing.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "ground/report.h"

namespace {

__attribute__((format(printf, 2, 3))) void append_format(std::string& out, const char* format,
                                                        ...) {
  va_list args;
  va_start(args, format);
  out += vformat(format, args);
  va_end(args);
}

// Truncation toward zero that stays defined for values beyond the int range.
int truncate_to_int(double v) {
  // Converting NaN or an out-of-range double to int is undefined, so NaN gives 0 and large values
  // stop at the int limits.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

WallTime wall_time_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return WallTime{ms / 1000, static_cast<int>(ms % 1000)};
}

std::string timing_report(const std::string& input, const std::string& output, WallTime start,
                          WallTime end, double total_playing_time) {
  int millis = end.millis - start.millis;
  long long secs = end.seconds - start.seconds;
  // Borrows a second when the milliseconds go negative: from 10 s 900 ms to 12 s 100 ms is 2 s and
  // -800 ms, which becomes 1 s and 200 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  int minutes = static_cast<int>(secs / 60);
  int seconds = static_cast<int>(secs % 60);

  std::string report;
  if (minutes != 0)
    append_format(report, "\rDone: %s rendered to %s, in %dm:%ds:%dms.\n", input.c_str(),
                  output.c_str(), minutes, seconds, millis);
  else
    append_format(report, "\rDone: %s rendered to %s, in %ds:%dms\n", input.c_str(),
                  output.c_str(), seconds, millis);

  // Without a playing time there is nothing to compare with.
  if (!(total_playing_time > 0)) return report;

  // Both times are in milliseconds from here on, so 1m:5s:250ms gives 65250.
  double elapsed = 1000.0 * seconds + millis + 60000.0 * minutes;
  double played = 1000.0 * total_playing_time;
  double ratio = elapsed / played;
  append_format(report, "Ratio: playing time:time to decode = %d:%d = 1:%.4f",
                truncate_to_int(played), truncate_to_int(elapsed), ratio);
  double speed = played / elapsed;
  // An elapsed time of 0 makes the speed infinite and returns here without a warning. Playing 10 s
  // in 25 s gives speed 0.4 and ratio 2.5, hence the stronger warning; a ratio of exactly 2 gets
  // the milder one.
  if (speed >= 1 || std::isnan(played) || std::isnan(elapsed)) return report;
  if (ratio > 2.0)
    report += "\nThis is WAY too slow for consistent real-time rendering!\n";
  else
    report += "\nThis is too slow for consistent real-time rendering!\n";
  return report;
}
