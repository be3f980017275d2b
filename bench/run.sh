#!/bin/sh
# Benchmarks (`make bench`).  $1 is the brevio binary of a Release build;
# the benchmark programs are built in the same build tree.
set -e
BREVIO=${1:-build/brevio}
BUILD=$(dirname "$BREVIO")
HERE=$(dirname "$0")

# Subtractive voice benchmark: brevio against the hand-written loop of the
# same DSP (which first checks that its samples equal brevio's) and, when
# installed, Csound; then the per-sample fallback instrument on the same
# score.  CPU time, median of alternating runs.
RUNS=${BENCH_RUNS:-5}
cmake --build "$BUILD" --target hand_loop cpu_time >/dev/null
HAND="$BUILD/bench/hand_loop"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$HAND" score >"$work/voices.sasl"
"$BREVIO" -orc "$HERE/subtractive.saol" -sco "$work/voices.sasl" -out "$work/voices.wav" >/dev/null
"$HAND" render "$work/voices.wav"
set -- subtractive -- "$BREVIO" -orc "$HERE/subtractive.saol" -sco "$work/voices.sasl" \
  -- hand -- "$HAND" render \
  -- fused -- "$BREVIO" -orc "$HERE/fused.saol" -sco "$work/voices.sasl"
if command -v csound >/dev/null 2>&1; then
  "$HAND" csound-score >"$work/voices.sco"
  set -- "$@" -- csound -- csound -n -d "$HERE/subtractive.orc" "$work/voices.sco"
else
  echo "csound is not installed: no Csound figure (tools/install-deps.sh csound)"
fi
"$BUILD/bench/cpu_time" "$RUNS" "$@" | awk '
  { t[$1] = $2 }
  END {
    printf "subtractive, 34 voices, 60 s: brevio %.2f s CPU, hand loop %.2f s", t["subtractive"], t["hand"]
    if ("csound" in t) printf ", Csound %.2f s", t["csound"]
    printf "\n  brevio/hand loop %.2f", t["subtractive"] / t["hand"]
    if ("csound" in t) printf ", brevio/Csound %.2f", t["subtractive"] / t["csound"]
    printf "\nfused group (feedback, audio if), same score: %.2f s CPU\n", t["fused"]
  }'

# Engine micro-benchmark: nanoseconds per instance-sample, no output file.
cmake --build "$BUILD" --target engine_bench >/dev/null
for orc in arith oscil; do
  # The parser's progress lines ("Read instr ...") are left out.
  if out=$("$BUILD/bench/engine_bench" "$HERE/$orc.saol" tone 60 8 440 0.1 2>&1); then
    echo "$out" | grep -v '^Read '
  else
    echo "$HERE/$orc.saol: not run: $(echo "$out" | grep -v '^Read ')"
  fi
done

# Render benchmark: the whole program on a fixed orchestra and score (32 s of
# sound, no output file), timed on the wall clock.
SECONDS_OF_SOUND=32
probe="$work/probe.sasl"
# A first tenth of a second with -text shows whether the render makes sound
# at all; a silent render would time nothing but the scheduler.
{ grep -v '^ *[0-9.]* end' "$HERE/render.sasl"; echo "0.1 end"; } >"$probe"
if "$BREVIO" -orc "$HERE/render.saol" -sco "$probe" -text 2>/dev/null |
    awk '/^Time / { for (i = 3; i <= NF; ++i) if ($i + 0 != 0) found = 1 } END { exit !found }'; then
  silent=""
else
  silent=" (the render is silent: the figure does not measure the instruments)"
fi
start=$(date +%s.%N)
"$BREVIO" -orc "$HERE/render.saol" -sco "$HERE/render.sasl" >/dev/null
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v len="$SECONDS_OF_SOUND" -v note="$silent" 'BEGIN {
  wall = e - s
  printf "render: %d s of sound in %.2f s wall time, %.1f x real time%s\n", len, wall, len / wall, note
}'

# sbsynth: a General MIDI piece through the TimGM6mb bank, CPU time of
# brevio (SASL score) against FluidSynth (the same notes as a MIDI file),
# median of alternating runs.
BANK=/usr/share/sounds/sf2/TimGM6mb.sf2
if [ -r "$BANK" ]; then
  cmake --build "$BUILD" --target sbsynth_bench >/dev/null
  "$BUILD/bench/sbsynth_bench" "$(cd "$(dirname "$BREVIO")" && pwd)/$(basename "$BREVIO")" "$BANK" 5
else
  echo "sbsynth: not run ($BANK missing; tools/install-deps.sh installs timgm6mb-soundfont)"
fi

# Compile benchmark: orchestras generated here, parsed and checked without a
# score, timed on the wall clock.  Compile time should grow in proportion to
# the orchestra: twice the instruments or statements, about twice the time.
gen=$(mktemp -d)
trap 'rm -f "$probe"; rm -rf "$gen"' EXIT
compile_time() {
  start=$(date +%s.%N)
  "$BREVIO" -orc "$1" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v what="$2" 'BEGIN { printf "compile: %s in %.2f s\n", what, e - s }'
}
for n in 10000 40000; do
  awk -v n="$n" 'BEGIN {
    print "global { srate 8000; krate 100; outchannels 1; }"
    for (i = 0; i < n; ++i) printf "instr i%d(p) { ksig a; a = p * %d + 1; output(a); }\n", i, i
  }' >"$gen/instruments.saol"
  compile_time "$gen/instruments.saol" "$n instruments"
done
for n in 25000 100000; do
  awk -v n="$n" 'BEGIN {
    print "global { srate 8000; krate 100; outchannels 1; }"
    print "instr one(p) { ksig a;"
    for (i = 0; i < n; ++i) printf "  a = a * 0.5 + p * %d;\n", i
    print "  output(a);\n}"
  }' >"$gen/statements.saol"
  compile_time "$gen/statements.saol" "one instrument of $n statements"
done

# General MIDI playback: the GM set (bench/gm_piece.awk: 16 channels, drums,
# pedal, bends, a tempo change every eighth note, dense chords, 75 s) through
# the built-in orchestra, against FluidSynth on the same file and bank at the
# same rate, both writing a WAVE file, both with their reverb and chorus on
# (FluidSynth's defaults).  CPU time, median of alternating runs.
gm_playback() {
  bank=/usr/share/sounds/sf2/TimGM6mb.sf2
  if ! [ -r "$bank" ] || ! command -v csvmidi >/dev/null 2>&1; then
    echo "GM playback: not run (needs $bank and csvmidi; tools/install-deps.sh installs them)"
    return
  fi
  awk -f "$HERE/gm_piece.awk" >"$work/gm.csv"
  csvmidi "$work/gm.csv" "$work/gm.mid"
  set -- brevio -- "$BREVIO" -midi "$work/gm.mid" -sbank0 "$bank" -out "$work/gm_brevio.wav"
  if command -v fluidsynth >/dev/null 2>&1; then
    set -- "$@" -- fluidsynth -- fluidsynth -ni -r 44100 -F "$work/gm_fluid.wav" "$bank" "$work/gm.mid"
  fi
  "$BUILD/bench/cpu_time" "$RUNS" "$@" | awk '
    { t[$1] = $2 }
    END {
      printf "GM set, 75 s, TimGM6mb: brevio %.2f s CPU", t["brevio"]
      if ("fluidsynth" in t) printf ", FluidSynth %.2f s, brevio/FluidSynth %.2f", t["fluidsynth"], t["brevio"] / t["fluidsynth"]
      printf "\n"
    }'
}

# Peak memory with the 148 MB FluidR3_GM bank (Debian fluid-soundfont-gm,
# installed by `make bench`), brevio beside FluidSynth, on the GM set's
# first 10 seconds.
gm_memory() {
  bank=/usr/share/sounds/sf2/FluidR3_GM.sf2
  if ! [ -r "$bank" ] || ! [ -x /usr/bin/time ] || ! [ -r "$work/gm.mid" ]; then
    echo "GM memory: not run (needs $bank, /usr/bin/time and the GM set)"
    return
  fi
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  b=$(peak "$BREVIO" -midi "$work/gm.mid" -sbank0 "$bank" -out "$work/mem.wav")
  if command -v fluidsynth >/dev/null 2>&1; then
    f=$(peak fluidsynth -ni -r 44100 -F "$work/mem_fluid.wav" "$bank" "$work/gm.mid")
  else
    f=""
  fi
  awk -v b="$b" -v f="$f" 'BEGIN {
    printf "GM set with FluidR3_GM: peak memory brevio %.0f MB", b / 1024
    if (f != "") printf ", FluidSynth %.0f MB", f / 1024
    printf "\n"
  }'
}

# Note-offs: n notes of one key, then their n note-offs (a MIDI file made
# with csvmidi), through an orchestra that does nothing else; the time per
# note should not grow with n.
note_offs() {
  if ! command -v csvmidi >/dev/null 2>&1; then
    echo "note-offs: not run (csvmidi missing)"
    return
  fi
  printf 'global { srate 1000; krate 1000; outchannels 1; }\ninstr one(note, vel) { }\n' >"$work/off.saol"
  for n in 5000 50000 250000; do
    awk -v n="$n" 'BEGIN {
      print "0, 0, Header, 0, 1, 480"; print "1, 0, Start_track"
      for (i = 0; i < n; ++i) print "1, 0, Note_on_c, 0, 60, 100"
      for (i = 0; i < n; ++i) print "1, 480, Note_off_c, 0, 60, 0"
      print "1, 480, End_track"; print "0, 0, End_of_file" }' >"$work/off.csv"
    csvmidi "$work/off.csv" "$work/off.mid"
    "$BUILD/bench/cpu_time" 3 offs -- "$BREVIO" -orc "$work/off.saol" -midi "$work/off.mid" |
      awk -v n="$n" '{ printf "note-offs: %d same-key notes on and off in %.2f s CPU, %.2f us a note\n", n, $2, $2 / n * 1e6 }'
  done
}

gm_playback
gm_memory
note_offs
