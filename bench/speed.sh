#!/usr/bin/env bash
# Every speed figure of the programs in one run, each a ratio against a
# baseline measured beside it:
#   1. the tree program against a printf rendering of the same run, to
#      /dev/null and through a pipe, and the quiet tree program against
#      recursive heights (bench/tree-speed.sh);
#   2. the example allocator against the C library's malloc per trace, in the
#      same process and replay loop, over the default, large and real traces
#      (bench/example-vs-libc.sh; the real traces with a heap of 256 MiB).
# Usage: bash bench/speed.sh [RUNS]     (paired runs per figure, default 5)
# A release build (cmake --preset release && cmake --build --preset release)
# comes first.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
(($# <= 1)) || { echo "speed.sh: one argument at most, the runs (try --help)" >&2; exit 2; }
runs=${1:-5}
[[ $runs =~ ^[1-9][0-9]{0,5}$ ]] || { echo "speed.sh: RUNS must be a whole number from 1, not '$runs' (try --help)" >&2; exit 2; }
cd "$(dirname "$0")/.."
echo "== The tree program"
ROUNDS=$runs QUIET_TRACES="${QUIET_TRACES:-large/binary-large.rep large/cc1-large.rep}" bash bench/tree-speed.sh
echo
echo "== The example allocator against the C library's malloc"
ALLOCRUN_HEAP_SIZE=256M bash bench/example-vs-libc.sh -n "$runs" traces/*.rep traces/large/*.rep traces/real/*.rep.zst
