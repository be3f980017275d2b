#!/bin/sh
# make install into a scratch prefix, then use what it installed the way
# docs/library.md says: the C example built through pkg-config, and the
# Python module imported from a fresh environment, each rendering a gallery
# piece.  Usage: install_check.sh build-dir source-dir python-dir
set -eu
build=$1
source=$2
pydir=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/brevio-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
piece="$source/examples/02-fm"

# The C example of docs/library.md, as written there.
sed -n '/^```c$/,/^```$/p' "$source/docs/library.md" | sed '1d;$d' >"$prefix/render.c"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cc -Wall -Werror -o "$prefix/render" "$prefix/render.c" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs brevio)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/render" "$piece.saol" "$piece.sasl" \
  >"$prefix/sound.f32" 2>"$prefix/render.txt"
grep -q "frames of 2 channels at 44100 Hz" "$prefix/render.txt"
test -s "$prefix/sound.f32"

# The module from a shell that knows nothing but the documented PYTHONPATH.
env -i PATH=/usr/bin:/bin PYTHONPATH="$prefix/$pydir" /usr/bin/python3 -c "
import brevio, sys
a = brevio.render(orc=open('$piece.saol').read(), sco=open('$piece.sasl').read())
assert a.shape[1] == 2 and a.shape[0] > 44100 and abs(a).max() > 0.01, a.shape
# The same values as the C example wrote, rounded to floats.
import numpy as np
c = np.fromfile('$prefix/sound.f32', dtype=np.float32)
assert np.array_equal(a.astype(np.float32).reshape(-1), c)
"
echo "installed library, pkg-config file and Python module work"
