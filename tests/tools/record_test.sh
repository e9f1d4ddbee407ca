#!/usr/bin/env bash
# The recorder on the sample program: the trace of each run exactly as in
# expected/, a program that cannot be started refused with status 127.
# Usage: record_test.sh ALLOCRUN_RECORD SAMPLE EXPECTED_DIR
set -euo pipefail
record=$1 sample=$2 expected=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for mode in plain crash exec; do
  arg=$mode
  [ "$mode" = plain ] && arg=
  "$record" -o "$scratch/$mode.rep" -- "$sample" $arg 2>"$scratch/$mode.err"
  if ! diff -u "$expected/sample-$mode.rep" "$scratch/$mode.rep"; then
    echo "record_test: $mode run differs" >&2
    status=1
  fi
done
grep -q "was killed by signal 9" "$scratch/crash.err" || { echo "record_test: no note of the kill" >&2; status=1; }
# --max-ops: the first 4 operations, then frees of what is live.
"$record" -o "$scratch/max.rep" --max-ops 4 -- "$sample" 2>/dev/null
printf '0\n3\n7\n1\na 0 100\na 1 200\nr 0 300\na 2 50\nf 0\nf 1\nf 2\n' >"$scratch/max-expected.rep"
diff -u "$scratch/max-expected.rep" "$scratch/max.rep" || status=1
# Eight threads at once, one of them ending the process: a well-formed,
# balanced trace of the threaded form (the order of the log is a valid
# global order), which the reader takes.
tracestat=$(dirname "$record")/allocrun-tracestat
"$record" -o "$scratch/threads.rep" -- "$sample" threads 2>/dev/null
awk -f "$(dirname "$0")/threaded_trace.awk" "$scratch/threads.rep" >"$scratch/threads.out" ||
  { echo "record_test: threads trace: $(cat "$scratch/threads.out")" >&2; status=1; }
"$tracestat" --strict "$scratch/threads.rep" >/dev/null || { echo "record_test: threads trace not well-formed" >&2; status=1; }
[ "$(sed -n 4p "$scratch/threads.rep")" -gt 10000 ] || { echo "record_test: threads trace too short" >&2; status=1; }
# A program that closes the log's descriptor and puts its own file under the
# number: its file holds its own 13 bytes only, the trace every call.
"$record" -o "$scratch/takeover.rep" -- "$sample" takeover "$scratch/own.txt" 2>"$scratch/takeover.err" ||
  { echo "record_test: takeover run failed: $(cat "$scratch/takeover.err")" >&2; status=1; }
[ "$(cat "$scratch/own.txt")" = "own 13 bytes" ] && [ "$(stat -c %s "$scratch/own.txt")" -eq 13 ] ||
  { echo "record_test: the program's own file was written into ($(stat -c %s "$scratch/own.txt") bytes)" >&2; status=1; }
diff -u "$expected/sample-takeover.rep" "$scratch/takeover.rep" || status=1
# A program that cannot be started.
set +e
"$record" -o "$scratch/none.rep" -- "$scratch/no-such-program" 2>"$scratch/none.err"
rc=$?
set -e
[ $rc -eq 127 ] || { echo "record_test: status $rc for a missing program" >&2; status=1; }
grep -q "cannot run $scratch/no-such-program: No such file or directory" "$scratch/none.err" ||
  { echo "record_test: message: $(cat "$scratch/none.err")" >&2; status=1; }
[ ! -e "$scratch/none.rep" ] || { echo "record_test: trace written for a missing program" >&2; status=1; }
exit $status
