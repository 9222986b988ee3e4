#!/usr/bin/env bash
# Start-up of an installer with a payload of about 100 MB compressed: under
# Wine, from starting the program until its main window is mapped, against
# `zaplata-pack decompress` of the same compressed body natively (target: at
# most 1.15x); and the installer process's peak memory against 96 MiB + the
# size of "HEAD" (the start-up decodes the whole payload but keeps only the
# skin). Prints the figures and ratios; asserts nothing.
#
#   bash bench/startup.sh [RUNS]     (median of RUNS, default 3)
# Needs the native and win32 builds and bench/corpus.sh's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
pack=build/native/zaplata-pack
for f in "$pack" build/win32/zaplata.exe build/win32/tests/e2e/zaplata-probe.exe; do
  [ -e "$f" ] || { echo "missing $f: build the native and win32 presets first" >&2; exit 1; }
done

corpus=$(realpath "$(bash bench/corpus.sh)")
work=build/bench/startup
mkdir -p "$work"

# The game after the patch: the mixed corpus and 55 MiB that does not
# compress (game assets are mostly compressed already); before it: nothing.
kit=$work/kit
if [ ! -f "$work/installer.exe" ] || [ "$work/installer.exe" -ot "$pack" ] ||
   [ "$work/installer.exe" -ot build/win32/zaplata.exe ]; then
  rm -rf "$kit"
  "$pack" sample "$kit" >/dev/null
  rm -rf "$kit/old" "$kit/new"
  mkdir -p "$kit/old" "$kit/new/data"
  cp "$corpus" "$kit/new/data/corpus.bin"
  head -c $((55 * 1024 * 1024)) < <(yes zaplata-startup | openssl enc -aes-128-ctr -pass pass:startup -nosalt -pbkdf2 2>/dev/null) \
    >"$kit/new/data/assets.pak"
  "$pack" diff "$kit/old" "$kit/new" -o "$kit/DATA" >/dev/null
  "$pack" pack --compress -o "$work/payload.zpc" "DATA=$kit/DATA" "HEAD=$kit/HEAD"
  "$pack" attach build/win32/zaplata.exe "$work/payload.zpc" -o "$work/installer.exe"
fi
# The container is two mark bytes and the body: the body alone for the native decoder.
tail -c +3 "$work/payload.zpc" >"$work/body.lh5"

compressed=$(stat -c %s "$work/body.lh5")
head_bytes=$(stat -c %s "$kit/HEAD")
uncompressed=$(( $(stat -c %s "$kit/DATA") + head_bytes ))
echo "load: $(uptime)"
echo "payload: $compressed bytes compressed, about $uncompressed bytes unpacked (DATA + HEAD), HEAD $head_bytes bytes"

best=""
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$pack" decompress "$work/body.lh5" "$work/body.out"
  read -r seconds kib <"$work/time.txt"
  echo "native decompress: $seconds s, peak $((kib / 1024)) MiB"
  best=$(printf '%s\n%s\n' "$best" "$seconds" | sed '/^$/d' | sort -n | head -1)
done
unpacked=$(stat -c %s "$work/body.out")
rm -f "$work/body.out"

# The sample skin's exit glyph lies at 440,240, 140 x 40.
out=$(python3 tests/e2e/startup.py --runs "$runs" --work "$work/wine" "$work/installer.exe" '^Záplata – ukázka$' 510 260 | tee /dev/stderr)
summary=$(grep '^summary:' <<<"$out")
wine_s=$(sed -E 's/.*installer ([0-9.]+) s.*/\1/' <<<"$summary")
probe_s=$(sed -E 's/.*probe ([0-9.]+) s.*/\1/' <<<"$summary")
peak_mib=$(sed -E 's/.*peak ([0-9.]+) MiB.*/\1/' <<<"$summary")

python3 - "$best" "$wine_s" "$probe_s" "$peak_mib" "$compressed" "$unpacked" "$head_bytes" <<'PY'
import sys
native, wine, probe, peak, compressed, unpacked, head = map(float, sys.argv[1:])
mib = 1024 * 1024
limit = 96 + head / mib
print()
print(f"start-up under Wine until the main window is mapped: {wine:.2f} s (median)")
print(f"  of which Wine itself (a window-only probe): {probe:.2f} s")
print(f"native zaplata-pack decompress of the same body: {native:.2f} s (best)")
print(f"ratio start-up / native decode: {wine / native:.2f} (target at most 1.15)")
print(f"ratio without Wine's own start: {(wine - probe) / native:.2f}")
print(f"peak memory of the installer: {peak:.1f} MiB for {unpacked / mib:.1f} MiB unpacked; "
      f"96 MiB + HEAD {head / mib:.1f} MiB = {limit:.1f} MiB; ratio {peak / limit:.2f} (target at most 1)")
PY
