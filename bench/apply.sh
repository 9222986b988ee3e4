#!/usr/bin/env bash
# Times `zaplata-pack apply` against `cp` of the same bytes:
#   write   a payload whose script writes a 100 MB file in place (file record, one write record);
#   rebuild a payload whose script rebuilds a 100 MB file from copy ranges of
#           its backup (90 %) and appended new data (10 %).
# Each is run several times; the best time counts. Prints the times and ratios.
# Usage: bench/apply.sh [BUILD_DIR] (default build/native); RUNS=n for the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
pack="$build/zaplata-pack"
runs=${RUNS:-5}
[ -x "$pack" ] || { echo "build $pack first (cmake --build --preset native)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zaplata-bench-apply.XXXXXX")
trap 'rm -rf "$work"' EXIT

size=$((100 * 1024 * 1024))
block=$((1024 * 1024))
fresh=$((block / 10))           # new bytes per block
kept=$((block - fresh))         # bytes per block copied from the backup

head -c "$size" /dev/urandom >"$work/old.bin"
head -c "$size" /dev/urandom >"$work/new.bin"

# Scripts in the patch script format (little-endian): CopyTotal, then records.
perl -e '
  my ($size) = @ARGV;
  binmode STDOUT;
  print pack("l<", 0);                                   # CopyTotal
  print pack("s<", 8), "\\big.bin", pack("l<C", $size, 0); # file record, no backup
  print pack("s<l<l<", 0, 0, $size);                     # write record header
' "$size" >"$work/write.script"
cat "$work/new.bin" >>"$work/write.script"

# The rebuilt file: for each block, kept bytes of the old file from a shifted
# offset, then fresh bytes; expected.bin is what apply must produce.
perl -e '
  my ($size, $block, $kept, $fresh, $old, $script, $expected) = @ARGV;
  open(my $o, "<:raw", $old) or die; open(my $s, ">:raw", $script) or die;
  open(my $e, ">:raw", $expected) or die; open(my $r, "<:raw", "/dev/urandom") or die;
  my $blocks = $size / $block;
  print $s pack("l<", $blocks * $kept);                    # CopyTotal
  print $s pack("s<", 8), "\\big.bin", pack("l<C", $size, 1); # file record with backup
  for my $i (0 .. $blocks - 1) {
    my $from = (($i * 7919) % $blocks) * $block;           # ranges out of order
    print $s pack("s<l<l<", -2, $from, $kept);
    seek($o, $from, 0); read($o, my $range, $kept) == $kept or die;
    print $e $range;
    read($r, my $new, $fresh) == $fresh or die;
    print $s pack("s<l<", -1, $fresh), $new;
    print $e $new;
  }
' "$size" "$block" "$kept" "$fresh" "$work/old.bin" "$work/rebuild.script" "$work/expected.bin"

"$pack" pack -o "$work/write.payload" "DATA=$work/write.script" >/dev/null
"$pack" pack -o "$work/rebuild.payload" "DATA=$work/rebuild.script" >/dev/null

now() { date +%s%N; }

# best_of CMD...: runs prepare, then CMD, $runs times; prints the best seconds.
best_of() {
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    prepare
    sync
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

prepare() {
  rm -rf "$work/game" "$work/copy.bin"
  mkdir "$work/game"
  cp "$work/old.bin" "$work/game/big.bin"
}

report() {
  local name=$1 apply=$2 cp=$3
  awk -v n="$name" -v a="$apply" -v c="$cp" \
    'BEGIN { printf "%-8s apply %7.3f s   cp %7.3f s   ratio %.2f\n", n, a, c, a / c }'
}

echo "zaplata-pack apply vs cp, 100 MB, best of $runs"
write_apply=$(best_of "$pack" apply "$work/write.payload" --game-dir "$work/game")
cmp -s "$work/game/big.bin" "$work/new.bin" || { echo "write: wrong result" >&2; exit 1; }
write_cp=$(best_of cp "$work/new.bin" "$work/game/big.bin")
report write "$write_apply" "$write_cp"

rebuild_apply=$(best_of "$pack" apply "$work/rebuild.payload" --game-dir "$work/game")
cmp -s "$work/game/big.bin" "$work/expected.bin" || { echo "rebuild: wrong result" >&2; exit 1; }
[ ! -e "$work/game/big.bin.TempKDT" ] || { echo "rebuild: backup left behind" >&2; exit 1; }
rebuild_cp=$(best_of cp "$work/expected.bin" "$work/game/big.bin")
report rebuild "$rebuild_apply" "$rebuild_cp"
