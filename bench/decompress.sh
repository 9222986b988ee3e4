#!/usr/bin/env bash
# Times `zaplata-pack decompress` against the LHA decoders of lhasa, 7-Zip and
# libarchive on the same -lh5- stream (ours wrapped in an LHA archive for
# them), all writing their output to a file, and reports throughput, the
# ratios to ours and peak memory; then the Win32 build of zaplata-pack under
# Wine, when there is one. Then compares our encoder with jlha's on the same
# corpus: compressed size and speed. The machine's load is printed before and
# after: on a busy machine the figures spread.
#
#   bash bench/decompress.sh [RUNS]     (best of RUNS timings, default 5; the
#                                        spread is min / median / max)
# Needs the native build (build/native) and bench/corpus.sh's corpus; the
# Win32 line needs build/win32/zaplata-pack.exe and wine (a private 32-bit
# prefix is booted once under build/bench/decompress). Where the kernel cannot
# run 32-bit programs, that line measures build/win64/zaplata-pack.exe under
# wine64 instead (in a 64-bit prefix of its own), and says so.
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
size=$(stat -L -c %s "$corpus")

now() { date +%s%N; }
# Runs a command line under /usr/bin/time; sets seconds (wall), cpu (user +
# system, its children included) and kib (peak resident set). The decoders
# write to $work/out.
measure() {
  local start end user sys
  start=$(now)
  /usr/bin/time -f "%U %S %M" -o "$work/mem" bash -c "$1"
  end=$(now)
  seconds=$(echo "scale=4; ($end - $start) / 1000000000" | bc)
  read -r user sys kib < <(tail -1 "$work/mem")
  cpu=$(echo "$user + $sys" | bc)
}
# min/median/max of the numbers given.
spread_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
mbps() { echo "scale=1; $size / $1 / 1000000" | bc; }

echo "corpus: $corpus ($size bytes)"
echo "load before: $(uptime | sed 's/.*load average: //') on $(nproc) cores"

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

# The decoders run in turn, round after round, so that a drift in the
# machine's speed falls on all of them alike; each one's output is checked.
declare -A cmds walls cpus mem secs spreads cpu_med
keys=(ours lhasa 7z bsdtar)
cmds[ours]="$pack decompress $work/body $work/out"
cmds[lhasa]="lhasa pq $work/ours.lzh >$work/out"
cmds[7z]="7z e -so $work/ours.lzh 2>/dev/null >$work/out"
cmds[bsdtar]="bsdtar -xOf $work/ours.lzh >$work/out"

# The Win32 build under Wine, in a prefix of its own; the time of a run that
# only prints the usage is Wine's own start-up, given beside it.
wine_start=""
# Which Wine and which build (tests/e2e/harness.py picks them as the tests do).
IFS=$'\t' read -r wine_arch wine_build wine wine_label < <(python3 tests/e2e/harness.py runner)
no_wine=""
[ "$wine_arch" = skip ] && no_wine=$wine_build
[ -z "$no_wine" ] || echo "the Win32 build under Wine skipped: $no_wine"
exe=build/$wine_arch/zaplata-pack.exe
wine_name="zaplata-pack.exe under Wine"
if [ "$wine_arch" = win64 ]; then
  echo "the Windows line: $wine_label"
  wine_name="win64 zaplata-pack.exe, wine64"
fi
if [ -z "$no_wine" ] && [ -f "$exe" ]; then
  export WINEPREFIX=$(realpath "$work")/wine-prefix WINEARCH=$wine_arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ "$wine_arch" = win64 ]; then
    export WINEPREFIX=$WINEPREFIX-win64 WINELOADER=$wine
  fi
  [ -f "$WINEPREFIX/system.reg" ] || { $wine wineboot -i >/dev/null 2>&1 && wineserver -w; }
  if [ -f "$WINEPREFIX/system.reg" ]; then
    # The prefix's wine server stays up between the runs (it would quit after
    # 3 s idle, and each run would pay for its start), and quits at the end.
    # One left running in the prefix (persistent, or not yet timed out) serves
    # as well; -p then fails.
    wineserver -p 2>/dev/null || true
    trap 'wineserver -k 2>/dev/null || true' EXIT
    $wine "$exe" --help >/dev/null 2>&1 || true
    starts=()
    for ((i = 0; i < runs; i++)); do
      measure "$wine $exe --help >/dev/null 2>&1; true"
      starts+=("$seconds")
    done
    wine_start=$(spread_of "${starts[@]}")
    keys+=(wine)
    cmds[wine]="$wine $exe decompress $work/body $work/out"
  fi
fi

for ((i = 0; i < runs; i++)); do
  for t in "${keys[@]}"; do
    rm -f "$work/out"
    measure "${cmds[$t]}"
    walls[$t]+="$seconds " cpus[$t]+="$cpu "
    [ "${mem[$t]:-0}" -lt "$kib" ] && mem[$t]=$kib
    if [ "$i" = 0 ]; then
      cmp -s "$work/out" "$corpus" || { echo "$t: output differs from the corpus" >&2; exit 1; }
    fi
  done
done
for t in "${keys[@]}"; do
  # shellcheck disable=SC2086
  spreads[$t]=$(spread_of ${walls[$t]})
  secs[$t]=${spreads[$t]%%/*}
  # shellcheck disable=SC2086
  c=$(spread_of ${cpus[$t]})
  c=${c#*/}
  cpu_med[$t]=${c%/*}
done
rm -f "$work/out"

echo
echo "decompression (best of $runs wall times, runs in turn, output to a file; cpu = user + system, median):"
printf "  %-30s %8s %9s %12s %14s %8s %12s   %s\n" tool seconds "MB/s" "peak KiB" "ours x faster" "cpu s" "ours x (cpu)" \
  "wall min/median/max"
fastest=""
for t in "${keys[@]}"; do
  ratio=$(echo "scale=2; ${secs[$t]} / ${secs[ours]}" | bc)
  cratio=$(echo "scale=2; ${cpu_med[$t]} / ${cpu_med[ours]}" | bc)
  name=$t
  case $t in
    ours) name="zaplata-pack decompress" ;;
    lhasa) name="lhasa pq" ;;
    7z) name="7z e -so" ;;
    bsdtar) name="bsdtar -xOf" ;;
    wine) name=$wine_name ;;
  esac
  printf "  %-30s %8s %9s %12s %14s %8s %12s   %s\n" "$name" "${secs[$t]}" "$(mbps "${secs[$t]}")" "${mem[$t]}" "$ratio" \
    "${cpu_med[$t]}" "$cratio" "${spreads[$t]}"
  if [ "$t" != ours ] && [ "$t" != wine ] &&
    { [ -z "$fastest" ] || [ "$(echo "${secs[$t]} < ${secs[$fastest]}" | bc)" = 1 ]; }; then
    fastest=$t
  fi
done
echo "  against the fastest peer ($fastest): $(echo "scale=2; ${secs[$fastest]} / ${secs[ours]}" | bc)x wall," \
  "$(echo "scale=2; ${cpu_med[$fastest]} / ${cpu_med[ours]}" | bc)x cpu (target 2.5x)"
if [ -n "$wine_start" ]; then
  what="the Win32 build under Wine"
  [ "$wine_arch" = win64 ] && what="the Win64 build under wine64 (this kernel runs no 32-bit programs)"
  echo "  $what against it: $(echo "scale=2; ${secs[$fastest]} / ${secs[wine]}" | bc)x wall" \
    "(Wine's start-up alone: $wine_start s)"
fi
echo "  peak memory of zaplata-pack decompress: ${mem[ours]} KiB (it holds neither input nor output)"
echo "load after: $(uptime | sed 's/.*load average: //')"

echo
echo "compression:"
printf "  %-26s %12s %8s %9s %12s\n" tool "bytes" "ratio" "MB/s" "peak KiB"
printf "  %-26s %12s %8s %9s %12s\n" "zaplata-pack compress" "$ours_size" "$(echo "scale=4; $ours_size / $size" | bc)" \
  "$(mbps "$enc_s")" "$enc_k"
printf "  %-26s %12s %8s %9s %12s\n" "jlha a1o5" "$jlha_size" "$(echo "scale=4; $jlha_size / $size" | bc)" \
  "$(mbps "$jlha_s")" "$jlha_k"
echo "  our size / jlha's: $(echo "scale=4; $ours_size / $jlha_size" | bc) (aim: at most 1)," \
  "our speed / jlha's: $(echo "scale=2; $jlha_s / $enc_s" | bc)"
