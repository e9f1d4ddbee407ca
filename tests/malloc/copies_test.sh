#!/usr/bin/env bash
# allocrun-malloc's scaling runs: ALLOCRUN_THREADS=N replays N copies of the
# trace at once.
#   copies_test.sh PROGRAM COUNTING_LIBRARY RACY_LIBRARY THREADED_TRACE
#   - 3 copies of a threaded trace of T threads replay on 3T threads, every
#     operation of every copy made (the counting allocator's calls: 12
#     replays of 3 copies), the report's line says so, the trace passes;
#   - 8 copies of a one-thread trace catch an allocator that is not safe
#     under threads (racy_malloc.c) that passes the trace alone, its first
#     error an overlap named with its thread;
#   - a value that is no number of copies is refused before any replay.
set -euo pipefail
program=$1 counter=$2 racy=$3 trace=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
cp "$trace" "$work/t.rep"

(cd "$work" && ALLOCRUN_THREADS=3 COUNT_MALLOC_FILE="$work/counts" LD_PRELOAD="$counter" "$program" -v -g -f t.rep \
  >"$work/out") || true
read -r threads a rops fops < <(awk 'NR == 1 { t = $2 } NR > 5 { n[substr($2, 1, 1)]++ }
                                     END { print t, n["a"] + 0, n["r"] + 0, n["f"] + 0 }' "$trace")
grep -qx 'correct:1' "$work/out" || { echo "FAILED: 3 copies did not pass:"; cat "$work/out"; fail=1; }
grep -qx 'Each trace replayed as 3 copies at once (ALLOCRUN_THREADS=3)' "$work/out" ||
  { echo "FAILED: no line of the copies"; fail=1; }
grep -qx "Trace 0 replayed as 3 copies at once, on $((3 * threads)) threads, one per thread of each copy" "$work/out" ||
  { echo "FAILED: no line of the copies' threads"; cat "$work/out"; fail=1; }
read -r _ m _ c _ r _ f _ o <"$work/counts"
check() {
  if [ "$2" -ne "$3" ]; then echo "FAILED: $1: $2 calls where $3 are expected"; fail=1; fi
}
check malloc "$m" $((12 * 3 * a))
check realloc "$r" $((12 * 3 * rops))
check free "$f" $((12 * 3 * fops))
check calloc "$c" $((2 * 3 * threads))

# One thread allocating 300 blocks and freeing them: alone it passes, 8
# copies at once race in the allocator.
awk 'BEGIN { n = 300; print 0; print n; print 2 * n; print 1
  for (i = 0; i < n; i++) print "a " i " " (16 + (i * 37) % 200)
  for (i = 0; i < n; i++) print "f " i }' >"$work/one.rep"
out=$(cd "$work" && LD_PRELOAD="$racy" "$program" -g -f one.rep || true)
grep -qx 'correct:1' <<<"$out" || { echo "FAILED: the allocator fails alone:"; echo "$out"; fail=1; }
out=$(cd "$work" && ALLOCRUN_THREADS=8 LD_PRELOAD="$racy" "$program" -g -f one.rep || true)
first=$(grep -m1 '^ERROR' <<<"$out" || true)
grep -q 'overlaps another payload (0x[0-9a-f]*:0x[0-9a-f]*) (thread [0-7])$' <<<"$first" ||
  { echo "FAILED: 8 copies: the first error is not an overlap of a thread: ${first:-none}"; echo "$out"; fail=1; }

for bad in 0 x 1025 -2 4k; do
  status=0
  err=$(cd "$work" && ALLOCRUN_THREADS=$bad "$program" -g -f one.rep 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 1 ] && [ "$err" = "ALLOCRUN_THREADS=$bad: not a number of copies (1 to 1024)" ] ||
    { echo "FAILED: ALLOCRUN_THREADS=$bad: status $status, $err"; fail=1; }
done
exit $fail
