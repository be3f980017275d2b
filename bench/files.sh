#!/bin/sh
# Benchmarks of files written and read around a render (part of `make bench`).
#
#   files.sh BREVIO
#
# BREVIO is the brevio binary of a Release build; the benchmark programs are
# built in the same build tree.  BENCH_BASELINE may name another brevio
# binary (a build of an earlier version, say), which is then timed beside it
# on the same commands.  BENCH_RUNS sets the number of alternating runs (5).
#
# - output files: CPU time of renders with no output, to WAVE and to AIFF
#   (the files' headers are refreshed every tenth of a second of sound);
# - while loops: CPU time of an orchestra that spends its time in loops (each
#   pass of a `while` statement is counted against -looplimit);
# - stream: wall time of decoding and playing a stream of 20,000 sample
#   chunks of one symbol (only the last is written).
set -e
BREVIO=${1:-build/brevio}
BUILD=$(dirname "$BREVIO")
HERE=$(dirname "$0")
RUNS=${BENCH_RUNS:-5}
CPU_TIME="$BUILD/bench/cpu_time"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$BUILD" --target cpu_time stream_chunks >/dev/null

# Adds NAME COMMAND... to the commands timed together by run_timed; the
# word BREVIO in the command stands for the binary.  With BENCH_BASELINE the
# same command runs the baseline too, as NAME.base.
timed() {
  name=$1
  shift
  add_command "$name" "$BREVIO" "$@"
  [ -z "$BENCH_BASELINE" ] || add_command "$name.base" "$BENCH_BASELINE" "$@"
}
add_command() {
  name=$1 binary=$2
  shift 2
  line=""
  for word in "$@"; do
    [ "$word" = BREVIO ] && word=$binary
    line="$line $word"
  done
  printf '%s\n' "$name$line" >>"$work/commands"
}
# One cpu_time call over the commands added, so that they alternate; prints
# "NAME seconds" lines.
run_timed() {
  set --
  while read -r name rest; do
    [ $# -gt 0 ] && set -- "$@" --
    # shellcheck disable=SC2086
    set -- "$@" "$name" -- $rest
  done <"$work/commands"
  "$CPU_TIME" "$RUNS" "$@"
  rm -f "$work/commands"
}

# Output files: the render benchmark's orchestra (32 s, about 16 voices) and a
# light one (300 s of a constant), whose time goes mostly into writing.
printf 'global { srate 44100; krate 441; outchannels 2; }\ninstr c() { output(0.25, -0.25); }\n' \
  >"$work/light.saol"
printf '0 c 300\n' >"$work/light.sasl"
for piece in render light; do
  if [ $piece = render ]; then orc="$HERE/render.saol"; sco="$HERE/render.sasl"; else
    orc="$work/light.saol"; sco="$work/light.sasl"; fi
  timed "$piece.none" BREVIO -orc "$orc" -sco "$sco"
  timed "$piece.wave" BREVIO -orc "$orc" -sco "$sco" -out "$work/o.wav"
  timed "$piece.aiff" BREVIO -orc "$orc" -sco "$sco" -out "$work/o.aif"
done
run_timed | awk -v base="${BENCH_BASELINE:+1}" '
  { t[$1] = $2 }
  END {
    split("render light", pieces, " ")
    for (i = 1; i <= 2; ++i) {
      p = pieces[i]
      printf "output files, %s: no file %.2f s CPU, WAVE %.2f s, AIFF %.2f s\n", p, t[p ".none"], t[p ".wave"], t[p ".aiff"]
      if (base)
        printf "  baseline: no file %.2f s, WAVE %.2f s, AIFF %.2f s\n", t[p ".none.base"], t[p ".wave.base"], t[p ".aiff.base"]
    }
  }'

# While loops: every note runs an i-time loop of 2,000,000 passes and every
# control period a k-rate loop of 1,000.
cat >"$work/loops.saol" <<'SAOL'
global { srate 1000; krate 100; outchannels 1; }
instr l() {
  ivar i, s;
  ksig k, t;
  i = 0;
  while (i < 2000000) { s = s + i * 0.5; i = i + 1; }
  k = 0;
  while (k < 1000) { t = t + k; k = k + 1; }
  output(s * 0 + t * 0);
}
SAOL
awk 'BEGIN { for (n = 0; n < 20; ++n) printf "%d l 1\n", n }' >"$work/loops.sasl"
timed loops BREVIO -orc "$work/loops.saol" -sco "$work/loops.sasl"
run_timed | awk -v base="${BENCH_BASELINE:+1}" '
  { t[$1] = $2 }
  END {
    printf "while loops, 40 million i-rate and 2 million k-rate passes: %.2f s CPU", t["loops"]
    if (base) printf " (baseline %.2f s)", t["loops.base"]
    printf "\n"
  }'

# Stream: 20,000 chunks of one sample, decoded and played (wall time).
"$BUILD/bench/stream_chunks" 20000 "$work/chunks.mp4"
mkdir "$work/temp"
stream_wall() {
  start=$(date +%s.%N)
  "$1" -bitstream "$work/chunks.mp4" -temp "$work/temp" -out "$work/chunks.wav" >/dev/null
  end=$(date +%s.%N)
  echo "$start $end"
}
size=$(wc -c <"$work/chunks.mp4")
set -- $(stream_wall "$BREVIO")
awk -v s="$1" -v e="$2" -v kb="$size" 'BEGIN {
  printf "stream: 20,000 sample chunks (%d KB) decoded and played in %.2f s wall time\n", kb / 1024, e - s
}'
