#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick
# when everything is already there; needs root (or sudo) otherwise.
set -euo pipefail

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
  libbenchmark-dev libtomlplusplus-dev libcli11-dev libxxhash-dev osslsigncode g++-mingw-w64-i686 mingw-w64-i686-dev
  xvfb xdotool imagemagick x11-utils lhasa p7zip-full libarchive-tools xdelta3 bsdiff jlha-utils
  openssl time python3 x11-xserver-utils)
i386_pkgs=(wine32:i386 wine)
# Where the kernel cannot run 32-bit programs (no IA-32 emulation), 32-bit Wine
# cannot start: the Wine tests then run the 64-bit test build under wine64.
win64_pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
apt_install() {
  echo "bootstrap: installing $*" >&2
  [ -n "$updated" ] || { $SUDO apt-get update -qq; updated=1; }
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# npm fetches the real package pairs some tests and benchmarks use as game trees.
mapfile -t missing < <(command -v npm >/dev/null || echo npm; missing_of "${native_pkgs[@]}" "${i386_pkgs[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  apt_install "${missing[@]}"
fi

# Only known once the 32-bit loader is installed (wine32 brings it).
if [ -e /lib/ld-linux.so.2 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  mapfile -t missing < <(missing_of "${win64_pkgs[@]}")
  [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
fi
