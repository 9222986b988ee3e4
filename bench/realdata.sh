#!/usr/bin/env bash
# Two versions of a real package from the npm registry as an old/new game tree
# pair, cached under build/bench/real/. Prints the pair's directory, which holds
# old/ and new/ (the packages' contents, without npm's "package/" level).
#
#   bash bench/realdata.sh                      # phaser 3.85.0 -> 3.90.0 (about 2,370 files, 148 MB)
#   bash bench/realdata.sh lodash 4.17.20 4.17.21
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-phaser}
old=${2:-3.85.0}
new=${3:-3.90.0}
root=$PWD/build/bench/real
pair=$root/$name-$old-$new
if [ ! -f "$pair/.done" ]; then
  command -v npm >/dev/null || { echo "realdata: npm is needed (Debian package npm)" >&2; exit 1; }
  mkdir -p "$root/tgz"
  rm -rf "$pair"
  mkdir -p "$pair"
  for v in "$old" "$new"; do
    tgz=$root/tgz/$name-$v.tgz
    if [ ! -f "$tgz" ]; then
      (cd "$root/tgz" && npm pack --silent "$name@$v" >/dev/null)
    fi
  done
  for side in old new; do
    v=$old; [ "$side" = new ] && v=$new
    mkdir -p "$pair/$side.tmp"
    tar xzf "$root/tgz/$name-$v.tgz" -C "$pair/$side.tmp" --no-same-owner
    # npm puts everything under package/; a game tree is its contents.
    mv "$pair/$side.tmp/package" "$pair/$side"
    rmdir "$pair/$side.tmp"
  done
  touch "$pair/.done"
fi
echo "$pair"
