#!/usr/bin/env bash
# One check against the LHA archivers on one shape of data (LZH_TOOL and
# ZAPLATA_PACK name the two programs):
#   peer.sh extract SHAPE   our stream, wrapped in an LHA archive, extracts
#                           byte-exact with lhasa, 7z and bsdtar (Debian's
#                           "lha" may be either lhasa or jlha, so lhasa is
#                           called by its own name)
#   peer.sh jlha SHAPE      the -lh5- stream jlha writes decodes byte-exact
#                           with zaplata-pack decompress
# Exits 77 (skipped) when a peer tool is missing.
set -euo pipefail
mode=$1
shape=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ "$shape" = program ]; then
  cat /bin/bash /bin/ls >data.bin
else
  "$LZH_TOOL" gen "$shape" data.bin
fi

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 77; }
  done
}
same() {
  cmp data.bin "$1" || { echo "$2: output differs from the original"; exit 1; }
  echo "$2: byte-exact ($(stat -c %s data.bin) bytes)"
}

case $mode in
  extract)
    need lhasa 7z bsdtar
    "$ZAPLATA_PACK" compress data.bin body
    tail -c +5 body >stream
    "$LZH_TOOL" wrap data.bin stream archive.lzh
    lhasa t archive.lzh >lhasa.log || { cat lhasa.log; exit 1; }
    lhasa pq archive.lzh >out.lhasa
    same out.lhasa "lhasa"
    7z e -so archive.lzh >out.7z 2>7z.log || { cat 7z.log; exit 1; }
    same out.7z "7z"
    bsdtar -xOf archive.lzh >out.bsdtar
    same out.bsdtar "bsdtar"
    ;;
  jlha)
    need jlha
    jlha a1o5 archive.lzh data.bin >jlha.log 2>&1 || { cat jlha.log; exit 1; }
    "$LZH_TOOL" unwrap archive.lzh body
    "$ZAPLATA_PACK" decompress body out
    same out "zaplata-pack decompress of jlha's stream"
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
