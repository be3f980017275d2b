/*
 * Formats playing progress as a one-line text bar and uses the last text written to decide whether
 * to redraw.
 */
#include "engine/progress.h"

#include <algorithm>
#include <cmath>

#include "ground/report.h"

std::string progress_bar_text(double percent, bool utf8_blocks) {
  std::string text = format_message("\r%3.2f%% [", percent);
  // 99.999 prints as 100.00 but floors to 99, so nine cells fill.
  const double reached = std::floor(percent);
  for (int i = 10; i <= 100; i += 10) text += i <= reached ? (utf8_blocks ? "\u2588" : "#") : " ";
  text += ']';
  return text;
}

void ProgressDisplay::update(const Console& console, double now, double total, bool last) {
  double percent = now / total * 100.0;
  // 0/0 gives NaN, which clamp would not bring into range.
  percent = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  std::string text = progress_bar_text(percent, utf8_blocks_);
  if (text == shown_) return;
  const auto clock = std::chrono::steady_clock::now();
  // Empty shown_ means nothing is drawn yet, so the first bar never waits.
  if (!last && !shown_.empty() &&
      std::chrono::duration<double>(clock - drawn_at_).count() < min_interval)
    return;
  console.write(text);
  console.flush();
  shown_ = std::move(text);
  drawn_at_ = clock;
}
