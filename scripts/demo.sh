#!/usr/bin/env bash
# Builds the demo installer, applies it to a copy of the sample game without a
# window, then runs it under Wine. The demo kit (skin pictures, the sample
# game before and after) comes from zaplata-pack itself,
# and the installer is built from the example manifest, as a patch author would:
#   build/demo/                  the kit: skin/, old/, new/ (and a ready HEAD)
#   build/demo/manifest.toml     a copy of examples/demo/manifest.toml
#   build/demo/zaplata-demo.exe  the installer
# With DISPLAY set the installer opens on that display and the script waits
# for it; otherwise it runs on a private Xvfb, screenshots are saved under
# build/demo/ and the installer is left by its exit glyph.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

step() { printf '\ndemo: %s\n' "$*"; }

# A kernel without 32-bit emulation cannot start 32-bit Wine: the window is
# then shown by the 64-bit test build under wine64.
windows=win32
if [ -e /lib/ld-linux.so.2 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  windows=win64
fi

step "building zaplata-pack (native) and zaplata.exe ($windows)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target zaplata-pack
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target zaplata zaplata-inspect
if [ "$windows" = win64 ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j "$jobs" --target zaplata zaplata-inspect
fi

pack=build/native/zaplata-pack
demo=build/demo
rm -rf "$demo"

step "writing the demo kit into $demo"
"$pack" sample "$demo"

step "building $demo/zaplata-demo.exe from examples/demo/manifest.toml"
cp examples/demo/manifest.toml "$demo/manifest.toml"
"$pack" build "$demo/manifest.toml" --stub build/win32/zaplata.exe -o "$demo/zaplata-demo.exe"
"$pack" inspect "$demo/zaplata-demo.exe"
shown=$demo/zaplata-demo.exe
if [ "$windows" = win64 ]; then
  shown=$demo/zaplata-demo-win64.exe
  "$pack" build "$demo/manifest.toml" --stub build/win64/zaplata.exe -o "$shown" >/dev/null
fi

step "applying it without a window to a copy of the old game (zaplata-pack apply)"
rm -rf build/demo-apply
cp -r "$demo/old" build/demo-apply
"$pack" apply "$demo/zaplata-demo.exe" --game-dir build/demo-apply
diff -r build/demo-apply "$demo/new" >/dev/null
echo "demo: build/demo-apply now holds exactly $demo/new"

if [ "$windows" = win64 ]; then
  step "running $shown under wine64: this kernel runs no 32-bit programs, so the window shown is the" \
    "64-bit test build's ($demo/zaplata-demo.exe, the 32-bit installer, is built and applied above)"
else
  step "running $shown under Wine"
fi
exec python3 tests/e2e/run.py --work build/wine-demo --shots "$demo/shots" demo "$shown" "$demo"
