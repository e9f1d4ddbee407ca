#!/usr/bin/env bash
# Speed figures of the tree program, each a ratio of two programs measured in
# this one run (paired runs: the programs take turns, the median of each):
#
#  1. allocrun-tree against bench_tree_printf, the same program with every
#     tree dump printed afresh with printf, line by line (the plain
#     rendering): to /dev/null and through "| cat > /dev/null", on one default
#     trace and on all eleven; beside them the pipe's own limit for the same
#     bytes (bench_pipe_feed: ready text in 1 MiB writes into a 1 MiB pipe).
#  2. allocrun-tree-quiet against bench_tree_quiet_recursive, the quiet
#     program with getHeight recursing over the subtree on every call, as it
#     did before heights were kept, on named traces.
#
# Usage: bash bench/tree-speed.sh [BUILD_DIR]      (default build/release)
# Settings: ROUNDS=N paired rounds (default 3); TREE_TRACES="a.rep b.rep"
# single traces for 1, besides all default traces (default cccp-bal.rep);
# QUIET_TRACES="large/x.rep ..." traces for 2, from traces/ (default
# large/binary-large.rep large/cc1-large.rep); JOBS=N build jobs (default 6);
# CPU=N pins every program to that core (taskset), PIPE_CPU=M the reading cat.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "tree-speed: unknown option $1 (try --help)" >&2; exit 2 ;;
esac
(($# <= 1)) || { echo "tree-speed: one argument at most, the build folder (try --help)" >&2; exit 2; }
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
rounds=${ROUNDS:-3}
tree_traces=${TREE_TRACES:-cccp-bal.rep}
quiet_traces=${QUIET_TRACES:-large/binary-large.rep large/cc1-large.rep}
# Every setting checked before anything is built or run.
whole() { [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] || { echo "tree-speed: $1 must be a whole number from 1, not '$2'" >&2; exit 2; }; }
whole ROUNDS "$rounds"
whole JOBS "${JOBS:-6}"
for v in CPU PIPE_CPU; do
  [ -z "${!v:-}" ] || [[ ${!v} =~ ^[0-9]+$ ]] || { echo "tree-speed: $v must be a core number, not '${!v}'" >&2; exit 2; }
done
for t in $tree_traces $quiet_traces; do
  [ -f "traces/$t" ] || { echo "tree-speed: no trace traces/$t" >&2; exit 2; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = build/release ] || { echo "tree-speed: $build is not a configured build folder" >&2; exit 1; }
  cmake --preset release > /dev/null
fi
cmake --build "$build" -j "${JOBS:-6}" --target allocrun-tree allocrun-tree-quiet bench_tree_printf \
  bench_tree_quiet_recursive bench_pipe_feed > /dev/null
build=$(cd "$build" && pwd)
tree=$build/allocators/allocrun-tree
quiet=$build/allocators/allocrun-tree-quiet
printf_tree=$build/bench/bench_tree_printf
recursive=$build/bench/bench_tree_quiet_recursive
feed=$build/bench/bench_pipe_feed

pin=() cat_pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
[ -n "${PIPE_CPU:-}" ] && cat_pin=(taskset -c "$PIPE_CPU")

cd "$root/traces"

# Microseconds of one run of the command, its standard output sent to sink
# (null: /dev/null; pipe: through cat to /dev/null).
run_once() {
  local sink=$1 t0 t1
  shift
  t0=$(date +%s%N)
  if [ "$sink" = pipe ]; then
    "${pin[@]}" "$@" | "${cat_pin[@]}" cat > /dev/null
  else
    "${pin[@]}" "$@" > /dev/null
  fi
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { awk -v us="$1" 'BEGIN { printf "%.3f s", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }

# paired SINK "command A" "command B" ...: the median microseconds of each
# command over the rounds, the commands taking turns within each round.
paired() {
  local sink=$1 i k out=()
  shift
  local -a times=()
  for ((i = 0; i < rounds; i++)); do
    for ((k = 1; k <= $#; k++)); do times+=("$k $(run_once "$sink" ${!k})"); done
  done
  for ((k = 1; k <= $#; k++)); do
    out+=("$(printf '%s\n' "${times[@]}" | awk -v k="$k" '$1 == k { print $2 }' | median)")
  done
  echo "${out[*]}"
}

echo "Tree program against the printf rendering of its dumps (median of $rounds paired runs)"
printf '%-20s %8s  %-9s %11s %11s %8s %11s %9s\n' run output sink printf tree ratio "pipe limit" "vs limit"
cases=()
for t in $tree_traces; do cases+=("$t|-a -v -f $t"); done
cases+=("all defaults|-a -v")
for c in "${cases[@]}"; do
  name=${c%%|*} args=${c#*|}
  bytes=$("$tree" $args | wc -c)
  for sink in null pipe; do
    limit=- vs=-
    if [ "$sink" = pipe ]; then
      read -r us_printf us_tree us_limit < <(paired pipe "$printf_tree $args" "$tree $args" "$feed $bytes")
      limit=$(secs "$us_limit") vs=$(ratio "$us_tree" "$us_limit")
    else
      read -r us_printf us_tree < <(paired null "$printf_tree $args" "$tree $args")
    fi
    printf '%-20s %8s  %-9s %11s %11s %8s %11s %9s\n' "$name" "$(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }')" \
      "$([ "$sink" = pipe ] && echo '| cat' || echo /dev/null)" "$(secs "$us_printf")" "$(secs "$us_tree")" \
      "$(ratio "$us_printf" "$us_tree")" "$limit" "$vs"
  done
done
echo "(ratio: printf time / tree time; vs limit: tree time / the pipe limit's time, 1.0x is the limit)"
echo

echo "Quiet tree program: getHeight recursing (before) against kept heights (after), median of $rounds paired runs"
printf '%-28s %11s %11s %8s\n' trace before after ratio
for t in $quiet_traces; do
  read -r us_before us_after < <(paired null "$recursive -a -f $t" "$quiet -a -f $t")
  printf '%-28s %11s %11s %8s\n' "$t" "$(secs "$us_before")" "$(secs "$us_after")" "$(ratio "$us_before" "$us_after")"
done
echo "(ratio: before / after)"
