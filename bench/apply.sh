#!/usr/bin/env bash
# Times `zaplata-pack apply` against `cp` of the same bytes:
#   write   a payload whose script writes a 100 MB file in place (file record, one write record);
#   rebuild a payload whose script rebuilds a 100 MB file from copy ranges of
#           its backup (90 %) and appended new data (10 %).
# Each is run several times; the best time counts. Prints the times and ratios.
# Then the same payloads with a check entry (pack --check): the preflight, the
# undo journal and the final check against the plain run (target: 1.3x at most);
# and a real many-file pair (bench/realdata.sh, phaser 3.85.0 -> 3.90.0 unless
# REAL="NAME OLD NEW"): plain apply against cp -r of the new tree (target: 3x at
# most), and checked against plain.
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

# The same scripts proven against their old and new trees, with a check entry.
mkdir -p "$work/tree/old" "$work/tree/new-write" "$work/tree/new-rebuild"
ln "$work/old.bin" "$work/tree/old/big.bin"
ln "$work/new.bin" "$work/tree/new-write/big.bin"
ln "$work/expected.bin" "$work/tree/new-rebuild/big.bin"
"$pack" pack --check "$work/tree/old" "$work/tree/new-write" -o "$work/write.checked" \
  "DATA=$work/write.script" >/dev/null
"$pack" pack --check "$work/tree/old" "$work/tree/new-rebuild" -o "$work/rebuild.checked" \
  "DATA=$work/rebuild.script" >/dev/null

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

ratio() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { printf "%-28s %7.3f s against %7.3f s   ratio %.2f\n", n, a, b, a / b }'; }

echo
echo "with a check entry (preflight + undo journal + final check) against without, best of $runs"
checked=$(best_of "$pack" apply "$work/write.checked" --game-dir "$work/game")
cmp -s "$work/game/big.bin" "$work/new.bin" || { echo "write checked: wrong result" >&2; exit 1; }
ratio "write checked/plain" "$checked" "$write_apply"
checked=$(best_of "$pack" apply "$work/rebuild.checked" --game-dir "$work/game")
cmp -s "$work/game/big.bin" "$work/expected.bin" || { echo "rebuild checked: wrong result" >&2; exit 1; }
ratio "rebuild checked/plain" "$checked" "$rebuild_apply"

# The many-file pair.
real=$(bash bench/realdata.sh ${REAL:-} | tail -1)
"$pack" diff "$real/old" "$real/new" -o "$work/real.script" >/dev/null
"$pack" pack -o "$work/real.payload" "DATA=$work/real.script" >/dev/null
"$pack" pack --check "$real/old" "$real/new" -o "$work/real.checked" "DATA=$work/real.script" >/dev/null
files=$(find "$real/new" -type f | wc -l)
prepare() {
  rm -rf "$work/game" "$work/copy"
  cp -r "$real/old" "$work/game"
}
echo
echo "many files: $(basename "$real"), $files files in the new tree, best of $runs"
plain=$(best_of "$pack" apply "$work/real.payload" --game-dir "$work/game")
# Files only the old tree has stay; everything else must be the new tree.
diff -r "$work/game" "$real/new" | grep -v "^Only in $work/game" | grep -q . && { echo "real: wrong result" >&2; exit 1; }
checked=$(best_of "$pack" apply "$work/real.checked" --game-dir "$work/game")
diff -r "$work/game" "$real/new" | grep -v "^Only in $work/game" | grep -q . && { echo "real checked: wrong result" >&2; exit 1; }
copy=$(best_of cp -r "$real/new" "$work/copy")
ratio "many files apply/cp -r" "$plain" "$copy"
ratio "many files checked/plain" "$checked" "$plain"
