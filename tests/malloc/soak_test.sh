#!/usr/bin/env bash
# allocrun-malloc's long runs and footprint over time, on soak.rep (17
# operations that request 180,000 bytes and leave a 16,000- and a
# 100,000-byte block live):
# - an allocator that never gives memory back (HOARD) grows by every byte
#   requested, round after round (ALLOCRUN_SOAK=4), and its footprint over
#   the fresh replay (ALLOCRUN_HEAP_TRACE) never falls, one point per
#   operation, never below the live bytes;
# - the C library's stays flat, since the blocks left live are freed
#   between rounds;
# - the checks hold in the long run's later rounds: a null answer from the
#   229th call on (ZOO, past the fresh replay's 17 calls and the worker's
#   11 x 17; a round makes 19, the two blocks left live freed after it)
#   fails round 13 at its first line, with "failed 13"; a crash there is
#   reported with where it was ("in the long run of trace 0 ..."), status 1.
#   soak_test.sh PROGRAM HOARD ZOO TRACE
set -euo pipefail
program=$1 hoard=$2 zoo=$3 trace=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$trace" "$work/t.rep"
fail=0
failed() {
  echo "FAILED: $*"
  fail=1
}

# run NAME ENV...: the run's output in $work/NAME.out, its rounds in NAME.soak.
run() {
  local name=$1
  shift
  (cd "$work" && env ALLOCRUN_SOAK_FILE="$work/$name.soak" "$@" "$program" -v -f t.rep) >"$work/$name.out" || true
  echo "== $name"
  cat "$work/$name.soak"
}

# The footprints of the rounds, one per line.
footprints() { awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $2 }' "$work/$1.soak"; }

run hoard LD_PRELOAD="$hoard" ALLOCRUN_SOAK=4 ALLOCRUN_HEAP_TRACE="$work/heap.txt"
[ "$(head -1 "$work/hoard.soak")" = "soak 0 17 4" ] || failed "hoard: no header line"
[ "$(footprints hoard | wc -l)" -eq 4 ] || failed "hoard: not 4 rounds"
footprints hoard | awk 'NR > 1 && $1 < prev + 180000 - 4096 { bad = 1 } { prev = $1 } END { exit bad }' ||
  failed "hoard: a round's footprint grew by less than the 180,000 bytes it requested"
grep -q '^ 0       yes' "$work/hoard.out" || failed "hoard: the trace is not valid"
echo "== heap trace"
cat "$work/heap.txt"
awk '$1 == "trace" { if ($2 != 17) bad = 1; next }
     { n++; if ($1 != n - 1 || $2 < $3 || $2 < prev) bad = 1; prev = $2 }
     END { if (n != 17 || prev < 180000) bad = 1; exit bad }' "$work/heap.txt" ||
  failed "hoard: the footprint over time is not one rising point per operation above the live bytes"

run libc LD_PRELOAD= ALLOCRUN_SOAK=4
[ "$(footprints libc | wc -l)" -eq 4 ] || failed "libc: not 4 rounds"
footprints libc | awk 'NR == 1 { first = $1 } END { exit $1 - first >= 50000 }' ||
  failed "libc: the footprint grew over the rounds"

run zoo LD_PRELOAD="$zoo" ZOO_FAULT=null ZOO_AT=229 ALLOCRUN_SOAK=13
[ "$(footprints zoo | wc -l)" -eq 12 ] && [ "$(tail -1 "$work/zoo.soak")" = "failed 13" ] ||
  failed "zoo: round 13 not the failed one"
grep -q '^ERROR \[trace 0, line 5\]: malloc of 8000 bytes returned NULL, errno 12' "$work/zoo.out" &&
  grep -q '^Terminated with 1 errors' "$work/zoo.out" || failed "zoo: no error line of round 13"
status=0
(cd "$work" && LD_PRELOAD="$zoo" ZOO_FAULT=segv ZOO_AT=229 ALLOCRUN_SOAK=13 ALLOCRUN_SOAK_FILE=/dev/null "$program" -f t.rep) \
  >"$work/crash.out" 2>"$work/crash.err" || status=$?
[ "$status" -eq 1 ] &&
  grep -q '^allocrun-malloc: crashed with SIGSEGV (segmentation fault) in the long run of trace 0 (t.rep), at line 5: a 0 8000$' \
    "$work/crash.err" || { failed "zoo: a crash in round 13 not reported where it was (status $status)"; cat "$work/crash.err"; }
[ "$fail" -eq 0 ] || cat "$work"/*.out
exit $fail
