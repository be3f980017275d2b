// The special opcodes through the program: they collect in the audio pass
// and deliver in the control pass of the following period.  One orchestra
// counts samples 1, 2, 3, ... (L = 4 per period) into each of them and dumps
// what comes out.
#include <string>
#include <vector>

#include "opcodes_ii_support.h"

namespace {

const char* const kOrchestra =
    "global { srate 1000; krate 250; outchannels 1; }\n"
    "instr t() {\n"
    "  asig n, y;\n"
    "  ksig r, f, d, m;\n"
    "  table spec(empty, 5);\n"
    "  table blk(empty, 4);\n"
    "  n = n + 1;\n"
    "  r = rms(0 - 0.5);\n"
    "  f = fft(n, spec);\n"
    "  sblock(n, blk);\n"
    "  d = decimate(n);\n"
    "  m = downsamp(n);\n"
    "  y = ifft(spec);\n"
    "  kdump(r, f, d, m, tableread(spec, 0), tableread(spec, 4), tableread(blk, 0),\n"
    "        tableread(blk, 3));\n"
    "  adump(n, y, upsamp(d));\n"
    "}\n";

TEST(SpecialOpcodesEndToEnd, CollectInAudioPassesAndDeliverAtTheNextControlPass) {
  const RunResult r = render("special_opcodes", kOrchestra, "0 t 0.016\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto k = dump_rows(r.out, "KDUMP");
  const auto a = dump_rows(r.out, "ADUMP");
  ASSERT_GE(k.size(), 4u) << r.out;
  ASSERT_EQ(a.size(), 4 * k.size()) << r.out;

  // Period 0 has seen nothing yet.
  EXPECT_EQ(k[0], std::vector<double>(8, 0.0));
  for (size_t p = 1; p < k.size(); ++p) {
    const double last = 4.0 * static_cast<double>(p);  // last sample of the previous period
    const std::vector<double> want = {
        0.5,                   // rms of a constant -0.5 over a full window
        1,                     // fft wrote a frame
        last,                  // decimate: the last sample
        last - 1.5,            // downsamp: the mean of the period
        4 * last - 6,          // fft bin 0: the sum of the period
        -2,                    // bin L/2: alternating sum 1 - 2 + 3 - 4
        last - 3, last,        // sblock: oldest first
    };
    EXPECT_EQ(k[p], want) << "period " << p;
  }

  // ifft gives the counter back 2L - 1 = 7 samples later; upsamp ramps from
  // the old decimated value in L steps and jumps when the target changes
  // before the ramp is over.
  const std::vector<double> upsampled = {0, 0, 0, 0, 0, 1, 2, 3, 8, 8, 8, 8, 8, 9, 10, 11};
  for (size_t i = 0; i < a.size(); ++i) {
    const double n = static_cast<double>(i + 1);
    EXPECT_EQ(a[i][0], n);
    EXPECT_EQ(a[i][1], i >= 7 ? n - 7 : 0.0) << "sample " << i;
    if (i < upsampled.size()) {
      EXPECT_EQ(a[i][2], upsampled[i]) << "sample " << i;
    }
  }
}

// With a window table downsamp delivers the weighted sum of the period's
// samples instead of their mean; the window may be longer than a period.
TEST(SpecialOpcodesEndToEnd, DownsampWithAWindow) {
  const RunResult r = render("downsamp_window",
                             "global { srate 1000; krate 250; outchannels 1; }\n"
                             "instr t() {\n"
                             "  asig n;\n"
                             "  ksig m, w;\n"
                             "  table win(data, 5, 1, 0.5, 0.25, 0.125, 100);\n"
                             "  n = n + 1;\n"
                             "  m = downsamp(n);\n"
                             "  w = downsamp(n, win);\n"
                             "  kdump(m, w);\n"
                             "}\n",
                             "0 t 0.016\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto k = dump_rows(r.out, "KDUMP");
  ASSERT_EQ(k.size(), 4u) << r.out;
  EXPECT_EQ(k[0], (std::vector<double>{0, 0}));
  for (size_t p = 1; p < k.size(); ++p) {
    const double last = 4.0 * static_cast<double>(p);
    // (last - 3) + 0.5 (last - 2) + 0.25 (last - 1) + 0.125 last
    EXPECT_EQ(k[p], (std::vector<double>{last - 1.5, 1.875 * last - 4.25})) << "period " << p;
  }
}

TEST(SpecialOpcodesEndToEnd, RunTimeErrors) {
  struct Case {
    std::string name, statement, message;
  };
  const std::vector<Case> cases = {
      {"fft_max", "k = fft(a, spec, 16384);", "Runtime error: Maximum fft length is 8192.\n"},
      {"fft_short", "k = fft(a, short);",
       "Runtime error: Table index out of bounds: 'short', index 4, max 4.\n"},
      {"sblock_short", "sblock(a, short3);", "Runtime error: Table is too short for sblock.\n\n"},
      {"rms_negative", "k = rms(a, -2);",
       "Runtime error: Length of 'rms' out of range (-2 samples).\n"},
      {"comb_zero", "a = comb(a, 0, 0.5);",
       "Runtime error: Length of 'comb' out of range (0 samples).\n"},
      {"downsamp_short", "k = downsamp(a, short3);",
       "Runtime error: Window for 'downsamp' must be at least one control period long.\n"},
  };
  for (const Case& c : cases) {
    const std::string orchestra =
        "global { srate 1000; krate 250; outchannels 1; }\n"
        "instr t() {\n"
        "  asig a;\n"
        "  ksig k;\n"
        "  table spec(empty, 5);\n"
        "  table short(empty, 4);\n"
        "  table short3(empty, 3);\n"
        "  a = 1;\n"
        "  " + c.statement + "\n"
        "}\n";
    const RunResult r = render("special_errors_" + c.name, orchestra, "0 t 1\n");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
  }
}

}  // namespace
