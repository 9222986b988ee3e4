#!/usr/bin/env bash
# Start-up of an installer with a payload of about 100 MB compressed: under
# Wine, from starting the program until its main window is mapped, against
# `zaplata-pack decompress` of the same compressed body natively (target: at
# most 1.15x); and the installer process's peak memory against 96 MiB + the
# size of "HEAD" (the start-up decodes the whole payload but keeps only the
# skin). Prints the figures and ratios; asserts nothing.
#
#   bash bench/startup.sh [RUNS]     (RUNS under Wine, default 3, and twice as
#                                     many native; medians and spreads)
# Needs the native and win32 builds and bench/corpus.sh's corpus. Where the
# kernel cannot run 32-bit programs, the 64-bit test build (preset win64) is
# measured under wine64 instead, and the figures say so.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
pack=build/native/zaplata-pack

# Which Wine and which build (tests/e2e/harness.py picks them as the tests do).
IFS=$'\t' read -r wine_arch build _ wine_label < <(python3 tests/e2e/harness.py runner)
if [ "$wine_arch" = skip ]; then
  echo "start-up under Wine not measured: $build"
  exit 0
fi
build=$(realpath --relative-to=. "$build")
for f in "$pack" "$build/zaplata.exe" "$build/tests/e2e/zaplata-probe.exe"; do
  [ -e "$f" ] || { echo "missing $f: build the native and ${wine_arch} presets first" >&2; exit 1; }
done
echo "Wine runs: $wine_label"

corpus=$(realpath "$(bash bench/corpus.sh)")
work=build/bench/startup
[ "$wine_arch" = win64 ] && work=build/bench/startup-win64
mkdir -p "$work"

# The game after the patch: the mixed corpus and 55 MiB that does not
# compress (game assets are mostly compressed already); before it: nothing.
kit=$work/kit
if [ ! -f "$work/installer.exe" ] || [ "$work/installer.exe" -ot "$pack" ] ||
   [ "$work/installer.exe" -ot "$build/zaplata.exe" ]; then
  rm -rf "$kit"
  "$pack" sample "$kit" >/dev/null
  rm -rf "$kit/old" "$kit/new"
  mkdir -p "$kit/old" "$kit/new/data"
  cp "$corpus" "$kit/new/data/corpus.bin"
  head -c $((55 * 1024 * 1024)) < <(yes zaplata-startup | openssl enc -aes-128-ctr -pass pass:startup -nosalt -pbkdf2 2>/dev/null) \
    >"$kit/new/data/assets.pak"
  "$pack" diff "$kit/old" "$kit/new" -o "$kit/DATA" >/dev/null
  "$pack" pack --compress -o "$work/payload.zpc" "DATA=$kit/DATA" "HEAD=$kit/HEAD"
  "$pack" attach "$build/zaplata.exe" "$work/payload.zpc" -o "$work/installer.exe"
fi
# The container is two mark bytes and the body: the body alone for the native
# decoder. Written only when the payload changed: 100 MB written just before the
# native runs would still be going to the disk while the first of them ran.
if [ ! -f "$work/body.lh5" ] || [ "$work/body.lh5" -ot "$work/payload.zpc" ]; then
  tail -c +3 "$work/payload.zpc" >"$work/body.lh5"
  sync "$work/body.lh5"
fi

compressed=$(stat -c %s "$work/body.lh5")
head_bytes=$(stat -c %s "$kit/HEAD")
uncompressed=$(( $(stat -c %s "$kit/DATA") + head_bytes ))
echo "load: $(uptime)"
echo "payload: $compressed bytes compressed, about $uncompressed bytes unpacked (DATA + HEAD), HEAD $head_bytes bytes"

# The native decoder runs as many times before the runs under Wine as after
# them, so that a drift in the machine's speed falls on both sides alike. Its
# output goes to a memory file system where there is one: 155 MB a run on disk
# soon has the kernel hold the writer back, and the figure would be the disk's.
native_out=$work/body.out
[ -d /dev/shm ] && [ -w /dev/shm ] && native_out=/dev/shm/zaplata-bench-startup.$$.out
native_times=()
native_runs() {
  local start end kib
  for _ in $(seq "$1"); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time.txt" "$pack" decompress "$work/body.lh5" "$native_out"
    end=$(date +%s%N)
    kib=$(tail -1 "$work/time.txt")
    native_times+=("$(echo "scale=3; ($end - $start) / 1000000000" | bc)")
    echo "native decompress: ${native_times[-1]} s, peak $((kib / 1024)) MiB"
  done
}
native_runs "$runs"
unpacked=$(stat -c %s "$native_out")
rm -f "$native_out"

# The sample skin's exit glyph lies at 440,240, 140 x 40.
out=$(python3 tests/e2e/startup.py --runs "$runs" --work "$work/wine" "$work/installer.exe" '^Záplata – ukázka$' 510 260 | tee /dev/stderr)
native_runs "$runs"
rm -f "$native_out"
echo "load after: $(uptime)"
summary=$(grep '^summary:' <<<"$out")
peak_mib=$(sed -E 's/.*peak ([0-9.]+) MiB.*/\1/' <<<"$summary")
installer_times=$(sed -nE 's/^run [0-9]+: installer window after ([0-9.]+) s.*/\1/p' <<<"$out" | tr '\n' ' ')
probe_times=$(sed -nE 's/.*probe window after ([0-9.]+) s.*/\1/p' <<<"$out" | tr '\n' ' ')

python3 - "${native_times[*]}" "$installer_times" "$probe_times" "$peak_mib" "$compressed" "$unpacked" "$head_bytes" \
  "$wine_label" <<'PY'
import statistics
import sys
native, wine, probe = ([float(v) for v in a.split()] for a in sys.argv[1:4])
peak, compressed, unpacked, head = map(float, sys.argv[4:8])
label = sys.argv[8]
mib = 1024 * 1024
limit = 96 + head / mib
def spread(values):
    return f"{min(values):.3f}/{statistics.median(values):.3f}/{max(values):.3f}"
n, w, p = statistics.median(native), statistics.median(wine), statistics.median(probe)
print()
print(f"Wine lines: {label}")
print(f"start-up under Wine until the main window is mapped: {w:.3f} s (min/median/max {spread(wine)})")
# The probe starts the window system's libraries before its entry, as Wine's
# loader does for a program that imports them; the installer loads them
# beside its decoding, so part of the probe's time is not on its path.
print(f"  a window-only program under Wine, for scale: {p:.3f} s (min/median/max {spread(probe)})")
print(f"native zaplata-pack decompress of the same body: {n:.3f} s (min/median/max {spread(native)})")
print(f"ratio start-up / native decode, medians: {w / n:.2f} (target at most 1.15); fastest runs: {min(wine) / min(native):.2f}")
print(f"peak memory of the installer: {peak:.1f} MiB for {unpacked / mib:.1f} MiB unpacked; "
      f"96 MiB + HEAD {head / mib:.1f} MiB = {limit:.1f} MiB; ratio {peak / limit:.2f} (target at most 1)")
PY
