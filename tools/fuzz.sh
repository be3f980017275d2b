#!/bin/sh
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own tree and runs each one for a set
# time, one after the other, starting from the seed corpora in fuzz/corpus/.
# New inputs the fuzzer finds go to <build>/corpus/<harness>/ (the seeds in
# the source tree stay as they are); crashing, hanging or memory-hungry
# inputs of the latest run go to <build>/findings/<harness>/ (copy the ones
# mended into fuzz/regressions/<harness>/); so do inputs after which memory
# was left unreleased (LeakSanitizer).  Prints executions, coverage
# (libFuzzer's features) and findings per harness.
#
#   FUZZ_SECONDS   seconds per harness (default 60)
#   FUZZ_RUNS      executions after which a harness stops before its time
#                  is up (default: no such limit)
#   FUZZ_HARNESSES the harnesses to run (default: all)
#   FUZZ_BUILD     the build tree (default build-fuzz)
#   FUZZ_JOBS      build jobs (default: the number of processors)
#   FUZZ_TMPDIR    where the harnesses that read files make their scratch
#                  directory for each input (default /dev/shm when writable,
#                  else $TMPDIR or /tmp): a memory file system keeps those
#                  harnesses from waiting on the disk
set -e
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
harnesses=${FUZZ_HARNESSES:-"orchestra sasl midi aiff stream sf2 render"}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=${FUZZ_TMPDIR:-}
if [ -z "$scratch" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; else scratch=${TMPDIR:-/tmp}; fi
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DBREVIO_FUZZ=ON -DBREVIO_PYTHON=OFF >/dev/null
targets=""
for h in $harnesses; do targets="$targets fuzz_$h"; done
cmake --build "$build" -j "$jobs" --target $targets

# Largest input per harness: big enough for the seeds and real files of
# each kind, small enough to keep each execution short.
max_len() {
  case $1 in
    midi|aiff|sf2) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

summary=""
status=0
for h in $harnesses; do
  corpus="$build/corpus/$h"
  findings="$build/findings/$h"
  log="$build/fuzz_$h.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  echo "== $h: $seconds s"
  # The program's own output (standard output) is dropped.  Every input's
  # run releases what it made, so one process runs the whole time and a leak
  # is a finding like any other.
  started=$(date +%s)
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/fuzz_$h" "$corpus" "fuzz/corpus/$h" \
      -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -max_len="$(max_len "$h")" \
      -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -detect_leaks=1 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$log" 2>&1 || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  elapsed=$(($(date +%s) - started))
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | sed 's/ft: //')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  found=$(find "$findings" -type f | wc -l)
  [ "$found" -gt 0 ] && status=1
  line=$(printf '%-10s executions %-10s coverage %-6s features %-7s findings %-3s seconds %s' \
      "$h" "${execs:-?}" "${cov:-?}" "${features:-?}" "$found" "$elapsed")
  echo "$line"
  summary="$summary$line
"
  if [ "$found" -gt 0 ]; then
    find "$findings" -type f | sed 's/^/    /'
    grep -m 1 -A 12 -E 'ERROR: |runtime error:|deadly signal|fuzz target exited' "$log" \
        | sed 's/^/    /' || true
  fi
done
echo
echo "== summary (logs in $build/fuzz_<harness>.log)"
printf '%s' "$summary"
exit $status
