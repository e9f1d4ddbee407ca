#!/usr/bin/env bash
# An allocator that defines malloc but no malloc_usable_size: the name then
# binds to the C library's, which knows nothing of the allocator's blocks, so
# allocrun-malloc must not ask it (no "malloc_usable_size checked" in the
# allocator line), and the run passes.
#   usable_size_test.sh PROGRAM LIBRARY TRACE
set -euo pipefail
program=$1 library=$2 trace=$3
out=$(cd "$(dirname "$trace")" && LD_PRELOAD=$library "$program" -v -f "$(basename "$trace")")
echo "$out"
fail=0
grep -q "^Allocator: malloc of $library, " <<<"$out" || { echo "FAILED: $library not in use"; fail=1; }
grep -q 'malloc_usable_size checked' <<<"$out" && { echo "FAILED: another object's malloc_usable_size asked"; fail=1; }
grep -q '^ERROR' <<<"$out" && { echo "FAILED: correctness errors"; fail=1; }
grep -q '^Perf index = ' <<<"$out" || { echo "FAILED: no index line"; fail=1; }
exit $fail
