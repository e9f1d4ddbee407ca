#!/usr/bin/env bash
# The recorder on threads of the sample program, each run's trace checked by
# threaded_trace.awk (the threaded form, a valid global order) and by the
# counts of the sizes that only one kind of call of the program uses:
# blocks freed by the other thread of a producer and a consumer, threads
# that end while others allocate (each a thread of its own in the trace),
# a fork from a thread (the child's calls not in the trace, the parent's
# all there), and a thread that crashes (every call before it there).
# Usage: record_threads_test.sh ALLOCRUN_RECORD SAMPLE
set -euo pipefail
record=$1 sample=$2
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
sizes=1111,2222,300,301,302,303,4000,5555,6666,7777,4444
# What each run's check prints, the lines of sizes it never allocates left out.
expect() {
  local mode=$1 want=$2 got
  "$record" -o "$scratch/$mode.rep" -- "$sample" "$mode" 2>"$scratch/$mode.err" ||
    { echo "record_threads_test: $mode: status $?: $(cat "$scratch/$mode.err")" >&2; status=1; return; }
  got=$(awk -v sizes=$sizes -f "$here/threaded_trace.awk" "$scratch/$mode.rep" | grep -v ' 0 allocations' || true)
  if [ "$got" != "$want" ]; then
    echo "record_threads_test: $mode: expected" >&2
    echo "$want" >&2
    echo "record_threads_test: $mode: got" >&2
    echo "$got" >&2
    status=1
  fi
}
expect prodcons "threads 2
size 1111: 2000 allocations, 1 threads, 2000 freed by another thread
size 2222: 2000 allocations, 1 threads, 2000 freed by another thread"
expect exits "threads 45
size 300: 20000 allocations, 1 threads, 0 freed by another thread
size 301: 20000 allocations, 1 threads, 0 freed by another thread
size 302: 20000 allocations, 1 threads, 0 freed by another thread
size 303: 20000 allocations, 1 threads, 0 freed by another thread
size 4000: 40 allocations, 40 threads, 0 freed by another thread"
expect forkthread "threads 5
size 300: 20000 allocations, 1 threads, 0 freed by another thread
size 301: 20000 allocations, 1 threads, 0 freed by another thread
size 6666: 20000 allocations, 1 threads, 0 freed by another thread
size 7777: 20000 allocations, 1 threads, 0 freed by another thread"
# The crash: its two allocating threads make as many calls as they can in
# the meantime.
"$record" -o "$scratch/crash.rep" -- "$sample" crashthread 2>"$scratch/crash.err" || status=1
grep -q "was killed by signal 11" "$scratch/crash.err" || { echo "record_threads_test: no note of the crash" >&2; status=1; }
got=$(awk -v sizes=4444 -f "$here/threaded_trace.awk" "$scratch/crash.rep" | tail -1)
[ "$got" = "size 4444: 1000 allocations, 1 threads, 0 freed by another thread" ] ||
  { echo "record_threads_test: crashthread: $got" >&2; status=1; }
exit $status
