#!/usr/bin/env bash
# allocrun-malloc's replay of a threaded trace, one replay thread per
# recorded thread.
#   threaded_test.sh passes PROGRAM TRACE [LIBRARY]
#     the trace passes every check (no error line, "correct:1") under the
#     allocator (none: the C library's; not installed: a skip, status 77),
#     and -v says how many threads replayed it;
#   threaded_test.sh racy PROGRAM LIBRARY
#     an allocator that is not safe under threads (racy_malloc.c) is caught
#     by the threaded replay, its first error an overlap named with its
#     thread, on a trace of 8 threads that each allocate 300 blocks of their
#     own at once, while the same operations on one thread pass;
#   threaded_test.sh counts PROGRAM COUNTING_LIBRARY TRACE
#     the threaded replays take no memory of the allocator under test: the
#     calls of the trace's operations in 12 replays, and one calloc per
#     replay thread made (glibc's table of a new thread's thread-local
#     blocks), in the fresh child and in the worker.
set -euo pipefail
mode=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

run() {  # run TRACE [LIBRARY] ARGS...: standard output of a run over TRACE
  local trace=$1 library=$2
  shift 2
  cp "$trace" "$work/t.rep"
  (cd "$work" && LD_PRELOAD=$library "$program" "$@" -f t.rep) || true
}

case $mode in
passes)
  trace=$3 library=${4:-}
  if [ -n "$library" ] && [ ! -e "$library" ]; then
    echo "skipped: $library is not installed"
    exit 77
  fi
  threads=$(awk 'NR == 1 { print $2 }' "$trace")
  out=$(run "$trace" "$library" -v -g)
  echo "$out"
  grep -q '^ERROR' <<<"$out" && { echo "FAILED: correctness errors"; fail=1; }
  grep -qx 'correct:1' <<<"$out" || { echo "FAILED: the trace is not valid"; fail=1; }
  grep -qx "Trace 0 replayed on $threads threads, one per recorded thread" <<<"$out" ||
    { echo "FAILED: no line of its $threads threads"; fail=1; }
  ;;
racy)
  library=$3
  awk 'BEGIN {
    threads = 8; each = 300; n = threads * each
    print "threads " threads; print 0; print n; print 2 * n; print 1
    for (i = 0; i < each; i++) for (t = 0; t < threads; t++) print t " a " (t * each + i) " " (16 + (i * 37 + t * 11) % 200)
    for (i = 0; i < each; i++) for (t = 0; t < threads; t++) print t " f " (t * each + i)
  }' >"$work/racy.rep"
  out=$(run "$work/racy.rep" "$library" -g)
  echo "$out"
  first=$(grep -m1 '^ERROR' <<<"$out" || true)
  grep -q 'overlaps another payload (0x[0-9a-f]*:0x[0-9a-f]*) (thread [0-7])$' <<<"$first" ||
    { echo "FAILED: the first error is not an overlap of a thread: ${first:-none}"; fail=1; }
  # The same operations on one thread.
  awk 'NR == 1 { next } NR <= 5 { print; next } { $1 = ""; sub(/^ /, ""); print }' "$work/racy.rep" >"$work/flat.rep"
  out=$(run "$work/flat.rep" "$library" -g)
  grep -qx 'correct:1' <<<"$out" || { echo "FAILED: the allocator fails on one thread:"; echo "$out"; fail=1; }
  ;;
counts)
  counter=$3 trace=$4
  rm -f "$work/counts"
  cp "$trace" "$work/t.rep"
  (cd "$work" && COUNT_MALLOC_FILE="$work/counts" LD_PRELOAD="$counter" "$program" -g -f t.rep >"$work/out")
  grep -qx 'correct:1' "$work/out" || { echo "the trace did not pass:"; cat "$work/out"; exit 1; }
  read -r _ m _ c _ r _ f _ o <"$work/counts"
  read -r threads a rops fops < <(awk 'NR == 1 { t = $2 } NR > 5 { n[substr($2, 1, 1)]++ }
                                       END { print t, n["a"] + 0, n["r"] + 0, n["f"] + 0 }' "$trace")
  check() {
    if [ "$2" -ne "$3" ]; then echo "$1: $2 calls where $3 are expected"; fail=1; fi
  }
  check malloc "$m" $((12 * a))
  check realloc "$r" $((12 * rops))
  check free "$f" $((12 * fops))
  check calloc "$c" $((2 * threads))
  check "aligned allocations" "$o" 0
  ;;
*) echo "usage: threaded_test.sh passes|racy|counts PROGRAM ..."; exit 2 ;;
esac
exit $fail
