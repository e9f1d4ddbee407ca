#!/usr/bin/env bash
# allocrun-malloc stopped by SIGINT while the allocator hangs in the fresh
# correctness replay of the first trace: the run dies of the signal, says
# where the stop found it, and blames no other process's end on the
# allocator (the idle worker of the timed replays ends with it).
#   interrupt_test.sh PROGRAM ZOO_LIBRARY TRACE_DIR
set -u
program=$1 zoo=$2 traces=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set -m  # a background job of a script would start with SIGINT ignored
LD_PRELOAD=$zoo ZOO_FAULT=loop ZOO_AT=100 ZOO_FILE=$work/ready "$program" -t "$traces" >"$work/out" 2>"$work/err" &
pid=$!
for ((i = 0; i < 1200; i++)); do
  [ -e "$work/ready" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "the allocator never reached its loop"; kill -KILL "$pid"; cat "$work/err"; exit 1; }
kill -INT "$pid"
wait "$pid"
status=$?
sleep 0.2  # the worker's end, if it were to say something
cat "$work/err"
ok=1
[ "$status" -eq 130 ] || { echo "FAILED: exit status $status, not 130 (SIGINT)"; ok=0; }
grep -q "interrupted by SIGINT" "$work/err" || { echo "FAILED: no line of the interrupt"; ok=0; }
if grep -q "the allocator called" "$work/err"; then
  echo "FAILED: an end of the harness's own blamed on the allocator"
  ok=0
fi
((ok))
