#!/usr/bin/env bash
# allocrun-gen stopped by a signal while it writes a trace file: the partial
# trace (whose header claims every operation) is removed, an earlier file of
# that name stays as it was, the generator says so and dies of the signal.
# Usage: gen_stop_test.sh ALLOCRUN_GEN
set -uo pipefail
gen=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for sig in TERM; do
  dir=$scratch/$sig
  mkdir "$dir"
  echo "an earlier trace" >"$dir/out.rep"
  # A trace long enough to be stopped once its temporary file is there: it
  # is written for most of a second, many times the wait between looks.
  "$gen" random -n 5000000 -o "$dir/out.rep" 2>"$dir/err" &
  pid=$!
  for _ in $(seq 600); do ls "$dir" | grep -q partial && break; sleep 0.05; done
  kill -$sig $pid
  wait $pid
  rc=$?
  want=$((128 + $(kill -l $sig)))
  [ $rc -eq $want ] || { echo "gen_stop_test: $sig: status $rc, expected $want" >&2; status=1; }
  [ "$(ls "$dir" | tr '\n' ' ')" = "err out.rep " ] || { echo "gen_stop_test: $sig: left $(ls "$dir")" >&2; status=1; }
  [ "$(cat "$dir/out.rep")" = "an earlier trace" ] || { echo "gen_stop_test: $sig: out.rep was changed" >&2; status=1; }
  grep -qxF "allocrun-gen: stopped by SIG$sig; the partial trace removed, $dir/out.rep not written" "$dir/err" ||
    { echo "gen_stop_test: $sig: stderr: $(cat "$dir/err")" >&2; status=1; }
done
exit $status
