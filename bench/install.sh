#!/usr/bin/env bash
# Install time and memory of the installer.
#
# 1. A real many-file patch (bench/realdata.sh: phaser 3.85.0 -> 3.90.0 unless
#    NAME OLD NEW are given), built with `zaplata-pack build` into an installer
#    in registry mode. Timed in one run: native `zaplata-pack apply`, the Win32
#    installer under Wine driven by the e2e harness (tests/e2e/installtime.py:
#    start, window, install button, run to the end; the tree is checked), and
#    `cp -r` of the new tree. Prints the times and ratios.
# 2. Generated payloads whose "DATA" is one poorly compressible file of 100 MB,
#    500 MB, 1 GB and 2,000 MiB (SIZES=... in MiB to choose): the peak working
#    set of zaplata.exe under Wine against 96 MiB + the size of "HEAD", and the
#    install time against native apply, and the build's time and peak memory
#    against the file. Each is removed before the next is made.
#
#   bash bench/install.sh [NAME OLD NEW]     RUNS=n (default 3) for the real pair
# Needs the native and win32 presets built. Asserts nothing about the figures;
# fails when a run does not produce the new tree. Where the kernel cannot run
# 32-bit programs (no 32-bit emulation) the Wine lines measure the 64-bit test
# build (preset win64) under wine64, and say so; without that build or wine64
# it says so and measures only the native apply and cp -r.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pack=$root/build/native/zaplata-pack
runs=${RUNS:-3}
sizes=${SIZES:-100 500 1024 2000}
# Which Wine and which build (tests/e2e/harness.py picks them as the tests do).
IFS=$'\t' read -r wine_arch wine_build _ wine_label < <(python3 tests/e2e/harness.py runner)
no_wine=""
if [ "$wine_arch" = skip ]; then
  no_wine=$wine_build
  wine_build=$root/build/win32
fi
stub=$wine_build/zaplata.exe
for f in "$pack" "$stub" "$wine_build/tests/e2e/zaplata-inspect.exe"; do
  [ -e "$f" ] || { echo "missing $f: build the native and win32 presets first" >&2; exit 1; }
done
work=$root/build/bench/install
[ "$wine_arch" = win64 ] && work=$root/build/bench/install-win64
mkdir -p "$work"
echo "load: $(uptime)"
# Where Wine cannot run at all, only the native figures are measured.
if [ -n "$no_wine" ]; then
  echo "Wine runs skipped: $no_wine"
else
  echo "Wine runs: $wine_label"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# kit DIR OLD NEW COMPRESS: a manifest beside a plain skin, the location in the registry.
kit() {
  local dir=$1 old=$2 new=$3 compress=$4
  mkdir -p "$dir"
  # A plain 160 x 90 background: the buttons lie inside the window's client area.
  python3 -c 'import struct, sys
w, h = 160, 90
row = b"\x80" * (w * 3)
pixels = row * h
sys.stdout.buffer.write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) +
    struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0) + pixels)' >"$dir/background.bmp"
  cat >"$dir/manifest.toml" <<EOF
[window]
caption = "bench"
background = "background.bmp"
[location]
registry = 'SOFTWARE\\Bench\\Path'
[install]
caption = "&Install"
rect = [4, 4, 75, 25]
[exit]
caption = "&Exit"
rect = [4, 40, 75, 25]
[patch]
old = "$old"
new = "$new"
compress = $compress
EOF
}

# apply_native INSTALLER OLD NEW GAME: prints nanoseconds of one `zaplata-pack apply` on a fresh copy of OLD.
apply_native() {
  local installer=$1 old=$2 new=$3 game=$4 start end
  rm -rf "$game"
  cp -r "$old" "$game"
  sync
  start=$(date +%s%N)
  "$pack" apply "$installer" --game-dir "$game" >/dev/null
  end=$(date +%s%N)
  diff -r -q "$game" "$new" >/dev/null || { echo "native apply: the result differs from the new tree" >&2; exit 1; }
  echo $((end - start))
}

# wine_install INSTALLER OLD NEW: prints the driver's result line.
wine_install() {
  python3 tests/e2e/installtime.py --work "$work/wine" "$1" "$2" "$3" 'SOFTWARE\Bench\Path' | grep '^result:'
}
field() { sed -E "s/.* $1 ([0-9.]+) .*/\1/" <<<"$2"; }

# --- 1. the real many-file patch -----------------------------------------
pair=$(bash bench/realdata.sh "$@")
files=$(find "$pair/new" -type f | wc -l)
newbytes=$(du -sb "$pair/new" | cut -f1)
real=$work/real/$(basename "$pair")
if [ ! -f "$real/installer.exe" ] || [ "$real/installer.exe" -ot "$pack" ] || [ "$real/installer.exe" -ot "$stub" ]; then
  rm -rf "$real"
  kit "$real" "$pair/old" "$pair/new" true
  "$pack" build "$real/manifest.toml" -o "$real/installer.exe" --stub "$stub" >/dev/null
fi
echo "real pair $(basename "$pair"): $files files, $newbytes bytes new; installer $(stat -c %s "$real/installer.exe") bytes"

native=() wine_total=() wine_run=() copy=() peaks=()
for i in $(seq "$runs"); do
  native+=("$(seconds "$(apply_native "$real/installer.exe" "$pair/old" "$pair/new" "$work/game")")")
  rm -rf "$work/copy"; sync
  start=$(date +%s%N); cp -r "$pair/new" "$work/copy"; end=$(date +%s%N)
  copy+=("$(seconds $((end - start)))")
  if [ -n "$no_wine" ]; then
    line="skipped"
    wine_total+=(0); wine_run+=(0); peaks+=(0)
  else
    line=$(wine_install "$real/installer.exe" "$pair/old" "$pair/new")
    wine_total+=("$(field total "$line")"); wine_run+=("$(field run "$line")"); peaks+=("$(field peak "$line")")
  fi
  echo "run $i: native apply ${native[-1]} s, cp -r ${copy[-1]} s, Wine: $line"
done
rm -rf "$work/game" "$work/copy"
n=$(printf '%s\n' "${native[@]}" | median); c=$(printf '%s\n' "${copy[@]}" | median)
wt=$(printf '%s\n' "${wine_total[@]}" | median); wr=$(printf '%s\n' "${wine_run[@]}" | median)
awk -v n="$n" -v c="$c" -v wt="$wt" -v wr="$wr" -v wine="${no_wine:+skipped}" -v label="$wine_label" \
    -v ns="$(printf '%s\n' "${native[@]}" | spread)" -v cs="$(printf '%s\n' "${copy[@]}" | spread)" \
    -v ws="$(printf '%s\n' "${wine_total[@]}" | spread)" -v rs="$(printf '%s\n' "${wine_run[@]}" | spread)" 'BEGIN {
  printf "\nmedians of %d runs (spread in brackets)\n", '"$runs"'
  printf "  native zaplata-pack apply     %8.3f s  [%s]\n", n, ns
  if (wine == "" && label != "") printf "  Wine lines: %s\n", label
  if (wine == "") {
    printf "  Wine, start to end of run     %8.3f s  [%s]\n", wt, ws
    printf "  Wine, install button to end   %8.3f s  [%s]\n", wr, rs
  }
  printf "  cp -r of the new tree         %8.3f s  [%s]\n", c, cs
  if (wine == "") {
    printf "  ratio Wine (start to end) / native apply   %.2f (target at most 1.5)\n", wt / n
    printf "  ratio Wine (button to end) / native apply  %.2f\n", wr / n
  }
  printf "  ratio native apply / cp -r                 %.2f (target at most 3)\n", n / c
}'
if [ -n "$no_wine" ]; then
  echo "Wine runs and the big payloads (measured under Wine) skipped: $no_wine"
  exit 0
fi
echo "  peak working set of zaplata.exe (real pair): $(( $(printf '%s\n' "${peaks[@]}" | sort -n | tail -1) / 1024 )) MiB"

# --- 2. big generated payloads --------------------------------------------
echo
echo "big payloads: one poorly compressible file as DATA, compressed payload, old game empty"
echo "Wine column: $wine_label"
printf '%-10s %10s %10s %10s %12s %12s %10s\n' "DATA MiB" "HEAD B" "peak MiB" "limit MiB" "native s" "Wine s" "ratio"
for mib in $sizes; do
  big=$work/big-$mib
  rm -rf "$big"
  mkdir -p "$big/old" "$big/new"
  # Bytes no compressor shrinks, like a game's packed assets; the same every run.
  head -c $((mib * 1024 * 1024)) < <(yes "zaplata-install-$mib" | openssl enc -aes-128-ctr -pass pass:install -nosalt -pbkdf2 2>/dev/null) \
    >"$big/new/assets.pak"
  kit "$big" "$big/old" "$big/new" true
  # The build's time and peak memory (KiB), against the file it carries.
  /usr/bin/time -f '%e %M' -o "$big/build.time" "$pack" build "$big/manifest.toml" -o "$big/installer.exe" --stub "$stub" >/dev/null
  read -r build_s build_kib <"$big/build.time"
  head_bytes=$("$pack" inspect "$big/installer.exe" | awk '$1 == "HEAD" { print $2 }')
  native_s=$(seconds "$(apply_native "$big/installer.exe" "$big/old" "$big/new" "$big/game")")
  rm -rf "$big/game"
  line=$(wine_install "$big/installer.exe" "$big/old" "$big/new")
  peak=$(field peak "$line"); total=$(field total "$line")
  awk -v m="$mib" -v h="$head_bytes" -v p="$peak" -v n="$native_s" -v w="$total" -v b="$build_s" -v bk="$build_kib" 'BEGIN {
    limit = 96 + h / 1048576
    printf "%-10s %10d %10.1f %10.1f %12.3f %12.3f %10.2f   (peak/limit %.2f; build %.1f s, peak %.0f MiB, %.2f x DATA)\n",
           m, h, p / 1024, limit, n, w, w / n, p / 1024 / limit, b, bk / 1024, bk / 1024 / m }'
  rm -rf "$big"
done
rm -rf "$work/wine/run"
