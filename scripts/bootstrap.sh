#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick
# when everything is already there; needs root (or sudo) otherwise.
set -euo pipefail

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
  libbenchmark-dev libtomlplusplus-dev libcli11-dev libxxhash-dev osslsigncode g++-mingw-w64-i686 mingw-w64-i686-dev
  xvfb xdotool imagemagick x11-utils lhasa p7zip-full libarchive-tools xdelta3 bsdiff jlha-utils
  openssl time python3 x11-xserver-utils)
i386_pkgs=(wine32:i386 wine)

missing=()
# npm fetches the real package pairs some tests and benchmarks use as game trees.
command -v npm >/dev/null || missing+=(npm)
for p in "${native_pkgs[@]}" "${i386_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "bootstrap: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
