#!/bin/sh
# Renders the bundled example orchestra and score to a WAVE file.
# Usage: demo.sh path/to/brevio output.wav
bin=$1
out=$2
here=$(dirname "$0")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$out"
"$bin" -orc "$here/organ.saol" -sco "$here/organ.sasl" -out "$out" >"$log" 2>&1
status=$?
if [ $status -eq 0 ] && [ -s "$out" ]; then
  frames=$(soxi -s "$out" 2>/dev/null)
  rate=$(soxi -r "$out" 2>/dev/null)
  if [ -n "$frames" ] && [ -n "$rate" ]; then
    echo "demo: wrote $out ($(awk "BEGIN { printf \"%.1f\", $frames / $rate }") s of sound)"
  else
    echo "demo: wrote $out"
  fi
  echo "      listen with: play $out"
  exit 0
fi
echo "demo: brevio could not render $here/organ.saol (exit status $status):"
grep -v '^Read \|^Audio streaming\|^$' "$log" | sed 's/^/      /'
exit 1
