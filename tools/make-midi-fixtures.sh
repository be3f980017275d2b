#!/bin/sh
# Regenerates the MIDI test fixtures in tests/data/midi from their sources:
# each .abc through abc2midi, each .csv through csvmidi.  The generated .mid
# files are committed, so the tests do not depend on the tools' versions;
# run this after changing a source.
set -e
dir=$(dirname "$0")/../tests/data/midi
for src in "$dir"/*.abc; do
  abc2midi "$src" -o "${src%.abc}.mid" >/dev/null
done
for src in "$dir"/*.csv; do
  csvmidi "$src" "${src%.csv}.mid"
done
