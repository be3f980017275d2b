// Engine micro-benchmark: compiles an orchestra, starts a number of
// instances of one instrument and runs their control and audio passes for a
// given stretch of sound, with no output file and no scheduler, then prints
// the time spent per instance-sample.
//
//   engine_bench ORCHESTRA INSTRUMENT [SECONDS [INSTANCES [P1 P2 ...]]]
//
// Defaults: 60 seconds of sound, 8 instances, no parameters beyond the
// duration (-1).  Measures whatever the instrument does, so the same
// program serves an arithmetic-only instrument and an oscillator one.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/instance.h"
#include "engine/run_state.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "driver/driver.h"
#include "semantics/global.h"
#include "semantics/semantics.h"

namespace {

// Owns the instances; nothing is released or extended during the run.
class BenchHost final : public InstanceHost {
 public:
  ~BenchHost() {
    for (Instance* i : instances) teardown(i);
  }
  double now() const override { return 0; }
  void register_inst(Instance* instance, double) override { instances.push_back(instance); }
  void extend(Instance*, double) override {}
  void turnoff(Instance*) override {}
  std::vector<Instance*> instances;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ORCHESTRA INSTRUMENT [SECONDS [INSTANCES [P1 ...]]]\n",
                 argv[0]);
    return 2;
  }
  const double seconds = argc > 3 ? std::atof(argv[3]) : 60.0;
  const int count = argc > 4 ? std::atoi(argv[4]) : 8;
  std::vector<double> params = {-1.0};
  for (int k = 5; k < argc; ++k) params.push_back(std::atof(argv[k]));

  FILE* f = std::fopen(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "can't open %s\n", argv[1]);
    return 1;
  }
  auto rs = std::make_unique<RunState>();
  rs->orchestra = new_orchestra(rs->tree);
  rs->lexer.set_input(f);
  parse_orchestra(rs->tree, rs->lexer, rs->diagnostics, rs->orchestra, semantic_parse_hooks(*rs));
  compile_checks(*rs);
  std::fclose(f);
  if (rs->diagnostics.compile_error_flag()) return 1;
  run_time_setup(rs.get());
  generate_global_tables(rs.get());
  BenchHost host;
  rs->instance_host = &host;

  for (int k = 0; k < count; ++k) {
    // Spread the parameters a little so instances differ.
    std::vector<double> p = params;
    if (p.size() > 1) p[1] *= 1.0 + 0.01 * k;
    if (!new_instance(rs.get(), argv[2], p, 0)) return 1;
  }
  const GlobalBlock* g = rs->orchestra->global;
  const long periods = static_cast<long>(seconds * g->krate);
  double checksum = 0;
  // Processor time of this process, so that a busy machine does not inflate
  // the figure; wall time is shown beside it.
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < periods; ++n) {
    for (Instance* i : host.instances) {
      run_pass(i, KSIG);
      run_pass(i, ASIG);
      checksum += i->output[0][0];
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double elapsed = std::chrono::duration<double>(stop - start).count();
  const double instance_samples =
      static_cast<double>(periods) * rs->ksmps * static_cast<double>(host.instances.size());
  std::printf("%s %s: %.1f ns per instance-sample (%zu instances, %.0f s of sound at %d Hz, "
              "ksmps %d; %.2f s processor, %.2f s wall; checksum %g)\n",
              argv[1], argv[2], cpu * 1e9 / instance_samples, host.instances.size(), seconds,
              g->srate, rs->ksmps, cpu, elapsed, checksum);
  rs->instance_host = nullptr;
  return 0;
}
