#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset's build, in parallel, one core each.
#   run.sh bounded                  a fixed number of runs per target with seed 1,
#                                   from freshly written seeds (the test command)
#   run.sh long SECONDS [TARGET...] each target for SECONDS, growing a corpus kept
#                                   in build/fuzz/corpus/TARGET across runs
# Inputs that make a target fail are kept in build/fuzz/findings/TARGET; the
# exit code is non-zero when any target failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${ZAPLATA_FUZZ_BUILD:-$here/../../build/fuzz}
bin=$build/fuzz
mode=${1:?usage: run.sh bounded | run.sh long SECONDS [TARGET...]}
shift

# Runs per target in the bounded mode: about ten to fifteen seconds each; a
# target not named here gets the default.
declare -A bounded_runs=(
  [load_collection]=5000 [decompress]=12000 [decompress_piece]=12000 [decrypt]=6000 [bitmap]=20000
  [patch]=20000 [skin]=6000 [lh5_round_trip]=800 [check_entry]=500000 [journal]=30000)
default_runs=10000
# The targets are those tests/fuzz/CMakeLists.txt lists, as the fuzz build made them.
mapfile -t all_targets < <(cd "$bin" && for f in zaplata_fuzz_*; do
  [ "$f" = zaplata_fuzz_seeds ] || echo "${f#zaplata_fuzz_}"; done)

case $mode in
  bounded) targets=("${all_targets[@]}") ;;
  long)
    seconds=${1:?run.sh long SECONDS [TARGET...]}
    shift
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

rm -rf "$build/seeds"
"$bin/zaplata_fuzz_seeds" "$build/seeds"
logs=$build/fuzz-logs
mkdir -p "$logs"

run_one() {
  local target=$1 corpus findings dict=()
  findings=$build/findings/$target
  mkdir -p "$findings"
  if [ "$mode" = bounded ]; then
    corpus=$build/bounded-corpus/$target
    rm -rf "$corpus"
    limit=(-runs="${bounded_runs[$target]:-$default_runs}" -seed=1)
  else
    corpus=$build/corpus/$target
    limit=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
  local start=$SECONDS status=0
  "$bin/zaplata_fuzz_$target" "${limit[@]}" "${dict[@]}" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" >"$logs/$target.log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$logs/$target.log")
  if [ $status -eq 0 ]; then
    echo "fuzz $target: ${runs:-?} runs in $((SECONDS - start)) s, clean"
  else
    echo "fuzz $target: FAILED after $((SECONDS - start)) s (log $logs/$target.log, input in $findings)"
    grep -E "ERROR:|check failed|runtime error|SUMMARY" "$logs/$target.log" | head -5 | sed 's/^/  /'
  fi
  return $status
}
export -f run_one
export mode build bin here logs seconds
export bounded_runs_decl="$(declare -p bounded_runs default_runs)"

jobs=$(nproc)
[ "$jobs" -gt ${#targets[@]} ] && jobs=${#targets[@]}
failed=0
results=$(printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'eval "$bounded_runs_decl"; run_one "$@"' _ {}) || failed=1
echo "$results"
passed=$(grep -c ', clean$' <<<"$results" || true)
echo "fuzz: $passed passed, $((${#targets[@]} - passed)) failed"
exit $failed
