// Two engines in one process, on two threads at once: each renders exactly
// what it renders alone.  Anything a run kept outside its engine (a shared
// scanner, random sequence, registry or flag) would make the two disagree
// with their single runs, or show as a race under ThreadSanitizer (this file
// is also the third test tree's one program).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "brevio.h"

namespace {

std::string gallery(const std::string& name) {
  return std::string(BREVIO_SOURCE_DIR) + "/examples/" + name;
}

// The first `seconds` of a gallery piece (seeded, so random opcodes repeat),
// interleaved.
std::vector<double> render_piece(const std::string& piece, double seconds) {
  brevio_engine* e = nullptr;
  std::vector<double> sound;
  if (brevio_create(&e) != BREVIO_OK) return sound;
  brevio_set_seed(e, 1234);
  if (brevio_compile_file(e, gallery(piece + ".saol").c_str()) == BREVIO_OK &&
      brevio_load_score_file(e, gallery(piece + ".sasl").c_str()) == BREVIO_OK) {
    const std::size_t channels = static_cast<std::size_t>(brevio_channels(e));
    const auto frames = static_cast<std::size_t>(seconds * brevio_sample_rate(e));
    sound.resize(frames * channels);
    std::size_t done = 0;
    while (done < frames) {
      std::size_t rendered = 0;
      const std::size_t ask = std::min<std::size_t>(1000, frames - done);
      if (brevio_render_double(e, sound.data() + done * channels, ask, &rendered) != BREVIO_OK)
        break;
      done += rendered;
      if (rendered < ask) break;
    }
    sound.resize(done * channels);
  }
  brevio_destroy(e);
  return sound;
}

bool audible(const std::vector<double>& sound) {
  for (double x : sound)
    if (x != 0) return true;
  return false;
}

TEST(TwoEngines, OnTwoThreadsEachRendersWhatItRendersAlone) {
  // Different orchestras: pluck draws from the random sequence, fm does
  // not, so a shared sequence would show in pluck's sound.
  const double seconds = 1.0;
  const std::vector<double> fm_alone = render_piece("02-fm", seconds);
  const std::vector<double> pluck_alone = render_piece("03-pluck", seconds);
  ASSERT_TRUE(audible(fm_alone));
  ASSERT_TRUE(audible(pluck_alone));

  for (int round = 0; round < 2; ++round) {
    std::vector<double> fm, pluck;
    std::thread a([&] { fm = render_piece("02-fm", seconds); });
    std::thread b([&] { pluck = render_piece("03-pluck", seconds); });
    a.join();
    b.join();
    // Bit for bit: the doubles themselves, not the 16-bit rounding.
    EXPECT_TRUE(fm == fm_alone) << "round " << round;
    EXPECT_TRUE(pluck == pluck_alone) << "round " << round;
  }
}

}  // namespace
