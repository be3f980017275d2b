// End-to-end: the examples gallery never rots.  Every piece renders its
// first seconds (its score cut short by one more `end` line) into a WAVE
// file; brevio must finish with status 0, print no warning, and write
// sound that is not silence.  A piece that needs a file made first (the
// sampler's sample) makes it as examples/README.md says; one that needs a
// file from outside the tree (the General MIDI bank) is skipped, saying
// why, when it is missing.  A piece with a stream file is played, in full,
// from the stream, and the stream must be what make_stream makes of the
// piece's orchestra and score.  Every orchestra in examples/ must be a
// piece of the table, and every piece must be described in
// examples/README.md with its command.  `make demo` writes the first piece
// and its spectrogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render_support.h"

namespace {

const std::string kExamples = std::string(BREVIO_SOURCE_DIR) + "/examples";

struct Piece {
  const char* name;  // examples/<name>.saol, with <name>.sasl when there is one
  // A piece rendered first, in full, into the scratch directory as
  // `made`, which the piece then reads (none when empty).
  const char* makes_first = "";
  const char* made = "";
  std::vector<std::string> extra = {};  // more arguments, run in the scratch directory
  // A file from outside the tree that the piece needs, and the Debian
  // package that brings it (none when empty).
  std::string needs = "";
  const char* package = "";
};

const Piece kPieces[] = {
    {"01-subtractive"},
    {"02-fm"},
    {"03-pluck"},
    {"04-grain"},
    {"05-effects"},
    {"06-voice-sample"},
    // `soundfile` finds voice.aif in the temporary directory: the scratch one
    {"06-sampler", "06-voice-sample", "voice.aif", {"-temp", "."}},
    {"07-spectral"},
    {"08-opcodes"},
    {"09-midi", "", "", {"-midi", kExamples + "/09-midi.mid"}},
    // the built-in General MIDI orchestra, playing 10-gm.mid
    {"gm", "", "", {"-midi", kExamples + "/10-gm.mid", "-sbank0", kTimGM6mb}, kTimGM6mb,
     "timgm6mb-soundfont"},
    // played from 11-stream.mp4
    {"11-stream"},
    {"12-effects"},
};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The stream file of a piece played from one.
std::string stream_of(const std::string& name) { return kExamples + "/" + name + ".mp4"; }

// Runs one piece in dir, its score cut after `beats` beats (none: in full).
// A piece with a stream file plays it in full, unpacked into dir.
RunResult run_piece(const std::string& name, const std::string& dir, const std::string& out,
                    const std::vector<std::string>& extra, double beats) {
  if (exists(stream_of(name)))
    return run_brevio({"-bitstream", stream_of(name), "-temp", ".", "-out", out}, dir);
  std::vector<std::string> args = {"-orc", kExamples + "/" + name + ".saol"};
  // A piece without a score (one played from a MIDI file) gets a score
  // that holds only the end.
  const std::string score = kExamples + "/" + name + ".sasl";
  if (exists(score) || beats > 0) {
    std::string text = exists(score) ? read_file(score) : "";
    if (beats > 0) text += "\n" + std::to_string(beats) + " end\n";
    write_file(dir + "/" + name + ".sasl", text);
    args.insert(args.end(), {"-sco", name + ".sasl"});
  }
  args.insert(args.end(), {"-out", out});
  args.insert(args.end(), extra.begin(), extra.end());
  return run_brevio(args, dir);
}

class Gallery : public ::testing::TestWithParam<Piece> {};

TEST_P(Gallery, RendersSoundWithoutComplaint) {
  const Piece& p = GetParam();
  if (!p.needs.empty() && !exists(p.needs))
    GTEST_SKIP() << p.name << " needs " << p.needs << " (Debian package " << p.package
                 << "; tools/install-deps.sh installs it)";
  const std::string dir = scratch_dir(std::string("gallery_") + p.name);
  if (*p.makes_first) {
    RunResult made = run_piece(p.makes_first, dir, p.made, {}, 0);
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_TRUE(exists(dir + "/" + p.made)) << made.out;
  }
  RunResult run = run_piece(p.name, dir, "out.wav", p.extra, 2);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;

  Render r;
  ASSERT_TRUE(read_wave(dir + "/out.wav", r)) << run.out;
  ASSERT_FALSE(r.samples.empty());
  int peak = 0;
  for (int16_t s : r.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 300) << "the first seconds are (nearly) silent";  // about -40 dBFS
}

INSTANTIATE_TEST_SUITE_P(Examples, Gallery, ::testing::ValuesIn(kPieces),
                         [](const ::testing::TestParamInfo<Piece>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(GalleryIndex, EveryOrchestraIsAPieceAndEveryPieceIsDescribed) {
  std::vector<std::string> pieces;
  for (const Piece& p : kPieces) pieces.emplace_back(p.name);
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    if (entry.path().extension() != ".saol") continue;
    const std::string stem = entry.path().stem().string();
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), stem), pieces.end())
        << "examples/" << stem << ".saol is not rendered by this test";
  }
  const std::string readme = read_file(kExamples + "/README.md");
  for (const std::string& name : pieces) {
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos)
        << name << " is missing from the table of examples/README.md";
    const std::string command = exists(stream_of(name)) ? "-bitstream examples/" + name + ".mp4"
                                                        : "-orc examples/" + name + ".saol";
    EXPECT_NE(readme.find(command), std::string::npos)
        << "examples/README.md gives no command for " << name;
  }
}

TEST(GalleryStream, EachStreamFileIsWhatMakeStreamMakesOfItsSources) {
  int streams = 0;
  for (const Piece& p : kPieces) {
    const std::string name = p.name;
    if (!exists(stream_of(name))) continue;
    ++streams;
    const std::string dir = scratch_dir("gallery_make_" + name);
    const std::string said =
        command_output(std::string("'") + BREVIO_MAKE_STREAM + "' '" + kExamples + "/" + name +
                       ".saol' '" + kExamples + "/" + name + ".sasl' '" + dir + "/s.mp4' 2>&1");
    EXPECT_EQ(said, "") << name;
    EXPECT_EQ(read_file(dir + "/s.mp4"), read_file(stream_of(name)))
        << "examples/" << name << ".mp4 is not made from its sources: run make examples";
  }
  EXPECT_GT(streams, 0);
}

// `make demo`: the first piece as a WAVE file and, with sox, its
// spectrogram beside it; the script says where both are.
TEST(Demo, WritesTheFirstPieceAndItsSpectrogram) {
  const std::string dir = scratch_dir("demo");
  const std::string said = command_output("sh '" + kExamples + "/demo.sh' '" + BREVIO_BIN + "' '" +
                                          dir + "/demo.wav' 2>&1; echo status $?");
  EXPECT_NE(said.find("demo: wrote " + dir + "/demo.wav"), std::string::npos) << said;
  EXPECT_NE(said.find("status 0"), std::string::npos) << said;
  Render r;
  ASSERT_TRUE(read_wave(dir + "/demo.wav", r)) << said;
  EXPECT_GT(r.samples.size(), 44100u * 2 * 5) << "the whole piece, several seconds";
  if (!have_sox()) GTEST_SKIP() << "sox is not installed: no spectrogram";
  EXPECT_NE(said.find("spectrogram: " + dir + "/demo.png"), std::string::npos) << said;
  EXPECT_EQ(read_file(dir + "/demo.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
