#!/bin/sh
# Benchmarks (`make bench`).  $1 is the brevio binary of a Release build;
# the benchmark programs are built in the same build tree.
set -e
BREVIO=${1:-build/brevio}
BUILD=$(dirname "$BREVIO")
HERE=$(dirname "$0")

# Engine micro-benchmark: nanoseconds per instance-sample, no output file.
cmake --build "$BUILD" --target engine_bench >/dev/null
for orc in arith oscil; do
  if out=$("$BUILD/bench/engine_bench" "$HERE/$orc.saol" tone 60 8 440 0.1 2>&1); then
    echo "$out"
  else
    echo "$HERE/$orc.saol: not run: $out"
  fi
done
