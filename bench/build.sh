#!/usr/bin/env bash
# zaplata-pack build against xdelta3, bsdiff and 7z on the same old/new game
# tree pairs: synthetic trees of 100 MB and 1 GB (bench/gametree.py: paks with
# scattered edits and content moved between them, small files edited,
# replaced, renamed, moved, copied, deleted, added) and a real many-file pair
# (bench/realdata.sh: phaser 3.85.0 -> 3.90.0 from the npm registry).
# For each pair it prints our payload and times (the whole build, which also
# compresses and proves the script, and the script builder alone as
# 'zaplata-pack diff'), xdelta3 -9 with a source window over the whole old tar
# on deterministic tars of both trees, bsdiff of the same tars where they are
# small enough (BSDIFF_MAX_MB, default 200), and 7z a -mx9 of the changed and
# new files; then the ratios. Asserts nothing about the figures; the build
# itself proves that its script turns the old tree into the new one.
#
#   bash bench/build.sh [PAIR...]     PAIR: 100mb, 1gb, real (default all three)
#   ZAPLATA_PACK=/path/to/zaplata-pack bash bench/build.sh real
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
# ZAPLATA_PACK names another zaplata-pack to measure (an earlier build, for a before and after).
pack=${ZAPLATA_PACK:-$PWD/build/native/zaplata-pack}
[ -x "$pack" ] || { cmake --preset native >/dev/null && cmake --build --preset native -j "$(nproc)" >/dev/null; }
work=$PWD/build/bench/build${BENCH_TAG:+-$BENCH_TAG}
mkdir -p "$work"
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(100mb 1gb real)

# The smallest skin: a 1 x 1 bitmap, so the payload is the patch.
printf 'BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x80\x80\x00' >"$work/pixel.bmp"
# Any image of the right layout serves as the stub; only the payload is measured.
python3 - "$work/stub.exe" <<'PY'
import struct, sys
image = bytearray(0x400)
image[0:2] = b'MZ'; struct.pack_into('<I', image, 0x3C, 0x100)
image[0x100:0x104] = b'PE\0\0'
struct.pack_into('<HHIIIHH', image, 0x104, 0x14C, 1, 0, 0, 0, 0xE0, 0x102)
struct.pack_into('<H', image, 0x118, 0x10B)
section = 0x118 + 0xE0
image[section:section + 8] = b'.text\0\0\0'
struct.pack_into('<IIIIIIHHI', image, section + 8, 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
open(sys.argv[1], 'wb').write(image)
PY

# Runs a command, recording its elapsed seconds and peak memory (KiB) in $dir/NAME.time.
timed() {
  local dir=$1 name=$2
  shift 2
  /usr/bin/time -f '%e %M' -o "$dir/$name.time" "$@" >"$dir/$name.log" 2>&1
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
mb() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / 1e6))" "$1"; }

# The pair's old/ and new/ directories, made when missing.
pair_dir() {
  case $1 in
    100mb | 1gb)
      local dir=$PWD/build/bench/game-$1 size=100
      [ "$1" = 1gb ] && size=1000
      if [ ! -f "$dir/.done" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        python3 bench/gametree.py "$(bash bench/corpus.sh)" "$dir" "$size"
        touch "$dir/.done"
      fi
      echo "$dir" ;;
    real) bash bench/realdata.sh ;;
    *) echo "unknown pair $1 (100mb, 1gb, real)" >&2; exit 2 ;;
  esac
}

run_pair() {
  local name=$1 src out
  src=$(pair_dir "$name")
  out=$work/$name
  rm -rf "$out"
  mkdir -p "$out"
  for side in old new; do
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$src/$side" -cf "$out/$side.tar" .
  done
  cat >"$out/manifest.toml" <<TOML
[window]
caption = "bench"
background = "$work/pixel.bmp"
[location]
registry = 'SOFTWARE\Bench\Path'
[install]
caption = "&Install"
rect = [0, 0, 75, 25]
[exit]
caption = "&Exit"
rect = [0, 30, 75, 25]
[patch]
old = "$src/old"
new = "$src/new"
TOML
  # -v: the build also says how long its steps took.
  timed "$out" build "$pack" build -v "$out/manifest.toml" -o "$out/setup.exe" --stub "$work/stub.exe"
  timed "$out" diff "$pack" diff "$src/old" "$src/new" -o "$out/script.dat"
  local oldtar
  oldtar=$(stat -c %s "$out/old.tar")
  timed "$out" xdelta3 xdelta3 -9 -e -f -B "$oldtar" -s "$out/old.tar" "$out/new.tar" "$out/patch.xdelta"
  local bsdiff=- tb=- mb_=-
  if [ "$oldtar" -le $(( ${BSDIFF_MAX_MB:-200} * 1000 * 1000 )) ]; then
    timed "$out" bsdiff bsdiff "$out/old.tar" "$out/new.tar" "$out/patch.bsdiff"
    bsdiff=$(stat -c %s "$out/patch.bsdiff")
    read -r tb mb_ <"$out/bsdiff.time"
  fi
  # 7z of the files that are new or differ from their old version.
  python3 - "$src/old" "$src/new" >"$out/changed.list" <<'PY'
import filecmp, os, sys
old, new = sys.argv[1:3]
for root, _, files in os.walk(new):
    for f in sorted(files):
        path = os.path.relpath(os.path.join(root, f), new)
        o = os.path.join(old, path)
        if not os.path.isfile(o) or not filecmp.cmp(o, os.path.join(new, path), shallow=False):
            print(path)
PY
  (cd "$src/new" && timed "$out" 7z 7z a -mx9 -bd "$out/changed.7z" "@$out/changed.list")
  local payload xdelta sevenz script records tz mz td md tx mx t7 m7
  payload=$(( $(stat -c %s "$out/setup.exe") - $(stat -c %s "$work/stub.exe") ))
  xdelta=$(stat -c %s "$out/patch.xdelta")
  sevenz=$(stat -c %s "$out/changed.7z")
  read -r tz mz <"$out/build.time"
  read -r td md <"$out/diff.time"
  read -r tx mx <"$out/xdelta3.time"
  read -r t7 m7 <"$out/7z.time"
  echo
  echo "== $name: old $(mb "$oldtar") MB tar, new $(mb "$(stat -c %s "$out/new.tar")") MB tar, $(wc -l <"$out/changed.list") files changed or new"
  grep -E '^(breakdown|times):' "$out/build.log" || true
  printf '%-26s %12s %9s %10s\n' tool "bytes" seconds "peak KiB"
  printf '%-26s %12s %9s %10s\n' "zaplata-pack build" "$payload" "$tz" "$mz"
  printf '%-26s %12s %9s %10s\n' "zaplata-pack diff (script)" "$(stat -c %s "$out/script.dat")" "$td" "$md"
  printf '%-26s %12s %9s %10s\n' "xdelta3 -9 -B $oldtar" "$xdelta" "$tx" "$mx"
  printf '%-26s %12s %9s %10s\n' "bsdiff" "$bsdiff" "$tb" "$mb_"
  printf '%-26s %12s %9s %10s\n' "7z a -mx9 (changed, new)" "$sevenz" "$t7" "$m7"
  echo "payload / xdelta3: $(ratio "$payload" "$xdelta") (target at most 1.0); payload / 7z: $(ratio "$payload" "$sevenz") (aim at most 1.5)"
  [ "$bsdiff" = - ] || echo "payload / bsdiff: $(ratio "$payload" "$bsdiff")"
  echo "build time / xdelta3: $(ratio "$tz" "$tx"); script builder time / xdelta3: $(ratio "$td" "$tx") (target at most 0.25 on 1gb)"
}

# The revision of this tree says nothing about a zaplata-pack named from elsewhere.
if [ -n "${ZAPLATA_PACK:-}" ]; then
  measured="$("$pack" --version) at $pack"
else
  measured="zaplata-pack $(git rev-parse --short HEAD)"
fi
echo "$measured on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for p in "${pairs[@]}"; do run_pair "$p"; done
