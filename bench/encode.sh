#!/usr/bin/env bash
# Our -lh5- encoder against jlha's (a1o5) on the 100 MiB corpus: the whole
# programs' compressed size, time (min, median and max of RUNS) and peak memory,
# then the speed/size curve of the encoder's options (lh5-curve: encoding
# alone, in memory, best of the runs), the sizes part by part of the corpus
# against jlha's, then the peak memory of
# `zaplata-pack pack --compress` against its input.
#
#   bash bench/encode.sh [RUNS]     (default 3)
# Needs the native build (build/native) and bench/corpus.sh's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
pack=build/native/zaplata-pack
curve=build/native/bench/lh5-curve
for f in "$pack" "$curve"; do
  [ -x "$f" ] || { echo "missing $f: build the native preset first" >&2; exit 1; }
done
command -v jlha >/dev/null || { echo "missing jlha (scripts/bootstrap.sh installs it)" >&2; exit 1; }

corpus=$(realpath "$(bash bench/corpus.sh)")
work=build/bench/encode
mkdir -p "$work"
size=$(stat -c %s "$corpus")
echo "corpus: $corpus ($size bytes); load before: $(uptime | sed 's/.*load average: //')"

now() { date +%s%N; }
# Runs the command line $runs times; sets times (sorted seconds) and kib (largest peak).
measure() {
  local start end list=()
  kib=0
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    /usr/bin/time -f %M -o "$work/mem" bash -c "$1"
    end=$(now)
    list+=("$(echo "scale=3; ($end - $start) / 1000000000" | bc)")
    k=$(tail -1 "$work/mem")
    [ "$k" -gt "$kib" ] && kib=$k
  done
  times=$(printf '%s\n' "${list[@]}" | sort -n | tr '\n' ' ')
}
spread() { echo "$1" | awk '{ printf "%s / %s / %s", $1, $(int((NF + 1) / 2)), $NF }'; }
median() { echo "$1" | awk '{ print $(int((NF + 1) / 2)) }'; }

measure "$pack compress $corpus $work/body"
ours_times=$times ours_kib=$kib
ours_size=$(stat -c %s "$work/body")
"$pack" decompress "$work/body" "$work/out"
cmp -s "$work/out" "$corpus" || { echo "our stream does not decode to the corpus" >&2; exit 1; }
rm -f "$work/out"
measure "rm -f $work/jlha.lzh && jlha a1o5 $work/jlha.lzh $corpus >/dev/null 2>&1"
jlha_times=$times jlha_kib=$kib
jlha_size=$(stat -c %s "$work/jlha.lzh")

echo
echo "whole programs, $runs runs (seconds min / median / max):"
printf "  %-24s %11s %8s %24s %10s\n" tool bytes ratio seconds "peak KiB"
printf "  %-24s %11s %8s %24s %10s\n" "zaplata-pack compress" "$ours_size" "$(echo "scale=4; $ours_size / $size" | bc)" \
  "$(spread "$ours_times")" "$ours_kib"
printf "  %-24s %11s %8s %24s %10s\n" "jlha a1o5" "$jlha_size" "$(echo "scale=4; $jlha_size / $size" | bc)" \
  "$(spread "$jlha_times")" "$jlha_kib"
echo "  our size / jlha's: $(echo "scale=4; $ours_size / $jlha_size" | bc) (target at most 0.97)," \
  "our speed / jlha's (medians): $(echo "scale=2; $(median "$jlha_times") / $(median "$ours_times")" | bc) (target at least 3)"

echo
echo "encoder options (in memory, best of $runs; size / jlha's, speed / jlha's median):"
printf "  %-44s %12s %8s %8s %8s %8s %8s\n" "options" bytes best worst "MB/s" "size" "speed"
jlha_median=$(median "$jlha_times")
"$curve" "$corpus" "$runs" default threads=1 \
  threads=1,passes=0 threads=1,passes=2 threads=1,chain=8,nice=32 threads=1,chain=256,nice=256,passes=4 \
  passes=0 passes=2 chain=8,nice=32 chain=16,nice=48,passes=2 chain=256,nice=256,passes=4 threads=4 |
  while read -r set bytes best worst mbps; do
    printf "  %-44s %12s %8s %8s %8s %8s %8s\n" "$set" "$bytes" "$best" "$worst" "$mbps" \
      "$(echo "scale=4; $bytes / $jlha_size" | bc)" "$(echo "scale=2; $jlha_median / $best" | bc)"
  done

echo
# The parts bench/corpus.sh puts together, in MiB; the last is data already
# compressed, where the 8 KiB window finds little.
echo "per part of the corpus (each part compressed alone):"
printf "  %-26s %10s %11s %11s %8s\n" part bytes ours jlha "ours/jlha"
offset=0
for part in 25:programs 15:headers 15:libraries 10:manuals 10:documents 25:compressed; do
  mib=${part%%:*} name=${part#*:}
  dd if="$corpus" of="$work/part" bs=1M skip=$offset count="$mib" status=none
  offset=$((offset + mib))
  "$pack" compress "$work/part" "$work/part.body"
  rm -f "$work/part.lzh"
  jlha a1o5 "$work/part.lzh" "$work/part" >/dev/null 2>&1
  o=$(stat -c %s "$work/part.body") j=$(stat -c %s "$work/part.lzh")
  printf "  %-26s %10s %11s %11s %8s\n" "$name" $((mib * 1048576)) "$o" "$j" "$(echo "scale=4; $o / $j" | bc)"
done
rm -f "$work/part" "$work/part.body" "$work/part.lzh"

echo
measure "$pack pack --compress -o $work/container DATA=$corpus"
echo "zaplata-pack pack --compress: peak $kib KiB for $((size / 1024)) KiB of input:" \
  "$(echo "scale=2; $kib * 1024 / $size" | bc)x (target at most 1.5x)"
rm -f "$work/container"
echo "load after: $(uptime | sed 's/.*load average: //')"
