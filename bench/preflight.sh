#!/usr/bin/env bash
# How fast the preflight reads a game: `zaplata-pack verify` (which hashes every
# file the check entry names, as the installer's preflight does) against `cat`
# of the same files to /dev/null, with the files in the page cache (warm) and
# evicted from it first (cold; only these files are evicted, with
# posix_fadvise). Prints MB/s and the ratio verify/cat for each (the best of RUNS).
#   bench/preflight.sh [BUILD_DIR]        a generated tree: FILES files of SIZE_MB MB
#   PAIR=DIR bench/preflight.sh           the old/ tree of a pair from bench/realdata.sh
# The generated tree's patch rewrites the first 4 KB of every file, so every
# file is named in the check entry; a real pair's patch names those it changes
# and the few largest unchanged ones.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
pack="$build/zaplata-pack"
runs=${RUNS:-3}
files=${FILES:-8}
size_mb=${SIZE_MB:-128}
[ -x "$pack" ] || { echo "build $pack first (cmake --build --preset native)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zaplata-bench-preflight.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "${PAIR:-}" ]; then
  "$pack" diff "$PAIR/old" "$PAIR/new" -o "$work/script" >/dev/null
  "$pack" pack --check "$PAIR/old" "$PAIR/new" -o "$work/payload" "DATA=$work/script"
  game="$PAIR/old"
else
  mkdir -p "$work/old" "$work/new"
  size=$((size_mb * 1024 * 1024))
  : >"$work/script"
  perl -e 'binmode STDOUT; print pack("l<", 0)' >>"$work/script"
  for i in $(seq 1 "$files"); do
    head -c "$size" /dev/urandom >"$work/old/part$i.dat"
    head -c 4096 /dev/urandom >"$work/head"
    cp "$work/old/part$i.dat" "$work/new/part$i.dat"
    dd if="$work/head" of="$work/new/part$i.dat" conv=notrunc status=none
    perl -e 'my ($n, $size) = @ARGV; binmode STDOUT; my $name = "\\$n";
             print pack("s<", length $name), $name, pack("l<C", $size, 0), pack("s<l<l<", 0, 0, 4096)' \
      "part$i.dat" "$size" >>"$work/script"
    cat "$work/head" >>"$work/script"
  done
  "$pack" pack --check "$work/old" "$work/new" -o "$work/payload" "DATA=$work/script"
  game="$work/old"
fi

# The files verify hashes: those it reports old or unchanged that are there
# (a file the patch adds counts as old while it is missing).
"$pack" verify "$work/payload" --game-dir "$game" --json |
  sed -n 's/.*"name": "\(.*\)", "state": "\(old\|unchanged\)".*/\1/p' | sed 's/\\\\/\//g' |
  while IFS= read -r name; do [ -f "$game$name" ] && printf '%s\n' "$name"; done >"$work/list"
(cd "$game" && sed 's/^\///' "$work/list" | tr '\n' '\0' | xargs -0 du -cb | tail -1) >"$work/bytes"
bytes=$(cut -f1 "$work/bytes")
count=$(wc -l <"$work/list")

evict() {
  (cd "$game" && sed 's/^\///' "$work/list" | python3 -c '
import os, sys
for name in sys.stdin.read().splitlines():
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)')
}
run_cat() { (cd "$game" && sed 's/^\///' "$work/list" | tr '\n' '\0' | xargs -0 cat >/dev/null); }
run_verify() { "$pack" verify "$work/payload" --game-dir "$game" >/dev/null || true; }
# The same command on a missing folder: starting, loading the payload and its
# check entry, without reading a game file; subtracted for the net figure.
run_baseline() { "$pack" verify "$work/payload" --game-dir "$work/no-game" >/dev/null || true; }
none() { :; }

best() {  # best wall time in seconds of RUNS runs of $2, each after $1
  local prep=$1 what=$2 best=""
  for _ in $(seq 1 "$runs"); do
    $prep
    local start end t
    start=$(date +%s.%N)
    $what
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

warm() { run_cat; }
echo "preflight hashing: $count files, $bytes bytes (load: $(cut -d' ' -f1-3 /proc/loadavg))"
tb=$(best none run_baseline)
printf 'verify without reading the game (start-up, payload, check entry): %.3f s\n' "$tb"
for mode in warm cold; do
  prep=warm
  [ "$mode" = cold ] && prep=evict
  tc=$(best $prep run_cat)
  tv=$(best $prep run_verify)
  tn=$(echo "$tv - $tb" | bc -l)
  printf '%s: cat %7.1f MB/s (%.3f s)  verify %7.1f MB/s (%.3f s), net %7.1f MB/s (%.3f s)  net/cat time %.2f\n' \
    "$mode" "$(echo "$bytes / 1048576 / $tc" | bc -l)" "$tc" "$(echo "$bytes / 1048576 / $tv" | bc -l)" "$tv" \
    "$(echo "$bytes / 1048576 / $tn" | bc -l)" "$tn" "$(echo "$tn / $tc" | bc -l)"
done
