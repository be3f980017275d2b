// make_stream: writes a Structured Audio stream file that carries an
// orchestra and a score, the way the examples gallery's stream piece is
// made (brevio itself only reads streams).
//
//   make_stream orchestra.saol score.sasl stream.mp4
//
// The stream holds, in this order, the symbol table of every name of the
// two texts, the orchestra as tokens (keywords, operators, standard names,
// opcodes and table generators as their codes; numbers with a point or an
// exponent as 32-bit floats, others as integers) and the score as binary
// score lines.  Comments are dropped.  It refuses what the stream's fields
// cannot hold (a name longer than 15 characters) and SAOL it cannot read
// as tokens, rather than writing a stream that would not play the same.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stream_builder.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The longest name a symbol table entry holds (a 4-bit length).
constexpr std::size_t kMaxName = 15;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_stream orchestra.saol score.sasl stream.mp4\n");
    return 2;
  }
  try {
    const std::vector<stream_chunk> chunks =
        streamtest::text_stream(read_text(argv[1]), read_text(argv[2]));
    for (const sym_name& n : chunks.front().symtable.names)
      if (n.name.size() > kMaxName)
        throw std::runtime_error("the name '" + n.name + "' is longer than " +
                                 std::to_string(kMaxName) + " characters");
    streamtest::write_stream(argv[3], chunks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_stream: %s\n", e.what());
    return 1;
  }
  return 0;
}
