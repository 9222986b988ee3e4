#!/usr/bin/env bash
# Times `zaplata-pack decrypt` against OpenSSL's Blowfish in ECB mode on the
# same enciphered bytes (~100 MiB, whole blocks) and prints both throughputs
# and their ratio; best of a few runs each, whole processes, files on disk.
#
#   bash bench/decrypt.sh [RUNS]    (default 3; needs build/native from the native preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
pack=${ZAPLATA_PACK:-build/native/zaplata-pack}
[ -x "$pack" ] || { echo "bench/decrypt.sh: build first: cmake --preset native && cmake --build --preset native" >&2; exit 1; }
work=build/bench/decrypt
mkdir -p "$work"

if [ -f bench/corpus.sh ]; then
  corpus=$(bash bench/corpus.sh)
else
  corpus=$work/corpus.bin
  [ -f "$corpus" ] || head -c $((100 * 1024 * 1024)) < <(yes zaplata | openssl enc -aes-128-ctr -pass pass:zaplata -nosalt -pbkdf2 2>/dev/null) >"$corpus"
fi

# 16 key bytes: OpenSSL's Blowfish takes a key of that length from -K.
key=00112233445566778899AABBCCDDEEFF
body=$work/body.enc
"$pack" encrypt --key-hex "$key" "$corpus" "$body"
bytes=$(stat -c %s "$body")

# Best wall time in nanoseconds of running "$@" $runs times.
best() {
  local fastest=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    local t=$((end - start))
    if [ -z "$fastest" ] || [ "$t" -lt "$fastest" ]; then fastest=$t; fi
  done
  echo "$fastest"
}

ours=$(best "$pack" decrypt --key-hex "$key" "$body" "$work/out.zaplata")
cmp -s "$corpus" "$work/out.zaplata" || { echo "bench/decrypt.sh: zaplata-pack decrypt did not give the corpus back" >&2; exit 1; }
theirs=$(best openssl enc -d -bf-ecb -nopad -provider legacy -provider default -K "$key" -in "$body" -out "$work/out.openssl")

awk -v b="$bytes" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "decrypt %.1f MiB enciphered body, best of '"$runs"' runs\n", b / 1048576
  printf "  zaplata-pack decrypt  %8.1f MB/s  (%.3f s)\n", b / o * 1000, o / 1e9
  printf "  openssl bf-ecb        %8.1f MB/s  (%.3f s)\n", b / t * 1000, t / 1e9
  printf "  ratio (zaplata / openssl throughput): %.2fx\n", t / o
}'
rm -f "$work/out.zaplata" "$work/out.openssl"
