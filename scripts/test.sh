#!/usr/bin/env bash
# Builds every preset and runs every test: unit tests natively and under the
# sanitizers, the Windows unit suites and the end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)

presets=(native win32 asan)
# A kernel without 32-bit emulation cannot start 32-bit Wine: the Wine tests
# then run the 64-bit test build under wine64 instead.
if [ -e /lib/ld-linux.so.2 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "test: this kernel runs no 32-bit programs; the Wine tests run the win64 build under wine64" >&2
  presets+=(win64)
fi
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The native tests include the Wine ones: the Windows unit suites (label
# wine-unit) and the end-to-end scenarios on private Xvfb displays (label e2e),
# which need the win32 build above (or the win64 one); their screenshots go to
# build/e2e-shots/.
ctest --preset native -j "$jobs"
ctest --preset asan -j "$jobs"

# Fuzzing: every fuzz target (clang, AddressSanitizer and UBSan) for a fixed
# number of runs with a fixed seed; bench/fuzz-long runs them for longer.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash tests/fuzz/run.sh bounded
