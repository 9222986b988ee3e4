#!/usr/bin/env bash
# Makes the benchmark corpus: one file of 100 MiB mixing programs and shared
# libraries, text (C headers, manual pages, documentation) and data that is
# already compressed, taken from the system in sorted order so that machines
# with the same packages get the same bytes. Prints the file's path.
#
#   bash bench/corpus.sh [OUT]     (default build/bench/corpus.bin; kept when present)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench/corpus.bin}
total=$((100 * 1024 * 1024))
if [ -f "$out" ] && [ "$(stat -L -c %s "$out")" -eq "$total" ]; then
  echo "$out"
  exit 0
fi
mkdir -p "$(dirname "$out")"

# Sorted regular files under the given places matching the find tests.
files() { find "$@" -type f -print0 2>/dev/null | LC_ALL=C sort -z; }
# The first $1 MiB of the concatenation of the NUL-separated files on stdin.
# Early ends of the pipes are expected: head stops reading once it has enough.
take() {
  local mib=$1
  shift
  xargs -0 -r "$@" 2>/dev/null | head -c $((mib * 1024 * 1024))
}

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
set +o pipefail
{
  files /usr/bin -maxdepth 1 -size +16k | take 25 cat
  files /usr/include -name '*.h' | take 15 cat
  files /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -size +16k | take 15 cat
  files /usr/share/man -name '*.gz' | take 10 zcat -f
  files /usr/share/doc /usr/share/common-licenses -not -name '*.gz' -size -1000k | take 10 cat
  files /usr/share \( -name '*.gz' -o -name '*.png' -o -name '*.jar' -o -name '*.xz' -o -name '*.zip' \) | take 25 cat
} >"$tmp"
set -o pipefail
size=$(stat -c %s "$tmp")
if [ "$size" -lt "$total" ]; then
  # Short of system files: fill up with a fixed pseudo-random tail.
  head -c $((total - size)) < <(yes zaplata | openssl enc -aes-128-ctr -pass pass:zaplata -nosalt -pbkdf2 2>/dev/null) >>"$tmp"
fi
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "$out"
