#!/usr/bin/env bash
# allocrun-record stopped by SIGTERM or SIGHUP while the program runs: the
# program is stopped too, the temporary files are gone, no trace is
# written, and the recorder dies of the signal.
# Usage: record_stop_test.sh ALLOCRUN_RECORD SAMPLE
set -uo pipefail
record=$1 sample=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for sig in TERM HUP; do
  mkdir -p "$scratch/$sig/tmp"
  pidfile=$scratch/$sig/pid
  TMPDIR=$scratch/$sig/tmp "$record" -o "$scratch/$sig/out.rep" -- "$sample" wait "$pidfile" 2>"$scratch/$sig/err" &
  recorder=$!
  for _ in $(seq 200); do [ -s "$pidfile" ] && break; sleep 0.05; done
  [ -s "$pidfile" ] || { echo "record_stop_test: $sig: the program never started" >&2; status=1; kill -KILL $recorder; continue; }
  child=$(cat "$pidfile")
  kill -$sig $recorder
  wait $recorder
  rc=$?
  want=$((128 + $(kill -l $sig)))
  [ $rc -eq $want ] || { echo "record_stop_test: $sig: status $rc, expected $want" >&2; status=1; }
  if kill -0 "$child" 2>/dev/null; then
    echo "record_stop_test: $sig: the program still runs" >&2
    kill -KILL "$child"
    status=1
  fi
  left=$(ls -A "$scratch/$sig/tmp")
  [ -z "$left" ] || { echo "record_stop_test: $sig: left behind: $left" >&2; status=1; }
  [ ! -e "$scratch/$sig/out.rep" ] || { echo "record_stop_test: $sig: a trace was written" >&2; status=1; }
  grep -qx "allocrun-record: stopped by SIG$sig, which $sample got too; no trace written" "$scratch/$sig/err" ||
    { echo "record_stop_test: $sig: stderr: $(cat "$scratch/$sig/err")" >&2; status=1; }
done
exit $status
