#!/usr/bin/env bash
# allocrun-malloc reads a trace from its file once for all its replays: a
# trace given as a FIFO, which can be read only once, passes (a second
# reading would wait for a writer that never comes).
#   read_once_test.sh PROGRAM TRACE
set -euo pipefail
program=$1 trace=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/once.rep"
cat "$trace" >"$dir/once.rep" &
status=0
out=$(cd "$dir" && timeout 60 "$program" -g -f once.rep) || status=$?
echo "$out"
((status == 0)) || { echo "FAILED: status $status"; exit 1; }
grep -qx 'correct:1' <<<"$out" || { echo "FAILED: the trace is not valid"; exit 1; }
