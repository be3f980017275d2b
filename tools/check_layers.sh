#!/bin/sh
# Checks that no source file includes a header of a higher layer (or of a
# sibling on its own layer).  Usage: check_layers.sh [source-dir]
# The layers, bottom to top; names on one line share a layer and may not
# include each other:
#   ground platform
#   soundfile
#   frontend
#   semantics
#   tablegen
#   opcodes
#   engine
#   score stream sbsynth
#   session
#   driver api
src=${1:-$(dirname "$0")/../src}
rank() {
  case $1 in
    ground|platform) echo 0 ;;
    soundfile) echo 1 ;;
    frontend) echo 2 ;;
    semantics) echo 3 ;;
    tablegen) echo 4 ;;
    opcodes) echo 5 ;;
    engine) echo 6 ;;
    score|stream|sbsynth) echo 7 ;;
    session) echo 8 ;;
    driver|api) echo 9 ;;
    *) echo -1 ;;
  esac
}
status=0
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "$layer: not a known layer (add it to tools/check_layers.sh and docs/architecture.md)"
    status=1
    continue
  fi
  for file in $(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \)); do
    for target in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
      [ "$target" = "$layer" ] && continue
      theirs=$(rank "$target")
      if [ "$theirs" -lt 0 ] || [ "$theirs" -ge "$own" ]; then
        echo "${file#"$src"/}: includes $target/ (layer $layer may include only lower layers)"
        status=1
      fi
    done
  done
done
[ $status -eq 0 ] && echo "layers: no include runs upward"
exit $status
