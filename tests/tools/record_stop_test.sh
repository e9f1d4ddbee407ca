#!/usr/bin/env bash
# allocrun-record stopped by SIGTERM or SIGHUP while the program runs: the
# program is stopped too, the temporary files are gone, no trace is
# written, and the recorder dies of the signal.  Killed by SIGKILL, it can
# do nothing: the program's library sees its recorder gone, stops logging
# and removes the log; and the log of a recorder that ended so is removed
# by the next recorder's start, while a log still held by a live recorder
# stays.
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

# SIGKILL: the program runs on, its log does not.
mkdir -p "$scratch/KILL/tmp"
pidfile=$scratch/KILL/pid
TMPDIR=$scratch/KILL/tmp "$record" -o "$scratch/KILL/out.rep" -- "$sample" forever "$pidfile" 2>/dev/null &
recorder=$!
for _ in $(seq 200); do [ -s "$pidfile" ] && break; sleep 0.05; done
child=$(cat "$pidfile" 2>/dev/null)
kill -KILL $recorder
wait $recorder 2>/dev/null
for _ in $(seq 100); do [ -z "$(ls -A "$scratch/KILL/tmp")" ] && break; sleep 0.05; done
left=$(ls -A "$scratch/KILL/tmp")
[ -z "$left" ] || { echo "record_stop_test: KILL: the log is left behind: $left" >&2; status=1; }
if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
  kill -KILL "$child"
else
  echo "record_stop_test: KILL: the program did not run on" >&2
  status=1
fi

# Logs of recorders gone: reclaimed at the next start; a held one stays.
mkdir -p "$scratch/stale"
echo stale >"$scratch/stale/allocrun-record.AbC123"
echo held >"$scratch/stale/allocrun-record.HeLd00"
exec 7<"$scratch/stale/allocrun-record.HeLd00"
flock -x 7
echo other >"$scratch/stale/allocrun-record.notours"
TMPDIR=$scratch/stale "$record" -o "$scratch/stale.rep" -- "$sample" 2>"$scratch/stale.err" ||
  { echo "record_stop_test: stale: status $?: $(cat "$scratch/stale.err")" >&2; status=1; }
exec 7<&-
[ "$(ls "$scratch/stale" | tr '\n' ' ')" = "allocrun-record.HeLd00 allocrun-record.notours " ] ||
  { echo "record_stop_test: stale: left $(ls "$scratch/stale")" >&2; status=1; }
grep -qx "allocrun-record: removed $scratch/stale/allocrun-record.AbC123, the log of a recorder that ended without removing it" \
  "$scratch/stale.err" || { echo "record_stop_test: stale: stderr: $(cat "$scratch/stale.err")" >&2; status=1; }
exit $status
