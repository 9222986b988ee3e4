#!/usr/bin/env bash
# zaplata-pack build against xdelta3 -9 and bsdiff on the same old/new pair:
# the 100 MiB corpus (bench/corpus.sh) as the old version of a game file, and a
# new version with scattered overwrites, insertions, deletions and moved
# blocks. Prints sizes, times and ratios; asserts nothing about them, but
# checks that each patch really turns the old file into the new one.
#
#   bash bench/build.sh            (builds the native preset first if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
[ -x build/native/zaplata-pack ] || { cmake --preset native >/dev/null && cmake --build --preset native -j "$(nproc)" >/dev/null; }
pack=$PWD/build/native/zaplata-pack
corpus=$(bash bench/corpus.sh)
work=build/bench/build
rm -rf "$work"
mkdir -p "$work/old" "$work/new"
cp "$corpus" "$work/old/game.bin"

# The new version: 4000 edits at random places, the same every run.
python3 - "$work/old/game.bin" "$work/new/game.bin" <<'EOF'
import random, sys
data = open(sys.argv[1], 'rb').read()
r = random.Random(20261218)
n = len(data)
edits = sorted((r.randrange(n), r.choice('oidm')) for _ in range(4000))
out, at = [], 0
for pos, kind in edits:
    if pos < at:
        continue
    out.append(data[at:pos])
    at = pos
    if kind == 'o':    # overwrite a few bytes
        size = r.randint(1, 64); out.append(r.randbytes(size)); at = pos + size
    elif kind == 'i':  # insert new bytes
        out.append(r.randbytes(r.randint(1, 512)))
    elif kind == 'd':  # delete
        at = pos + r.randint(1, 512)
    else:              # insert a block that exists elsewhere in the old version
        size = r.randint(256, 16384); src = r.randrange(n - size); out.append(data[src:src + size])
out.append(data[at:])
open(sys.argv[2], 'wb').write(b''.join(out))
EOF

# The smallest skin: a 1 x 1 bitmap, so the payload is the patch.
printf 'BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x80\x80\x00' >"$work/pixel.bmp"
cat >"$work/manifest.toml" <<'EOF'
[window]
caption = "bench"
background = "pixel.bmp"
[location]
registry = 'SOFTWARE\Bench\Path'
[install]
caption = "&Install"
rect = [0, 0, 75, 25]
[exit]
caption = "&Exit"
rect = [0, 30, 75, 25]
[patch]
old = "old"
new = "new"
EOF
# Any image of the right layout serves as the stub; only the payload is measured.
python3 - "$work/stub.exe" <<'EOF'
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
EOF

# Runs a command, recording its elapsed seconds and peak memory (KiB) in $work/NAME.time.
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1
}

timed zaplata "$pack" build "$work/manifest.toml" -o "$work/setup.exe" --stub "$work/stub.exe"
timed xdelta3 xdelta3 -9 -e -f -s "$work/old/game.bin" "$work/new/game.bin" "$work/patch.xdelta"
# xdelta3 looks for copies only within a 64 MiB source window by default; the
# same with a window over the whole old file shows what its format can do.
timed xdelta3-window xdelta3 -9 -e -f -B "$(stat -c %s "$work/old/game.bin")" -s "$work/old/game.bin" "$work/new/game.bin" "$work/patch.xdelta-window"
timed bsdiff bsdiff "$work/old/game.bin" "$work/new/game.bin" "$work/patch.bsdiff"

# Each patch must rebuild the new version exactly.
cp -r "$work/old" "$work/game"
"$pack" apply "$work/setup.exe" --game-dir "$work/game" >/dev/null
cmp "$work/game/game.bin" "$work/new/game.bin"
xdelta3 -d -f -s "$work/old/game.bin" "$work/patch.xdelta" "$work/check.xdelta"
cmp "$work/check.xdelta" "$work/new/game.bin"
bspatch "$work/old/game.bin" "$work/check.bsdiff" "$work/patch.bsdiff"
cmp "$work/check.bsdiff" "$work/new/game.bin"

stub=$(stat -c %s "$work/stub.exe")
payload=$(( $(stat -c %s "$work/setup.exe") - stub ))
xdelta=$(stat -c %s "$work/patch.xdelta")
bsdiff=$(stat -c %s "$work/patch.bsdiff")
read -r tz mz <"$work/zaplata.time"
read -r tx mx <"$work/xdelta3.time"
read -r tb mb <"$work/bsdiff.time"
read -r tw mw <"$work/xdelta3-window.time"
window=$(stat -c %s "$work/patch.xdelta-window")
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
echo "old $(stat -c %s "$work/old/game.bin") bytes, new $(stat -c %s "$work/new/game.bin") bytes"
grep -E '^  (script|records):' "$work/zaplata.log" | sed 's/^  /zaplata-pack /'
printf '%-14s %12s %9s %10s\n' tool "patch bytes" seconds "peak KiB"
printf '%-14s %12s %9s %10s\n' "zaplata-pack" "$payload" "$tz" "$mz"
printf '%-14s %12s %9s %10s\n' "xdelta3 -9" "$xdelta" "$tx" "$mx"
printf '%-14s %12s %9s %10s\n' "xdelta3 -9 -B" "$window" "$tw" "$mw"
printf '%-14s %12s %9s %10s\n' "bsdiff" "$bsdiff" "$tb" "$mb"
echo "payload / xdelta3: $(ratio "$payload" "$xdelta") (target at most 1.5)"
echo "payload / xdelta3 with a whole-file window: $(ratio "$payload" "$window")"
echo "payload / bsdiff:  $(ratio "$payload" "$bsdiff")"
echo "build time / xdelta3: $(ratio "$tz" "$tx") (target at most 1.0)"
echo "build time / bsdiff:  $(ratio "$tz" "$tb")"
