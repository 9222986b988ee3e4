#!/usr/bin/env bash
# Builds the demo installer and runs it under Wine. The demo kit (skin, patch,
# the sample game before and after) comes from zaplata-pack itself:
#   build/demo/              the kit: HEAD, skin/, old/, new/
#   build/demo/DATA          the patch script from old/ to new/
#   build/demo/payload.zpc   the container (compressed)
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

step "building zaplata-pack (native) and zaplata.exe (win32)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target zaplata-pack
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target zaplata zaplata-inspect

pack=build/native/zaplata-pack
demo=build/demo
rm -rf "$demo"

step "writing the demo kit into $demo"
"$pack" sample "$demo"

step "patch script from $demo/old to $demo/new"
"$pack" diff "$demo/old" "$demo/new" -o "$demo/DATA"

step "packing $demo/payload.zpc"
"$pack" pack --compress -o "$demo/payload.zpc" "DATA=$demo/DATA" "HEAD=$demo/HEAD"

step "attaching it to build/win32/zaplata.exe"
"$pack" attach build/win32/zaplata.exe "$demo/payload.zpc" -o "$demo/zaplata-demo.exe"
"$pack" inspect "$demo/zaplata-demo.exe"

step "running $demo/zaplata-demo.exe under Wine"
exec python3 tests/e2e/run.py --work build/wine-demo --shots "$demo/shots" demo "$demo/zaplata-demo.exe" "$demo"
