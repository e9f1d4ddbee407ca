#!/usr/bin/env bash
# A real allocator passes every default trace under allocrun-malloc: every
# trace checked valid, a measured utilization, and the index line; also in a
# long run of 2 rounds per trace (ALLOCRUN_SOAK), each round with a
# footprint, and with its footprint over each trace (ALLOCRUN_HEAP_TRACE):
# at most 500 points, the last after the last operation.
#   real_allocator_test.sh PROGRAM [LIBRARY]   (no LIBRARY: the C library's)
# Exit status 77 (a skip) when LIBRARY is not installed.
set -euo pipefail
program=$1 library=${2:-}
if [ -n "$library" ] && [ ! -e "$library" ]; then
  echo "skipped: $library is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(LD_PRELOAD=$library ALLOCRUN_SOAK=2 ALLOCRUN_SOAK_FILE="$work/soak" ALLOCRUN_HEAP_TRACE="$work/heap" "$program" -v)
echo "$out"
fail=0
grep -q '^ERROR' <<<"$out" && { echo "FAILED: correctness errors"; fail=1; }
grep -q '^Perf index = ' <<<"$out" || { echo "FAILED: no index line"; fail=1; }
[ -z "$library" ] || grep -q "^Allocator: malloc of $library" <<<"$out" || { echo "FAILED: $library not in use"; fail=1; }
rows=$(awk '/^Results for mm malloc:/ { t = 1; next } t && $2 == "yes" && $3 ~ /^[0-9]+%$/ && $3 != "0%" { n++ } END { print n + 0 }' <<<"$out")
[ "$rows" -eq 11 ] || { echo "FAILED: $rows of 11 traces valid with a utilization"; fail=1; }
rounds=$(awk '$1 == "soak" { n = 0; next } $1 ~ /^[12]$/ && $2 > 0 && $3 > 0 && ++n == 2 { t++ } END { print t + 0 }' "$work/soak")
[ "$rounds" -eq 11 ] || { echo "FAILED: $rounds of 11 traces with 2 rounds of the long run"; cat "$work/soak"; fail=1; }
plots=$(awk 'function done() { if (n > 0 && n <= 500 && last == ops - 1) t++ }
             $1 == "trace" { done(); ops = $2; n = 0; next } { n++; last = $1 } END { done(); print t + 0 }' "$work/heap")
[ "$plots" -eq 11 ] || { echo "FAILED: $plots of 11 traces with their footprint over time"; fail=1; }
exit $fail
