// Renders an orchestra and score through the C API into a buffer that is
// thrown away: the library's side of the command line's render in
// `make bench`.  Usage: library_render orchestra score
#include <cstdio>
#include <vector>

#include "brevio.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: library_render orchestra score\n");
    return 2;
  }
  brevio_engine* e = nullptr;
  if (brevio_create(&e) != BREVIO_OK) return 1;
  brevio_status s = brevio_compile_file(e, argv[1]);
  if (s == BREVIO_OK) s = brevio_load_score_file(e, argv[2]);
  std::vector<double> block;
  while (s == BREVIO_OK && !brevio_finished(e)) {
    block.resize(4096 * static_cast<std::size_t>(brevio_channels(e)));
    s = brevio_render_double(e, block.data(), 4096, nullptr);
  }
  if (s != BREVIO_OK) std::fprintf(stderr, "%s\n", brevio_error(e));
  brevio_destroy(e);
  return s == BREVIO_OK ? 0 : 1;
}
