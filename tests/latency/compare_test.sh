#!/usr/bin/env bash
# allocrun-compare --latency over slow.rep with the slow-path program: its
# table names a slow malloc's line for the program and profiles the C
# library's allocator too; the CSV carries the columns, and the same run
# without --latency shows none of it.
#   compare_test.sh COMPARE PROGRAM TRACE
set -euo pipefail
compare=$1 program=$2 trace=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$compare" --latency --no-preload --csv "$dir/l.csv" -f "$trace" "$program" >"$dir/with.txt" 2>/dev/null
"$compare" --no-preload --csv "$dir/p.csv" -f "$trace" "$program" >"$dir/without.txt" 2>/dev/null
cat "$dir/with.txt"
fail=0
grep -Eq '^slow\.rep +allocrun-test-slow +malloc +1000 .* ns at line (2|4|6|8|10)04: a [0-9]+ 16$' "$dir/with.txt" ||
    { echo "FAILED: no slow malloc named for the program"; fail=1; }
grep -Eq '^slow\.rep +libc malloc \(baseline\) +free +1000 ' "$dir/with.txt" ||
    { echo "FAILED: no profile of the C library's allocator"; fail=1; }
head -1 "$dir/l.csv" | grep -q ',slowest_line,slowest_op$' || { echo "FAILED: no latency columns in the CSV"; fail=1; }
grep -q 'Latency' "$dir/without.txt" && { echo "FAILED: a profile without --latency"; fail=1; }
head -1 "$dir/p.csv" | grep -q ',incomplete$' || { echo "FAILED: the CSV's columns changed without --latency"; fail=1; }
exit $fail
