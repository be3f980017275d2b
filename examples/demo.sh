#!/bin/sh
# Renders the first piece of the examples gallery to a WAVE file and, when
# sox is installed, draws its spectrogram into a PNG file beside it.
# Usage: demo.sh path/to/brevio output.wav
bin=$1
out=$2
here=$(dirname "$0")
piece=01-subtractive
png="${out%.*}.png"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$out" "$png"
"$bin" -orc "$here/$piece.saol" -sco "$here/$piece.sasl" -out "$out" >"$log" 2>&1
status=$?
if [ $status -ne 0 ] || [ ! -s "$out" ]; then
  echo "demo: brevio could not render $here/$piece.saol (exit status $status):"
  grep -v '^Read \|^Audio streaming\|^$' "$log" | sed 's/^/      /'
  exit 1
fi
if command -v soxi >/dev/null 2>&1; then
  frames=$(soxi -s "$out" 2>/dev/null)
  rate=$(soxi -r "$out" 2>/dev/null)
fi
if [ -n "$frames" ] && [ -n "$rate" ]; then
  echo "demo: wrote $out ($(awk "BEGIN { printf \"%.1f\", $frames / $rate }") s of sound, from examples/$piece.saol)"
else
  echo "demo: wrote $out (from examples/$piece.saol)"
fi
if command -v sox >/dev/null 2>&1 &&
   sox "$out" -n remix - spectrogram -x 800 -y 257 -t "brevio: examples/$piece" -o "$png" 2>/dev/null; then
  echo "      spectrogram: $png"
fi
echo "      listen with: play $out"
echo "      more pieces: examples/README.md"
