#!/bin/sh
# Installs the Debian packages that building and testing brevio need, when
# they are missing.  Runs as root on a fresh machine; elsewhere it only says
# what is missing.
#   build and test:  g++ make cmake byacc libgtest-dev ccache
#   live output:     libasound2-dev, the ALSA header live output is built
#                    against; it brings libasound2 and its configuration,
#                    which the live output tests use with ALSA's file and
#                    null devices
#   test fixtures:   sox, abcmidi and midicsv make and check them
#   manual page:     groff-base checks it
#   test data:       timgm6mb-soundfont (a General MIDI SoundFont bank)
#   Python module:   python3-dev, python3-pybind11 (brings pybind11-dev),
#                    python3-numpy, python3-pytest, for Debian's own python3
#   library:         pkgconf (the installed library's C example is built
#                    through pkg-config)
#   test and bench:  fluidsynth (the renderer sbsynth is compared with),
#                    installed without its recommended packages (a GUI)
#   arguments:       extra optional tools, installed like fluidsynth
#                    (`make bench` asks for csound; `make fuzz` for clang and
#                    libclang-rt-14-dev, the libFuzzer runtime)
set -e
missing() {
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      printf ' %s' "$pkg"
    fi
  done
}
need=$(missing g++ make cmake byacc libgtest-dev sox ccache abcmidi midicsv groff-base timgm6mb-soundfont libasound2-dev \
    python3-dev python3-pybind11 python3-numpy python3-pytest pkgconf)
extra=$(missing fluidsynth "$@")
[ -z "$need$extra" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$need$extra (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing:$need$extra"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[ -z "$need" ] || apt-get install -y -qq $need >/dev/null
[ -z "$extra" ] || apt-get install -y -qq --no-install-recommends $extra >/dev/null
