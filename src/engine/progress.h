// The -progress bar: "\r<percent>% [<ten cells>]" on the console's
// standard-output class, redrawn in place.
//
// The percentage is the score time over the total playing time, kept within
// 0..100 (the clock passes the last event by up to a period).  A cell is
// filled for every whole ten per cent; filled cells are '#' or, when the
// locale's character set is UTF-8, the full block U+2588.  The bar is drawn
// only when its text changes and at most every `min_interval` seconds of
// wall time, so a long render writes a few lines a second instead of one
// per control period; the last state is always drawn at the end.
#pragma once

#include <chrono>
#include <string>

#include "ground/console.h"

// The bar's text for a percentage (already within 0..100).
std::string progress_bar_text(double percent, bool utf8_blocks);

class ProgressDisplay {
 public:
  static constexpr double min_interval = 0.2;  // seconds between redraws

  void set_utf8_blocks(bool on) { utf8_blocks_ = on; }

  // Draws the bar for score time `now` of `total` (> 0) when the text
  // changed and the interval has passed, or whenever it changed with `last`.
  void update(const Console& console, double now, double total, bool last);

 private:
  bool utf8_blocks_ = false;
  std::string shown_;
  std::chrono::steady_clock::time_point drawn_at_{};
};
