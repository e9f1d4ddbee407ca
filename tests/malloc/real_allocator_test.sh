#!/usr/bin/env bash
# A real allocator passes every default trace under allocrun-malloc: every
# trace checked valid, a measured utilization, and the index line.
#   real_allocator_test.sh PROGRAM [LIBRARY]   (no LIBRARY: the C library's)
# Exit status 77 (a skip) when LIBRARY is not installed.
set -euo pipefail
program=$1 library=${2:-}
if [ -n "$library" ] && [ ! -e "$library" ]; then
  echo "skipped: $library is not installed"
  exit 77
fi
out=$(LD_PRELOAD=$library "$program" -v)
echo "$out"
fail=0
grep -q '^ERROR' <<<"$out" && { echo "FAILED: correctness errors"; fail=1; }
grep -q '^Perf index = ' <<<"$out" || { echo "FAILED: no index line"; fail=1; }
[ -z "$library" ] || grep -q "^Allocator: malloc of $library" <<<"$out" || { echo "FAILED: $library not in use"; fail=1; }
rows=$(awk '/^Results for mm malloc:/ { t = 1; next } t && $2 == "yes" && $3 ~ /^[0-9]+%$/ && $3 != "0%" { n++ } END { print n + 0 }' <<<"$out")
[ "$rows" -eq 11 ] || { echo "FAILED: $rows of 11 traces valid with a utilization"; fail=1; }
exit $fail
