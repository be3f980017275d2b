#!/bin/sh
# Benchmarks (`make bench`).
#
#   run.sh BREVIO [SECTION ...]
#
# BREVIO is the brevio binary of a Release build; the benchmark programs are
# built in the same build tree.  The sections are subtractive, suite,
# engine, render, sbsynth, compile and gm, all of them by default.  BENCH_RUNS
# sets the number of alternating runs of the CPU-time comparisons (5),
# BENCH_CASES the cases of the suite to run (all of them).
set -e
BREVIO=${1:-build/brevio}
[ $# -gt 0 ] && shift
BUILD=$(dirname "$BREVIO")
HERE=$(dirname "$0")
RUNS=${BENCH_RUNS:-5}
CPU_TIME="$BUILD/bench/cpu_time"
HAND="$BUILD/bench/hand_loop"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$BUILD" --target hand_loop cpu_time library_render >/dev/null
if command -v csound >/dev/null 2>&1; then
  have_csound=1
else
  have_csound=""
  echo "csound is not installed: no Csound figures (tools/install-deps.sh csound)"
fi

# Subtractive voice benchmark: brevio against the hand-written loop of the
# same DSP (which first checks that its samples equal brevio's), then the
# per-sample fallback instrument on the same score, then the same render
# through the C API.  CPU time, median of alternating runs.  The suite below
# compares the same case with Csound.
subtractive() {
  "$HAND" score >"$work/voices.sasl"
  "$BREVIO" -orc "$HERE/subtractive.saol" -sco "$work/voices.sasl" -out "$work/voices.wav" >/dev/null
  "$HAND" render "$work/voices.wav"
  "$CPU_TIME" "$RUNS" subtractive -- "$BREVIO" -orc "$HERE/subtractive.saol" -sco "$work/voices.sasl" \
    -- hand -- "$HAND" render \
    -- fused -- "$BREVIO" -orc "$HERE/fused.saol" -sco "$work/voices.sasl" \
    -- library -- "$BUILD/bench/library_render" "$HERE/subtractive.saol" "$work/voices.sasl" | awk '
    { t[$1] = $2 }
    END {
      printf "subtractive, 34 voices, 60 s: brevio %.2f s CPU, hand loop %.2f s", t["subtractive"], t["hand"]
      printf "\n  brevio/hand loop %.2f", t["subtractive"] / t["hand"]
      printf "\nfused group (feedback, audio if), same score: %.2f s CPU\n", t["fused"]
      printf "through the library (C API, no file): %.2f s CPU, library/command line %.2f\n", t["library"], t["library"] / t["subtractive"]
    }'
}

# Instrument suite: one case per kind of instrument, each a SAOL orchestra
# (bench/NAME.saol) and its Csound twin doing the same DSP (bench/NAME.orc)
# at 44.1 kHz, ksmps 100, playing the same notes.  Each pair is rendered
# once to files whose lengths and levels are compared, then timed side by
# side (CPU time, median of alternating runs, no output file).
#
#   kind         orchestras         score
suite_cases() {
  suite_case feedback    suite/feedback  notes 1024 30
  suite_case subtractive subtractive     hand
  suite_case noise       suite/noise     notes 1024 30
  suite_case additive    suite/additive  notes 1024 30
  suite_case pluck       suite/pluck     notes 1024 30
  suite_case fm2         suite/fm2       notes 1024 30
  suite_case reverb      suite/reverb    notes 2048 60
  suite_case fm3         suite/fm3       notes 1024 30
  suite_case sampler     suite/sampler   notes 1024 30
  suite_case grain       suite/grain     notes 256 30
}

# The suite's scores: COUNT one-second notes spread evenly over SECONDS
# (notes starting on control periods), then one second for the last note
# and any effect to sound.  Every instrument takes freq, amp and cut.
#   notes sasl|csound COUNT SECONDS
notes() {
  awk -v format="$1" -v n="$2" -v len="$3" 'BEGIN {
    for (i = 0; i < n; ++i) {
      start = int(i * len * 441 / n) / 441
      freq = 110 * 2 ^ ((i * 7 % 36) / 12)
      cut = 800 + (i * 13 % 20) * 100
      if (format == "sasl") printf "%.17g voice 1 %.17g 0.03 %d\n", start, freq, cut
      else printf "i1 %.17g 1 %.17g 0.03 %d\n", start, freq, cut
    }
    if (format == "sasl") printf "%d end\n", len + 1
    else printf "f0 %d\n", len + 1
  }'
}

# Length in seconds and RMS level of a WAVE file: "LENGTH RMS".
wave_stats() {
  sox "$1" -n stat 2>&1 | awk '/^Length/ { l = $3 } /^RMS +amplitude/ { r = $3 } END { print l + 0, r + 0 }'
}

# suite_case KIND ORCHESTRAS SCORE...: one line of the table.
suite_case() {
  kind=$1 orc="$HERE/$2"
  shift 2
  case " ${BENCH_CASES:-$kind} " in *" $kind "*) ;; *) return 0 ;; esac
  if [ "$1" = hand ]; then
    "$HAND" score >"$work/$kind.sasl"
    "$HAND" csound-score >"$work/$kind.sco"
  else
    notes sasl "$2" "$3" >"$work/$kind.sasl"
    notes csound "$2" "$3" >"$work/$kind.sco"
  fi
  set -- "$BREVIO" -orc "$orc.saol" -sco "$work/$kind.sasl" -temp "$work"
  if ! "$@" -out "$work/$kind.wav" >"$work/$kind.log" 2>&1; then
    printf '%-12s not run: %s\n' "$kind" "$(grep -v '^Read ' "$work/$kind.log" | tail -n 1)"
    return 0
  fi
  set -- brevio -- "$@"
  note=""
  if [ -n "$have_csound" ]; then
    if ! csound -d -m0 -W -o "$work/$kind.csound.wav" "--env:SSDIR=$work" "$orc.orc" "$work/$kind.sco" \
        >"$work/$kind.log" 2>&1; then
      note="the Csound twin fails: $(grep -a -i error "$work/$kind.log" | head -n 1)"
    else
      note=$(echo "$(wave_stats "$work/$kind.wav") $(wave_stats "$work/$kind.csound.wav")" | awk '{
        if ($2 == 0 || $4 == 0) { print "silent render (RMS " $2 ", Csound " $4 ")"; exit }
        db = 20 * log($2 / $4) / log(10)
        if (db > 1 || db < -1 || ($1 - $3) / $3 > 0.01 || ($3 - $1) / $3 > 0.01)
          printf "the twins differ: %.2f s, RMS %.4f; Csound %.2f s, RMS %.4f (%+.1f dB)\n", $1, $2, $3, $4, db
      }')
      set -- "$@" -- csound -- csound -n -d -m0 "--env:SSDIR=$work" "$orc.orc" "$work/$kind.sco"
    fi
  fi
  "$CPU_TIME" "$RUNS" "$@" | awk -v kind="$kind" -v note="$note" '
    { t[$1] = $2 }
    END {
      if ("csound" in t) printf "%-12s %8.2f %8.2f %8.2f\n", kind, t["brevio"], t["csound"], t["brevio"] / t["csound"]
      else printf "%-12s %8.2f %8s %8s\n", kind, t["brevio"], "-", "-"
      if (note != "") printf "  warning: %s\n", note
    }'
}

suite() {
  # the sampler's sound file: 3 s of a sawtooth at 220.5 Hz (200 samples a
  # period), read by brevio from -temp and by Csound from SSDIR
  sox -n -r 44100 -b 16 -c 1 "$work/sample.aif" synth 3 sawtooth 220.5 vol 0.5
  echo "instrument suite: CPU s, median of $RUNS alternating runs"
  printf '%-12s %8s %8s %8s\n' kind brevio Csound ratio
  suite_cases | tee "$work/suite.txt"
  awk '$4 ~ /^[0-9.]+$/ { r[n++] = $4 }
    END {
      if (n == 0) exit
      for (i = 1; i < n; ++i)
        for (j = i; j > 0 && r[j - 1] > r[j]; --j) { x = r[j]; r[j] = r[j - 1]; r[j - 1] = x }
      m = n % 2 ? r[(n - 1) / 2] : (r[n / 2 - 1] + r[n / 2]) / 2
      printf "median of the brevio/Csound ratios: %.2f\n", m
    }' "$work/suite.txt"
}

# Engine micro-benchmark: nanoseconds per instance-sample, no output file.
engine() {
  cmake --build "$BUILD" --target engine_bench >/dev/null
  for orc in arith oscil; do
    # The parser's progress lines ("Read instr ...") are left out.
    if out=$("$BUILD/bench/engine_bench" "$HERE/$orc.saol" tone 60 8 440 0.1 2>&1); then
      echo "$out" | grep -v '^Read '
    else
      echo "$HERE/$orc.saol: not run: $(echo "$out" | grep -v '^Read ')"
    fi
  done
}

# Render benchmark: the whole program on a fixed orchestra and score (32 s of
# sound, no output file), timed on the wall clock.
render() {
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
}

# sbsynth: a General MIDI piece through the TimGM6mb bank, CPU time of
# brevio (SASL score) against FluidSynth (the same notes as a MIDI file),
# median of alternating runs.
sbsynth() {
  BANK=/usr/share/sounds/sf2/TimGM6mb.sf2
  if [ -r "$BANK" ]; then
    cmake --build "$BUILD" --target sbsynth_bench >/dev/null
    "$BUILD/bench/sbsynth_bench" "$(cd "$(dirname "$BREVIO")" && pwd)/$(basename "$BREVIO")" "$BANK" 5
  else
    echo "sbsynth: not run ($BANK missing; tools/install-deps.sh installs timgm6mb-soundfont)"
  fi
}

# Compile benchmark: orchestras generated here, parsed and checked without a
# score, timed on the wall clock.  Compile time should grow in proportion to
# the orchestra: twice the instruments or statements, about twice the time.
compile_time() {
  start=$(date +%s.%N)
  "$BREVIO" -orc "$1" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v what="$2" 'BEGIN { printf "compile: %s in %.2f s\n", what, e - s }'
}
compile() {
  for n in 10000 40000; do
    awk -v n="$n" 'BEGIN {
      print "global { srate 8000; krate 100; outchannels 1; }"
      for (i = 0; i < n; ++i) printf "instr i%d(p) { ksig a; a = p * %d + 1; output(a); }\n", i, i
    }' >"$work/instruments.saol"
    compile_time "$work/instruments.saol" "$n instruments"
  done
  for n in 25000 100000; do
    awk -v n="$n" 'BEGIN {
      print "global { srate 8000; krate 100; outchannels 1; }"
      print "instr one(p) { ksig a;"
      for (i = 0; i < n; ++i) printf "  a = a * 0.5 + p * %d;\n", i
      print "  output(a);\n}"
    }' >"$work/statements.saol"
    compile_time "$work/statements.saol" "one instrument of $n statements"
  done
}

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

gm() {
  gm_playback
  gm_memory
  note_offs
}

[ $# -gt 0 ] || set -- subtractive suite engine render sbsynth compile gm
for section in "$@"; do
  case $section in
    subtractive | suite | engine | render | sbsynth | compile | gm) "$section" ;;
    *) echo "run.sh: unknown section '$section'" >&2; exit 2 ;;
  esac
done

# Output files, while loops and stream decoding (bench/files.sh).
sh "$HERE/files.sh" "$BREVIO"
