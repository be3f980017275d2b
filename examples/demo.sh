#!/bin/sh
# Renders the bundled example orchestra and score to a WAVE file.
# Usage: demo.sh path/to/brevio output.wav
set -e
bin=$1
out=$2
here=$(dirname "$0")
"$bin" -orc "$here/organ.saol" -sco "$here/organ.sasl" -out "$out"
if [ -s "$out" ]; then
  echo "demo: wrote $out"
else
  echo "demo: compiled $here/organ.saol (the renderer does not write sound yet; no file written)"
fi
