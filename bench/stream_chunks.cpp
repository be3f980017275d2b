// stream_chunks: writes the stream of the decoding benchmark (bench/files.sh):
// a small orchestra that plays one sample, and that sample sent COUNT times
// over, each chunk replacing the one before (as a stream that updates its
// sample would).  Only the last chunk is heard.
//
//   stream_chunks COUNT stream.mp4
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/stream_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stream_chunks COUNT stream.mp4\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  using namespace streamtest;
  sa_symtable names;
  orc_file orc = orc_of(
      "global { srate 100; krate 100; outchannels 1; table t(soundfile, -1, smp); }\n"
      "instr p() { imports table t; output(tableread(t, 0)); }\n",
      names);
  const sa_symbol smp = symbol_of(names, "smp");
  std::vector<stream_chunk> chunks = {symtable_chunk(names)};
  for (long i = 0; i < count; ++i)
    chunks.push_back(sample_chunk(smp, {static_cast<int16_t>(i), 0}, 100));
  chunks.push_back(orc_chunk(orc));
  chunks.push_back(score_chunk(score_of("0 p 0.01\n", names)));
  write_stream(argv[2], chunks);
  return 0;
}
