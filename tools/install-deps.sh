#!/bin/sh
# Installs the Debian packages that building and testing brevio need, when
# they are missing (sox, abcmidi and midicsv make and check test fixtures).
# Runs as root on a fresh machine; elsewhere it only says what is missing.
# Arguments name optional extras to install as well (make fuzz passes clang
# and the libFuzzer runtime).
set -e
need=""
for pkg in g++ make cmake byacc libgtest-dev sox ccache abcmidi midicsv "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    need="$need $pkg"
  fi
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$need (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing:$need"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $need >/dev/null
