#!/usr/bin/env bash
# interrupt_test.sh <program> <signal> <expected.out> <expected.err> [args...]:
# runs a program whose allocator loops forever at a chosen call, sends it
# the signal (INT, TERM or HUP) once the loop has begun, and passes when the
# program died of that signal with standard output and standard error
# exactly as expected: every line produced before the stop, then the
# interrupted line.
set -u
program=$1 sig=$2 expected_out=$3 expected_err=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Job control: a background job of a script would start with SIGINT ignored.
set -m
CRASH_READY_FILE=$work/ready "$program" "$@" >"$work/out" 2>"$work/err" &
pid=$!
for ((i = 0; i < 1200; i++)); do
  [ -e "$work/ready" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$work/ready" ]; then
  echo "the program never reached its loop"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  cat "$work/err"
  exit 1
fi
kill -"$sig" "$pid"
wait "$pid"
status=$?

if [ "${ALLOCRUN_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$work/out" "$expected_out"
  cp "$work/err" "$expected_err"
  echo "updated $expected_out and $expected_err"
  exit 0
fi

ok=1
want=$((128 + $(kill -l "$sig")))
if [ "$status" -ne "$want" ]; then
  echo "exit status $status, expected $want (SIG$sig)"
  ok=0
fi
for stream in out err; do
  expected=$expected_out
  [ $stream = err ] && expected=$expected_err
  if ! cmp -s "$expected" "$work/$stream"; then
    echo "standard $stream differs from $expected:"
    diff "$expected" "$work/$stream" | head -40
    ok=0
  fi
done
((ok)) && echo "ok: SIG$sig, $(cat "$work/err")"
((ok))
