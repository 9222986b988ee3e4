#!/usr/bin/env bash
# Times `zaplata-pack decompress` against the LHA decoders of lhasa, 7-Zip and
# libarchive on the same -lh5- stream (ours wrapped in an LHA archive for
# them), all writing their output to a file, and reports throughput, the
# ratios to ours and peak memory. Then compares our encoder with jlha's on the
# same corpus: compressed size and speed.
#
#   bash bench/decompress.sh [RUNS]     (best of RUNS timings, default 5)
# Needs the native build (build/native) and bench/corpus.sh's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
pack=build/native/zaplata-pack
lzhtool=build/native/tests/peer/lzh-tool
for f in "$pack" "$lzhtool"; do
  [ -x "$f" ] || { echo "missing $f: build the native preset first" >&2; exit 1; }
done
for tool in lhasa 7z bsdtar jlha; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap.sh installs it)" >&2; exit 1; }
done

corpus=$(realpath "$(bash bench/corpus.sh)")
work=build/bench/decompress
mkdir -p "$work"
size=$(stat -c %s "$corpus")

now() { date +%s%N; }
# Runs a command line under /usr/bin/time; sets seconds and kib (peak
# resident set). The decoders write to $work/out.
measure() {
  local start end
  start=$(now)
  /usr/bin/time -f %M -o "$work/mem" bash -c "$1"
  end=$(now)
  seconds=$(echo "scale=4; ($end - $start) / 1000000000" | bc)
  kib=$(tail -1 "$work/mem")
}
# The best of $runs runs; also checks the output against the corpus.
best() {
  local best_s="" best_k=0
  for ((i = 0; i < runs; i++)); do
    measure "$1"
    if [ -z "$best_s" ] || [ "$(echo "$seconds < $best_s" | bc)" = 1 ]; then best_s=$seconds; fi
    [ "$kib" -gt "$best_k" ] && best_k=$kib
  done
  cmp -s "$work/out" "$corpus" || { echo "$2: output differs from the corpus" >&2; exit 1; }
  seconds=$best_s
  kib=$best_k
}
mbps() { echo "scale=1; $size / $1 / 1000000" | bc; }

echo "corpus: $corpus ($size bytes)"

# Our encoder, then jlha on the same data.
measure "$pack compress $corpus $work/body"
enc_s=$seconds enc_k=$kib
ours_size=$(stat -c %s "$work/body")
tail -c +5 "$work/body" >"$work/stream"
"$lzhtool" wrap "$corpus" "$work/stream" "$work/ours.lzh"
rm -f "$work/jlha.lzh"
measure "jlha a1o5 $work/jlha.lzh $corpus >/dev/null 2>&1"
jlha_s=$seconds jlha_k=$kib
jlha_size=$(stat -c %s "$work/jlha.lzh")

declare -A secs mem
best "$pack decompress $work/body $work/out" "zaplata-pack"
secs[ours]=$seconds mem[ours]=$kib
best "lhasa pq $work/ours.lzh >$work/out" "lhasa"
secs[lhasa]=$seconds mem[lhasa]=$kib
best "7z e -so $work/ours.lzh 2>/dev/null >$work/out" "7z"
secs[7z]=$seconds mem[7z]=$kib
best "bsdtar -xOf $work/ours.lzh >$work/out" "bsdtar"
secs[bsdtar]=$seconds mem[bsdtar]=$kib
rm -f "$work/out"

echo
echo "decompression (best of $runs, output to a file):"
printf "  %-26s %8s %9s %12s %16s\n" tool seconds "MB/s" "peak KiB" "ours is x faster"
fastest=""
for t in ours lhasa 7z bsdtar; do
  ratio=$(echo "scale=2; ${secs[$t]} / ${secs[ours]}" | bc)
  name=$t
  case $t in
    ours) name="zaplata-pack decompress" ;;
    lhasa) name="lhasa pq" ;;
    7z) name="7z e -so" ;;
    bsdtar) name="bsdtar -xOf" ;;
  esac
  printf "  %-26s %8s %9s %12s %16s\n" "$name" "${secs[$t]}" "$(mbps "${secs[$t]}")" "${mem[$t]}" "$ratio"
  if [ "$t" != ours ] && { [ -z "$fastest" ] || [ "$(echo "${secs[$t]} < ${secs[$fastest]}" | bc)" = 1 ]; }; then
    fastest=$t
  fi
done
echo "  against the fastest peer ($fastest): $(echo "scale=2; ${secs[$fastest]} / ${secs[ours]}" | bc)x (target 1.5x)"
limit=$(((size + ours_size) / 1024 + 1024))
echo "  peak memory of zaplata-pack decompress: ${mem[ours]} KiB; input + output + 1 MiB = $limit KiB"

echo
echo "compression:"
printf "  %-26s %12s %8s %9s %12s\n" tool "bytes" "ratio" "MB/s" "peak KiB"
printf "  %-26s %12s %8s %9s %12s\n" "zaplata-pack compress" "$ours_size" "$(echo "scale=4; $ours_size / $size" | bc)" \
  "$(mbps "$enc_s")" "$enc_k"
printf "  %-26s %12s %8s %9s %12s\n" "jlha a1o5" "$jlha_size" "$(echo "scale=4; $jlha_size / $size" | bc)" \
  "$(mbps "$jlha_s")" "$jlha_k"
echo "  our size / jlha's: $(echo "scale=4; $ours_size / $jlha_size" | bc) (aim: at most 1)," \
  "our speed / jlha's: $(echo "scale=2; $jlha_s / $enc_s" | bc)"
